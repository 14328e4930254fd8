#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/json_fwd.hpp"
#include "overlays/registry.hpp"
#include "overlays/screens.hpp"
#include "platform/display_details.hpp"

// Everything the app needs of the desktop shell (windows with web views, events to
// pages, screens, the main thread, the tray, launch at login, the URL opener), as one
// record of functions. The desktop module fills it in; tests fill it with fakes. A
// member left empty is a facility this shell lacks: callers check before calling.
namespace glimmets {

struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

// How a window is made. Overlays are transparent, undecorated, not resizable,
// without shadow, always on top, hidden at first, never focused, on every workspace.
struct WindowSpec {
  std::string label;
  std::string route;  // "/overlay", "/settings" or "/"
  std::string title;
  double width = 0;   // logical pixels
  double height = 0;
  std::optional<double> x;  // physical pixels; none lets the shell place it
  std::optional<double> y;
  double min_width = 0;   // logical pixels; 0: no minimum
  double min_height = 0;
  bool overlay = false;
  bool visible = true;
  bool resizable = true;
  // Its page may write the system clipboard (never read it).
  bool writes_clipboard = false;
  // Overlays: the open that made the window (see destroy_window); 0 for other windows.
  std::uint64_t generation = 0;
};

// A window's native side as this system keeps it: its stacking level (1000 above
// everything, 100 below pop-up menus), its workspace behaviour flags, whether it is
// mapped and whether it is on the current workspace.
struct NativeWindow {
  std::int64_t level = 0;
  std::uint64_t behaviour = 0;
  bool visible = false;
  bool on_active_space = false;
};

// The tray's menu: plain items, check items and separators, by id.
struct TrayItem {
  enum class Kind : std::uint8_t { plain, check, separator, quit };
  using enum Kind;
  Kind kind = plain;
  std::string id;
  std::string text;
  bool checked = false;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> items;
};

// How a command's JSON result or the error text the page sees comes back: exactly
// once, from any thread, now or when the command's work ends.
using CommandReply = std::function<void(Result<Json>)>;

// A page's command: the calling window's label, the command's name and its arguments.
// It returns without waiting for work moved off the main thread; `reply` answers.
using CommandHandler = std::function<void(const std::string& label, const std::string& command,
                                          const Json& arguments, CommandReply reply)>;

// Runs once on the main thread when the event loop has started; an error stops the app.
using SetupStep = std::function<Result<void>()>;

struct Shell {
  // The main thread. `post` queues a task for it and returns at once.
  std::function<bool()> on_main_thread;
  std::function<void(std::function<void()>)> post;

  // Events to the pages. Both queue the event and return without waiting for the main
  // thread, so events queued in some order reach a window in that order. A label no
  // window has is no error: nothing is delivered.
  std::function<Result<void>(const std::string& label, const std::string& event, const std::string& payload)>
      emit_to;
  std::function<Result<void>(const std::string& event, const std::string& payload)> emit_all;

  // Windows: main thread only, except the messages, which are queued.
  std::function<bool(const std::string& label)> has_window;
  std::function<Result<void>(const WindowSpec& spec)> open_window;
  // Message: destroys the window with the label; when a generation is named, only if
  // the window was opened as that one, so a queued close never takes a window opened
  // under the same label after it was sent.
  std::function<void(const std::string& label, std::optional<std::uint64_t> generation)> destroy_window;
  std::function<void(const std::string& label)> show_window;           // message
  std::function<void(const std::string& label)> hide_window;           // message
  std::function<void(const std::string& label, bool)> ignore_cursor;   // message
  // Message: an overlay's clickable rectangles (page pixels). Where no compositing
  // manager can show the window's empty pixels as clear, only these are drawn.
  std::function<void(const std::string& label, const std::vector<Rect>& rects)> follow_hit_boxes;
  std::function<void(const std::string& label, std::uint32_t width, std::uint32_t height)> set_window_size;
  std::function<void(const std::string& label, std::int32_t x, std::int32_t y)> set_window_position;
  std::function<std::optional<Point>(const std::string& label)> window_position;
  std::function<std::optional<double>(const std::string& label)> window_scale;
  std::function<void(const std::string& label)> focus_window;
  // The native window behind a web view: an error when it has none.
  std::function<Result<NativeWindow>(const std::string& label)> native_window;
  std::function<Result<void>(const std::string& label, std::int64_t level)> set_window_level;
  std::function<Result<void>(const std::string& label, std::uint64_t behaviour)> set_window_behaviour;

  // Screens and the pointer: main thread only.
  std::function<std::vector<Monitor>()> monitors;
  std::function<std::optional<Point>()> cursor_position;
  // The pointer as cursor_position gives it, asked from any thread, where the system
  // allows that; none when the question failed.
  std::function<std::optional<Point>()> pointer_position;
  // What the system tells about the display behind each screen: main thread only.
  std::function<std::vector<DisplayDetails>()> display_details;

  // The tray: a menu whose item ids reach `on_item` on the main thread.
  std::function<Result<void>(const TraySpec& spec, std::function<void(const std::string& id)> on_item)>
      make_tray;
  std::function<void(const std::string& id, bool checked)> set_tray_check;
  std::function<std::optional<bool>(const std::string& id)> tray_check;
  // Whether the tray's icon shows: false before it is made and where no tray host runs
  // (one may start later). Main thread only.
  std::function<bool()> tray_shown;

  // Launch at login: starts the program with no arguments.
  std::function<Result<bool>()> autostart_enabled;
  std::function<Result<void>()> enable_autostart;
  std::function<Result<void>()> disable_autostart;

  // Opens a link or a settings pane with the desktop's handler.
  std::function<Result<void>(const std::string& url)> open_url;

  // No dock icon or task-bar entry for the app itself; a no-op where there is none.
  std::function<void()> accessory_policy;

  // Start-up: build the embedded pages (on a thread with a large stack), make the
  // app, then hand the main thread to the event loop, which runs `setup` once it has
  // started and never returns.
  std::function<Result<void>()> build_context;
  std::function<Result<void>(CommandHandler handler)> build_app;
  std::function<void(SetupStep setup)> run;

  // Ends the process at once; nothing is torn down under the threads still running.
  std::function<void(int status)> quit;
};

// Runs `task` on the main thread and waits for its answer on a one-shot channel; at
// once when the caller is the main thread. None when the shell cannot post, or
// dropped the task unrun.
template <class T>
std::optional<T> run_on_main(const Shell& shell, std::function<T()> task) {
  if (shell.on_main_thread && shell.on_main_thread()) return task();
  if (!shell.post) return std::nullopt;
  auto [answer, result] = make_one_shot<T>();
  auto sender = std::make_shared<Sender<T>>(std::move(answer));
  shell.post([sender, task = std::move(task)] { sender->send(task()); });
  return result.receive();
}

}  // namespace glimmets
