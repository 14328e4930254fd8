// The desktop shell on a real X server (tests/desktop/with-display.sh starts one): the
// overlay window's X properties, the pages' policy, the core connection and the tray.
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QToolTip>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tray.hpp"
#include "commands/app_config.hpp"
#include "core/json.hpp"
#include "desktop/desktop_shell.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"
#include "qt_wait.hpp"
#include "test_pages.hpp"
#include "x_user.hpp"

namespace glimmets {
namespace {

using testing::command_output;
PageStore pages;
Shell* shell = nullptr;
std::vector<std::string> handled;  // "label command" of every call that reached the core

using testing::wait_until;

// What the app wrote to its log file so far.
std::string said_in(const std::string& log) { return testing::read_file(log).value_or(""); }

QVariant run_js(QWebEngineView* view, const QString& code) {
  auto got = std::make_shared<std::optional<QVariant>>();
  view->page()->runJavaScript(code, [got](const QVariant& value) { *got = value; });
  wait_until([&] { return got->has_value(); }, 60000);
  return got->value_or(QVariant());
}

// Opens a window through the shell and waits for its page to connect to the core.
QWebEngineView* open_connected(const WindowSpec& spec) {
  auto opened = shell->open_window(spec);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  QWebEngineView* view = desktop_view(spec.label);
  if (view == nullptr) return nullptr;
  EXPECT_TRUE(wait_until([&] { return run_js(view, "window.connected === true").toBool(); }))
      << spec.label << " never connected";
  return view;
}

// Sends a command as the page does; its reply comes to `id` later.
void send(QWebEngineView* view, const QString& id, const QString& command, const QString& args = "{}") {
  run_js(view, QString("core.invoke('%1', '%2', '%3')").arg(id, command, args));
}

bool replied(QWebEngineView* view, const QString& id) {
  return run_js(view, QString("'%1' in window.replies").arg(id)).toBool();
}

// The reply to `id` as {"ok":…,"payload":…}, once it came; "" when it never did.
std::string reply_to(QWebEngineView* view, const QString& id) {
  if (!wait_until([&] { return replied(view, id); })) return "";
  return run_js(view, QString("JSON.stringify(window.replies['%1'])").arg(id)).toString().toStdString();
}

void close_all(std::initializer_list<const char*> labels) {
  for (auto label : labels) shell->destroy_window(label, std::nullopt);
  wait_until([&] {
    for (auto label : labels) {
      if (desktop_view(label) != nullptr) return false;
    }
    return true;
  });
  QCoreApplication::processEvents();
}

WindowSpec overlay_spec(std::string label) {
  return WindowSpec{.label = std::move(label), .route = "/overlay", .title = "Glimmmets", .width = 600,
                    .height = 200, .x = 10.0, .y = 700.0, .overlay = true, .resizable = false};
}

struct XConnection {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ~XConnection() { xcb_disconnect(c); }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
  }
  std::string atom_name(xcb_atom_t atom) {
    auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
  }
  std::set<std::string> states(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    std::set<std::string> names;
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
    for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) names.insert(atom_name(atoms[i]));
    std::free(reply);
    return names;
  }
  int depth(xcb_window_t window) {
    auto* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    int depth = reply ? reply->depth : -1;
    std::free(reply);
    return depth;
  }
  int input_rectangles(xcb_window_t window) { return shape(window, XCB_SHAPE_SK_INPUT).size(); }
  std::vector<xcb_rectangle_t> shape(xcb_window_t window, xcb_shape_kind_t kind) {
    auto* reply = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, kind), nullptr);
    std::vector<xcb_rectangle_t> rectangles;
    if (reply != nullptr) {
      auto* first = xcb_shape_get_rectangles_rectangles(reply);
      rectangles.assign(first, first + reply->rectangles_len);
    }
    std::free(reply);
    return rectangles;
  }
  xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
  // The root window's children, bottom first.
  std::vector<xcb_window_t> stacking() {
    auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, root()), nullptr);
    std::vector<xcb_window_t> children;
    if (reply != nullptr) {
      auto* first = xcb_query_tree_children(reply);
      children.assign(first, first + xcb_query_tree_children_length(reply));
    }
    std::free(reply);
    return children;
  }
  // What the screen shows there, as 0xRRGGBB.
  QImage screen(int x, int y, int width, int height) {
    auto* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), x, y, width, height, ~0u), nullptr);
    QImage picture(width, height, QImage::Format_RGB32);
    if (reply != nullptr && xcb_get_image_data_length(reply) == width * height * 4) {
      std::memcpy(picture.bits(), xcb_get_image_data(reply), static_cast<size_t>(width) * height * 4);
    }
    std::free(reply);
    return picture;
  }
  // From now on, notes each time the X server unmaps or maps the window.
  void watch_mapping(xcb_window_t window) {
    std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    // A round trip: the server watches before the app's next request reaches it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    unmapped = mapped_again = false;
  }
  // Whether a watched window was mapped after it was unmapped.
  bool mapped_after_unmap() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      auto kind = event->response_type & 0x7f;
      if (kind == XCB_UNMAP_NOTIFY) unmapped = true;
      if (kind == XCB_MAP_NOTIFY && unmapped) mapped_again = true;
      std::free(event);
    }
    return mapped_again;
  }
  bool unmapped = false, mapped_again = false;
  bool has_selection_owner(const char* selection) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr);
    bool owned = reply != nullptr && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
  }
};

// A child process in a process group of its own, killed with its whole group.
// Environment entries "NAME=value" are set on top of this process's; "NAME" alone unsets.
struct Child {
  pid_t pid = -1;
  Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& stderr_file) {
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      for (auto& entry : env) {
        if (entry.find('=') == std::string::npos) {
          ::unsetenv(entry.c_str());
        } else {
          ::putenv(entry.data());
        }
      }
      if (!stderr_file.empty()) std::freopen(stderr_file.c_str(), "w", stderr);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Its exit status once it has ended by itself; none when it still runs after `ms`.
  std::optional<int> exit_status(int ms) {
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms)) return std::nullopt;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Sets or unsets one variable of this process for the life of the guard.
struct Env {
  std::string name;
  std::optional<std::string> old;
  Env(std::string variable, const char* value) : name(std::move(variable)) {
    if (const char* was = std::getenv(name.c_str())) old = was;
    if (value != nullptr) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~Env() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

// Runs first, while no tray host runs: the real app, started from its executable with a
// home folder of its own, logs one line and opens the settings window.
TEST(DesktopApp, WithoutATrayHostOpensTheSettingsWindowAtStart) {
  testing::TempDir home("desktop-home");
  auto log = (home / "stderr.txt").string();
  Child app({GLIMMETS_EXECUTABLE}, {"HOME=" + home.path().string(), "XDG_CONFIG_HOME="}, log);
  std::string found;
  bool opened = wait_until(
      [&] {
        found = command_output("xdotool search --onlyvisible --pid " + std::to_string(app.pid) +
                               " --name '^Glimmmets$' 2>/dev/null");
        return !found.empty();
      },
      120000);
  EXPECT_TRUE(opened) << "no settings window; the app said:\n" << said_in(log);
  EXPECT_NE(said_in(log).find("[glimmets] no tray on this desktop; opening the settings window\n"),
            std::string::npos);
}

// On a Wayland desktop Qt would pick its Wayland platform, where the overlays' X11
// states do nothing: the app runs on the X server (XWayland) all the same.
TEST(DesktopApp, OnAWaylandDesktopRunsThroughTheXServer) {
  testing::TempDir home("desktop-home");
  auto log = (home / "stderr.txt").string();
  Child app({GLIMMETS_EXECUTABLE},
            {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=", "WAYLAND_DISPLAY=wayland-glimmets-test",
             "XDG_SESSION_TYPE=wayland", "QT_QPA_PLATFORM=wayland"},
            log);
  bool ended = false;
  bool opened = wait_until(
      [&] {
        if (::waitpid(app.pid, nullptr, WNOHANG) == app.pid) {
          app.pid = -1;
          ended = true;
          return true;
        }
        return !command_output("xdotool search --onlyvisible --pid " + std::to_string(app.pid) +
                               " --name '^Glimmmets$' 2>/dev/null")
                    .empty();
      },
      120000);
  EXPECT_TRUE(opened && !ended) << "no window on the X server; the app said:\n" << said_in(log);
}

TEST(DesktopApp, WithoutAnXServerSaysSoInOneLineAndEnds) {
  testing::TempDir home("desktop-home");
  auto log = (home / "stderr.txt").string();
  const std::string needs = "[glimmets] the app needs an X server (XWayland on a Wayland desktop), and ";
  struct Case {
    std::string display;
    std::string said;
  };
  for (const Case& c : {Case{"DISPLAY", needs + "DISPLAY is not set\n"},
                        Case{"DISPLAY=:4242", needs + "none answers at DISPLAY=:4242\n"}}) {
    Child app({GLIMMETS_EXECUTABLE},
              {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=", "WAYLAND_DISPLAY=wayland-glimmets-test", c.display},
              log);
    EXPECT_EQ(app.exit_status(120000), 1) << c.display;
    EXPECT_EQ(said_in(log), c.said);
  }
}

TEST(PagesSandbox, IsTurnedOffOnlyWhereAskedAndRootCannotKeepIt) {
  struct Case {
    bool root;
    bool option;
    const char* variable;  // QTWEBENGINE_DISABLE_SANDBOX
    const char* flags;     // QTWEBENGINE_CHROMIUM_FLAGS
    std::optional<std::string> off_by;
    bool refused = false;
  };
  const Case cases[] = {
      {false, false, nullptr, nullptr, std::nullopt},
      {false, false, nullptr, "--disable-gpu --no-sandboxes", std::nullopt},
      {false, true, nullptr, nullptr, "--no-sandbox"},
      {true, true, nullptr, "--disable-gpu", "--no-sandbox"},
      {true, false, "1", nullptr, "QTWEBENGINE_DISABLE_SANDBOX"},
      {true, false, nullptr, "--disable-gpu\t--no-sandbox", "--no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS"},
      {true, false, nullptr, nullptr, std::nullopt, true},
      {true, false, nullptr, "--no-sandboxes", std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto sandbox = pages_sandbox(c.root, c.option, c.variable, c.flags);
    SCOPED_TRACE(fmt::format("root {} option {} variable {} flags {}", c.root, c.option, c.variable != nullptr,
                             c.flags != nullptr ? c.flags : ""));
    ASSERT_EQ(sandbox.has_value(), !c.refused);
    if (c.refused) {
      EXPECT_NE(sandbox.error().message.find("run the app as your own user, or start it with --no-sandbox"),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(sandbox->on, !c.off_by);
    EXPECT_EQ(sandbox->turned_off_by, c.off_by.value_or(""));
  }
}

// As root the engine cannot keep its sandbox: unasked, the app says why and what to do, and
// ends before the engine starts.
TEST(DesktopApp, StartedByRootWithTheSandboxOnSaysWhatToDoAndEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root meets this";
  testing::TempDir home("desktop-home");
  auto log = (home / "stderr.txt").string();
  Child app({GLIMMETS_EXECUTABLE},
            {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=", "QTWEBENGINE_DISABLE_SANDBOX",
             "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"},
            log);
  EXPECT_EQ(app.exit_status(120000), 1);
  EXPECT_EQ(said_in(log),
            "[glimmets] the app is running as root, where the web engine that draws its pages cannot keep them in its "
            "sandbox: run the app as your own user, or start it with --no-sandbox to run the pages without the "
            "sandbox\n");
}

// --no-sandbox reaches the engine's processes, and the log says the sandbox is off. The
// terminal shows the app's own lines; Qt's reports only once Qt's logging is turned on.
TEST(DesktopApp, NoSandboxReachesTheEngineAndTheTerminalShowsTheAppsOwnLines) {
  for (bool qt_logging : {false, true}) {
    SCOPED_TRACE(qt_logging ? "with Qt's logging on" : "plainly");
    testing::TempDir home("desktop-home");
    auto runtime = home / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto log = (home / "stderr.txt").string();
    Child app({GLIMMETS_EXECUTABLE, "--no-sandbox"},
              {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=" + runtime.string(),
               "QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
               qt_logging ? "QT_LOGGING_RULES=qt.webenginecontext.info=true" : "QT_LOGGING_RULES"},
              log);
    auto said = [&] { return said_in(log); };
    bool opened = wait_until(
        [&] {
          return !command_output("xdotool search --onlyvisible --pid " + std::to_string(app.pid) +
                                 " --name '^Glimmmets$' 2>/dev/null")
                      .empty();
        },
        120000);
    ASSERT_TRUE(opened) << "no settings window; the app said:\n" << said();
    EXPECT_NE(said().find("[glimmets] the pages run without the web engine's sandbox, as --no-sandbox asks\n"),
              std::string::npos)
        << said();
    auto engine = command_output("pgrep -g " + std::to_string(app.pid) + " -f QtWebEngineProcess");
    std::istringstream pids(engine);
    int processes = 0;
    for (std::string pid; pids >> pid; ++processes) {
      EXPECT_NE(command_output("tr '\\0' ' ' </proc/" + pid + "/cmdline").find(" --no-sandbox"), std::string::npos);
    }
    EXPECT_GT(processes, 0);
    if (qt_logging) {
      EXPECT_TRUE(wait_until([&] { return said().find("qt.webenginecontext:") != std::string::npos; }, 120000))
          << said();
      continue;
    }
    // The engine reports on its graphics as the settings page's view is made, before it shows.
    std::istringstream lines(said());
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("[glimmets] ")) << line;
  }
}

TEST(UseXServer, ChoosesQtsXcbPlatformWheneverAnXDisplayAnswers) {
  Env platform("QT_QPA_PLATFORM", "wayland");
  Env wayland("WAYLAND_DISPLAY", "wayland-glimmets-test");
  ASSERT_TRUE(use_x_server());
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
  {
    Env unreachable("DISPLAY", ":4242");
    auto refused = use_x_server();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "the app needs an X server (XWayland on a Wayland desktop), and none answers at DISPLAY=:4242");
  }
  Env none("DISPLAY", nullptr);
  EXPECT_FALSE(use_x_server());
}

TEST(SettingsWindow, OpensAtItsSizeAndShrinksNoFurtherThanItsMinimum) {
  ASSERT_TRUE(shell->open_window(settings_window_spec()));
  QWebEngineView* view = desktop_view("settings");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(1120, 780));
  EXPECT_EQ(view->minimumSize(), QSize(820, 560));
  view->resize(400, 300);
  EXPECT_EQ(view->size(), QSize(820, 560));
  close_all({"settings"});
}

// The first overlay of the run. With no compositing manager (the test server has none)
// a clear pixel shows black, so only the page's boxes may be drawn; with one, the whole
// window is.
TEST(OverlayWithoutCompositingManager, ShowsOnlyItsPagesBoxesOverTheDesktop) {
  XConnection x;
  ASSERT_FALSE(x.has_selection_owner("_NET_WM_CM_S0"));
  constexpr QRgb kRoot = 0xFF3A7CA5;
  ASSERT_EQ(std::system("xsetroot -solid '#3a7ca5'"), 0);
  ASSERT_TRUE(wait_until([&] { return x.screen(5, 695, 1, 1).pixel(0, 0) == kRoot; }));
  // Only pixels of the root's colour, except inside `boxes` (window coordinates).
  auto clear_outside = [&](const QImage& shot, const std::vector<QRect>& boxes) {
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        bool boxed = std::ranges::any_of(boxes, [&](const QRect& box) { return box.contains(x - 5, y - 5); });
        if (!boxed && shot.pixel(x, y) != kRoot) return false;
      }
    }
    return true;
  };

  ::testing::internal::CaptureStderr();
  QWebEngineView* view = open_connected(overlay_spec("overlay-5"));  // 600x200 at 10,700
  ASSERT_NE(view, nullptr);
  auto window = static_cast<xcb_window_t>(view->winId());
  // Before the page reports, nothing of the window is drawn: no black band.
  EXPECT_TRUE(x.shape(window, XCB_SHAPE_SK_BOUNDING).empty());
  EXPECT_TRUE(clear_outside(x.screen(5, 695, 610, 210), {}));

  shell->follow_hit_boxes("overlay-5", {{20, 30, 100, 50}, {300, 120, 40.5, 20.2}});
  ASSERT_TRUE(wait_until([&] { return x.shape(window, XCB_SHAPE_SK_BOUNDING).size() == 2; }));
  std::vector<QRect> boxes = {{20, 30, 100, 50}, {300, 120, 41, 21}};
  for (const auto& box : x.shape(window, XCB_SHAPE_SK_BOUNDING)) {
    EXPECT_TRUE(std::ranges::count(boxes, QRect(box.x, box.y, box.width, box.height)) == 1)
        << box.x << "," << box.y << " " << box.width << "x" << box.height;
  }
  // The boxes show the page (clear, so black here); the rest still shows the desktop.
  EXPECT_TRUE(wait_until([&] { return x.screen(10 + 70, 700 + 55, 1, 1).pixel(0, 0) != kRoot; }));
  QImage shot = x.screen(5, 695, 610, 210);
  EXPECT_TRUE(clear_outside(shot, boxes));
  if (const char* folder = std::getenv("GLIMMETS_SCREENSHOTS")) {
    x.screen(0, 0, 1920, 1080).save(QString("%1/overlay-without-compositing-manager.png").arg(folder));
  }

  // A second overlay says nothing more: the reason is told once.
  open_connected(overlay_spec("overlay-6"));
  close_all({"overlay-6"});
  std::string said = ::testing::internal::GetCapturedStderr();
  size_t told = 0;
  for (size_t at = said.find("[glimmets] no compositing manager"); at != std::string::npos;
       at = said.find("[glimmets] no compositing manager", at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << said;

  // A compositing manager takes the screen's selection: the whole window is drawn again.
  xcb_window_t manager = xcb_generate_id(x.c);
  xcb_create_window(x.c, XCB_COPY_FROM_PARENT, manager, x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(x.c, manager, x.atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
  xcb_flush(x.c);
  ASSERT_TRUE(wait_until([&] { return x.has_selection_owner("_NET_WM_CM_S0"); }));
  shell->follow_hit_boxes("overlay-5", {{20, 30, 100, 50}});
  EXPECT_TRUE(wait_until([&] {
    auto whole = x.shape(window, XCB_SHAPE_SK_BOUNDING);
    return whole.size() == 1 && whole[0].width == view->width() && whole[0].height == view->height();
  }));
  xcb_destroy_window(x.c, manager);
  xcb_flush(x.c);
  ASSERT_TRUE(wait_until([&] { return !x.has_selection_owner("_NET_WM_CM_S0"); }));
  close_all({"overlay-5"});
}

TEST(OverlayWindow, HasItsStatesA32BitVisualAndAnEmptyInputShapeWhileClickThrough) {
  QWebEngineView* view = open_connected(overlay_spec("overlay-0"));
  ASSERT_NE(view, nullptr);
  XConnection x;
  auto window = static_cast<xcb_window_t>(view->winId());
  ASSERT_TRUE(wait_until([&] { return x.states(window).contains("_NET_WM_STATE_ABOVE"); }));
  auto states = x.states(window);
  for (auto state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE"}) {
    EXPECT_TRUE(states.contains(state)) << state;
  }
  EXPECT_EQ(x.depth(window), 32);
  EXPECT_GT(x.input_rectangles(window), 0);

  shell->ignore_cursor("overlay-0", true);
  xcb_flush(x.c);
  EXPECT_TRUE(wait_until([&] { return x.input_rectangles(window) == 0; }));
  shell->ignore_cursor("overlay-0", false);
  EXPECT_TRUE(wait_until([&] { return x.input_rectangles(window) > 0; }));
  EXPECT_EQ(static_cast<xcb_window_t>(view->winId()), window) << "the window was made anew";

  // Hidden and shown again, it keeps its states: they are read once the X server has
  // unmapped the window and mapped it again (a window manager takes a hidden window's off).
  x.watch_mapping(window);
  shell->hide_window("overlay-0");
  shell->show_window("overlay-0");
  ASSERT_TRUE(wait_until([&] { return x.mapped_after_unmap(); })) << "the window was not hidden and shown";
  EXPECT_TRUE(wait_until([&] {
    auto now = x.states(window);
    return now.contains("_NET_WM_STATE_STICKY") && now.contains("_NET_WM_STATE_SKIP_TASKBAR") &&
           now.contains("_NET_WM_STATE_ABOVE");
  })) << "the window came back with " << ::testing::PrintToString(x.states(window));

  // Sizes and positions are physical pixels.
  shell->set_window_size("overlay-0", 800, 120);
  shell->set_window_position("overlay-0", 30, 900);
  EXPECT_TRUE(wait_until([&] { return view->size() == QSize(800, 120); }));
  auto at = shell->window_position("overlay-0");
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, (Point{30, 900}));
  close_all({"overlay-0"});
}

TEST(Pages, LoadUnderThePolicyWhichRefusesInlineScripts) {
  QWebEngineView* view = open_connected(overlay_spec("overlay-1"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(run_js(view, "document.title").toString().toStdString(), "start");
  EXPECT_TRUE(wait_until([&] { return run_js(view, "window.violations.includes('script-src-elem')").toBool(); }))
      << run_js(view, "JSON.stringify(window.violations)").toString().toStdString();
  std::string policy = content_security_policy(pages.script_hashes, {});
  EXPECT_EQ(run_js(view, "document.querySelector('meta[http-equiv=Content-Security-Policy]').content")
                .toString()
                .toStdString(),
            policy);
  // It is drawn: the page's text shows in the window's own pixels.
  EXPECT_TRUE(wait_until([&] {
    QImage picture = view->grab().toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2) {
      for (int x = 0; x < picture.width(); x += 2) colours.insert(picture.pixel(x, y));
    }
    return colours.size() > 2;
  })) << "the page was never drawn";
  // Leaving our own pages is refused: the engine ends its load of the other page, and the
  // window still shows ours.
  const QUrl elsewhere("https://example.com/");
  std::optional<QWebEngineLoadingInfo::LoadStatus> left;
  QMetaObject::Connection watch =
      QObject::connect(view->page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
        if (info.url() == elsewhere && info.status() != QWebEngineLoadingInfo::LoadStartedStatus) left = info.status();
      });
  run_js(view, "location.href = '" + elsewhere.toString() + "'");
  EXPECT_TRUE(wait_until([&] { return left.has_value(); }))
      << "the engine never ended its load of " << elsewhere.toString().toStdString();
  QObject::disconnect(watch);
  EXPECT_EQ(view->url().scheme().toStdString(), "glimmmets");
  close_all({"overlay-1"});
}

// The tool tip Qt is showing, if one shows.
QLabel* shown_tool_tip() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible()) return qobject_cast<QLabel*>(widget);
  }
  return nullptr;
}

// A title attribute (a folder's name may be any text) shows as its own characters: its
// markup opens no file, draws neither picture nor big text and never holds the main
// thread, which would wait for ever on opening a FIFO or a terminal for the picture.
TEST(Pages, ShowATitleAsPlainTextInItsToolTip) {
  testing::TempDir scratch("tool-tip");
  const std::string fifo = (scratch / "picture.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Whoever opens the FIFO to read it waits for a writer: one comes at once and tells,
  // until the window is gone.
  struct Writer {
    std::atomic<bool> opened = false, done = false;
    std::thread thread;
    ~Writer() {
      done = true;
      thread.join();
    }
  } writer;
  writer.thread = std::thread([&writer, fifo] {
    while (!writer.done) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        writer.opened = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string title = "<img src=\"" + fifo + "\"><font size=7>BIG</font>";
  QWebEngineView* view = open_connected(WindowSpec{.label = "tips", .route = "/", .title = "Tips", .width = 400,
                                                   .height = 300, .x = 0.0, .y = 0.0});
  ASSERT_NE(view, nullptr);
  run_js(view, QString::fromStdString("const tip = document.createElement('div'); tip.textContent = 'tip'; "
                                      "tip.style.position = 'fixed'; tip.style.inset = '0'; tip.title = " +
                                      write_compact(Json(title)) + "; document.body.append(tip);"));
  // Qt shows tips in the active window only.
  view->activateWindow();
  ASSERT_TRUE(wait_until([&] { return view->isActiveWindow(); }));
  // The pointer rests on it, a pixel further now and then, until a tip shows.
  QPoint at = view->mapToGlobal(QPoint(200, 150));
  int tries = 0;
  QLabel* tip = nullptr;
  bool shown = wait_until([&] {
    if ((tip = shown_tool_tip()) != nullptr) return true;
    if (tries++ % 40 == 0) {
      [[maybe_unused]] int moved =
          std::system(QString("xdotool mousemove %1 %2").arg(at.x() + tries % 2).arg(at.y()).toUtf8().constData());
    }
    return false;
  });
  EXPECT_FALSE(writer.opened) << "the tip opened the picture's file";
  ASSERT_TRUE(shown) << "no tool tip";
  QTextDocument drawn;
  if (Qt::mightBeRichText(tip->text())) {
    drawn.setHtml(tip->text());
  } else {
    drawn.setPlainText(tip->text());
  }
  EXPECT_EQ(drawn.toPlainText().toStdString(), title) << "the tip drew " << tip->text().toStdString();
  QToolTip::hideText();
  close_all({"tips"});
}

// Chimes sound when a glimmet needs the user, who has clicked nothing in the page.
TEST(Pages, PlaySoundWithoutAUserGesture) {
  QWebEngineView* view = open_connected(overlay_spec("overlay-1"));
  ASSERT_NE(view, nullptr);
  run_js(view, R"((() => {
    const samples = 800, bytes = new Uint8Array(44 + 2 * samples), data = new DataView(bytes.buffer);
    const text = (at, word) => [...word].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
    text(0, 'RIFF'); data.setUint32(4, 36 + 2 * samples, true); text(8, 'WAVE'); text(12, 'fmt ');
    data.setUint32(16, 16, true); data.setUint16(20, 1, true); data.setUint16(22, 1, true);
    data.setUint32(24, 8000, true); data.setUint32(28, 16000, true); data.setUint16(32, 2, true);
    data.setUint16(34, 16, true); text(36, 'data'); data.setUint32(40, 2 * samples, true);
    window.played = '';
    new Audio('data:audio/wav;base64,' + btoa(String.fromCharCode(...bytes)))
      .play().then(() => (window.played = 'played'), (error) => (window.played = error.name));
  })())");
  std::string played;
  EXPECT_TRUE(wait_until([&] {
    played = run_js(view, "window.played").toString().toStdString();
    return !played.empty();
  }));
  EXPECT_EQ(played, "played");
  close_all({"overlay-1"});
}

TEST(CoreConnection, CommandsGoByTheWindowsOwnLabel) {
  QWebEngineView* overlay = open_connected(overlay_spec("overlay-2"));
  QWebEngineView* settings = open_connected(WindowSpec{.label = "settings", .route = "/settings", .title = "Glimmmets",
                                                       .width = 600, .height = 400});
  ASSERT_TRUE(overlay && settings);
  handled.clear();
  auto call = [](QWebEngineView* view, const char* id, const char* command, const char* args) {
    run_js(view, QString("core.invoke('%1', '%2', '%3')").arg(id, command, args));
    wait_until([&] { return run_js(view, QString("'%1' in window.replies").arg(id)).toBool(); }, 60000);
    return run_js(view, QString("JSON.stringify(window.replies['%1'])").arg(id)).toString().toStdString();
  };
  EXPECT_EQ(call(overlay, "1", "get_snapshot", "{\"a\":1}"),
            R"({"ok":true,"payload":"{\"label\":\"overlay-2\",\"command\":\"get_snapshot\",\"args\":{\"a\":1}}"})");
  EXPECT_EQ(call(settings, "2", "answer_ask", R"({"askId":1,"reply":{"decision":"deny"}})"),
            R"({"ok":false,"payload":"\"Command answer_ask not allowed by ACL\""})");
  EXPECT_EQ(call(settings, "3", "list_settings", ""),
            R"({"ok":true,"payload":"{\"label\":\"settings\",\"command\":\"list_settings\",\"args\":null}"})");
  EXPECT_EQ(handled, (std::vector<std::string>{"overlay-2 get_snapshot", "settings list_settings"}));

  // Events from the core to one window, and from a page to all of them.
  shell->emit_to("overlay-2", "glimmets://snapshot", R"({"glimmets":[]})");
  EXPECT_TRUE(wait_until([&] { return run_js(overlay, "window.events.length").toInt() == 1; }));
  EXPECT_EQ(run_js(settings, "window.events.length").toInt(), 0);
  // A page may send only the appearance preview: no forged snapshot or settings change
  // reaches another window (they would arrive before the preview, sent after them).
  run_js(overlay, R"(core.emit_event('glimmets://snapshot', '{"glimmets":[]}'))");
  run_js(overlay, R"(core.emit_event('settings-changed', 'null'))");
  run_js(overlay, R"(core.emit_event('glimmets://dev-appearance', '{"configDir":"/x"}'))");
  EXPECT_TRUE(wait_until([&] { return run_js(settings, "window.events.length").toInt() >= 1; }));
  EXPECT_EQ(run_js(settings, "JSON.stringify(window.events)").toString().toStdString(),
            R"([["glimmets://dev-appearance","{\"configDir\":\"/x\"}"]])");
  close_all({"overlay-2", "settings"});
}

QMenu* open_menu() {
  QMenu* menu = nullptr;
  wait_until([&] {
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu != nullptr && menu->isVisible();
  });
  return menu;
}

std::vector<std::string> menu_lines(QMenu* menu) {
  std::vector<std::string> lines;
  for (QAction* action : menu->actions()) {
    lines.push_back(action->isSeparator() ? "---"
                                          : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
  }
  return lines;
}

// The page's context menu: at the pointer, answered when it closes, while the page's
// other commands are answered meanwhile.
TEST(ShellOperations, AMenuAtThePointerAnswersTheChosenItemLater) {
  QWebEngineView* overlay = open_connected(overlay_spec("overlay-3"));  // 600x200 at 10,700
  ASSERT_NE(overlay, nullptr);
  ASSERT_EQ(std::system("xdotool mousemove 300 780"), 0);
  ASSERT_TRUE(wait_until([] { return QCursor::pos() == QPoint(300, 780); }));
  send(overlay, "m1", "shell:popup_menu",
       R"({"items":[{"id":"i0","text":"Session s1","enabled":false},{"id":"i1","text":"/work/R&D","enabled":false},)"
       R"({"separator":true},{"id":"0","text":"Dismiss","enabled":true}]})");
  QMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr) << "no menu; the page got " << reply_to(overlay, "m1");
  EXPECT_EQ(menu_lines(menu), (std::vector<std::string>{"Session s1 (off)", "/work/R&&D (off)", "---", "Dismiss"}));
  EXPECT_EQ(menu->pos(), QPoint(300, 780));
  EXPECT_EQ(menu->parentWidget(), overlay);
  if (const char* folder = std::getenv("GLIMMETS_SCREENSHOTS")) {
    XConnection().screen(0, 0, 1920, 1080).save(QString("%1/page-context-menu.png").arg(folder));
  }

  send(overlay, "c1", "get_snapshot");
  EXPECT_NE(reply_to(overlay, "c1"), "");
  EXPECT_FALSE(replied(overlay, "m1")) << "the menu answered before it closed";

  QRect dismiss = menu->actionGeometry(menu->actions().back());
  QPoint at = menu->mapToGlobal(dismiss.center());
  ASSERT_EQ(std::system(QString("xdotool mousemove %1 %2 click 1").arg(at.x()).arg(at.y()).toUtf8().constData()), 0);
  EXPECT_EQ(reply_to(overlay, "m1"), R"({"ok":true,"payload":"\"0\""})");

  // A later menu closes the earlier one, which chose nothing; Escape closes the later.
  send(overlay, "m2", "shell:popup_menu", R"({"items":[{"id":"a","text":"First"}]})");
  QPointer<QMenu> first = open_menu();
  ASSERT_TRUE(first);
  send(overlay, "m3", "shell:popup_menu", R"({"items":[{"id":"b","text":"Second"}]})");
  EXPECT_EQ(reply_to(overlay, "m2"), R"({"ok":true,"payload":"null"})");
  ASSERT_TRUE(wait_until([&] { return open_menu() != nullptr && open_menu() != first.data(); }));
  EXPECT_EQ(menu_lines(open_menu()), (std::vector<std::string>{"Second"}));
  ASSERT_EQ(std::system("xdotool key Escape"), 0);
  EXPECT_EQ(reply_to(overlay, "m3"), R"({"ok":true,"payload":"null"})");
  EXPECT_TRUE(wait_until([] { return QApplication::activePopupWidget() == nullptr; }));

  send(overlay, "m4", "shell:popup_menu", R"({"items":[{"text":"Dismiss"}]})");
  EXPECT_EQ(reply_to(overlay, "m4"),
            R"({"ok":false,"payload":"\"invalid args `items` for command `shell:popup_menu`: missing field `id`\""})");
  close_all({"overlay-3"});
}

TEST(ShellOperations, HideShowFocusAndCloseActOnTheCallingWindowOnly) {
  QWebEngineView* settings = open_connected(WindowSpec{.label = "settings", .route = "/settings",
                                                       .title = "Glimmmets", .width = 600, .height = 400});
  QWebEngineView* stranger = open_connected(WindowSpec{.label = "stranger", .route = "/", .title = "Stranger",
                                                       .width = 300, .height = 200});
  ASSERT_TRUE(settings && stranger);
  constexpr const char* kNull = R"({"ok":true,"payload":"null"})";
  send(settings, "h", "shell:hide_window");
  EXPECT_EQ(reply_to(settings, "h"), kNull);
  EXPECT_FALSE(settings->isVisible());
  EXPECT_TRUE(stranger->isVisible());
  send(settings, "s", "shell:show_window");
  EXPECT_EQ(reply_to(settings, "s"), kNull);
  EXPECT_TRUE(settings->isVisible());
  send(settings, "f", "shell:focus_window");
  EXPECT_EQ(reply_to(settings, "f"), kNull);

  // A window no capability names may do none of it; no window may use what the table lacks.
  send(stranger, "x", "shell:hide_window");
  EXPECT_EQ(reply_to(stranger, "x"), R"({"ok":false,"payload":"\"Command shell:hide_window not allowed by ACL\""})");
  EXPECT_TRUE(stranger->isVisible());
  send(settings, "u", "shell:open_url", R"({"url":"https://example.com"})");
  EXPECT_EQ(reply_to(settings, "u"), R"({"ok":false,"payload":"\"Command shell:open_url not allowed by ACL\""})");

  send(settings, "c", "shell:close_window");
  EXPECT_TRUE(wait_until([] { return desktop_view("settings") == nullptr; }));
  EXPECT_NE(desktop_view("stranger"), nullptr);
  close_all({"stranger"});
}

// Pop-up menus are override-redirect windows, which the X server stacks as they come and no
// window manager moves: an overlay keeps its place in the layer above other windows
// whatever level it asks for, and the menu it pops up still shows above it. Under a window
// manager, lowering it out of that layer put it behind the focused window.
TEST(OverlayWindow, StaysAboveOtherWindowsAndBelowItsMenuAtEveryLevel) {
  QWebEngineView* other = open_connected(WindowSpec{.label = "settings", .route = "/settings", .title = "Glimmmets",
                                                    .width = 600, .height = 400, .x = 0.0, .y = 600.0});
  QWebEngineView* overlay = open_connected(overlay_spec("overlay-4"));  // 600x200 at 10,700
  ASSERT_TRUE(overlay && other);
  other->activateWindow();
  XConnection x;
  auto window = static_cast<xcb_window_t>(overlay->winId());
  auto above = [&](xcb_window_t upper, xcb_window_t lower) {
    auto order = x.stacking();
    auto top = std::ranges::find(order, testing::top_level_of(x.c, upper)), bottom = std::ranges::find(order, testing::top_level_of(x.c, lower));
    return top != order.end() && bottom != order.end() && top > bottom;
  };
  auto settings_window = static_cast<xcb_window_t>(other->winId());
  ASSERT_TRUE(wait_until([&] { return x.states(window).contains("_NET_WM_STATE_ABOVE"); }));
  ASSERT_TRUE(wait_until([&] { return above(window, settings_window); }));

  ASSERT_TRUE(shell->set_window_level("overlay-4", 100));
  ASSERT_EQ(std::system("xdotool mousemove 300 780"), 0);
  send(overlay, "m", "shell:popup_menu", R"({"items":[{"id":"0","text":"Dismiss","enabled":true}]})");
  QMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr);
  auto menu_window = static_cast<xcb_window_t>(menu->winId());
  EXPECT_TRUE(wait_until([&] { return above(menu_window, window); })) << "the menu is under its overlay";
  EXPECT_TRUE(x.states(window).contains("_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(above(window, settings_window)) << "the overlay went under the window beside it";
  ASSERT_EQ(std::system("xdotool key Escape"), 0);
  EXPECT_EQ(reply_to(overlay, "m"), R"({"ok":true,"payload":"null"})");

  ASSERT_TRUE(shell->set_window_level("overlay-4", 1000));
  EXPECT_TRUE(x.states(window).contains("_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(above(window, settings_window));
  EXPECT_EQ(shell->native_window("overlay-4")->level, 1000);
  close_all({"overlay-4", "settings"});
}

TEST(Screens, MonitorsAndDisplayDetails) {
  auto monitors = shell->monitors();
  auto details = shell->display_details();
  if (std::getenv("GLIMMETS_TEST_MONITORS") == std::string("2")) {
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].name, "DUMMY0");
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[1].x, 1920);
    EXPECT_EQ(monitors[1].width, 1280u);
    EXPECT_EQ(monitors[1].work_height, 1024u);  // no panels without a window manager
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[1].name, "DUMMY1");
    EXPECT_EQ(details[1].x, 1920);
    EXPECT_FALSE(details[1].maker);  // the dummy outputs carry no EDID
    EXPECT_TRUE(details[0].refreshHz);
  } else {
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 1920u);
  }
  // The overlay loop asks for the pointer from its own thread.
  ASSERT_EQ(std::system("xdotool mousemove 1234 567"), 0);
  std::optional<Point> elsewhere;
  std::thread([&] { elsewhere = shell->pointer_position(); }).join();
  EXPECT_EQ(elsewhere, (Point{1234, 567}));
  EXPECT_EQ(elsewhere, shell->cursor_position());
}

TEST(Tray, MenuWithATrayHost) {
  XConnection x;
  Child trayer({"trayer", "--edge", "top", "--align", "right", "--height", "24", "--widthtype", "request"},
               {}, "/dev/null");
  ASSERT_TRUE(wait_until([&] { return x.has_selection_owner("_NET_SYSTEM_TRAY_S0"); })) << "trayer did not start";
  std::vector<std::string> chosen;
  TraySpec spec{.id = "glimmets", .tooltip = "Glimmmets",
                .items = {{TrayItem::plain, "settings", "Settings\u2026", false},
                          {TrayItem::check, "hide-glimmets", "Hide glimmets", false},
                          {TrayItem::check, "launch-at-login", "Launch at login", true},
                          {TrayItem::separator, "", "", false},
                          {TrayItem::quit, "quit", "Quit Glimmmets", false}}};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(shell->make_tray(spec, [&](const std::string& id) { chosen.push_back(id); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  QSystemTrayIcon* tray = desktop_tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->isVisible());
  EXPECT_EQ(tray->toolTip().toStdString(), "Glimmmets");
  EXPECT_TRUE(wait_until([&] { return tray->geometry().isValid() && !tray->geometry().isEmpty(); }))
      << "the icon was not docked";
  std::vector<std::string> texts;
  for (QAction* action : tray->contextMenu()->actions()) {
    texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Settings\u2026", "Hide glimmets", "Launch at login", "---",
                                             "Quit Glimmmets"}));
  EXPECT_EQ(shell->tray_check("launch-at-login"), true);
  EXPECT_EQ(shell->tray_check("hide-glimmets"), false);
  tray->contextMenu()->actions()[1]->trigger();
  tray->contextMenu()->actions()[0]->trigger();
  EXPECT_EQ(chosen, (std::vector<std::string>{"hide-glimmets", "settings"}));
  EXPECT_EQ(shell->tray_check("hide-glimmets"), true);
}

const char* kTestPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>start</title>
<script src="/qwebchannel.js"></script>
<script src="/test.js"></script>
<script>document.title = 'inline-ran';</script>
</head><body>test page</body></html>)";

// The channel script, after a watch for what the page's policy refuses.
const std::string kTestScript = std::string(R"(
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));)") +
                                testing::kChannelScript;

}  // namespace
}  // namespace glimmets

int main(int argc, char** argv) {
  using namespace glimmets;
  ::testing::InitGoogleTest(&argc, argv);
  static int qt_argc = 1;
  static Shell desktop = make_desktop_shell(qt_argc, argv, pages);
  shell = &desktop;
  if (!desktop.build_context()) return 1;
  auto built = desktop.build_app([](const std::string& label, const std::string& command, const Json& args,
                                    CommandReply reply) {
    handled.push_back(label + " " + command);
    Json answer = Json::object();
    answer["label"] = label;
    answer["command"] = command;
    answer["args"] = args;
    reply(std::move(answer));
  });
  if (!built) return 1;
  if (!glimmets::testing::store_test_pages(pages, kTestPage, kTestScript)) return 1;
  return RUN_ALL_TESTS();
}
