/*
 * Tests how a claude setup is connected to the app's speech server and disconnected again.
 * claude_lookup and find_claude_command pick the claude program from running processes, then fixed
 * places, then a login shell. install_claude_speech reads the setup's .claude.json and
 * settings.json, runs claude mcp add or remove only when the entry differs, and edits the
 * permission rule; run_claude's deadline and its handling of children are checked on their own.
 * ClaudeSetup builds a scratch home, copies in the fake claude script that logs each run, and sets
 * HOME and the log variable for it.
 */
#include "setups/speech_install.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "setups/agent_speech.hpp"
#include "core/text.hpp"
#include "platform/process_table.hpp"
#include "support/process.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::NamedProcess;
using testing::process_ended;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// No child of ours is left, not even one waiting to be reaped.
bool no_child_left() {
  // WNOWAIT leaves any exited child unreaped and WNOHANG keeps the call from waiting; waitid fails
  // with ECHILD only when no child at all remains, zombies included.
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Found from this source file's path, two folders up, so the fixture is located wherever the tests
// are run from.
const fs::path kFakeClaude = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "speech" / "fake_claude.py";
constexpr std::string_view kProgram = "/opt/Glimmmets/bin/glimmets";
constexpr std::string_view kAppDir = "/opt/app-config";
const std::string kNotFound = "Couldn't find the claude command. Run a session in this setup once, then try again.";

// Folds a result into one string, the status word or the error message, so each case compares a
// single expected answer.
std::string outcome(const Result<ConnectionStatus>& result) {
  return result ? std::string(status_word(*result)) : result.error().message;
}

void make_executable(const fs::path& path, std::string_view text) {
  write_file(path, text);
  fs::permissions(path, fs::perms(0755));
}

// value() throws if the process can no longer be read, which fails the test instead of using a
// missing start time.
std::uint64_t start_of(std::uint32_t pid) { return read_process(pid, {.start_time = true}).value().start_time; }

// Running processes are tried first in the order given, then the fixed places, then the shell. Pid
// 1 is skipped because recorded reports it as never seen, and claude-helper and a versions folder
// under other do not count as claude.
TEST(ClaudeLookup, TakesTheFirstHitInOrder) {
  TempDir root("speech");
  fs::path home = root / "home";
  NamedProcess plain(root / "a" / "claude");
  NamedProcess versioned(root / "share" / "claude" / "versions" / "2.1.3");
  NamedProcess windows_name(root / "b" / "claude.exe");
  NamedProcess wrong_parent(root / "other" / "versions" / "2.1.3");
  NamedProcess not_claude(root / "c" / "claude-helper");
  // Each named process must be running before its pid is used.
  for (const NamedProcess* process : {&plain, &versioned, &windows_name, &wrong_parent, &not_claude}) {
    ASSERT_TRUE(process->started());
  }
  make_executable(home / ".claude/local/claude", "#!/bin/sh\n");
  make_executable(root / "shell-bin" / "claude", "#!/bin/sh\n");
  // Stands in for a login shell: runs the script it is given with this PATH.
  make_executable(root / "login-shell",
                  fmt::format("#!/bin/sh\nPATH='{}'\nexport PATH\nexec /bin/sh -c \"$2\"\n", (root / "shell-bin").string()));
  make_executable(root / "silent-shell", "#!/bin/sh\nexit 0\n");

  std::optional<std::uint32_t> moved;  // a pid whose process changed since it was recorded
  // Reports each process's real start time, or one more than it for the pid in moved, so that pid
  // looks like a different process from the one recorded.
  RecordedStart recorded = [&](std::uint32_t pid) -> std::optional<std::uint64_t> {
    if (pid == 1) return std::nullopt;  // never seen alive
    return start_of(pid) + (moved && *moved == pid ? 1 : 0);
  };
  auto lookup = [&](std::vector<std::uint32_t> pids, std::string shell) {
    ClaudeLookup found = claude_lookup(std::move(pids), recorded, home.string());
    // The places are replaced so the lookup only tries this scratch home; .local/bin/claude does
    // not exist there, so .claude/local/claude is the place that can be found.
    found.places = {(home / ".local/bin/claude").string(), (home / ".claude/local/claude").string()};
    found.shell = std::move(shell);
    auto claude = find_claude_command(found);
    return claude ? *claude : claude.error().message;
  };
  std::string login = (root / "login-shell").string();
  std::string silent = (root / "silent-shell").string();

  EXPECT_EQ(lookup({1, not_claude.pid(), wrong_parent.pid(), plain.pid()}, login), (root / "a" / "claude").string());
  EXPECT_EQ(lookup({versioned.pid()}, login), (root / "share/claude/versions/2.1.3").string());
  EXPECT_EQ(lookup({windows_name.pid()}, login), (root / "b/claude.exe").string());
  // With plain's start time off by one, plain is rejected and the lookup falls to the places,
  // where .claude/local/claude exists.
  moved = plain.pid();
  EXPECT_EQ(lookup({plain.pid()}, login), (home / ".claude/local/claude").string());
  // With no place left, only the shell can answer.
  fs::remove(home / ".claude/local/claude");
  EXPECT_EQ(lookup({}, login), (root / "shell-bin" / "claude").string()) << "the shell prints it with a line end";
  // A shell that prints nothing and one that cannot be started both end in the not-found message.
  EXPECT_EQ(lookup({}, silent), kNotFound);
  EXPECT_EQ(lookup({}, (root / "no-such-shell").string()), kNotFound);
}

// A bare claude or claude.exe counts, and so does a version-like name inside a claude/versions
// folder, with or without .exe; latest, a versions folder under another parent, claude-code and a
// bare .exe do not.
TEST(ClaudeLookup, NamesClaudeByItsPath) {
  struct Case {
    std::string_view path;
    bool claude;
  };
  const Case cases[] = {
      {"/usr/bin/claude", true},
      {"/x/claude.exe", true},
      {"/home/u/.local/share/claude/versions/2.0.14", true},
      {"/home/u/.local/share/claude/versions/1.2.3-beta.1.exe", true},
      {"/home/u/.local/share/claude/versions/latest", false},
      {"/home/u/.local/share/other/versions/2.0.14", false},
      {"/home/u/claude/builds/2.0.14", false},
      {"/usr/bin/claude-code", false},
      {"/usr/bin/.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_claude_path(c.path), c.claude) << c.path;
}

// A Claude Code setup in a scratch home with the fake claude command.
class ClaudeSetup {
 public:
  // Members are built in declaration order, so root_ exists before home_, folder_ and log_ are
  // derived from it. FAKE_CLAUDE_MODE gets nullptr, the same value a flow case passes when it
  // wants no mode.
  explicit ClaudeSetup(std::string_view folder_name = ".claude-work")
      : home_(root_ / "home"), folder_(home_ / folder_name), log_(root_ / "claude.log"),
        log_env_("FAKE_CLAUDE_LOG", log_.c_str()), mode_env_("FAKE_CLAUDE_MODE", nullptr),
        home_env_("HOME", home_.c_str()) {
    fs::create_directories(folder_);
    // The fake is copied to root_/claude, the one place task() lets the lookup try.
    fs::copy_file(kFakeClaude, root_ / "claude");
  }

  // No pids and no recorder leave running processes out, and clearing the shell turns off the
  // shell fallback, so the copied fake is the only claude the task can find.
  ClaudeSpeechTask task(bool wanted, std::chrono::milliseconds deadline = kClaudeDeadline) const {
    ClaudeSpeechTask task{claude_lookup({}, nullptr, home_.string()), home_.string(), folder_.string(),
                          std::string(kProgram), std::string(kAppDir), wanted};
    task.lookup.places = {(root_ / "claude").string()};
    task.lookup.shell.clear();
    task.lookup.deadline = deadline;
    return task;
  }

  // One line per run: its arguments, then "config=" and CLAUDE_CONFIG_DIR as it saw it.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_).value_or(""));
    for (std::string line; std::getline(in, line);) {
      Json run = Json::parse(line);
      std::string text;
      for (const auto& arg : run["argv"]) text += arg.get<std::string>() + " ";
      text += "config=" + (run["config"].is_null() ? std::string("(unset)") : run["config"].get<std::string>());
      // The folder is replaced before home because the folder path starts with the home path; the
      // other order would turn the folder into @H@/.claude-work instead of @F@.
      lines.push_back(replace_all(replace_all(text, folder_.string(), "@F@"), home_.string(), "@H@"));
    }
    return lines;
  }

  // Fills a fixture with the program path and this setup's folder, so entries are written once and
  // still match what counts as ours.
  std::string fill(std::string_view text) const {
    return replace_all(replace_all(text, "@P@", kProgram), "@F@", folder_.string());
  }

  const fs::path& root() const { return root_.path(); }
  const fs::path& home() const { return home_; }
  const fs::path& folder() const { return folder_; }

 private:
  TempDir root_{"speech"};
  fs::path home_;
  fs::path folder_;
  fs::path log_;
  ScopedEnv log_env_;
  ScopedEnv mode_env_;
  ScopedEnv home_env_;
};

// The entry that counts as ours for this folder: the program path, with args naming this folder as
// the config dir and the app dir.
constexpr std::string_view kOurEntry =
    R"j("glimmets-overlay": {"command": "@P@", "args": ["mcp", "--config-dir", "@F@", "--app-dir", "/opt/app-config"]})j";
// The log line expected for an add, ending with the CLAUDE_CONFIG_DIR the fake saw, which is the
// folder itself for a folder that is not the default one.
constexpr std::string_view kAdd =
    "mcp add --scope user glimmets-overlay -- /opt/Glimmmets/bin/glimmets mcp --config-dir @F@ --app-dir /opt/app-config config=@F@";
constexpr std::string_view kRemove = "mcp remove --scope user glimmets-overlay config=@F@";
// Removes an entry under the older server name glimmets.
constexpr std::string_view kRemoveOld = "mcp remove --scope user glimmets config=@F@";
// The settings.json written from nothing: two-space indent, only the allow rule, and a final line
// end.
constexpr std::string_view kRuleOnly = "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__glimmets-overlay__say\"\n    ]\n  }\n}\n";

// One connect or disconnect scenario; runs lists the expected log lines in order, and mode is
// passed to the fake as FAKE_CLAUDE_MODE.
struct FlowCase {
  std::string_view name;
  std::optional<std::string> claude_json;  // servers in .claude.json; none: no file
  std::optional<std::string> settings;     // settings.json; none: no file
  bool wanted;
  std::string answer;
  std::vector<std::string_view> runs;
  std::optional<std::string> settings_after;  // none: as it was
  std::string_view mode = "";
};

// Doubled braces are fmt's escape for literal braces, so the entries end up inside {"mcpServers":
// {...}}.
std::string servers(std::string_view entries) { return fmt::format("{{\"mcpServers\": {{{}}}}}", entries); }

// claude runs only when the entry differs: stale args get remove then add, an older glimmets entry
// of ours is removed under its old name, and a matching entry needs no run. Foreign commands under
// either name are left alone. Bad permissions shapes fail before any run, and a failed add writes
// no settings file. Disconnecting drops only our rules, the old one included, and leaves {} once
// allow and permissions are empty.
TEST(ClaudeSpeech, ConnectAndDisconnectRunClaudeOnlyWhereNeeded) {
  const std::string foreign = R"j("glimmets-overlay": {"command": "/usr/bin/other-overlay", "args": []})j";
  const std::string stale = R"j("glimmets-overlay": {"command": "@P@", "args": ["mcp", "--config-dir", "/elsewhere", "--app-dir", "/opt/app-config"]})j";
  const std::string old_ours = R"j("glimmets": {"command": "/Applications/Old/glimmmets", "args": ["mcp"]})j";
  const std::string old_foreign = R"j("glimmets": {"command": "/usr/bin/someone", "args": []})j";
  const std::string with_rule = R"j({"permissions": {"allow": ["mcp__glimmets-overlay__say"]}})j";
  const FlowCase cases[] = {
      {"fresh connect", std::nullopt, std::nullopt, true, "connected", {kAdd}, std::string(kRuleOnly)},
      {"already connected", servers(kOurEntry), with_rule, true, "connected", {}, std::nullopt},
      {"rule missing", servers(kOurEntry), R"j({"model": "opus"})j", true, "connected", {},
       "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__glimmets-overlay__say\"\n    ]\n  }\n}\n"},
      {"args of another folder", servers(stale), with_rule, true, "connected", {kRemove, kAdd}, std::nullopt},
      {"older entry of ours", servers(old_ours), R"j({"permissions": {"allow": ["mcp__glimmets__say", "Bash(ls)"]}})j",
       true, "connected", {kRemoveOld, kAdd},
       "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\",\n      \"mcp__glimmets-overlay__say\"\n    ]\n  }\n}\n"},
      {"foreign server", servers(foreign), std::nullopt, true,
       "Another MCP server is already named glimmets-overlay in this setup.", {}, std::nullopt},
      {"permissions not an object", std::nullopt, R"j({"permissions": []})j", true,
       "settings.json has a \"permissions\" value we cannot add a rule to", {}, std::nullopt},
      {"allow not an array", std::nullopt, R"j({"permissions": {"allow": "all"}})j", true,
       "settings.json has a \"permissions\" value we cannot add a rule to", {}, std::nullopt},
      {"claude fails", std::nullopt, std::nullopt, true, "claude mcp failed: boom: not logged in", {kAdd},
       std::nullopt, "fail"},
      {"disconnect ours", servers(kOurEntry), R"j({"permissions": {"allow": ["mcp__glimmets-overlay__say", "Bash(ls)"]}})j",
       false, "notConnected", {kRemove}, "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\"\n    ]\n  }\n}\n"},
      {"disconnect leaves someone else's rules", servers(foreign + ", " + old_foreign),
       R"j({"permissions": {"allow": ["mcp__glimmets__say", "mcp__glimmets-overlay__say"]}})j", false, "foreign", {},
       std::nullopt},
      {"disconnect an older entry of ours", servers(old_ours),
       R"j({"permissions": {"allow": ["mcp__glimmets__say", "mcp__glimmets-overlay__say"]}})j", false, "notConnected",
       {kRemoveOld}, "{}\n"},
      {"disconnect with nothing there", std::nullopt, std::nullopt, false, "notConnected", {}, std::nullopt},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeSetup setup;
    // An empty mode leaves the variable unset, so the fake gets no mode.
    ScopedEnv mode("FAKE_CLAUDE_MODE", c.mode.empty() ? nullptr : std::string(c.mode).c_str());
    fs::path settings = setup.folder() / "settings.json";
    if (c.claude_json) write_file(setup.folder() / ".claude.json", setup.fill(*c.claude_json));
    if (c.settings) write_file(settings, *c.settings);

    EXPECT_EQ(outcome(install_claude_speech(setup.task(c.wanted))), c.answer);
    std::vector<std::string> runs(c.runs.begin(), c.runs.end());
    EXPECT_EQ(setup.runs(), runs);
    // With no settings_after, the file must be as the case left it, including absent when the case
    // wrote none.
    EXPECT_EQ(read_file(settings), c.settings_after ? c.settings_after : c.settings);
  }
}

// The add runs before the rule edit, so when the rule cannot be saved the new server is removed
// again and .claude.json ends with no servers.
TEST(ClaudeSpeech, AFailedRuleEditTakesAFreshServerOutAgain) {
  ClaudeSetup setup;
  fs::path settings = setup.folder() / "settings.json";
  write_file(settings, "{}\n");
  fs::create_directories(settings.string() + ".glimmets-backup");  // the backup cannot be written

  auto result = install_claude_speech(setup.task(true));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("settings.json could not be written: ")) << result.error().message;
  EXPECT_EQ(setup.runs(), std::vector<std::string>({std::string(kAdd), std::string(kRemove)}));
  EXPECT_EQ(read_claude_json(setup.folder().string(), setup.home().string()).mcpServers, Json::object());
}

// For the home's .claude folder, server entries go to the home's .claude.json, and the run sees
// CLAUDE_CONFIG_DIR unset even though the environment sets it, so an inherited value cannot send
// claude elsewhere. A trailing slash still counts as the default folder.
TEST(ClaudeSpeech, TheDefaultFolderUsesTheHomeFilesAndNoConfigVariable) {
  ClaudeSetup setup(".claude");
  ScopedEnv inherited("CLAUDE_CONFIG_DIR", "/somewhere/else");
  auto connected = install_claude_speech(setup.task(true));
  EXPECT_EQ(outcome(connected), "connected");
  EXPECT_EQ(setup.runs(), std::vector<std::string>(
                              {"mcp add --scope user glimmets-overlay -- /opt/Glimmmets/bin/glimmets mcp --config-dir "
                               "@F@ --app-dir /opt/app-config config=(unset)"}));
  EXPECT_TRUE(fs::exists(setup.home() / ".claude.json"));
  EXPECT_FALSE(fs::exists(setup.folder() / ".claude.json"));
  EXPECT_TRUE(is_default_claude_folder(setup.folder().string() + "/", setup.home().string()));
}

// A .claude.json that is empty, is not JSON, holds an mcpServers that is not an object, or has
// more after its object reads as having no servers.
TEST(ClaudeSpeech, AClaudeJsonThatCannotBeReadHoldsNoServers) {
  TempDir root("speech");
  const std::string_view files[] = {"", "not json", "{\"mcpServers\": []}", "{\"mcpServers\": {}} {}",
                                    "{\"mcpServers\": {\"a\": 1}} trailing"};
  for (std::string_view text : files) {
    write_file(root / ".claude-x" / ".claude.json", text);
    EXPECT_EQ(read_claude_json((root / ".claude-x").string(), root.path().string()).mcpServers, Json::object()) << text;
  }  // A repeated key's last value wins, as in Claude Code's own reading.
  write_file(root / ".claude-x" / ".claude.json", R"({"mcpServers":{"a":1},"mcpServers":{"b":2}})");
  EXPECT_EQ(read_claude_json((root / ".claude-x").string(), root.path().string()).mcpServers, Json({{"b", 2}}));
}

// The fake hangs once started; run_claude must end it at the deadline, report the timeout, leave
// no child to reap, and leave the process gone.
TEST(ClaudeRun, AHangingClaudeIsKilledAtTheDeadlineWithNothingLeftBehind) {
  ClaudeSetup setup;
  fs::path pids = setup.root() / "pids";
  ScopedEnv mode("FAKE_CLAUDE_MODE", "hang");
  ScopedEnv pid_file("FAKE_CLAUDE_PIDS", pids.c_str());
  // The stand-in is a Python program: on a loaded machine it may not even reach its hang
  // before the deadline. Such a run shows nothing, so it is run again with twice the
  // deadline, until the fake has told its pid.
  int pid = 0;
  // Deadlines run 1.5, 3, 6, 12, 24 and 48 seconds, six tries at most, stopping at the first try
  // whose pid file holds a full line.
  for (auto deadline = std::chrono::milliseconds(1500); pid == 0 && deadline <= 48s; deadline *= 2) {
    // A pid left by an earlier try must not be taken for this one's.
    fs::remove(pids);
    auto started = std::chrono::steady_clock::now();
    auto result = run_claude((setup.root() / "claude").string(), setup.folder().string(), setup.home().string(),
                             claude_mcp_remove("x"), deadline);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "claude did not finish in time");
    // The run lasts at least the deadline; the 30 second margin only catches a kill that drags on.
    EXPECT_GE(took, deadline);
    EXPECT_LT(took, deadline + 30s) << "killing it took far longer than the deadline";
    // A child slow to die is reaped by a helper thread once it has.
    EXPECT_TRUE(eventually(no_child_left, 60s)) << "a child of ours is left to reap";
    // The fake writes its pid whole, with a line end, only once it hangs.
    std::string told = read_file(pids).value_or("");
    // A pid without its line end may have been cut off mid-write, so it is not used.
    if (told.ends_with("\n")) pid = std::stoi(told);
  }
  ASSERT_GT(pid, 0) << "the fake never got far enough to hang";
  // read_process finding nothing means the pid is gone, neither running nor a zombie.
  EXPECT_TRUE(eventually([&] { return !read_process(static_cast<std::uint32_t>(pid)); }, 60s))
      << "the child is still there (a zombie or running)";
}

// In linger mode the fake writes one pid line per run for what it leaves behind and exits; the
// install still completes as connected and writes the rule.
TEST(ClaudeRun, AClaudeThatExitsLeavingAChildBehindIsAnsweredByItsExit) {
  ClaudeSetup setup;
  fs::path pids = setup.root() / "pids";
  ScopedEnv mode("FAKE_CLAUDE_MODE", "linger");
  ScopedEnv pid_file("FAKE_CLAUDE_PIDS", pids.c_str());
  // The deadline is a hang guard: the run ends with the child's exit.
  auto result = install_claude_speech(setup.task(true, 120s));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, ConnectionStatus::connected);
  EXPECT_EQ(read_file(setup.folder() / "settings.json"), std::string(kRuleOnly));
  // Each leftover was ended with its group; whoever inherited it reaps it in its time.
  std::istringstream lines(read_file(pids).value_or(""));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    auto pid = static_cast<pid_t>(std::stoi(line));
    // Each leftover is waited on for up to 60 seconds, since its end and reaping happen outside
    // this test's control.
    EXPECT_TRUE(eventually([&] { return process_ended(pid); }, 60s)) << "a leftover child still runs";
  }
  EXPECT_EQ(count, 1) << "claude ran once: mcp add";
}

// A path with no program behind it fails with the Couldn't run claude prefix followed by the
// reason.
TEST(ClaudeRun, AProgramThatCannotStartIsReported) {
  ClaudeSetup setup;
  auto result = run_claude((setup.root() / "missing-claude").string(), setup.folder().string(),
                           setup.home().string(), claude_mcp_remove("x"), 2s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Couldn't run claude: ")) << result.error().message;
}

}  // namespace
}  // namespace glimmets
