// The overlays on a real X server with two monitors (tests/desktop/with-display.sh):
// real hook processes feed the app's intake, and the overlay windows open on the
// monitor that holds the glimmet, move with it, and take the pointer only over the
// page's boxes.
#include <QApplication>
#include <QThread>
#include <QWebEngineView>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/line_handler.hpp"
#include "app/overlay_windows.hpp"
#include "app/readings_channel.hpp"
#include "app/setup_app.hpp"
#include "commands/overlay_commands.hpp"
#include "desktop/desktop_shell.hpp"
#include "ipc/listener.hpp"
#include "setups/prefs.hpp"
#include "support/scratch.hpp"

extern char** environ;

namespace glimmets {
namespace {

using Clock = std::chrono::steady_clock;

PageStore pages;
Shell* shell = nullptr;
AppState* state = nullptr;
Dispatcher* dispatcher = nullptr;
testing::ScratchHome* home = nullptr;

bool two_monitors() {
  const char* monitors = std::getenv("GLIMMETS_TEST_MONITORS");
  return monitors != nullptr && std::string(monitors) == "2";
}

// Lets the main thread run what the app's threads post to it while waiting. The limit
// only guards against a hang: it has a wide margin for a loaded machine.
bool wait_until(const std::function<bool()>& done, int ms = 60000) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// One `glimmmets hook` run, as Claude Code starts it, with the event on standard input.
int run_hook(const std::string& kind, const std::string& session, const std::string& cwd) {
  auto in = home->root() / ("event-" + kind + ".json");
  std::ofstream(in) << R"({"hook_event_name":")" << kind << R"(","session_id":")" << session
                    << R"(","cwd":")" << cwd << R"("})";
  std::string config = (home->root() / ".claude").string();
  const char* argv[] = {GLIMMETS_EXECUTABLE, "hook", "--config-dir", config.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

struct XConnection {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ~XConnection() { xcb_disconnect(c); }
  // Where the window lies on the root window, as the X server has it.
  Geometry geometry(xcb_window_t window) {
    Geometry g;
    if (auto* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) {
      g.width = reply->width;
      g.height = reply->height;
      auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, reply->root, 0, 0), nullptr);
      if (at != nullptr) {
        g.x = at->dst_x;
        g.y = at->dst_y;
      }
      std::free(at);
      std::free(reply);
    }
    return g;
  }
  int input_rectangles(xcb_window_t window) {
    auto* reply = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT), nullptr);
    int count = reply ? reply->rectangles_len : -1;
    std::free(reply);
    return count;
  }
};

std::optional<xcb_window_t> overlay_window(const std::string& label) {
  QWebEngineView* view = desktop_view(label);
  if (view == nullptr || !view->isVisible()) return std::nullopt;
  return static_cast<xcb_window_t>(view->winId());
}

void move_pointer(int x, int y) {
  std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
  ASSERT_EQ(std::system(command.c_str()), 0);
}

std::string folder(const std::string& name) {
  auto path = home->root() / name;
  std::filesystem::create_directories(path);
  return path.string();
}

TEST(OverlaysOnX, OpenOnTheGlimmetsMonitorFollowItAndTakeThePointerOverBoxes) {
  XConnection x;
  ASSERT_EQ(run_hook("SessionStart", "x-session", folder("proj")), 0);
  ASSERT_TRUE(wait_until([] { return overlay_window("overlay-1").has_value(); })) << "no overlay opened";
  // The primary monitor, 1920x1080 at 0,0 and without panels: the cap, 864, at the bottom.
  EXPECT_TRUE(wait_until([&] { return x.geometry(*overlay_window("overlay-1")) == Geometry{0, 216, 1920, 864}; }))
      << x.geometry(*overlay_window("overlay-1"));
  EXPECT_EQ(x.input_rectangles(*overlay_window("overlay-1")), 0) << "the pointer goes through";
  // The loop's probe finds it shown, on the current desktop, at the overlay level.
  EXPECT_TRUE(wait_until([] {
    auto states = probe_states().lock_quietly();
    return states->contains("overlay-1") && states->at("overlay-1") == 7;
  }));
  if (!two_monitors()) GTEST_SKIP() << "one monitor only: nothing to move to";

  // The project is moved to the second monitor, 1280x1024 at 1920,0.
  ScreenKey first = screen_key_of(*state, "overlay-1").value();
  ScreenKey second = screen_key(describe_monitor(shell->monitors().at(1)));
  {
    auto prefs = lock_prefs(*state->prefs);
    prefs->screens.emplace(folder("proj"), describe_monitor(shell->monitors().at(1)));
  }
  // The close rule counts from the last sync that found the first screen wanted, which
  // may come before the hook below (the loop's re-matching reads the new choice too),
  // to the sync that closes it. Both are read from the registry's own record: the first
  // screen's last "seen" while it is open, and the second screen's "seen", which that
  // same closing sync set, once it is not.
  std::optional<std::uint64_t> last_wanted, closing_sync;
  auto watch_close = [&] {
    auto windows = state->windows->lock_quietly();
    if (windows->opened.contains(first)) {
      if (auto seen = windows->seen.find(first); seen != windows->seen.end()) last_wanted = seen->second;
    } else if (!closing_sync) {
      if (auto seen = windows->seen.find(second); seen != windows->seen.end()) closing_sync = seen->second;
    }
  };
  ASSERT_EQ(run_hook("UserPromptSubmit", "x-session", folder("proj")), 0);
  ASSERT_TRUE(wait_until([&] {
    watch_close();
    return overlay_window("overlay-2").has_value();
  }));
  EXPECT_TRUE(wait_until([&] {
    watch_close();
    return x.geometry(*overlay_window("overlay-2")) == Geometry{1920, 205, 1280, 819};
  })) << x.geometry(*overlay_window("overlay-2"));
  ASSERT_TRUE(wait_until([&] {
    watch_close();
    return desktop_view("overlay-1") == nullptr;
  }));
  ASSERT_TRUE(last_wanted && closing_sync);
  double closed_after = static_cast<double>(*closing_sync - *last_wanted) / 1000;
  // About 7 s at most, as the loop re-matches every 2 s; how much more is the machine's
  // pace, so only the figure below tells.
  EXPECT_GE(closed_after, 5.0) << "closed before the close time";

  // The page reports one box; the pointer over it lets the window take it, and away not.
  std::optional<CommandAnswer> answer;
  dispatch(*dispatcher, {"set_hit_boxes", "overlay-2", R"({"rects":[[100,100,50,50]]})"},
           [&](CommandAnswer got) { answer = std::move(got); });
  ASSERT_TRUE(answer && *answer);
  xcb_window_t window = *overlay_window("overlay-2");
  move_pointer(1920 + 120, 205 + 120);
  auto entered = Clock::now();
  EXPECT_TRUE(wait_until([&] { return x.input_rectangles(window) > 0; }));
  double enter_ms = std::chrono::duration<double, std::milli>(Clock::now() - entered).count();
  move_pointer(100, 100);
  auto left = Clock::now();
  EXPECT_TRUE(wait_until([&] { return x.input_rectangles(window) == 0; }));
  double leave_ms = std::chrono::duration<double, std::milli>(Clock::now() - left).count();
  // Two passes are 100 ms apart; how soon they come on a busy machine is only told below.

  // Below pop-up menus while the page's menu is open: the probe sees the level drop.
  answer.reset();
  dispatch(*dispatcher, {"hold_below_menus", "overlay-2", R"({"below":true})"},
           [&](CommandAnswer got) { answer = std::move(got); });
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE(wait_until([] { return probe_states().lock_quietly()->at("overlay-2") == 3; }));
  std::printf("overlay closed after %.2f s; input shape on after %.0f ms, off after %.0f ms\n", closed_after,
              enter_ms, leave_ms);
}

}  // namespace
}  // namespace glimmets

int main(int argc, char** argv) {
  using namespace glimmets;
  ::testing::InitGoogleTest(&argc, argv);
  static glimmets::testing::ScratchHome scratch;
  home = &scratch;
  static int qt_argc = 1;
  static Shell desktop = make_desktop_shell(qt_argc, argv, pages);
  shell = &desktop;
  static AppState app = make_app_state(scratch.root().string(), std::nullopt);
  state = &app;
  static Dispatcher commands = base_dispatcher();
  add_overlay_commands(commands, desktop, app);
  dispatcher = &commands;
  pages = embedded_page_store();
  if (!desktop.build_context()) return 1;
  if (!desktop.build_app([](const std::string&, const std::string& command, const Json&, CommandReply reply) {
        reply(fail("the test's pages call nothing: " + command));
      })) {
    return 1;
  }

  // The intake and the overlay loop, as the app starts them.
  auto listener = open_listener(scratch.id());
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().message.c_str());
    return 1;
  }
  static ReadingChannel readings = make_reading_channel();
  auto broadcast = [](Snapshot snapshot) { emit_snapshot(*shell, *state, snapshot); };
  SetupParts parts = standard_setup_parts(desktop, app, broadcast);
  LineContext context{*app.sessions, *app.waiting, std::move(readings.sender), snapshot_step(app.registry, broadcast)};
  if (!parts.start_line_loop(std::move(*listener), std::move(context)) || !parts.start_overlay_loop()) return 1;

  int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(result);
}
