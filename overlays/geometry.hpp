#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "overlays/registry.hpp"
#include "overlays/screens.hpp"

// Where an overlay window goes and where the pointer may reach its page. Screens and
// windows are in physical pixels; what the pages report is in logical pixels.
namespace glimmets {

// A window's place on the desktop, physical pixels.
struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Placement&) const = default;
};

// The tallest a shelf may be: 0.8 of the work area's height, rounded half away from zero.
std::uint32_t shelf_cap(const LocatedScreen& screen);

// A strip along the bottom of the work area, as wide as it: the shelf height the page
// asked for (logical, rounded up), at most the cap; without one, the cap. Never less
// than 1 pixel high, even on a work area without height.
Placement overlay_geometry(const LocatedScreen& screen, std::optional<double> extent);

// The cap in logical pixels; none when the scale factor gives no finite value.
std::optional<double> shelf_room(const LocatedScreen& screen);

// Whether the cursor (desktop, physical) lies over one of the page's rectangles, each
// grown by 6 logical pixels per side, for a window at (wx, wy) with scale factor `scale`.
// Left and top edges belong to a box, right and bottom edges do not.
bool cursor_over(std::span<const Rect> rects, double cx, double cy, double wx, double wy, double scale);

// At most kMaxHitBoxes rectangles: past the cap the rest become one box around them all,
// so what a crowded page lists last takes a few clicks too many rather than none.
std::vector<Rect> cap_hit_boxes(std::vector<Rect> rects);

// The rectangles a page reports, kept to what can be hit: each cut to the window's logical
// size, those wholly outside it dropped, then capped.
std::vector<Rect> clip_hit_boxes(std::span<const Rect> rects, double width, double height);

}  // namespace glimmets
