/*
 * Tests `run_app` and `start_state_threads` by running each inside a forked child, because the app
 * ends the process itself and leaves its threads running. The child reports what it sees as text
 * lines written to a pipe. The parent then checks that text, the child's standard error and its
 * exit status. The three tests cover the order of the shell's steps and the context's stack size,
 * the exit status when building the context fails, and the snapshots and settings notice that the
 * state threads produce by themselves.
 */
#include "app/run_app.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app/settings_watcher.hpp"
#include "setups/agent_install.hpp"
#include "setups/program.hpp"
#include "support/intake.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Whether an inotify descriptor of this process watches `folder`.
bool watched_here(const std::string& folder) {
  // Linux lists each inotify watch in `/proc/self/fdinfo` with its inode in hex. A watch on
  // `folder` therefore shows up as a line holding both "inotify wd:" and the folder's " ino:<hex>
  // " token.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  // The spaces on both sides keep one inode from matching the start or end of a longer one.
  const std::string watch = fmt::format(" ino:{:x} ", info.st_ino);
  std::error_code error;
  // The error_code form means an unreadable `/proc` yields no entries, and so false, instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", error)) {
    auto text = testing::read_file(entry.path());
    if (text && text->find("inotify wd:") != std::string::npos && text->find(watch) != std::string::npos) return true;
  }
  return false;
}

struct ChildEnd {
  int status = -1;
  std::string out;  // what the child wrote to its pipe
  std::string err;  // its standard error
};

// Runs `body` in a child process (the app never returns and starts threads that are
// never joined); `body` writes its findings to the descriptor it is given.
ChildEnd run_in_child(const std::function<void(int)>& body) {
  int out[2], err[2];
  // If a pipe cannot be made, the default result comes back: status -1 and no text.
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    ::close(err[0]);
    ::dup2(err[1], 2);
    // Standard error is already redirected here, so anything the app logs lands in `err`. If
    // `body` returns without ending the process, the child exits with 99, which no test expects.
    body(out[1]);
    ::_exit(99);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Reads until end of file. That only arrives once every write end is closed, which is why the
  // parent closes its own copies first.
  auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
  };
  ChildEnd end;
  end.out = drain(out[0]);
  end.err = drain(err[0]);
  ::waitpid(child, &end.status, 0);
  return end;
}

// `(void)!` discards the result of `write` without a warning; a short write is not retried.
void say(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

TEST(RunApp, StartsTheShellInOrderWithTheContextOnALargeStack) {
  TempDir dir("run-app");
  fs::create_directory(dir / "home");
  fs::create_directory_symlink(dir / "home", dir / "link");
  // HOME is reached through a symlink, yet the expected answer names `dir/home`, so the registry's
  // home must be the resolved path.
  ScopedEnv home("HOME", (dir / "link").c_str());
  ScopedEnv claude("CLAUDE_CONFIG_DIR", "");

  ChildEnd end = run_in_child([](int fd) {
    Shell shell;
    shell.build_context = [fd]() -> Result<void> {
      pthread_attr_t attributes;
      size_t stack = 0;
      ::pthread_getattr_np(::pthread_self(), &attributes);
      ::pthread_attr_getstacksize(&attributes, &stack);
      ::pthread_attr_destroy(&attributes);
      // Prints "true" only if the thread running the context step has at least
      // `kContextStackBytes` of stack.
      say(fd, fmt::format("context {}\n", stack >= kContextStackBytes));
      return {};
    };
    shell.build_app = [fd](CommandHandler handler) -> Result<void> {
      handler("settings", "ping", Json::object(),
              [fd](Result<Json> answer) { say(fd, "app " + answer->get<std::string>() + "\n"); });
      return {};
    };
    shell.run = [fd](SetupStep setup) {
      say(fd, "loop\n");
      if (!setup()) say(fd, "setup failed\n");
      end_process(7);
    };
    AppParts parts;
    parts.broadcast = [](const AppState&) { return [](Snapshot) {}; };
    parts.commands = [](const AppState& state) -> CommandHandler {
      return [home = lock_registry(*state.registry)->home](const std::string&, const std::string&, const Json&,
                                                          CommandReply reply) { reply(Json(home)); };
    };
    parts.setup = [fd](const AppState& state, std::function<void(Snapshot)> broadcast) -> Result<void> {
      auto registry = lock_registry(*state.registry);
      // With `value_or("(none)")`, an unset folder prints false. True means the value is present
      // and empty, as `CLAUDE_CONFIG_DIR=""` makes it.
      say(fd, fmt::format("setup {} {}\n", registry->claude_config_dir.value_or("(none)") == "", bool(broadcast)));
      return {};
    };
    run_app(shell, std::move(parts));
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 7);
  // The expected order is: context built, app built with its handler answering "ping" with the
  // home folder, the loop started, then setup run from inside the loop with a broadcast function.
  EXPECT_EQ(end.out, "context true\napp " + (dir / "home").string() + "\nloop\nsetup true true\n");
  EXPECT_EQ(end.err, "");
}

TEST(RunApp, AFailedContextEndsTheProgramWithStatus101) {
  ChildEnd end = run_in_child([](int) {
    Shell shell;
    shell.build_context = []() -> Result<void> { return fail("no pages"); };
    // Had `run` been reached, the status would be 0, so 101 also shows the loop never started.
    shell.run = [](SetupStep) { end_process(0); };
    run_app(shell, {});
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 101);
  EXPECT_EQ(end.err, "building the app context failed: no pages\n");
}

TEST(RunApp, TheStateThreadsRecoverTickAndWatchOnTheirOwn) {
  TempDir dir("state-threads");
  fs::path home = dir / "home";
  fs::path setup = home / ".claude";
  fs::create_directories(setup);
  ASSERT_TRUE(connect_hooks(setup.string(), hook_executable()));
  // This test's own process stands in for a live agent.
  write_file(setup / "sessions" / "1.json",
             fmt::format(R"({{"pid":{},"sessionId":"live","cwd":"{}","startedAt":1}})", ::getpid(), home.string()));

  ChildEnd end = run_in_child([&](int fd) {
    AppState state = make_app_state(home.string(), std::nullopt);
    fs::create_directories(home / "config");
    lock_registry(*state.registry)->config_dir = (home / "config").string();
    std::mutex mutex;
    int snapshots = 0;
    bool settings_changed_sent = false;
    auto broadcast = [&, fd](Snapshot snapshot) {
      std::lock_guard lock(mutex);
      ++snapshots;
      for (const GlimmetView& view : snapshot.views) say(fd, "snapshot " + view.sessionId + "\n");
    };
    auto settings_changed = [&, fd]() -> Result<void> {
      std::lock_guard lock(mutex);
      settings_changed_sent = true;
      say(fd, "settings-changed\n");
      return {};
    };
    auto snapshots_reach = [&](int n) {
      return testing::eventually([&] {
        std::lock_guard lock(mutex);
        return snapshots >= n;
      });
    };
    // Each exit status from 1 to 5 names the step that failed.
    if (!start_state_threads(state, broadcast, settings_changed, {50ms, 50ms, 50ms})) end_process(1);
    if (!snapshots_reach(1)) end_process(2);  // the recovery's
    {
      auto sessions = lock_sessions(*state.sessions);
      Glimmet& g = sessions->glimmets.at("live");
      // The hold ended long ago, so the next tick should release the queued bubble and broadcast a
      // second snapshot.
      g.holdUntilMs = 1;  // a speech hold long over, with a bubble queued behind it
      g.nextBubble = ToolBubble{"Reading a"};
    }
    if (!snapshots_reach(2)) end_process(3);  // the ticker's
    // Every folder the registry names is watched: a change in one is seen from now on.
    auto watching = [&] {
      std::vector<std::string> folders;
      { folders = settings_folders(*lock_registry(*state.registry)); }
      return std::ranges::all_of(folders, watched_here);
    };
    // The defaults file is written only after every watch exists; a write made before a watch
    // would go unseen.
    if (!testing::eventually(watching, 60s)) end_process(5);
    write_file(home / "config" / "defaults.json", "{}");
    bool sent = testing::eventually([&] {
      std::lock_guard lock(mutex);
      return settings_changed_sent;
    });
    // The expected output allows exactly three snapshot lines and one settings notice, so anything
    // extra arriving in this pause fails the test.
    std::this_thread::sleep_for(200ms);  // nothing further comes
    end_process(sent ? 0 : 4);
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_EQ(end.out, "snapshot live\nsnapshot live\nsnapshot live\nsettings-changed\n");
  EXPECT_NE(end.err.find("[glimmets] recovered 1 live session(s)\n"), std::string::npos);
}

}  // namespace
}  // namespace glimmets
