/*
 * Tests the startup reads of HOME, USERPROFILE and CLAUDE_CONFIG_DIR, the initial shape of
 * AppState, and run_guarded. run_guarded catches a failed task, logs it, and leaves any lock that
 * task held poisoned for the next user.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/diag.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(AppState, HomeFolderComesFromHomeElseUserprofileResolvedWhenItCanBe) {
  TempDir dir("state");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const std::string real = (dir / "real").string();
  const std::string link = (dir / "link").string();
  const std::string missing = (dir / "missing").string();

  struct Case {
    const char* home;
    const char* userprofile;
    std::string expected;
  };
  // HOME wins whenever it is set, even to the empty string, and USERPROFILE is used only when HOME
  // is unset. A path that exists is resolved through symlinks (link becomes real), while a missing
  // or relative path is returned unchanged.
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {"", real.c_str(), ""},  // set to the empty text still counts as set
      {nullptr, link.c_str(), real},
      {link.c_str(), "/elsewhere", real},
      {missing.c_str(), nullptr, missing},
      {"relative/not/there", nullptr, "relative/not/there"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", c.userprofile);
    // The streamed HOME value identifies which case failed.
    EXPECT_EQ(read_home_folder(), c.expected) << (c.home ? c.home : "(unset)");
  }
}

TEST(AppState, ClaudeConfigDirIsKeptExactlyAsSet) {
  {
    ScopedEnv unset("CLAUDE_CONFIG_DIR", nullptr);
    EXPECT_EQ(read_claude_config_dir(), std::nullopt);
  }
  // No normalisation is applied: an empty, relative, or dot-dot path comes back exactly as set.
  for (const char* value : {"", "rel/dir", "/a/../b/"}) {
    ScopedEnv set("CLAUDE_CONFIG_DIR", value);
    EXPECT_EQ(read_claude_config_dir(), std::optional<std::string>(value));
  }
}

TEST(AppState, RecordsStartEmptyWithTheRegistryHoldingTheStartValues) {
  // An empty CLAUDE_CONFIG_DIR is kept as an empty value rather than treated as unset.
  AppState state = make_app_state("/home/u", std::string(""));
  EXPECT_TRUE(lock_sessions(*state.sessions)->glimmets.empty());
  auto registry = lock_registry(*state.registry);
  EXPECT_EQ(registry->home, "/home/u");
  EXPECT_EQ(registry->claude_config_dir, std::optional<std::string>(""));
  EXPECT_FALSE(registry->config_dir);
  EXPECT_FALSE(lock_prefs(*state.prefs)->paranoid);
  EXPECT_EQ(state.windows->lock_quietly()->next, 0u);
}

TEST(GuardedPass, AFailureIsLoggedByTaskNameAndPoisonsTheLockItHeld) {
  SharedSessions sessions("sessions");
  ::testing::internal::CaptureStderr();
  // The throw happens while the sessions lock is held, so askCount stays 7 and the lock is
  // poisoned. The next pass logs the poisoning once, then adds 1 to make 8.
  bool finished = run_guarded("a tick", [&] {
    auto held = lock_sessions(sessions);
    held->askCount = 7;
    throw std::runtime_error("boom");
  });
  bool next = run_guarded("a tick", [&] { lock_sessions(sessions)->askCount += 1; });
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(finished);
  EXPECT_TRUE(next);
  EXPECT_EQ(log,
            "[glimmets] a tick panicked; carrying on without it\n"
            "[glimmets] sessions lock was poisoned; continuing\n");
  EXPECT_EQ(sessions.lock_quietly()->askCount, 8u);  // the state the failure left stays
}

}  // namespace
}  // namespace glimmets
