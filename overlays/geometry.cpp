/*
 * Turns a screen's work area and a page's requested shelf height into an overlay window's
 * placement, and decides whether the pointer is over a page's clickable rectangles.
 * overlay_geometry takes its height limit from shelf_cap, and shelf_room gives the same limit in
 * logical pixels. clip_hit_boxes trims reported rectangles to the window and then hands them to
 * cap_hit_boxes. Logical sizes become physical ones by multiplying by the scale factor.
 */
#include "overlays/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace glimmets {
namespace {

constexpr double kHitMargin = 6;

std::uint32_t to_u32(double value) {
  // Negative values, zero and NaN all give 0; the negated comparison is what lets NaN through to
  // this branch.
  if (!(value > 0)) return 0;
  // Saturates at the largest 32-bit value rather than converting a double that does not fit.
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t shelf_cap(const LocatedScreen& screen) {
  // Example: a work area 1000 pixels high gives round(800.0) = 800, and one 1001 high gives
  // round(800.8) = 801.
  return to_u32(std::round(0.8 * static_cast<double>(screen.height)));
}

Placement overlay_geometry(const LocatedScreen& screen, std::optional<double> extent) {
  std::uint32_t height = shelf_cap(screen);
  if (extent) {
    // Example: an extent of 300.5 logical pixels at scale 2 asks for ceil(601.0) = 601 physical
    // pixels; a negative or NaN extent gives 0, which the max below raises to 1.
    std::uint32_t wanted = to_u32(std::ceil(*extent * screen.scale));
    height = std::min(wanted, height);
  }
  height = std::max<std::uint32_t>(height, 1);
  Placement placement;
  placement.x = screen.x;
  placement.width = screen.width;
  placement.height = height;
  // Signed 32-bit arithmetic, wrapping as the window system's coordinates do.
  placement.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(screen.y) + screen.height - height);
  return placement;
}

std::optional<double> shelf_room(const LocatedScreen& screen) {
  // A scale of 0 makes the division infinite, or NaN when the cap is also 0, and the finiteness
  // check turns either into none.
  double room = static_cast<double>(shelf_cap(screen)) / screen.scale;
  if (!std::isfinite(room)) return std::nullopt;
  return room;
}

bool cursor_over(std::span<const Rect> rects, double cx, double cy, double wx, double wy, double scale) {
  for (const Rect& rect : rects) {
    // The margin is added in logical pixels before scaling: at scale 2 a box at x = 10 starts at
    // (10 - 6) * 2 + wx = wx + 8.
    double left = (rect.x - kHitMargin) * scale + wx;
    double right = left + (rect.width + 2 * kHitMargin) * scale;
    double top = (rect.y - kHitMargin) * scale + wy;
    double bottom = top + (rect.height + 2 * kHitMargin) * scale;
    if (left <= cx && cx < right && top <= cy && cy < bottom) return true;
  }
  return false;
}

std::vector<Rect> cap_hit_boxes(std::vector<Rect> rects) {
  if (rects.size() <= kMaxHitBoxes) return rects;
  // The last slot that is kept seeds the bounding box, so it merges with every rectangle after it.
  // Example: with 258 rectangles, entries 255 to 257 become the single final box.
  double left = rects[kMaxHitBoxes - 1].x, top = rects[kMaxHitBoxes - 1].y;
  double right = left + rects[kMaxHitBoxes - 1].width, bottom = top + rects[kMaxHitBoxes - 1].height;
  for (size_t i = kMaxHitBoxes; i < rects.size(); ++i) {
    left = std::min(left, rects[i].x);
    top = std::min(top, rects[i].y);
    right = std::max(right, rects[i].x + rects[i].width);
    bottom = std::max(bottom, rects[i].y + rects[i].height);
  }
  rects.resize(kMaxHitBoxes);
  rects.back() = {left, top, right - left, bottom - top};
  return rects;
}

std::vector<Rect> clip_hit_boxes(std::span<const Rect> rects, double width, double height) {
  std::vector<Rect> kept;
  for (const Rect& rect : rects) {
    double left = std::max(rect.x, 0.0);
    double top = std::max(rect.y, 0.0);
    double right = std::min(rect.x + rect.width, width);
    double bottom = std::min(rect.y + rect.height, height);
    if (right < left || bottom < top) continue;  // wholly outside the window
    // A rectangle that only touches the window's edge is kept with zero width or height, because
    // equal bounds pass the test above.
    kept.push_back({left, top, right - left, bottom - top});
  }
  return cap_hit_boxes(std::move(kept));
}

}  // namespace glimmets
