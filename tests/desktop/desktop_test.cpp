// The desktop shell on a real X server (tests/desktop/with-display.sh starts one): the
// overlay window's X properties, the pages' policy, the core connection and the tray.
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/app_config.hpp"
#include "core/json.hpp"
#include "desktop/desktop_shell.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"
#include "qt_wait.hpp"
#include "test_pages.hpp"

namespace glimmets {
namespace {

using testing::command_output;
PageStore pages;
Shell* shell = nullptr;
std::vector<std::string> handled;  // "label command" of every call that reached the core

using testing::wait_until;

QVariant run_js(QWebEngineView* view, const QString& code) {
  auto got = std::make_shared<std::optional<QVariant>>();
  view->page()->runJavaScript(code, [got](const QVariant& value) { *got = value; });
  wait_until([&] { return got->has_value(); }, 10000);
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

void close_all(std::initializer_list<const char*> labels) {
  for (auto label : labels) shell->destroy_window(label);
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
  int input_rectangles(xcb_window_t window) {
    auto* reply = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT), nullptr);
    int count = reply ? reply->rectangles_len : -1;
    std::free(reply);
    return count;
  }
  bool has_selection_owner(const char* selection) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr);
    bool owned = reply != nullptr && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
  }
};

// A child process in a process group of its own, killed with its whole group.
struct Child {
  pid_t pid = -1;
  Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& stderr_file) {
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      for (auto& entry : env) ::putenv(entry.data());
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
      30000);
  EXPECT_TRUE(opened) << "no settings window; the app said:\n" << command_output("cat " + log);
  EXPECT_NE(command_output("cat " + log).find("[glimmets] no tray on this desktop; opening the settings window\n"),
            std::string::npos);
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

  // Hidden and shown again, it keeps its states.
  shell->hide_window("overlay-0");
  shell->show_window("overlay-0");
  EXPECT_TRUE(wait_until([&] { return x.states(window).contains("_NET_WM_STATE_STICKY"); }));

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
  // Leaving our own pages is refused.
  run_js(view, "location.href = 'https://example.com/'");
  QThread::msleep(300);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->url().scheme().toStdString(), "glimmmets");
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
    wait_until([&] { return run_js(view, QString("'%1' in window.replies").arg(id)).toBool(); }, 5000);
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
  run_js(overlay, R"(core.emit_event('glimmets://dev-appearance', '{"configDir":"/x"}'))");
  EXPECT_TRUE(wait_until([&] { return run_js(settings, "window.events.length").toInt() == 1; }));
  EXPECT_EQ(run_js(settings, "JSON.stringify(window.events[0])").toString().toStdString(),
            R"(["glimmets://dev-appearance","{\"configDir\":\"/x\"}"])");
  close_all({"overlay-2", "settings"});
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
  EXPECT_TRUE(shell->cursor_position());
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
