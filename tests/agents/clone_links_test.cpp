// A Claude Code setup cloned from someone's repository, connected to the speech server
// through the app's dispatcher with the real claude command. claude writes the setup
// folder's .claude.json (through a link), or its older .config.json in its place when
// that is there, takes a lock beside it, keeps copies of it in "backups", keeps the
// events it could not send in "telemetry", and locks ".oauth_refresh.lock" to refresh
// an expired token: a clone may bring a link at any of those names to the user's own
// files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// A port on the loopback that nothing answers: bound but never listened on, so a
// connection to it is refused at once, and no other program takes it meanwhile.
struct RefusingPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;

  RefusingPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback port to refuse claude's requests";
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~RefusingPort() {
    if (fd >= 0) ::close(fd);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
};

// A scratch home where the real claude finds itself in ~/.local/bin and keeps its
// temporary files out of the home folder. It runs offline as a user's claude does with
// no network: nonessential traffic stays on, and every request goes to a proxy that
// refuses it, so nothing leaves the machine, not even a name lookup, and claude keeps
// the events it could not send in its "telemetry" folder.
struct CloneBench : testing::CommandBench {
  testing::TempDir tmp{"clone-links-tmp"};
  RefusingPort refusing;
  std::string proxy = fmt::format("http://127.0.0.1:{}", refusing.port);
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").c_str()};
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  ScopedEnv config{"CLAUDE_CONFIG_DIR", nullptr};
  ScopedEnv updater{"DISABLE_AUTOUPDATER", "1"};
  ScopedEnv traffic{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", nullptr};
  ScopedEnv telemetry{"DISABLE_TELEMETRY", nullptr};
  ScopedEnv https_proxy{"HTTPS_PROXY", proxy.c_str()};
  ScopedEnv https_proxy_lower{"https_proxy", proxy.c_str()};
  ScopedEnv http_proxy{"HTTP_PROXY", proxy.c_str()};
  ScopedEnv http_proxy_lower{"http_proxy", proxy.c_str()};
  ScopedEnv no_proxy{"NO_PROXY", nullptr};
  ScopedEnv no_proxy_lower{"no_proxy", nullptr};
  fs::path clone = home / ".claude-team4";

  CloneBench() {
    fs::create_directories(home / ".local/bin");
    fs::create_symlink(kRealClaude, home / ".local/bin/claude");
    write_file(home / ".claude.json", kUsersClaudeJson);
    fs::permissions(home / ".claude.json", fs::perms(0600));
    write_file(home / "keep/.claude.json.backup.1700000000000", "{\"userID\": \"ann-user-id\"}\n");
    write_file(home / "notes/todo.md", "- call the bank\n");
    fs::create_directories(clone / ".git");
    write_file(clone / "settings.json", "{\"model\": \"opus\"}\n");
  }

  // What the window gets for the speech server's Connect or Disconnect.
  std::string speech(bool wanted) {
    Json args = {{"configDir", clone.string()}, {"wanted", wanted}};
    auto answer = call("connect_speech", write_compact(args));
    return answer ? "answered " + write_compact(*answer) : answer.error().message;
  }

  // The events claude could not send, as it keeps them in the clone's telemetry folder.
  std::vector<std::string> unsent_events() const {
    std::vector<std::string> found;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(clone / "telemetry", missing)) {
      if (entry.path().filename().string().starts_with("1p_failed_events.")) found.push_back(entry.path().string());
    }
    return found;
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
    const char* via;     // none: it leads there itself; else through this link inside the clone
    const char* own;     // none, or a folder of the clone's own at this name
  };
  const Row rows[] = {
      {"its .claude.json links to the user's", ".claude.json", ".claude.json", nullptr, nullptr},
      {"its backups folder links to a folder of the user's", "backups", "keep", nullptr, nullptr},
      {"the lock beside its .claude.json links to a folder of the user's", ".claude.json.lock", "keep", nullptr,
       nullptr},
      {"its telemetry folder links to a folder of the user's", "telemetry", "notes", nullptr, nullptr},
      {"its telemetry folder links to a link in it that leads to a folder of the user's", "telemetry", "notes",
       "shared", nullptr},
      {"its .config.json, which claude writes in place of .claude.json, links to the user's .claude.json",
       ".config.json", ".claude.json", nullptr, nullptr},
      {"it holds no links", nullptr, nullptr, nullptr, nullptr},
      {"its telemetry folder is its own", nullptr, nullptr, nullptr, "telemetry"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.described);
    CloneBench b;
    if (row.own != nullptr) fs::create_directories(b.clone / row.own);
    if (row.name != nullptr && row.via != nullptr) {
      fs::create_symlink(fs::path("..") / row.target, b.clone / row.via);
      fs::create_symlink(row.via, b.clone / row.name);
    } else if (row.name != nullptr) {
      fs::create_symlink(fs::path("..") / row.target, b.clone / row.name);
    }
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
      // Offline, claude kept the events it could not send: a link at "telemetry"
      // would have had them written wherever it leads.
      EXPECT_FALSE(b.unsent_events().empty()) << "claude wrote no telemetry, so the rows above prove nothing";
    }
    EXPECT_EQ(read_file(b.home / ".claude.json"), kUsersClaudeJson);
    EXPECT_EQ(fs::status(b.home / ".claude.json").permissions(), fs::perms(0600));
    EXPECT_EQ(b.clone_files_with_users_state(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace glimmets
