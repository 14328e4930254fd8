/*
 * Tests setup_app, which starts the app's parts in a fixed order over a fake shell, and the
 * start_detached helper. The Start fixture gives each test a scratch home with XDG_CONFIG_HOME
 * unset, a fake shell with one screen, and SetupParts whose starters only record their names in
 * steps, so the order of starts can be compared with kEverything or kWithoutSocket. The line
 * loop's starter keeps the listener it is handed, so tests can connect to the socket, and the
 * destructor closes it. run captures stderr around setup_app, so each test checks both the result
 * and the printed log.
 */
#include "app/setup_app.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "setups/prefs.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScratchHome;
using Steps = std::vector<std::string>;

// lstat reports a symlink's own mode rather than its target's, and the 07777 mask drops the
// file-type bits. If lstat fails, info stays zeroed and the result is 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The setup over a shell fake with one screen, each started part written down in
// order; the line loop's listener is kept, not run.
struct Start {
  ScratchHome home;
  // With XDG_CONFIG_HOME unset, the app's config folder is looked up under the scratch home's
  // .config, which is the path held in config below.
  ScopedEnv no_xdg{"XDG_CONFIG_HOME", nullptr};
  testing::FakeShell fake;
  AppState state = make_app_state(home.root().string(), std::nullopt);
  Steps steps;
  // Set only when setup reaches start_line_loop, that is, when the socket could be opened.
  std::optional<SocketListener> listener;
  fs::path config = home.root() / ".config" / "dev.vantrel.glimmmets";

  Start() {
    fake.screens = {testing::monitor("DP-1", 1920, 1080, 0, 0, 1.0, true)};
    // Recording the accessory policy lets its place among the started parts be checked too;
    // kEverything puts it between state and overlay.
    fake.shell.accessory_policy = [this] { steps.push_back("accessory"); };
  }
  ~Start() {
    if (listener) close_listener(std::move(*listener));
  }

  // Every starter records its name and succeeds. Tests replace single members to make one part
  // fail.
  SetupParts parts() {
    SetupParts p;
    p.start_readings = [this](ReadingReceiver) { return note("readings"); };
    // The listener is kept instead of running a loop, so the socket stays open for connect_socket
    // afterwards.
    p.start_line_loop = [this](SocketListener opened, LineContext) {
      listener = std::move(opened);
      return note("lines");
    };
    p.start_state_threads = [this] { return note("state"); };
    p.start_overlay_loop = [this] { return note("overlay"); };
    p.build_tray = [this] { return note("tray"); };
    return p;
  }
  Result<void> note(std::string step) {
    steps.push_back(std::move(step));
    return {};
  }
  // The setup's result and what it printed.
  std::pair<Result<void>, std::string> run(SetupParts p) {
    ::testing::internal::CaptureStderr();
    // state belongs to the fixture, so tests can inspect its registry, prefs and sessions after
    // setup returns.
    auto result = setup_app(fake.shell, state, std::move(p));
    return {result, ::testing::internal::GetCapturedStderr()};
  }
};

const Steps kEverything = {"readings", "lines", "state", "accessory", "overlay", "tray"};
// When the socket cannot be opened, neither readings nor lines start, but the rest still does.
const Steps kWithoutSocket = {"state", "accessory", "overlay", "tray"};

TEST(SetupApp, AFirstStartCreatesTheFoldersLoadsTheFilesAndStartsEverythingInOrder) {
  Start start;
  // Removing the socket folder checks that setup creates it again, with mode 0700 as asserted
  // below.
  fs::remove(start.home.folder());
  testing::write_file(start.config / "added.json", R"({"setups": ["/w/.claude-x"], "removed": ["/w/.codex"]})");
  // "DP-1" names the fake's only screen, while the per-folder "HDMI-7" names none.
  testing::write_file(start.config / "prefs.json", R"({"screen": "DP-1", "screens": {"/w": "HDMI-7"}, "paranoid": true})");
  auto [result, log] = start.run(start.parts());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(start.steps, kEverything);
  EXPECT_NE(log.find("[glimmets] listening on test.sock\n"), std::string::npos) << log;

  {
    auto registry = lock_registry(*start.state.registry);
    EXPECT_EQ(registry->config_dir, start.config.string());
    EXPECT_EQ(registry->setups, (std::vector<std::string>{"/w/.claude-x"}));
    EXPECT_EQ(registry->removed, (std::vector<std::string>{"/w/.codex"}));
  }
  // The bare token of today's screen became its Display, once and on disk; the other
  // names no screen and stays as it was.
  const Display dp1{"DP-1", "DP-1", 1920, 1080, 0, 0};
  // Reading the file back from disk shows the converted screen was written there, not only kept in
  // memory.
  Prefs stored = *parse_prefs(*testing::read_file(start.config / "prefs.json"));
  EXPECT_EQ(stored.screen, Stored{dp1});
  EXPECT_EQ(stored.screens.at("/w"), Stored{std::string("HDMI-7")});
  EXPECT_EQ(*lock_prefs(*start.state.prefs), stored);
  // The "paranoid" flag from prefs.json ends up in the sessions state.
  EXPECT_TRUE(lock_sessions(*start.state.sessions)->paranoid);

  EXPECT_EQ(mode_of(start.home.folder()), 0700u);
  EXPECT_TRUE(fs::is_regular_file(start.home.folder() / "test.sock.lock"));
  ASSERT_TRUE(start.listener);
  // Connecting works only because the fixture kept the listener open.
  EXPECT_TRUE(connect_socket("test.sock")) << "the hooks reach the socket the line loop got";
}

TEST(SetupApp, TheSocketFolderAndWhoeverHoldsItDecideWhetherTheLineLoopStarts) {
  struct Case {
    const char* name;
    // Returning a holder keeps ScopedEnv objects alive until the end of the loop iteration, so the
    // environment is restored before the next case.
    std::function<std::shared_ptr<void>(ScratchHome&)> prepare;  // what it returns lives through the setup
    std::optional<std::string> refusal;                          // none: listens
  };
  const Case cases[] = {
      {"the folder is a link",
       [](ScratchHome& home) -> std::shared_ptr<void> {
         fs::rename(home.folder(), home.root() / "real");
         // The socket folder becomes a symlink to a real folder, which setup refuses.
         fs::create_directory_symlink(home.root() / "real", home.folder());
         return nullptr;
       },
       "{folder} is not a plain folder"},
      {"the folder is open to others",
       [](ScratchHome& home) -> std::shared_ptr<void> {
         ::chmod(home.folder().c_str(), 0755);
         return nullptr;
       },
       std::nullopt},
      {"an earlier run left its socket",
       [](ScratchHome& home) -> std::shared_ptr<void> {
         ::close(testing::listen_at(home.socket()));
         return nullptr;
       },
       std::nullopt},
      {"no home folder for the socket",
       [](ScratchHome& home) -> std::shared_ptr<void> {
         using Envs = std::vector<std::shared_ptr<ScopedEnv>>;
         // A relative HOME leaves no socket folder, while XDG_CONFIG_HOME still gives the config a
         // place.
         return std::make_shared<Envs>(Envs{
             std::make_shared<ScopedEnv>("XDG_CONFIG_HOME", (home.root() / "config").c_str()),
             std::make_shared<ScopedEnv>("HOME", "relative")});
       },
       "HOME is not set to an absolute path, so there is no folder for the socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start start;
    auto held = c.prepare(start.home);
    auto [result, log] = start.run(start.parts());
    // Setup succeeds in every case; a refusal only skips the socket-dependent parts.
    ASSERT_TRUE(result) << result.error().message;
    if (c.refusal) {
      std::string refusal = *c.refusal;
      if (auto at = refusal.find("{folder}"); at != std::string::npos) {
        // 8 is the length of "{folder}", so the whole placeholder is replaced by the scratch
        // folder's path.
        refusal.replace(at, 8, start.home.folder().string());
      }
      EXPECT_NE(log.find("[glimmets] cannot listen on test.sock: " + refusal + "\n"), std::string::npos) << log;
      EXPECT_EQ(start.steps, kWithoutSocket);
    } else {
      EXPECT_NE(log.find("[glimmets] listening on test.sock\n"), std::string::npos) << log;
      EXPECT_EQ(start.steps, kEverything);
      EXPECT_EQ(mode_of(start.home.folder()), 0700u);
      EXPECT_TRUE(fs::is_socket(start.home.socket()));
    }
  }
}

// A later start while the app runs starts nothing of its own: the running app is asked
// to show its settings window, and the later one quits, or fails when it gets no answer.
TEST(SetupApp, ASecondStartHasTheRunningAppShowItsSettingsWindowAndGoes) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the running app answers" : "the running app closes without an answer");
    Start start;
    ::testing::internal::CaptureStderr();
    // A listener on the same id plays the running instance. Its stderr is captured and thrown away
    // so it stays out of the log checked below.
    auto running = open_listener(start.home.id());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(running);
    std::string heard;
    std::thread app([&] {
      pollfd waiting{running->socket.get(), POLLIN, 0};
      // The 60-second poll means a setup that never connects cannot keep this thread waiting
      // forever.
      if (::poll(&waiting, 1, 60000) != 1) return;  // a hang guard
      UniqueFd connection(::accept4(running->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      char line[64];
      // One recv of at most 64 bytes, so the whole request line is expected to arrive in a single
      // read.
      ssize_t got = ::recv(connection.get(), line, sizeof line, 0);
      if (got > 0) heard.assign(line, static_cast<size_t>(got));
      // When answers is false, the connection closes as the thread ends without a reply, which
      // produces the "without an answer" error.
      if (answers) (void)send_line(connection.get(), kShownLine);
    });
    std::optional<int> quit;
    start.fake.shell.quit = [&quit](int status) { quit = status; };
    auto [result, log] = start.run(start.parts());
    // Joining before heard is read keeps the thread's write from racing the check.
    app.join();
    close_listener(std::move(*running));
    EXPECT_EQ(heard, kShowSettingsLine);
    // In both cases no part of this instance is started.
    EXPECT_EQ(start.steps, Steps{});
    if (answers) {
      EXPECT_TRUE(result);
      EXPECT_EQ(quit, 0);
      EXPECT_EQ(log, "[glimmets] another Glimmets instance is running; it shows its settings window\n");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message,
                "another Glimmets instance is listening on test.sock but did not show its settings window: it "
                "closed the connection without an answer");
      // On failure, quit is not called and nothing is printed; only the returned error carries the
      // message.
      EXPECT_EQ(quit, std::nullopt);
      EXPECT_EQ(log, "");
    }
  }
}

TEST(SetupApp, OnlyTheTrayOrAThreadThatCannotStartFailsIt) {
  Start tray;
  SetupParts parts = tray.parts();
  parts.build_tray = [] { return fail("no tray on this desktop"); };
  EXPECT_EQ(tray.run(std::move(parts)).first.error().message, "no tray on this desktop");

  Start thread;
  parts = thread.parts();
  parts.start_state_threads = [] { return fail("cannot start glimmets-tick: Resource temporarily unavailable"); };
  EXPECT_EQ(thread.run(std::move(parts)).first.error().message,
            "cannot start glimmets-tick: Resource temporarily unavailable");
  // Setup stops at the first failing part. The replacing lambda records nothing itself, and
  // overlay and tray never run.
  EXPECT_EQ(thread.steps, (Steps{"readings", "lines"}));
}

TEST(StartDetached, RunsTheBodyOnANamedThread) {
  auto seen = std::make_shared<std::promise<std::string>>();
  auto name = seen->get_future();
  // The promise is shared into the body so it outlives this scope however late the detached thread
  // runs. On Linux, thread names are limited to 16 bytes including the terminator, and
  // "glimmets-test" fits.
  ASSERT_TRUE(start_detached("glimmets-test", [seen] {
    char text[16] = {};
    ::pthread_getname_np(::pthread_self(), text, sizeof text);
    seen->set_value(text);
  }));
  EXPECT_EQ(name.get(), "glimmets-test");
}

}  // namespace
}  // namespace glimmets
