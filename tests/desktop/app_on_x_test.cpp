// The whole app on an X server (tests/desktop/with-display.sh starts one), in a scratch
// home: its pages stand in with a test page that keeps every event and reply, the
// settings window connects a scratch Claude Code setup through connect_setup, one
// offline session against fake_model.py asks permission for a shell command, and the
// overlay page answers it with answer_ask.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/state.hpp"
#include "app/tray.hpp"
#include "commands/desktop_app.hpp"
#include "core/json.hpp"
#include "desktop/desktop_shell.hpp"
#include "ipc/modes.hpp"
#include "platform/child_process.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"
#include "qt_wait.hpp"
#include "test_pages.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// Resolved from this source file's path at build time; fake_model.py and the claude package under
// node_modules live here.
const fs::path kAgentsDir = fs::path(__FILE__).parent_path().parent_path() / "agents";
// Given to claude with -p; the probe file checked later in the work folder shows that the command
// it asked permission for went through.
constexpr std::string_view kPrompt = "glimmets-capture: list the files here, then finish.";

// Filled by main with the test page after the app is built; the shell serves the windows' pages
// from it.
PageStore pages;
// Set once by main before any test runs; the tests use them without checks.
Shell* shell = nullptr;
testing::TempDir* root = nullptr;
const AppState* state = nullptr;

using testing::wait_until;

std::string run_js(QWebEngineView* view, const QString& code) {
  // Held by a shared pointer that the callback copies, so a reply landing after a timeout still
  // writes to live memory; a timeout reads as an empty string.
  auto got = std::make_shared<std::optional<QVariant>>();
  view->page()->runJavaScript(code, [got](const QVariant& value) { *got = value; });
  wait_until([&] { return got->has_value(); }, 60000);
  return got->value_or(QVariant()).toString().toStdString();
}

// A command as the page in `label` sends it; the reply's JSON text.
Result<Json> invoke(const std::string& label, const std::string& command, const Json& args) {
  QWebEngineView* view = desktop_view(label);
  if (view == nullptr) return fail("no window " + label);
  // One counter over every call in the run, so an id never meets a reply that an earlier call left
  // in window.replies.
  static int calls = 0;
  QString id = QString::number(++calls);
  // The args are written twice, first as JSON text and then as a JSON string of that text, so
  // {"a":1} reaches the page as the string literal "{\"a\":1}".
  run_js(view, QString("core.invoke('%1', '%2', %3)")
                   .arg(id, QString::fromStdString(command),
                        QString::fromStdString(write_compact(Json(write_compact(args))))));
  std::string reply;
  wait_until(
      [&] {
        reply = run_js(view, QString("JSON.stringify(window.replies['%1'] || null)").arg(id));
        return reply != "null";
      },
      60000);
  auto parsed = parse_json(reply);
  if (!parsed || !parsed->is_object()) return fail("no reply");
  // A reply is {ok, payload}, and the payload is JSON text of its own; when ok is false, that text
  // is the error message.
  Json payload = Json::parse((*parsed)["payload"].get<std::string>());
  if ((*parsed)["ok"].get<bool>()) return payload;
  return fail(payload.get<std::string>());
}

// The glimmet of `config_dir` in the last snapshot event the overlay page got.
std::optional<Json> overlay_glimmet(const std::string& config_dir) {
  // Tries both overlay labels in turn and takes the first open one with a snapshot event; each
  // event is a pair of name and payload text, and the last one is the newest.
  for (const std::string label : {"overlay-1", "overlay-2"}) {
    QWebEngineView* view = desktop_view(label);
    if (view == nullptr) continue;
    std::string events = run_js(view, "JSON.stringify((window.events || []).filter(e => e[0] === 'glimmets://snapshot'))");
    auto list = parse_json(events);
    if (!list || !list->is_array() || list->empty()) continue;
    Json snapshot = Json::parse(list->back()[1].get<std::string>());
    for (const auto& view_json : snapshot["glimmets"]) {
      if (view_json.value("configDir", "") == config_dir) return view_json;
    }
  }
  return std::nullopt;
}

TEST(AppOnX, AClaudeCodeAskIsAnsweredFromTheOverlayPage) {
  auto node = find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
  auto python = find_program("python3", std::getenv("PATH") ? std::getenv("PATH") : "");
  fs::path claude_bin = kAgentsDir / "node_modules" / ".bin" / "claude";
  // The test needs a real Claude Code run, so it is skipped, not failed, when these tools are
  // absent.
  if (!node || !python || ::access(claude_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no node, python3 or claude";
  fs::path home = root->path() / "home";
  for (auto sub : {"tmp", "work", "logs"}) fs::create_directories(root->path() / sub);
  // A PATH of node's folder and the system folders only, with the scratch home, so the session
  // runs with the scratch home rather than the user's own.
  std::vector<std::string> env = {"PATH=" + node->parent_path().string() + ":/usr/bin:/bin", "HOME=" + home.string(),
                                  "USER=glimmets-x", "TMPDIR=" + (root->path() / "tmp").string(), "LANG=C.UTF-8"};
  // Port 0 lets the fake model pick a free port; it reports it as a line such as "port 5000", and
  // substr(5) later keeps "5000".
  testing::Process model({python->string(), (kAgentsDir / "fake_model.py").string(), "--port", "0", "--log",
                          (root->path() / "logs" / "model.jsonl").string()},
                         env, root->path(), root->path() / "logs" / "model.err");
  auto port = model.wait_for([](const std::string& line) { return line.starts_with("port "); }, 120s);
  ASSERT_TRUE(port);

  if (desktop_view("settings") == nullptr) {
    ASSERT_TRUE(shell->open_window(settings_window_spec()));
  }
  ASSERT_TRUE(wait_until([] { return run_js(desktop_view("settings"), "String(!!window.connected)") == "true"; }, 120000));
  const std::string claude = (home / ".claude").string();
  // An empty settings file in the scratch setup, into which connect_setup writes the hooks that
  // run this program; the command must answer "connected".
  write_file(home / ".claude" / "settings.json", "{}\n");
  ASSERT_EQ(invoke("settings", "connect_setup", {{"configDir", claude}}), Json("connected"));

  std::optional<ChildResult> ended;
  std::vector<std::string> session_env = env;
  // Points the session at the scratch setup, so that its hooks reach the app, and at the fake
  // model on localhost with a dummy key, with updates, telemetry and other traffic turned off.
  for (std::string extra : {"CLAUDE_CONFIG_DIR=" + claude, "ANTHROPIC_BASE_URL=http://127.0.0.1:" + port->second.substr(5),
                            std::string("ANTHROPIC_API_KEY=dummy"), std::string("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"),
                            std::string("DISABLE_AUTOUPDATER=1"), std::string("DISABLE_TELEMETRY=1")}) {
    session_env.push_back(extra);
  }
  // run_child blocks until claude ends, so it runs on its own thread while the main thread keeps
  // Qt's events moving for the overlay's snapshots.
  std::thread agent([&] {
    ChildRun run{claude_bin, {"-p", std::string(kPrompt)}, session_env, root->path() / "work", 90s, true};
    if (auto done = run_child(run)) ended = std::move(*done);
  });
  std::optional<Json> asked;
  // Waits up to 90 s for this setup's glimmet to carry an ask in the overlay's latest snapshot.
  bool seen = wait_until(
      [&] {
        asked = overlay_glimmet(claude);
        return asked && (*asked)["ask"].is_object();
      },
      90000);
  if (!seen) {
    // Joined before failing, because destroying a joinable std::thread ends the program.
    agent.join();
    FAIL() << "the overlay page got no ask; the agent said: " << (ended ? ended->err : "nothing");
  }
  EXPECT_EQ((*asked)["state"], Json("needsYou"));
  std::string overlay = desktop_view("overlay-1") ? "overlay-1" : "overlay-2";
  std::uint64_t ask_id = (*asked)["ask"]["id"].get<std::uint64_t>();
  // Allows the ask through the overlay's answer_ask, which must answer true; only then can the
  // session go on and run the command.
  EXPECT_EQ(invoke(overlay, "answer_ask", {{"askId", ask_id}, {"reply", {{"decision", "allow"}}}}), Json(true));
  // Pumps events 100 ms at a time until the agent thread records how the session ended.
  while (!wait_until([&] { return ended.has_value(); }, 100)) {
  }
  agent.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
  EXPECT_TRUE(fs::exists(root->path() / "work" / "glimmets-permission-probe.txt")) << "the allowed command ran";
  EXPECT_TRUE(wait_until(
      [&] {
        auto later = overlay_glimmet(claude);
        return !later || (*later)["state"] == Json("done") || (*later)["state"] == Json("leaving");
      },
      60000));
}

// Sends a command as the page in `label` does, without waiting for its reply.
void send(const std::string& label, const std::string& id, const std::string& command, const Json& args) {
  // Encodes the args as invoke does; the page files the reply under `id` and logs its arrival in
  // window.arrivals.
  run_js(desktop_view(label), QString("core.invoke('%1', '%2', %3)")
                                  .arg(QString::fromStdString(id), QString::fromStdString(command),
                                       QString::fromStdString(write_compact(Json(write_compact(args))))));
}

// What reached the page in `label`, in order: "reply <id>" and "event <name>".
std::vector<std::string> arrivals(const std::string& label) {
  auto list = parse_json(run_js(desktop_view(label), "JSON.stringify(window.arrivals)"));
  std::vector<std::string> out;
  if (list && list->is_array()) {
    for (const auto& entry : *list) out.push_back(entry.get<std::string>());
  }
  return out;
}

// Where `what` first came in `list`; its size when it never did.
size_t position(const std::vector<std::string>& list, const std::string& what) {
  // An absent entry gets the list's size, one past every present position.
  return static_cast<size_t>(std::ranges::find(list, what) - list.begin());
}

bool arrived(const std::string& label, const std::string& what) {
  return std::ranges::count(arrivals(label), what) > 0;
}

// An ASSERT here ends only this helper, but its failure still marks the test.
void open_settings() {
  if (desktop_view("settings") == nullptr) {
    ASSERT_TRUE(shell->open_window(settings_window_spec()));
  }
  ASSERT_TRUE(wait_until([] { return run_js(desktop_view("settings"), "String(!!window.connected)") == "true"; }, 30000));
}

// While the speech connect waits on a `claude` that will not end until let go, the
// overlay's and the settings page's other commands are answered and the main thread's
// timers fire; the connect answers once the program ends.
TEST(AppOnX, AConnectWaitingOnItsProgramHoldsNeitherCommandsNorTheMainThread) {
  open_settings();
  fs::path home = root->path() / "home";
  fs::path fake = root->path() / "fake-claude";
  fs::create_directories(fake);
  write_file(home / ".claude" / "settings.json", "{}\n");
  // A fake claude in the scratch home: it marks that it started, then looks for the release file
  // every 0.05 s and gives up after 1200 rounds, about a minute.
  write_file(home / ".local" / "bin" / "claude",
             "#!/bin/sh\n"
             "touch '" + (fake / "started").string() + "'\n"
             "i=0\n"
             "while [ ! -e '" + (fake / "release").string() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n");
  fs::permissions(home / ".local" / "bin" / "claude", fs::perms::owner_all);
  // A fresh overlay of its own, so its arrivals hold only this test's traffic; it is destroyed at
  // the end.
  ASSERT_TRUE(shell->open_window(WindowSpec{.label = "overlay-90", .route = "/overlay", .title = "Glimmmets",
                                            .width = 400, .height = 200, .overlay = true, .resizable = false}));
  ASSERT_TRUE(wait_until([] { return run_js(desktop_view("overlay-90"), "String(!!window.connected)") == "true"; }));

  int ticks = 0;
  // A 10 ms timer on the main thread: three more ticks after claude starts show that the waiting
  // connect does not hold the main thread.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  // Sent, not invoked, because its reply must not be waited for while the fake claude runs.
  send("settings", "speech", "connect_speech", {{"configDir", (home / ".claude").string()}, {"wanted", true}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(fake / "started"); }, 30000)) << "claude never ran";
  int ticks_at_start = ticks;
  send("overlay-90", "snapshot", "get_snapshot", Json::object());
  send("settings", "overview", "list_settings", Json::object());
  EXPECT_TRUE(wait_until([] { return arrived("overlay-90", "reply snapshot") && arrived("settings", "reply overview"); }));
  EXPECT_TRUE(wait_until([&] { return ticks >= ticks_at_start + 3; }));
  EXPECT_FALSE(arrived("settings", "reply speech")) << "the connect answered before its program ended";

  write_file(fake / "release", "");
  EXPECT_TRUE(wait_until([] { return arrived("settings", "reply speech"); }, 60000));
  auto order = arrivals("settings");
  // The overview was asked later, yet it must be answered before the speech connect.
  EXPECT_LT(position(order, "reply overview"), position(order, "reply speech")) << write_compact(Json(order));
  shell->destroy_window("overlay-90", std::nullopt);
}

// A command that broadcasts delivers the snapshot to its caller before its answer.
TEST(AppOnX, ABroadcastReachesTheCallingPageBeforeTheAnswer) {
  open_settings();
  size_t before = arrivals("settings").size();
  // The lock lasts only for this expression; the setting is flipped to its opposite so the command
  // changes it, whatever earlier tests left.
  bool paranoid = lock_sessions(*state->sessions)->paranoid;
  send("settings", "paranoid", "set_paranoid", {{"enabled", !paranoid}});
  ASSERT_TRUE(wait_until([] { return arrived("settings", "reply paranoid"); }));
  auto order = arrivals("settings");
  // Only what arrived after the command was sent, so snapshots from earlier tests do not count.
  std::vector<std::string> since(order.begin() + static_cast<std::ptrdiff_t>(before), order.end());
  EXPECT_LT(position(since, "event glimmets://snapshot"), position(since, "reply paranoid")) << write_compact(Json(since));
}

// Served as the page of every window: it loads the Qt web channel and the test script that keeps
// events, replies and arrivals.
const char* kTestPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Glimmmets</title>
<script src="/qwebchannel.js"></script>
<script src="/test.js"></script>
</head><body>test page</body></html>)";

}  // namespace
}  // namespace glimmets

int main(int argc, char** argv) {
  using namespace glimmets;
  // The hooks that connect_setup writes run this program: it is the hook command too.
  std::string mode = argc > 1 ? argv[1] : "";
  // Hook and MCP invocations go to the app's own entry point before gtest sees the arguments.
  if (mode == "hook" || mode == "mcp") return run_main(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Static so it outlives every test; HOME and USER point into it before the app state reads the
  // home folder.
  static glimmets::testing::TempDir scratch("app-on-x");
  root = &scratch;
  fs::create_directories(scratch / "home");
  ::setenv("HOME", (scratch / "home").c_str(), 1);
  ::setenv("USER", "glimmets-x", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("GLIMMETS_SOCKET");
  // Qt gets only the program name, not gtest's flags; argc is static because Qt keeps a reference
  // to it for the application's life.
  static int qt_argc = 1;
  static Shell desktop = make_desktop_shell(qt_argc, argv, pages);
  shell = &desktop;
  if (!desktop.build_context()) return 1;
  static AppState app_state = make_app_state(read_home_folder(), std::nullopt);
  state = &app_state;
  static AppParts parts = desktop_app_parts(desktop);
  // The broadcaster is made before build_app and is handed to setup, which runs last; a failed
  // setup ends the run with its message.
  static auto broadcast = parts.broadcast(app_state);
  if (!desktop.build_app(parts.commands(app_state))) return 1;
  if (!glimmets::testing::store_test_pages(pages, kTestPage, glimmets::testing::kChannelScript)) return 1;
  if (auto set = parts.setup(app_state, broadcast); !set) {
    std::fprintf(stderr, "setup failed: %s\n", set.error().message.c_str());
    return 1;
  }
  int status = RUN_ALL_TESTS();
  // std::_Exit flushes nothing, so buffered output is written out first.
  std::fflush(nullptr);
  std::_Exit(status);  // the app's threads run on; nothing is torn down under them
}
