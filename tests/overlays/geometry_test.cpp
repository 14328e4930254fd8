/*
 * Tests for overlay placement and pointer hit testing. overlay_geometry turns a screen's work area
 * and an optional logical extent into a strip along its bottom edge, capped by shelf_cap, and
 * shelf_room gives that cap in logical pixels. Hit boxes go through clip_hit_boxes, which clips
 * them to the window and applies cap_hit_boxes, and cursor_over then tests a global pointer
 * position against the scaled boxes.
 */
#include "overlays/geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace glimmets {
namespace {

// Arguments are x, y, width and height of the work area, then its scale factor.
LocatedScreen area(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, double scale) {
  return {x, y, width, height, scale};
}

TEST(OverlayGeometry, StripAtTheBottomOfTheWorkArea) {
  struct Case {
    const char* what;
    LocatedScreen screen;
    std::optional<double> extent;
    Placement placed;
  };
  // The strip height is the extent times the scale, rounded up, at least 1 and at most the cap,
  // which is four fifths of the area height rounded. For example, 1080 gives a cap of 864 and y =
  // 1080 - 864 = 216, and 100.2 at scale 2 gives 200.4, rounded up to 201. An area of height 0
  // still gets a 1-pixel strip, one pixel above its top.
  for (const auto& [what, screen, extent, placed] : std::vector<Case>{
           {"extent scaled", area(0, 25, 1920, 1080, 2), 150, {0, 25 + 780, 1920, 300}},
           {"no extent: the cap", area(0, 0, 1920, 1080, 2), std::nullopt, {0, 216, 1920, 864}},
           {"extent over the cap", area(0, 0, 1920, 1080, 1), 5000, {0, 216, 1920, 864}},
           {"extent 0 is one pixel", area(0, 0, 1920, 1080, 1), 0, {0, 1079, 1920, 1}},
           {"rounded up", area(0, 0, 1920, 1080, 2), 100.2, {0, 1080 - 201, 1920, 201}},
           {"cap rounds half away", area(0, 0, 800, 1117, 1), std::nullopt, {0, 1117 - 894, 800, 894}},
           {"one pixel high area", area(0, 0, 800, 1, 1), std::nullopt, {0, 0, 800, 1}},
           {"no height, no extent", area(10, 500, 800, 0, 1), std::nullopt, {10, 499, 800, 1}},
           {"no height, an extent", area(10, 500, 800, 0, 1), 40, {10, 499, 800, 1}},
           {"screen left and above", area(-1280, -200, 1280, 1024, 1.5), 20, {-1280, -200 + 1024 - 30, 1280, 30}},
       }) {
    EXPECT_EQ(overlay_geometry(screen, extent), placed) << what;
  }
}

TEST(OverlayGeometry, ShelfRoomIsTheCapInLogicalPixels) {
  // Cap divided by scale: 864 / 2 = 432, and the 1117-high area's cap of 894 gives 447. Scale 0
  // has no answer.
  EXPECT_EQ(shelf_room(area(0, 0, 1, 1080, 2)), 432);
  EXPECT_EQ(shelf_room(area(0, 0, 1, 1080, 1)), 864);
  EXPECT_EQ(shelf_room(area(0, 0, 1, 1117, 2)), 447);
  EXPECT_EQ(shelf_room(area(0, 0, 1, 1080, 0)), std::nullopt);
  // 4294967295 × 4/5 = 3435973836 exactly, so the cap does not overflow at the largest height.
  EXPECT_EQ(shelf_cap(area(0, 0, 1, 4294967295u, 1)), 3435973836u);
}

TEST(HitBoxes, CursorOverAGrownBox) {
  // Scale 2, window at (100, 900), box {10, 0, 50, 20}: x 108 to 232, y 888 to 952.
  std::vector<Rect> boxes = {{10, 0, 50, 20}};
  // Boxes are scaled and offset by the window origin, then widened by 12 on every side. x runs
  // 120..220 before widening, so 108..232. The left and top edges count as inside, and the right
  // and bottom edges do not.
  struct Case {
    double x, y;
    bool inside;
  };
  for (auto [x, y, inside] : std::vector<Case>{{108, 888, true},
                                              {231.9, 951.9, true},
                                              {107.9, 900, false},
                                              {232, 900, false},
                                              {150, 952, false},
                                              {150, 887.9, false},
                                              {std::nan(""), 900, false}}) {
    // The last three arguments are the window's x, its y, and the scale.
    EXPECT_EQ(cursor_over(boxes, x, y, 100, 900, 2), inside) << x << "," << y;
  }
  std::vector<Rect> two = {{0, 0, 1, 1}, {500, 0, 10, 10}};
  // The second box spans x 1000..1020 and y 900..920, or 988..1032 by 888..932 once widened, so
  // (1010, 905) hits it.
  EXPECT_TRUE(cursor_over(two, 1010, 905, 0, 900, 2)) << "the second box";
  EXPECT_FALSE(cursor_over({}, 0, 0, 0, 0, 1));
}

TEST(HitBoxes, ClippedToTheWindow) {
  std::vector<Rect> rects = {{-10, -5, 30, 20}, {90, 40, 50, 50}, {200, 0, 5, 5}, {10, 10, 0, 0}};
  // The first box is cut from -10..20 by -5..15 down to 0..20 by 0..15. The second is cut at the
  // right and bottom edges. The box wholly outside is dropped, while the zero-size box that lies
  // inside is kept.
  std::vector<Rect> expected = {{0, 0, 20, 15}, {90, 40, 10, 10}, {10, 10, 0, 0}};
  EXPECT_EQ(clip_hit_boxes(rects, 100, 50), expected);

  // -huge + huge is exactly 0, so this box clips to an empty box at the origin without overflowing
  // to infinity.
  double huge = std::numeric_limits<double>::max();
  EXPECT_EQ(clip_hit_boxes(std::vector<Rect>{{-huge, -huge, huge, huge}}, 100, 50),
            (std::vector<Rect>{{0, 0, 0, 0}}));
}

// A crowded page's last boxes are the ones past the cap: they still take the pointer.
TEST(HitBoxes, PastTheCapTheRestBecomeOneBoxAroundThem) {
  auto row = [](size_t count, double y) {
    std::vector<Rect> rects;
    for (size_t i = 0; i < count; ++i) rects.push_back({static_cast<double>(i), y, 1, 1});
    return rects;
  };
  // A list of exactly kMaxHitBoxes boxes is returned unchanged.
  std::vector<Rect> full = row(kMaxHitBoxes, 0);
  EXPECT_EQ(cap_hit_boxes(full), full) << "up to the cap nothing changes";

  std::vector<Rect> crowded = row(300, 0);
  crowded[280] = {50, 30, 20, 10};
  // The boxes before the last slot are kept as they are. The last slot becomes the bounding box of
  // every box from there on: x runs from 50 (box 280) to 300 (the last box's right edge), and y
  // runs from 0 to 40.
  std::vector<Rect> kept = cap_hit_boxes(crowded);
  ASSERT_EQ(kept.size(), kMaxHitBoxes);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end() - 1, crowded.begin()));
  EXPECT_EQ(kept.back(), (Rect{50, 0, 250, 40})) << "from box 256 on, one box around them";
  EXPECT_TRUE(cursor_over(kept, 60, 35, 0, 0, 1)) << "the box listed 281st";

  // Boxes outside the window take no place under the cap.
  std::vector<Rect> outside = row(10, 500);
  // The ten boxes at y 500 lie below the 50-high window. Clipping happens before capping, so they
  // are dropped first and all kMaxHitBoxes inside boxes survive.
  std::vector<Rect> inside = row(kMaxHitBoxes, 0);
  outside.insert(outside.end(), inside.begin(), inside.end());
  EXPECT_EQ(clip_hit_boxes(outside, 1000, 50), inside);
  // Every crowded box lies inside 1000 × 50, so clipping plus capping gives the same list as
  // capping alone.
  EXPECT_EQ(clip_hit_boxes(crowded, 1000, 50), kept);
}

}  // namespace
}  // namespace glimmets
