#pragma once

#include "app/shell.hpp"
#include "app/state.hpp"
#include "commands/dispatcher.hpp"
#include "core/json_fwd.hpp"
#include "overlays/registry.hpp"

// What an overlay page tells the app about itself: where the pointer must reach it,
// how tall its shelf is, how tall it may grow, and when its window must drop below
// a pop-up menu. Each acts on the window that called it.
namespace glimmets {

// A rectangle as the dispatcher checked it: an object with "x", "y", "width" and
// "height", or an array of those four numbers.
Rect read_rect(const Json& value);

// Adds set_hit_boxes, set_shelf_extent, shelf_room and hold_below_menus. The shell
// must outlive the dispatcher.
void add_overlay_commands(Dispatcher& dispatcher, const Shell& shell, AppState state);

}  // namespace glimmets
