/*
 * Fills a Shell's callbacks with lambdas that read and change this fake's own fields. A test sets
 * `screens`, `cursor` and `failing_opens` before the code under test runs, then reads `calls`,
 * `events`, `windows` and `queries` afterwards. Every lambda captures `this`, so copying is
 * deleted: a copy's `shell` would still act on the original. `post` runs each task at once on the
 * caller's thread, so posted work has finished when the posting call returns. Only windows made
 * through `open_window` get a native side; entries put straight into `windows` have none, so level
 * and behaviour calls fail on them.
 */
#pragma once

#include <fmt/core.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.hpp"

// A desktop shell without a desktop: windows are entries in a map, every window
// message is written to `calls`, events to `events`, and the caller is always on the
// main thread.
namespace glimmets::testing {

struct FakeWindow {
  WindowSpec spec;
  bool shown = false;
  bool ignoring = false;
  // Changed only by `set_window_position`; until then it is a default-built Point.
  Point position;
  // Nothing in the fake changes this, so a test sets it to see what `window_scale` reports.
  double scale = 1.0;
  std::optional<NativeWindow> native;  // none: the window has no native side
};

struct FakeShell {
  Shell shell;
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> calls;
  // The payload is stored as the event name, a space, then the payload text.
  std::vector<std::pair<std::string, std::string>> events;  // label, payload
  std::vector<Monitor> screens;
  std::optional<Point> cursor;
  std::set<std::string> failing_opens;  // labels whose window cannot be built
  int queries = 0;                      // cursor, position and scale questions asked

  FakeShell() {
    shell.on_main_thread = [] { return true; };
    shell.post = [](std::function<void()> task) { task(); };
    shell.emit_to = [this](const std::string& label, const std::string& event,
                           const std::string& payload) -> Result<void> {
      // A label with no window drops the event but still answers success.
      if (windows.contains(label)) events.emplace_back(label, event + " " + payload);
      return {};
    };
    shell.has_window = [this](const std::string& label) { return windows.contains(label); };
    shell.open_window = [this](const WindowSpec& spec) -> Result<void> {
      // Logged before either check, so a refused open still shows in `calls`; `failing_opens` wins
      // over the already-open check.
      calls.push_back(fmt::format("open {} {}", spec.label, spec.route));
      if (failing_opens.contains(spec.label)) return fail("no room for another window");
      if (windows.contains(spec.label)) return fail("a window labelled " + spec.label + " is open already");
      windows[spec.label].spec = spec;
      windows[spec.label].native = NativeWindow{0, 0, false, true};
      return {};
    };
    shell.destroy_window = [this](const std::string& label, std::optional<std::uint64_t> generation) {
      calls.push_back("destroy " + label);
      auto found = windows.find(label);
      // With a generation, only a window built with that same generation is erased; without one,
      // any window under the label is. The destroy is logged even when nothing is erased.
      if (found != windows.end() && (!generation || found->second.spec.generation == *generation)) {
        windows.erase(found);
      }
    };
    shell.show_window = [this](const std::string& label) {
      calls.push_back("show " + label);
      if (auto* window = find(label)) {
        window->shown = true;
        // A window without a native side is still marked shown.
        if (window->native) window->native->visible = true;
      }
    };
    shell.ignore_cursor = [this](const std::string& label, bool ignore) {
      calls.push_back(fmt::format("ignore {} {}", label, ignore));
      if (auto* window = find(label)) window->ignoring = ignore;
    };
    shell.set_window_size = [this](const std::string& label, std::uint32_t width, std::uint32_t height) {
      // The size is only logged; no window keeps it.
      calls.push_back(fmt::format("size {} {}x{}", label, width, height));
    };
    shell.set_window_position = [this](const std::string& label, std::int32_t x, std::int32_t y) {
      calls.push_back(fmt::format("move {} {},{}", label, x, y));
      if (auto* window = find(label)) window->position = {double(x), double(y)};
    };
    shell.window_position = [this](const std::string& label) -> std::optional<Point> {
      // Counted even when the label has no window and the answer is none.
      ++queries;
      if (auto* window = find(label)) return window->position;
      return std::nullopt;
    };
    shell.window_scale = [this](const std::string& label) -> std::optional<double> {
      ++queries;
      if (auto* window = find(label)) return window->scale;
      return std::nullopt;
    };
    shell.cursor_position = [this] {
      ++queries;
      return cursor;
    };
    shell.monitors = [this] { return screens; };
    shell.native_window = [this](const std::string& label) -> Result<NativeWindow> {
      auto* window = find(label);
      if (window == nullptr || !window->native) return fail("no native window");
      return *window->native;
    };
    shell.set_window_level = [this](const std::string& label, std::int64_t level) -> Result<void> {
      auto* window = find(label);
      if (window == nullptr || !window->native) return fail("no native window");
      window->native->level = level;
      // Logged only after the native side is found, so a failed level change leaves no trace in
      // `calls`.
      calls.push_back(fmt::format("level {} {}", label, level));
      return {};
    };
    shell.set_window_behaviour = [this](const std::string& label, std::uint64_t behaviour) -> Result<void> {
      auto* window = find(label);
      if (window == nullptr || !window->native) return fail("no native window");
      // Unlike the level, a behaviour change is never written to `calls`.
      window->native->behaviour = behaviour;
      return {};
    };
  }
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  FakeWindow* find(const std::string& label) {
    auto found = windows.find(label);
    // The pointer stays valid until that entry is erased, since std::map does not move its nodes.
    return found == windows.end() ? nullptr : &found->second;
  }

  // The calls since the last look, and a fresh start.
  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }
};

// A monitor whose work area leaves `dock` pixels at the bottom.
inline Monitor monitor(std::string name, std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y,
                       double scale = 1.0, bool primary = false, std::uint32_t dock = 0) {
  Monitor m;
  m.name = std::move(name);
  m.width = width;
  m.height = height;
  m.x = x;
  m.y = y;
  m.work_width = width;
  // The work area keeps the monitor's top-left corner and full width; only its bottom shrinks,
  // e.g. 1920x1080 with `dock` 40 gives a 1920x1040 work area.
  m.work_height = height - dock;
  m.work_x = x;
  m.work_y = y;
  m.scale = scale;
  m.primary = primary;
  return m;
}

}  // namespace glimmets::testing
