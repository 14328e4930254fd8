/*
 * Tests the entry point that connects or disconnects speech for a registered setup folder, and the
 * wrapper that runs such a task and reports its outcome. Each fixture points HOME and
 * XDG_CONFIG_HOME into a scratch folder and starts with empty sessions and registry. Each test
 * calls with an Answer callback and then reads the single result. Some answers come back before
 * the call returns, and the tests check them with ready(). Others arrive from another thread, and
 * text() waits for those.
 */
#include "app/speech_connect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include "core/sessions.hpp"
#include "platform/process_table.hpp"
#include "support/no_account_home.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// Collects the one answer, from whichever thread gives it.
struct Answer {
  // The callback may set the promise only once; a second answer would make set_value throw
  // std::future_error.
  std::promise<Result<Json>> promise;
  std::future<Result<Json>> future = promise.get_future();
  SpeechAnswer callback() {
    return [this](Result<Json> result) { promise.set_value(std::move(result)); };
  }
  // Polls without waiting, so it is true only when the answer was given before connect_speech_task
  // returned.
  bool ready() const { return future.wait_for(0s) == std::future_status::ready; }
  std::string text() {
    // The 30 second bound turns a task that never answers into a failed comparison instead of a
    // hung test.
    if (future.wait_for(30s) != std::future_status::ready) return "(no answer)";
    auto result = future.get();
    // A success is dumped as JSON, so a status string "connected" reads back with its quotes as
    // "\"connected\"".
    return result ? result->dump() : result.error().message;
  }
};

class SpeechConnect : public ::testing::Test {
 protected:
  // root_ is declared before home_ and config_, so it already exists when their initialisers read
  // its path.
  SpeechConnect() : home_("HOME", root_.path().c_str()), config_("XDG_CONFIG_HOME", (root_ / "config").c_str()) {}

  std::string add_setup(std::string_view name) {
    fs::path folder = root_ / name;
    fs::create_directories(folder);
    // Only folders listed in the registry's setups are accepted; anything else gets the "not a
    // folder the app knows about" answer.
    registry_.lock()->setups.push_back(folder.string());
    return folder.string();
  }
  // A run of claude ends by itself; the deadline only catches a hang.
  SpeechConnectContext context() { return {sessions_, registry_, nullptr, 60s}; }

  TempDir root_{"speech-connect"};
  ScopedEnv home_;
  ScopedEnv config_;
  SharedSessions sessions_{"sessions"};
  Guarded<Registry> registry_{"registry"};
};

TEST_F(SpeechConnect, AnUnknownFolderIsAnsweredAtOnceWithoutATask) {
  Answer answer;
  connect_speech_task({(root_ / "nowhere").string(), true}, context(), answer.callback());
  // The refusal comes back synchronously, before any task is started.
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.text(), (root_ / "nowhere").string() + " is not a folder the app knows about; add it first");
}

TEST_F(SpeechConnect, WithoutTheAppFolderOnlyDisconnectRuns) {
  std::string folder = add_setup(".gemini");
  testing::NoHomeAnywhere nowhere;
  Answer connect;
  connect_speech_task({folder, true}, context(), connect.callback());
  ASSERT_TRUE(connect.ready());
  EXPECT_EQ(connect.text(), "Couldn't work out the app's config folder, which speech needs.");
  Answer disconnect;
  connect_speech_task({folder, false}, context(), disconnect.callback());
  // Disconnecting needs no config folder, so it still runs and reports notConnected.
  EXPECT_EQ(disconnect.text(), "\"notConnected\"");
}

TEST_F(SpeechConnect, ConnectsACodexSetupOnItsOwnThread) {
  std::string folder = add_setup(".codex");
  Answer answer;
  connect_speech_task({folder, true}, context(), answer.callback());
  EXPECT_EQ(answer.text(), "\"connected\"");
  EXPECT_TRUE(fs::exists(fs::path(folder) / "config.toml"));
}

// A session of any setup whose process is a claude executable lends its command:
// here a copy of sleep called claude, which refuses the "mcp" arguments.
TEST_F(SpeechConnect, ClaudeIsLookedUpAmongEverySessionsProcesses) {
  std::string folder = add_setup(".claude-work");
  // SHELL names a file under the scratch root that is never created.
  ScopedEnv shell("SHELL", (root_ / "no-shell").c_str());
  std::string program = (root_ / "bin" / "claude").string();
  testing::NamedProcess claude(program);
  ASSERT_TRUE(claude.started());
  {
    auto sessions = sessions_.lock();
    // Session "a" belongs to a different config folder, and session "b" carries the claude
    // process, so the lookup must reach beyond this setup's own sessions.
    glimmet_entry(*sessions, "a").configDir = "/elsewhere/.claude";
    glimmet_entry(*sessions, "b").pid = claude.pid();
  }
  SpeechConnectContext with_liveness = context();
  // Reports the process's real start time, so the liveness check accepts pid as the same process
  // that was recorded.
  with_liveness.recorded_start = [](std::uint32_t p) -> std::optional<std::uint64_t> {
    return read_process(p, {.start_time = true})->start_time;
  };
  Answer answer;
  connect_speech_task({folder, true}, with_liveness, answer.callback());
  std::string text = answer.text();
  // The error names the copied program's path, which shows that this process's command was the one
  // that was run.
  EXPECT_TRUE(text.starts_with("claude mcp failed: " + program + ": ")) << text;
}

TEST(SpeechTask, AFaultInsideTheTaskIsAnswered) {
  Answer thrown;
  // A thrown exception is caught and sent to the callback with a fixed prefix, so the caller still
  // gets an answer.
  run_speech_task([]() -> Result<ConnectionStatus> { throw std::runtime_error("disk on fire"); }, thrown.callback());
  EXPECT_EQ(thrown.text(), "the speech connect task did not finish: disk on fire");
  Answer failed;
  run_speech_task([]() -> Result<ConnectionStatus> { return fail("settings.json could not be written: full"); },
                  failed.callback());
  EXPECT_EQ(failed.text(), "settings.json could not be written: full");
}

}  // namespace
}  // namespace glimmets
