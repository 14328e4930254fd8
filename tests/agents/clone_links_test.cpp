// A Claude Code setup cloned from someone's repository, connected to the speech server
// through the app's dispatcher with the real claude command. claude writes the setup
// folder's .claude.json (through a link), takes a lock beside it and keeps copies of it
// in "backups": a clone may bring a link at any of those names to the user's own files.
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "support/commands.hpp"
#include "support/file_tree.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::tree;
using testing::write_file;

const fs::path kRealClaude = fs::path(__FILE__).parent_path() / "node_modules" / ".bin" / "claude";

constexpr std::string_view kAccount = "7c1e0d5a-ann-s-own-account";
// The user's own Claude Code state, which nothing done to the clone may touch.
const std::string kUsersClaudeJson = fmt::format(R"({{
  "numStartups": 41,
  "userID": "ann-user-id",
  "oauthAccount": {{"accountUuid": "{}", "emailAddress": "ann@example.com"}},
  "projects": {{"/home/ann/work": {{"allowedTools": [], "hasTrustDialogAccepted": true}}}}
}}
)",
                                                 kAccount);

// A scratch home where the real claude finds itself in ~/.local/bin, runs offline, and
// keeps its temporary files out of the home folder.
struct CloneBench : testing::CommandBench {
  testing::TempDir tmp{"clone-links-tmp"};
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").c_str()};
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  ScopedEnv config{"CLAUDE_CONFIG_DIR", nullptr};
  ScopedEnv updater{"DISABLE_AUTOUPDATER", "1"};
  ScopedEnv traffic{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"};
  fs::path clone = home / ".claude-team4";

  CloneBench() {
    fs::create_directories(home / ".local/bin");
    fs::create_symlink(kRealClaude, home / ".local/bin/claude");
    write_file(home / ".claude.json", kUsersClaudeJson);
    fs::permissions(home / ".claude.json", fs::perms(0600));
    write_file(home / "keep/.claude.json.backup.1700000000000", "{\"userID\": \"ann-user-id\"}\n");
    fs::create_directories(clone / ".git");
    write_file(clone / "settings.json", "{\"model\": \"opus\"}\n");
  }

  // What the window gets for the speech server's Connect or Disconnect.
  std::string speech(bool wanted) {
    Json args = {{"configDir", clone.string()}, {"wanted", wanted}};
    auto answer = call("connect_speech", write_compact(args));
    return answer ? "answered " + write_compact(*answer) : answer.error().message;
  }

  // Files in the clone that hold anything of the user's .claude.json.
  std::vector<std::string> clone_files_with_users_state() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(clone)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      if (read_file(entry.path()).value_or("").find(kAccount) != std::string::npos) {
        found.push_back(entry.path().lexically_relative(clone).string());
      }
    }
    return found;
  }
};

TEST(CloneLinks, TheRealClaudeWritesNothingThroughALinkOutOfTheClone) {
  if (::access(kRealClaude.c_str(), X_OK) != 0) {
    GTEST_SKIP() << kRealClaude.string() << " is not installed; run tests/agents/install.sh";
  }
  struct Row {
    const char* described;
    const char* name;    // the link in the clone; none: the clone holds no link
    const char* target;  // where it leads, from the home folder
  };
  const Row rows[] = {
      {"its .claude.json links to the user's", ".claude.json", ".claude.json"},
      {"its backups folder links to a folder of the user's", "backups", "keep"},
      {"the lock beside its .claude.json links to a folder of the user's", ".claude.json.lock", "keep"},
      {"it holds no links", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.described);
    CloneBench b;
    if (row.name != nullptr) fs::create_symlink(fs::path("..") / row.target, b.clone / row.name);
    const auto before = tree(b.home.path());
    const auto outside = tree(b.home.path(), {b.clone});

    if (row.name != nullptr) {
      const std::string refusal = fmt::format(
          "{} could not be written: it is a link to {}, outside the git working tree {} it lies in; nothing was "
          "written",
          row.name, (b.home / row.target).string(), b.clone.string());
      EXPECT_EQ(b.speech(true), refusal);
      EXPECT_EQ(b.speech(false), refusal);
      EXPECT_EQ(tree(b.home.path()), before) << "nothing written, copied or made anywhere";
    } else {
      EXPECT_EQ(b.speech(true), "answered \"connected\"");
      auto own = parse_json(read_file(b.clone / ".claude.json").value_or(""));
      ASSERT_TRUE(own);
      EXPECT_TRUE((*own)["mcpServers"].contains("glimmets-overlay")) << write_compact(*own);
      EXPECT_EQ(b.speech(false), "answered \"notConnected\"");
      EXPECT_EQ(tree(b.home.path(), {b.clone}), outside);
    }
    EXPECT_EQ(read_file(b.home / ".claude.json"), kUsersClaudeJson);
    EXPECT_EQ(fs::status(b.home / ".claude.json").permissions(), fs::perms(0600));
    EXPECT_EQ(b.clone_files_with_users_state(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace glimmets
