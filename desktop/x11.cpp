/*
 * Connects the desktop shell to an X server through XCB. It checks for a server and pins Qt to its
 * xcb platform, gives overlay windows their window-manager states, sets their clickable shape,
 * tells whether a compositing manager runs, reads the pointer position, and lists the lit RandR
 * outputs with their EDID facts. All but the pointer reader work on Qt's own connection, which is
 * absent when Qt runs on another platform; those calls then do nothing or give an empty or default
 * answer. use_x_server has to run before the application object picks its platform, or the
 * environment variable it sets is never read.
 */
#include <QGuiApplication>
#include <QWebEngineView>

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/desktop_shell.hpp"

namespace glimmets {
namespace {

// XCB allocates every reply with malloc and hands ownership to the caller, so each one is owned
// here and released with std::free.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* value) {
  return Reply<T>(value, &std::free);
}

// Null when no application exists yet or Qt runs without X11; every caller checks for null before
// doing anything.
xcb_connection_t* x_connection() {
  auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->connection();
}

// only_if_exists is 0, so the atom is created when the server lacks it. This is a blocking round
// trip, and a failed reply gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
  auto answer = reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return answer ? answer->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A mapped window's states belong to the window manager: ask it.
void ask_window_manager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                        std::array<std::uint32_t, 5> data) {
  // An EWMH client message carries five 32-bit words. It goes to the root window with the
  // substructure masks, because that is where a window manager listens for requests.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  std::copy(data.begin(), data.end(), event.data.data32);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

Result<void> use_x_server() {
  constexpr std::string_view kNeeds = "the app needs an X server (XWayland on a Wayland desktop)";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return fail(fmt::format("{}, and DISPLAY is not set", kNeeds));
  // xcb_connect never returns null: an error shows only through xcb_connection_has_error, and the
  // connection is disconnected either way.
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  bool answered = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  if (!answered) return fail(fmt::format("{}, and none answers at DISPLAY={}", kNeeds, display));
  // Qt would pick its Wayland platform on a Wayland desktop, where the overlays' X11
  // states (click-through shape, stacking, workspace flags) do nothing.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  return {};
}

namespace {

// Adds window-manager states: on the property itself, merged with what is there (a
// window manager reads it when the window is mapped, and without one it is all there
// is), and, for a mapped window, through the window manager too.
void add_states(QWidget* view, std::span<const std::string_view> names) {
  xcb_connection_t* connection = x_connection();
  if (connection == nullptr || view == nullptr) return;
  auto window = static_cast<xcb_window_t>(view->winId());
  xcb_atom_t state = atom(connection, "_NET_WM_STATE");
  std::vector<xcb_atom_t> added;
  for (auto name : names) added.push_back(atom(connection, name));
  std::vector<xcb_atom_t> states;
  // The length is counted in 32-bit units, so up to 1024 atoms that the window already holds are
  // read.
  auto current = reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
  if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(current.get()));
    // The value length is in bytes, and each atom takes four of them.
    states.assign(atoms, atoms + xcb_get_property_value_length(current.get()) / 4);
  }
  // Merging keeps each state once. For example, current {A} with added {A, B} gives {A, B}.
  for (xcb_atom_t name : added) {
    if (std::ranges::find(states, name) == states.end()) states.push_back(name);
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(states.size()), states.data());
  if (view->isVisible()) {
    // The message words are action 1 (add), the state, no second state, and source 1 for an
    // ordinary application.
    constexpr std::uint32_t kAdd = 1, kFromApplication = 1;
    for (xcb_atom_t name : added) ask_window_manager(connection, window, state, {kAdd, name, 0, kFromApplication, 0});
  }
  xcb_flush(connection);
}

}  // namespace

void set_overlay_window_states(QWebEngineView* view) {
  xcb_connection_t* connection = x_connection();
  if (connection == nullptr || view == nullptr) return;
  constexpr std::array<std::string_view, 3> kStates = {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                                       "_NET_WM_STATE_SKIP_PAGER"};
  add_states(view, kStates);
  auto window = static_cast<xcb_window_t>(view->winId());
  xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
  std::uint32_t all = 0xFFFFFFFF;  // on every desktop
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
  // The words are the desktop number and source 1, for an ordinary application.
  if (view->isVisible()) ask_window_manager(connection, window, desktop, {all, 1, 0, 0, 0});
  xcb_flush(connection);
}

bool compositing_manager_running(QWidget* view) {
  xcb_connection_t* connection = x_connection();
  // When it cannot tell, it answers true, so the caller keeps its normal path.
  if (connection == nullptr || view == nullptr) return true;  // not X11: nothing to stand in for
  auto geometry = reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, static_cast<xcb_window_t>(view->winId())), nullptr));
  if (!geometry) return true;
  // number becomes the index of the screen whose root matches the window's root. A window on the
  // second screen asks for the owner of _NET_WM_CM_S1.
  int number = 0;
  for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem > 0;
       xcb_screen_next(&roots), ++number) {
    if (roots.data->root == geometry->root) break;
  }
  xcb_atom_t selection = atom(connection, fmt::format("_NET_WM_CM_S{}", number));
  auto owner = reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
  // A compositing manager holds this selection while it runs, so any owner at all counts.
  return owner && owner->owner != XCB_NONE;
}

void set_bounding_boxes(QWidget* view, const std::vector<QRect>* boxes) {
  xcb_connection_t* connection = x_connection();
  if (connection == nullptr || view == nullptr) return;
  auto window = static_cast<xcb_window_t>(view->winId());
  // A null list removes the bounding shape, so the whole window takes part again. An empty list
  // instead sets a shape with no rectangles.
  if (boxes == nullptr) {
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
  } else {
    // XCB rectangles take 16-bit fields, so each value is clamped to 0..32767. For example, x =
    // -10 becomes 0 and a width of 40000 becomes 32767.
    auto fit = [](int value, int low, int high) { return static_cast<std::int64_t>(std::clamp(value, low, high)); };
    constexpr int kMax = std::numeric_limits<std::int16_t>::max();
    std::vector<xcb_rectangle_t> rectangles;
    for (const QRect& box : *boxes) {
      // Boxes with no area are left out.
      if (box.width() <= 0 || box.height() <= 0) continue;
      rectangles.push_back({static_cast<std::int16_t>(fit(box.x(), 0, kMax)), static_cast<std::int16_t>(fit(box.y(), 0, kMax)),
                            static_cast<std::uint16_t>(fit(box.width(), 0, kMax)),
                            static_cast<std::uint16_t>(fit(box.height(), 0, kMax))});
    }
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0,
                         0, static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
  }
  xcb_flush(connection);
}

std::optional<Point> pointer_on_desktop() {
  // Qt's connection belongs to the main thread's event handling; this one is only
  // ever asked for the pointer, by whichever thread wants it.
  static std::mutex guard;
  // These statics live across calls. A connection that has failed is dropped and opened again on
  // the next call.
  static xcb_connection_t* connection = nullptr;
  static int screen_number = 0;
  std::lock_guard lock(guard);
  if (connection != nullptr && xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    connection = nullptr;
  }
  if (connection == nullptr) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::nullopt;
    // xcb_connect writes the screen that DISPLAY names into screen_number.
    connection = xcb_connect(display, &screen_number);
    if (xcb_connection_has_error(connection) != 0) {
      xcb_disconnect(connection);
      connection = nullptr;
      return std::nullopt;
    }
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The walk stops at that screen; when the setup lists fewer screens, no position is given.
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) return std::nullopt;
  auto answer = reply(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, roots.data->root), nullptr));
  // same_screen is 0 when the pointer is on another screen's root, where root_x and root_y mean
  // nothing for this one.
  if (!answer || answer->same_screen == 0) return std::nullopt;
  return Point{static_cast<double>(answer->root_x), static_cast<double>(answer->root_y)};
}

std::vector<DisplayDetails> read_display_details() {
  std::vector<DisplayDetails> details;
  xcb_connection_t* connection = x_connection();
  if (connection == nullptr) return details;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // Only the first screen's root is read for RandR resources.
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (screen == nullptr) return details;
  auto resources = reply(xcb_randr_get_screen_resources_current_reply(
      connection, xcb_randr_get_screen_resources_current(connection, screen->root), nullptr));
  if (!resources) return details;
  std::span<const xcb_randr_mode_info_t> modes(
      xcb_randr_get_screen_resources_current_modes(resources.get()),
      static_cast<size_t>(xcb_randr_get_screen_resources_current_modes_length(resources.get())));
  std::span<const xcb_randr_output_t> outputs(
      xcb_randr_get_screen_resources_current_outputs(resources.get()),
      static_cast<size_t>(xcb_randr_get_screen_resources_current_outputs_length(resources.get())));
  // Without an EDID atom the outputs keep their connector names and get no maker.
  xcb_atom_t edid_atom = atom(connection, "EDID");
  for (xcb_randr_output_t output : outputs) {
    auto info = reply(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, output, XCB_CURRENT_TIME), nullptr));
    // An output showing a picture has a CRTC with a mode; its connection state is not
    // always told truly (the dummy driver calls its second output disconnected).
    if (!info || info->crtc == XCB_NONE) continue;
    auto crtc = reply(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, info->crtc, XCB_CURRENT_TIME), nullptr));
    if (!crtc || crtc->mode == XCB_NONE) continue;
    DisplayDetails record;
    record.id = output;
    record.x = crtc->x;
    record.y = crtc->y;
    std::string output_name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                            static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
    record.name = output_name;
    record.builtin = builtin_connector(output_name);
    for (const auto& mode : modes) {
      // A mode matching the CRTC's mode id gives the refresh rate from its dot clock and totals.
      // Without a match, refreshHz keeps its default.
      if (mode.id == crtc->mode) record.refreshHz = refresh_hz(mode.dot_clock, mode.htotal, mode.vtotal);
    }
    if (edid_atom != XCB_ATOM_NONE) {
      // Up to 256 32-bit units (1024 bytes) are read with any type, without deleting the property.
      auto edid = reply(xcb_randr_get_output_property_reply(
          connection,
          xcb_randr_get_output_property(connection, output, edid_atom, XCB_ATOM_NONE, 0, 256, 0, 0), nullptr));
      if (edid) {
        std::span<const std::uint8_t> bytes(xcb_randr_get_output_property_data(edid.get()),
                                            static_cast<size_t>(xcb_randr_get_output_property_data_length(edid.get())));
        // A readable EDID gives the maker and, when it has one, the monitor name in place of the
        // connector name.
        if (auto facts = read_edid(bytes)) {
          record.maker = maker_of_vendor(facts->vendor);
          if (facts->monitor_name) record.name = *facts->monitor_name;
        }
      }
    }
    details.push_back(std::move(record));
  }
  return details;
}

}  // namespace glimmets
