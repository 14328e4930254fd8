/*
 * Bodies for the overlay windows' layout commands, bound by add_overlay_commands around one shared
 * Overlays value holding the shell reference and the app state. Each body finds the calling
 * window's screen from its label through screen_key_of and locate_on_shell. Hit boxes are stored
 * per label only while the label still maps to a screen, and shelf heights are stored per label
 * whenever they are finite. hold_below_menus changes the window level through run_on_main, and
 * every body answers null.
 */
#include "commands/overlay_commands.hpp"

#include <cmath>
#include <memory>

#include "app/overlay_windows.hpp"
#include "core/diag.hpp"
#include "overlays/geometry.hpp"

namespace glimmets {
namespace {

// The two levels hold_below_menus switches an overlay window between.
constexpr std::int64_t kBelowMenusLevel = 100;
constexpr std::int64_t kOverlayLevel = 1000;

struct Overlays {
  const Shell& shell;
  AppState state;
};

// read_rect does not recheck shapes, since the dispatcher has already checked every entry as a
// Rect.
void set_hit_boxes(const Overlays& app, const CommandCall& call, const Json& args, const Responder& answer) {
  std::vector<Rect> rects;
  for (const Json& rect : args.at("rects")) rects.push_back(read_rect(rect));
  // A page whose window has closed may still report on its way out.
  auto key = screen_key_of(app.state, call.window_label);
  if (!key) {
    answer(Json(nullptr));
    return;
  }
  // The page may report for a taller shelf just before it asks for one, so cut to
  // the largest the window can grow on its screen.
  if (auto screen = locate_on_shell(app.shell, *key); screen && screen->scale > 0) {
    rects = clip_hit_boxes(rects, screen->width / screen->scale, shelf_cap(*screen) / screen->scale);
  } else {
    rects = cap_hit_boxes(std::move(rects));
  }
  // The shell callback is optional; the stored boxes are kept either way.
  if (app.shell.follow_hit_boxes) app.shell.follow_hit_boxes(call.window_label, rects);
  (*app.state.hit_boxes->lock_quietly())[call.window_label] = std::move(rects);
  answer(Json(nullptr));
}

void set_shelf_extent(const Overlays& app, const CommandCall& call, const Json& args, const Responder& answer) {
  double height = args.at("height").get<double>();
  // An infinite or NaN height is ignored: nothing is stored and the window is not moved.
  if (!std::isfinite(height)) {
    answer(Json(nullptr));
    return;
  }
  height = height > 0 ? height : 0.0;  // minus zero too
  (*app.state.extents->lock_quietly())[call.window_label] = height;
  auto key = screen_key_of(app.state, call.window_label);
  auto screen = key ? locate_on_shell(app.shell, *key) : std::nullopt;
  if (screen) {
    Placement placement = overlay_geometry(*screen, height);
    // The window is resized and placed only when the shell gives both calls; otherwise the failure
    // is only logged.
    if (!app.shell.set_window_size || !app.shell.set_window_position) {
      log("cannot resize the overlay on {}: {}", *key, "this desktop cannot place windows");
    } else {
      app.shell.set_window_size(call.window_label, placement.width, placement.height);
      app.shell.set_window_position(call.window_label, placement.x, placement.y);
    }
  }
  answer(Json(nullptr));
}

void shelf_room(const Overlays& app, const CommandCall& call, const Responder& answer) {
  auto key = screen_key_of(app.state, call.window_label);
  auto screen = key ? locate_on_shell(app.shell, *key) : std::nullopt;
  // Answers null when the window maps to no screen or that screen has no room.
  auto room = screen ? glimmets::shelf_room(*screen) : std::nullopt;
  answer(room ? Json(*room) : Json(nullptr));
}

void hold_below_menus(const Overlays& app, const CommandCall& call, const Json& args, const Responder& answer) {
  bool below = args.at("below").get<bool>();
  const std::string& label = call.window_label;
  const Shell& shell = app.shell;
  // The label is captured by value because the task runs on the main thread, and the task always
  // returns true, so the log below means only that no result came back.
  auto done = run_on_main<bool>(shell, [&shell, label, below] {
    Result<void> set = shell.set_window_level ? shell.set_window_level(label, below ? kBelowMenusLevel : kOverlayLevel)
                                              : fail("this desktop gives no native windows");
    if (!set) log("no native window for {}", label);
    return true;
  });
  if (!done) log("could not change the overlay's level: {}", "failed to receive message");
  answer(Json(nullptr));
}

}  // namespace

// Takes either the list form [x, y, width, height] or the object form; the dispatcher has checked
// both shapes.
Rect read_rect(const Json& value) {
  if (value.is_array()) {
    return {value.at(0).get<double>(), value.at(1).get<double>(), value.at(2).get<double>(),
            value.at(3).get<double>()};
  }
  return {value.at("x").get<double>(), value.at("y").get<double>(), value.at("width").get<double>(),
          value.at("height").get<double>()};
}

void add_overlay_commands(Dispatcher& dispatcher, const Shell& shell, AppState state) {
  auto app = std::make_shared<Overlays>(Overlays{shell, std::move(state)});
  dispatcher.bodies["set_hit_boxes"] = [app](const CommandCall& call, const Json& args, Responder answer) {
    set_hit_boxes(*app, call, args, answer);
  };
  dispatcher.bodies["set_shelf_extent"] = [app](const CommandCall& call, const Json& args, Responder answer) {
    set_shelf_extent(*app, call, args, answer);
  };
  dispatcher.bodies["shelf_room"] = [app](const CommandCall& call, const Json&, Responder answer) {
    shelf_room(*app, call, answer);
  };
  dispatcher.bodies["hold_below_menus"] = [app](const CommandCall& call, const Json& args, Responder answer) {
    hold_below_menus(*app, call, args, answer);
  };
}

}  // namespace glimmets
