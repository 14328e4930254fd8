/*
 * Drives the overlay commands through a dispatcher against a fake shell that has one screen, and
 * checks what each command stores in the app state and which window calls it makes. Page builds
 * that setup fresh for each test and throws away the calls made while the overlay opens, so each
 * test sees only its own. call runs one command and expects its answer before dispatch returns.
 * boxes reads the hit boxes stored for a label.
 */
#include "commands/overlay_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/overlay_windows.hpp"
#include "core/json.hpp"
#include "overlays/registry.hpp"
#include "support/fake_shell.hpp"

namespace glimmets {
namespace {

using testing::FakeShell;
using testing::monitor;
using Calls = std::vector<std::string>;

// One 1920x1080 screen at scale 2 with its overlay open as overlay-1.
struct Page {
  FakeShell fake;
  AppState state = make_app_state("/nowhere", std::nullopt);
  Dispatcher dispatcher = base_dispatcher();

  Page() {
    fake.screens = {monitor("DP-1", 1920, 1080, 0, 0, 2.0, true)};
    add_overlay_commands(dispatcher, fake.shell, state);
    sync_overlays(fake.shell, state, {"DP-1|1920x1080|0,0"});
    // take_calls empties the log of the calls made while opening the overlay, so later
    // expectations count only what a test itself caused.
    fake.take_calls();
  }

  Result<Json> call(const std::string& name, const std::string& args, const std::string& label = "overlay-1") {
    std::optional<Result<Json>> answer;
    // The callback has to run before dispatch returns; if it never does, the expectation fails and
    // a "no answer" error is returned so the test can go on.
    dispatch(dispatcher, {name, label, args}, [&](Result<Json> got) { answer = std::move(got); });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(fail("no answer"));
  }
  std::vector<Rect> boxes(const std::string& label = "overlay-1") {
    // The list is copied while the lock is held. A label with no entry gives an empty list here,
    // so tests that must tell a stored empty list from a missing one check contains instead.
    auto boxes = state.hit_boxes->lock_quietly();
    auto found = boxes->find(label);
    return found == boxes->end() ? std::vector<Rect>{} : found->second;
  }
};

TEST(SetHitBoxes, ObjectsOrArraysStoredWholeClippedToTheWindow) {
  Page page;
  // The array form is x, y, width, height. Extra object keys such as z are ignored, and both boxes
  // fit inside the window, so neither is cut.
  ASSERT_EQ(page.call("set_hit_boxes", R"({"rects":[[10,20,30,40],{"x":1,"y":2,"width":3,"height":4,"z":9}]})"),
            Json(nullptr));
  EXPECT_EQ(page.boxes(), (std::vector<Rect>{{10, 20, 30, 40}, {1, 2, 3, 4}}));

  // The window is at most 960 x 432 logical pixels. The shell hears the same list, for
  // a desktop that can draw only inside it.
  std::vector<std::pair<std::string, std::vector<Rect>>> heard;
  page.fake.shell.follow_hit_boxes = [&](const std::string& label, const std::vector<Rect>& rects) {
    heard.emplace_back(label, rects);
  };
  // The window is 1920 / 2 = 960 logical pixels wide and capped at 432 high. The first box is cut
  // to 960 - 900 = 60 by 432 - 400 = 32; the second starts at x 2000, lies wholly outside and is
  // dropped.
  ASSERT_TRUE(page.call("set_hit_boxes", R"({"rects":[{"x":900,"y":400,"width":100,"height":100},[2000,0,5,5]]})"));
  EXPECT_EQ(page.boxes(), (std::vector<Rect>{{900, 400, 60, 32}}));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, "overlay-1");
  EXPECT_EQ(heard[0].second, page.boxes());

  // A three-element array, an object without height and a string coordinate are each refused as a
  // whole.
  for (const char* bad : {R"({"rects":[[1,2,3]]})", R"({"rects":[{"x":1,"y":2,"width":3}]})",
                          R"({"rects":[[1,2,3,"4"]]})"}) {
    EXPECT_FALSE(page.call("set_hit_boxes", bad)) << bad;
  }
  EXPECT_EQ(page.boxes().size(), 1u) << "a bad report keeps the old list";

  ASSERT_TRUE(page.call("set_hit_boxes", R"({"rects":[]})"));
  EXPECT_TRUE(page.state.hit_boxes->lock_quietly()->contains("overlay-1")) << "an empty list is kept as such";

  // The page of a window that has closed: nothing is created for it.
  ASSERT_TRUE(page.call("set_hit_boxes", R"({"rects":[[1,1,1,1]]})", "overlay-7"));
  EXPECT_FALSE(page.state.hit_boxes->lock_quietly()->contains("overlay-7"));

  // A screen that has just gone: nothing to cut to, and the boxes past the cap still count.
  page.fake.screens.clear();
  // With no screen there is no window size to clip to, so all 300 one-pixel boxes at x 0 to 299
  // reach the cap. The expected last box starts at x 255 and is 45 wide, so boxes 0 to 254 stay as
  // they are and the last slot spans boxes 255 to 299.
  Json many = Json::array();
  for (int i = 0; i < 300; ++i) many.push_back(Json::array({i, 0, 1, 1}));
  ASSERT_TRUE(page.call("set_hit_boxes", write_compact(Json{{"rects", many}})));
  ASSERT_EQ(page.boxes().size(), kMaxHitBoxes);
  EXPECT_EQ(page.boxes().back(), (Rect{255, 0, 45, 1}));
}

TEST(SetShelfExtent, StoresTheHeightAndPlacesTheWindowAtOnce) {
  Page page;
  // 150 logical pixels at scale 2 make a 300-pixel-high window pinned to the bottom edge at 1080 -
  // 300 = 780.
  ASSERT_EQ(page.call("set_shelf_extent", R"({"height":150})"), Json(nullptr));
  EXPECT_EQ(page.fake.take_calls(), (Calls{"size overlay-1 1920x300", "move overlay-1 0,780"}));
  // A negative height is stored as 0, yet the window keeps one pixel of height, placed at 1080 - 1
  // = 1079.
  ASSERT_TRUE(page.call("set_shelf_extent", R"({"height":-5})"));
  EXPECT_EQ(page.state.extents->lock_quietly()->at("overlay-1"), 0.0);
  EXPECT_EQ(page.fake.take_calls(), (Calls{"size overlay-1 1920x1", "move overlay-1 0,1079"}));

  // A screen unplugged meanwhile: stored, nothing moved.
  page.fake.screens[0].x = 1920;
  // The screen key includes the position, so after the move no screen matches the key overlay-1
  // was opened for.
  ASSERT_TRUE(page.call("set_shelf_extent", R"({"height":60})"));
  EXPECT_EQ(page.state.extents->lock_quietly()->at("overlay-1"), 60.0);
  EXPECT_TRUE(page.fake.take_calls().empty());
}

TEST(ShelfRoom, TheCapInLogicalPixelsOrNull) {
  Page page;
  // 432 is the cap in logical pixels. An unknown label, or a screen scale of 0, answers null
  // instead of a number.
  EXPECT_EQ(page.call("shelf_room", "{}"), Json(432.0));
  EXPECT_EQ(page.call("shelf_room", "{}", "overlay-9"), Json(nullptr)) << "not an open overlay";
  page.fake.screens[0].scale = 0;
  EXPECT_EQ(page.call("shelf_room", "{}"), Json(nullptr));
}

TEST(HoldBelowMenus, DropsAndRaisesTheWindowLevel) {
  Page page;
  // below true drops the native window to level 100, and below false puts it back at 1000.
  ASSERT_EQ(page.call("hold_below_menus", R"({"below":true})"), Json(nullptr));
  EXPECT_EQ(page.fake.windows.at("overlay-1").native->level, 100);
  ASSERT_TRUE(page.call("hold_below_menus", R"({"below":false})"));
  EXPECT_EQ(page.fake.windows.at("overlay-1").native->level, 1000);

  // Without a native window the command still answers null and only logs the missing window to
  // stderr.
  page.fake.windows.at("overlay-1").native.reset();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(page.call("hold_below_menus", R"({"below":true})"), Json(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[glimmets] no native window for overlay-1\n");
}

}  // namespace
}  // namespace glimmets
