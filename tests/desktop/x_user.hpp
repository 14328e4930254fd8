#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

// The real app on the test's X server (tests/desktop/with-display.sh), seen and driven as
// its user would: a compositing manager, screenshots taken with `import`, things on the
// screen found by their colours, the real pointer moved and clicked with xdotool, hook
// events sent by real `glimmmets hook` runs.
namespace glimmets::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls until `done` holds; false when `limit` passes first. The limit only guards
// against a hang: give it a wide margin for a loaded machine.
inline bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
  auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  int center_x() const { return x + width / 2; }
  int center_y() const { return y + height / 2; }
  bool contains(int px, int py) const { return px >= x && px < right() && py >= y && py < bottom(); }
  bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}

// The two monitors with-display.sh sets up: DUMMY0 at the left, DUMMY1 at the right.
inline constexpr Box kLeftMonitor{0, 0, 1920, 1080};
inline constexpr Box kRightMonitor{1920, 0, 1280, 1024};

inline bool two_monitors() {
  const char* monitors = std::getenv("GLIMMETS_TEST_MONITORS");
  return monitors != nullptr && std::string(monitors) == "2";
}

// A child in a process group of its own, killed with its group when dropped.
class Child {
 public:
  Child() = default;
  Child(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& log,
        const fs::path& in = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args, vars;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& var : env_copy) vars.push_back(var.data());
    vars.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), vars.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Its exit status once it has ended by itself; none when it still runs after `limit`.
  std::optional<int> ended(std::chrono::seconds limit = std::chrono::seconds(90)) {
    int status = 0;
    if (pid_ <= 0 || !poll_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) {
      return std::nullopt;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits for the end; the exit status, or -1.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// This process's environment with `changes` ("K=V" sets K, "K" alone drops it).
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** var = environ; *var != nullptr; ++var) {
    std::string entry = *var;
    bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return name_of(c) == name_of(entry); });
    if (!changed) env.push_back(entry);
  }
  for (const auto& change : changes) {
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------- the screen

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline Rgb rgb(const std::string& hex) {
  QColor color(QString::fromStdString(hex));
  return {color.red(), color.green(), color.blue()};
}

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return out << text;
}

// Opaque pixels come out exactly; the tolerance only covers rounding in the compositor.
inline bool near(QRgb pixel, Rgb want, int tolerance = 2) {
  return std::abs(qRed(pixel) - want.r) <= tolerance && std::abs(qGreen(pixel) - want.g) <= tolerance &&
         std::abs(qBlue(pixel) - want.b) <= tolerance;
}

inline Box clipped(const QImage& image, Box region) {
  int x0 = std::max(0, region.x), y0 = std::max(0, region.y);
  int x1 = std::min(image.width(), region.right()), y1 = std::min(image.height(), region.bottom());
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

inline int count_pixels(const QImage& image, Box region, Rgb colour, int tolerance = 2) {
  region = clipped(image, region);
  int count = 0;
  for (int y = region.y; y < region.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = region.x; x < region.right(); ++x) count += near(line[x], colour, tolerance) ? 1 : 0;
  }
  return count;
}

// One connected patch of pixels of a colour: its bounding box and how many pixels it has.
struct Patch {
  Box box;
  int pixels = 0;
  double fill() const { return static_cast<double>(pixels) / (box.width * box.height); }
};

// Every patch of `colour` in the region of at least `least` pixels, top to bottom.
inline std::vector<Patch> patches(const QImage& image, Box region, Rgb colour, int least = 20) {
  region = clipped(image, region);
  std::vector<char> seen(static_cast<size_t>(region.width) * region.height, 0);
  auto at = [&](int x, int y) -> char& { return seen[static_cast<size_t>(y - region.y) * region.width + (x - region.x)]; };
  std::vector<Patch> found;
  std::vector<std::pair<int, int>> stack;
  for (int y = region.y; y < region.bottom(); ++y) {
    for (int x = region.x; x < region.right(); ++x) {
      if (at(x, y) || !near(image.pixel(x, y), colour)) continue;
      int x0 = x, y0 = y, x1 = x, y1 = y, count = 0;
      stack.assign(1, {x, y});
      at(x, y) = 1;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        ++count;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          int nx = px + dx, ny = py + dy;
          if (!region.contains(nx, ny) || at(nx, ny) || !near(image.pixel(nx, ny), colour)) continue;
          at(nx, ny) = 1;
          stack.emplace_back(nx, ny);
        }
      }
      if (count >= least) found.push_back({{x0, y0, x1 - x0 + 1, y1 - y0 + 1}, count});
    }
  }
  return found;
}

// Screenshots of the whole X screen, numbered by the order their names first came; a
// name taken again replaces its last one. They are kept in $GLIMMETS_TEST_SHOTS/TAG
// when that is set, else in the test's scratch folder.
class Screenshots {
 public:
  Screenshots(const fs::path& scratch, std::string_view tag) {
    const char* keep = std::getenv("GLIMMETS_TEST_SHOTS");
    folder_ = keep != nullptr && *keep != '\0' ? fs::path(keep) / tag : scratch / "shots";
    fs::create_directories(folder_);
  }
  QImage take(const std::string& name) {
    auto [at, fresh] = numbers_.try_emplace(name, static_cast<int>(numbers_.size()) + 1);
    char number[8];
    std::snprintf(number, sizeof number, "%02d", at->second);
    last_ = folder_ / (std::string(number) + "-" + name + ".png");
    std::string command = "import -window root " + shell_word(last_.string()) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return QImage(QString::fromStdString(last_.string())).convertToFormat(QImage::Format_RGB32);
  }
  const fs::path& last() const { return last_; }
  const fs::path& folder() const { return folder_; }
  bool kept() const { return std::getenv("GLIMMETS_TEST_SHOTS") != nullptr; }

 private:
  fs::path folder_;
  fs::path last_;
  std::map<std::string, int> numbers_;
};

// Screenshots until `found` answers something; the last screenshot taken is in `shot`.
template <typename Found>
auto look_for(Screenshots& shots, const std::string& name, QImage& shot, Found found,
              std::chrono::seconds limit = std::chrono::seconds(90)) -> decltype(found(shot)) {
  decltype(found(shot)) answer{};
  poll_until(
      [&] {
        shot = shots.take(name);
        answer = found(shot);
        return static_cast<bool>(answer);
      },
      limit);
  return answer;
}

// ---------------------------------------------------------------- the pointer

inline bool xdotool(const std::string& arguments) {
  return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The window's parent, or none for a child of the root window or a window gone.
inline std::optional<xcb_window_t> parent_below_root(xcb_connection_t* c, xcb_window_t window) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  if (tree == nullptr) return std::nullopt;
  xcb_window_t parent = tree->parent, root = tree->root;
  std::free(tree);
  if (parent == root || parent == XCB_NONE) return std::nullopt;
  return parent;
}

// The root window's child that holds `window`: the window itself, or the frame a window
// manager put it in.
inline xcb_window_t top_level_of(xcb_connection_t* c, xcb_window_t window) {
  while (auto parent = parent_below_root(c, window)) window = *parent;
  return window;
}

// The innermost window under the pointer as the X server picks it, input shapes included:
// the one a press there goes to. Under a window manager, a frame around a window whose
// input shape leaves the pointer out takes the press itself.
inline xcb_window_t window_under_pointer(xcb_connection_t* c) {
  xcb_window_t window = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  for (;;) {
    auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr);
    xcb_window_t child = pointer != nullptr ? pointer->child : XCB_NONE;
    std::free(pointer);
    if (child == XCB_NONE) return window;
    window = child;
  }
}

// Whether `window` is `ancestor` or lies inside it.
inline bool within(xcb_connection_t* c, xcb_window_t window, xcb_window_t ancestor) {
  for (std::optional<xcb_window_t> at = window; at; at = parent_below_root(c, *at)) {
    if (*at == ancestor) return true;
  }
  return false;
}

// The visible windows of a process, as xdotool lists them (--all: of that process and
// with any name, rather than either).
inline std::vector<std::string> windows_of(pid_t pid) {
  std::istringstream list(
      command_output("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '' 2>/dev/null"));
  std::vector<std::string> ids;
  for (std::string id; list >> id;) ids.push_back(id);
  return ids;
}

inline std::optional<Box> window_box(const std::string& id) {
  std::string out = command_output("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
  Box box;
  int got = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") box.x = value, ++got;
    if (key == "Y") box.y = value, ++got;
    if (key == "WIDTH") box.width = value, ++got;
    if (key == "HEIGHT") box.height = value, ++got;
  }
  if (got != 4) return std::nullopt;
  return box;
}

// Moves the pointer there and waits until a window of `pid` takes it (`taken`), or until
// none does. An overlay takes the pointer only over the boxes its page reported, and
// switches a moment after the pointer arrives or the boxes change.
inline bool point_at(pid_t pid, int x, int y, bool taken) {
  if (!xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y))) return false;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool done = poll_until([&] {
    xcb_window_t under = window_under_pointer(c);
    auto mine = windows_of(pid);
    bool on_mine = std::any_of(mine.begin(), mine.end(), [&](const std::string& id) {
      return within(c, under, static_cast<xcb_window_t>(std::stoul(id)));
    });
    return on_mine == taken;
  });
  xcb_disconnect(c);
  return done;
}

inline bool click_on_app(pid_t pid, int x, int y) { return point_at(pid, x, y, true) && xdotool("click 1"); }

// A click that must reach what lies below the app's windows there.
inline bool click_past_app(pid_t pid, int x, int y) { return point_at(pid, x, y, false) && xdotool("click 1"); }

// ---------------------------------------------------------------- X as other programs use it

inline xcb_atom_t atom_of(xcb_connection_t* c, std::string_view name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
inline void close_window(const std::string& id) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(std::stoul(id));
  message.type = atom_of(c, "WM_PROTOCOLS");
  message.data.data32[0] = atom_of(c, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  xcb_disconnect(c);
}

// The text the X clipboard holds, asked of its owner as a program that pastes asks;
// none when nobody owns it or the owner hands nothing over.
inline std::optional<std::string> clipboard_text() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0,
                    1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_atom_t into = atom_of(c, "GLIMMETS_TEST_PASTE");
  xcb_convert_selection(c, window, atom_of(c, "CLIPBOARD"), atom_of(c, "UTF8_STRING"), into, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::optional<std::string> text;
  bool answered = false;
  poll_until([&] {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
        answered = true;
        if (reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE) {
          auto* reply = xcb_get_property_reply(
              c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20), nullptr);
          if (reply != nullptr) {
            text.emplace(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<size_t>(xcb_get_property_value_length(reply)));
          }
          std::free(reply);
        }
      }
      std::free(event);
    }
    return answered;
  });
  xcb_disconnect(c);
  return text;
}

// A plain X window of the test's own, in one colour, that notes where it is clicked. It
// stays where it is put, or, `maximised`, is an ordinary program's window that a window
// manager frames, maximises, focuses and stacks.
class ClickCatcher {
 public:
  enum Kind { placed, maximised };

  ClickCatcher(Box box, Rgb colour, Kind kind = placed) {
    connection_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    std::uint32_t values[] = {static_cast<std::uint32_t>(colour.r << 16 | colour.g << 8 | colour.b),
                              kind == placed ? 1u : 0u, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(box.x),
                      static_cast<std::int16_t>(box.y), static_cast<std::uint16_t>(box.width),
                      static_cast<std::uint16_t>(box.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    if (kind == maximised) {
      xcb_atom_t states[] = {atom_of(connection_, "_NET_WM_STATE_MAXIMIZED_VERT"),
                             atom_of(connection_, "_NET_WM_STATE_MAXIMIZED_HORZ")};
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom_of(connection_, "_NET_WM_STATE"),
                          XCB_ATOM_ATOM, 32, 2, states);
    }
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }
  ~ClickCatcher() { xcb_disconnect(connection_); }
  ClickCatcher(const ClickCatcher&) = delete;
  ClickCatcher& operator=(const ClickCatcher&) = delete;

  // The screen positions of the presses that reached the window so far.
  const std::vector<std::pair<int, int>>& presses() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) {
        auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
        presses_.emplace_back(press->root_x, press->root_y);
      }
      std::free(event);
    }
    return presses_;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  std::vector<std::pair<int, int>> presses_;
};

// Whether with-display.sh started a window manager (GLIMMETS_TEST_WM).
inline bool window_manager_runs() {
  const char* manager = std::getenv("GLIMMETS_TEST_WM");
  return manager != nullptr && *manager != '\0';
}

// ---------------------------------------------------------------- the app

// The built app in a scratch home of its own with a compositing manager on the display.
// Without a tray host the settings window opens at start, at the top left.
class RealApp {
 public:
  explicit RealApp(std::string_view tag) : root_(tag) {
    fs::create_directories(home());
    fs::create_directories(root_ / "logs");
    shots_.emplace(root_.path(), tag);
  }

  // With the screenshots kept, the logs are kept beside them.
  ~RealApp() {
    app_.stop();
    std::error_code ignored;
    if (shots_->kept()) fs::copy(root_ / "logs", shots_->folder() / "logs", fs::copy_options::recursive |
                                 fs::copy_options::overwrite_existing, ignored);
  }
  RealApp(const RealApp&) = delete;
  RealApp& operator=(const RealApp&) = delete;

  fs::path home() const { return root_ / "home"; }
  fs::path log(const std::string& name) const { return root_ / "logs" / name; }
  const TempDir& root() const { return root_; }
  Screenshots& shots() { return *shots_; }
  pid_t pid() const { return app_.pid(); }
  // The app's exit status once it has ended by itself; none while it runs.
  std::optional<int> ended(std::chrono::seconds limit = std::chrono::seconds(90)) { return app_.ended(limit); }
  fs::path socket() const { return home() / ".glimmets" / "glimmets-glimmets-e2e.sock"; }

  // What the app and the processes that talk to it see.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> changes = {"HOME=" + home().string(), "USER=glimmets-e2e", "XDG_CONFIG_HOME",
                                        "GLIMMETS_SOCKET", "GLIMMETS_BENCH"};
    changes.insert(changes.end(), extra.begin(), extra.end());
    return environment_with(changes);
  }

  // The screen of a folder's glimmets, as prefs.json keeps it.
  void put_on_right_monitor(const std::vector<fs::path>& folders) {
    std::string screens;
    for (const auto& folder : folders) {
      screens += (screens.empty() ? "\"" : ",\"") + folder.string() +
                 R"(":{"name":"DUMMY1","token":"DUMMY1","width":1280,"height":1024,"x":1920,"y":0})";
    }
    write_file(home() / ".config/dev.vantrel.glimmmets/prefs.json",
               R"({"screen":null,"screens":{)" + screens + R"(},"paranoid":false})");
  }

  // Starts the compositing manager, then the app, and waits for it to listen.
  ::testing::AssertionResult start() {
    compositor_ = Child({"xcompmgr"}, env(), log("xcompmgr.log"));
    if (!poll_until(compositing)) {
      return ::testing::AssertionFailure() << "xcompmgr never took the compositing selection";
    }
    app_ = Child({GLIMMETS_EXECUTABLE}, env(), log("app.log"));
    if (!poll_until([&] { return fs::exists(socket()) || !app_.running(); }) || !app_.running()) {
      return ::testing::AssertionFailure() << "the app never listened: " << read_file(log("app.log")).value_or("");
    }
    return ::testing::AssertionSuccess();
  }

  // Whether a compositing manager owns the screen's selection.
  static bool compositing() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
    bool owned = false;
    if (atom != nullptr) {
      auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      owned = owner != nullptr && owner->owner != XCB_NONE;
      std::free(owner);
    }
    std::free(atom);
    xcb_disconnect(c);
    return owned;
  }

  // One `glimmmets hook` run, as the agent starts it, with `event` on its standard input.
  int hook(const fs::path& config_dir, const std::string& event) {
    static int runs = 0;
    fs::path in = root_ / "logs" / ("event-" + std::to_string(++runs) + ".json");
    write_file(in, event);
    Child run({GLIMMETS_EXECUTABLE, "hook", "--config-dir", config_dir.string()}, env(), log("hooks.log"), in);
    return run.wait();
  }

  // The app's visible window that lies on `monitor` along its bottom: its overlay there.
  std::optional<Box> overlay_on(Box monitor) const {
    for (const auto& id : windows_of(pid())) {
      auto box = window_box(id);
      if (box && box->x == monitor.x && box->width == monitor.width && box->bottom() == monitor.bottom()) return box;
    }
    return std::nullopt;
  }

 private:
  TempDir root_;
  std::optional<Screenshots> shots_;
  Child compositor_;
  Child app_;
};

}  // namespace glimmets::testing
