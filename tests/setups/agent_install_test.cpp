/*
 * Tests how the app's hook entries are put into and taken out of Claude Code, Codex and Gemini
 * setup folders. Table-driven cases stage a fixture in a fresh scratch home, then check
 * hooks_status, connect_hooks and disconnect_hooks for the returned status or error, the exact
 * bytes written, the backup and the file's links and modes. Further tests cover quoting of the
 * hook command line, recognition of the app's own entries, status after hand edits, refusal of
 * temporary or unknown program paths, the registry-level setup commands and waiting on the file's
 * write lock.
 */
#include "setups/agent_install.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setups/program.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;

// The fixtures are found relative to this source file through __FILE__, so the source tree must be
// present when the tests run.
const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "install";
// Named like the program, so entries of an older install elsewhere are recognised too.
constexpr std::string_view kProgram = "/opt/Glimmmets/bin/glimmets";
// This is appended to the hook file's name to form the backup path. After an edit, the backup must
// hold the file's previous bytes.
constexpr std::string_view kBackupSuffix = ".glimmets-backup";

// A scratch folder with an empty home folder in it.
class Scratch : public testing::TempDir {
 public:
  // The home folder is created up front so each case can make its setup folder inside it.
  Scratch() : TempDir("install") { fs::create_directories(home()); }
  const fs::path& root() const { return path(); }
  fs::path home() const { return path() / "home"; }
};

using glimmets::testing::read_file;
using glimmets::testing::write_file;

// The mask keeps only the permission bits and drops the file type. The return of stat is not
// checked, so a missing path leaves info zeroed and gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// This gives the status word on success and the error sentence otherwise, so each expectation is a
// single string comparison.
std::string outcome(const Result<ConnectionStatus>& result) {
  return result ? std::string(status_word(*result)) : result.error().message;
}

struct AgentSpec {
  std::string_view fixtures;  // folder under tests/fixtures/install
  std::string_view folder;    // the setup folder's name in the home folder
  std::string_view file;      // the hook file in it
};

constexpr AgentSpec kClaude{"claude-code", ".claude", "settings.json"};
constexpr AgentSpec kCodex{"codex", ".codex", "hooks.json"};
constexpr AgentSpec kGemini{"gemini", ".gemini", "settings.json"};

// How the case's file is laid out before each run.
enum class Layout {
  plain,
  readOnly,    // mode 0444
  link,        // the file is a relative link to ../../elsewhere/<file>
  unwritable,  // a folder stands where the backup goes
};

// One setup as a fixture folder holds it: before.json (absent: no file at all), and
// connected.json / disconnected.json for the file that connect and disconnect of it
// must write, byte for byte (absent: that edit must write nothing). "@PROGRAM@" and
// "@FOLDER@" stand for the program path and the setup folder.
struct Case {
  AgentSpec agent;
  std::string_view name;
  Layout layout;
  std::string status;      // a status word, or the error sentence
  // The expected outcome of connect_hooks, in the same form as status.
  std::string connect;
  std::string disconnect;
};

// Builds one case's layout in a scratch home when constructed. Each of the status, connect and
// disconnect runs uses a fresh Staged, so no run sees another's writes.
class Staged {
 public:
  Staged(const Scratch& scratch, const Case& c) : case_(c) {
    folder_ = scratch.home() / c.agent.folder;
    fs::create_directories(folder_);
    file_ = folder_ / c.agent.file;
    before_ = fixture("before.json");
    // Without before.json only the empty setup folder exists.
    if (!before_) return;
    fs::path real = file_;
    if (c.layout == Layout::link) {
      real = scratch.root() / "elsewhere" / c.agent.file;
      // The link is relative to its own folder: from home/.claude/settings.json,
      // ../../elsewhere/settings.json resolves to root/elsewhere/settings.json, the same path as
      // real.
      fs::create_symlink(fs::path("../../elsewhere") / c.agent.file, file_);
    }
    // Writing to real fills the link's target in the link layout and the file itself otherwise.
    write_file(real, *before_);
    // The mode is set after writing. expect_file later requires both the edited file and its
    // backup to keep 0444.
    if (c.layout == Layout::readOnly) fs::permissions(real, fs::perms(0444));
    // A folder at the backup path means no backup can be written there.
    if (c.layout == Layout::unwritable) fs::create_directories(backup());
  }

  std::string folder() const { return folder_.string(); }
  const fs::path& file() const { return file_; }
  // For example, .../.codex/hooks.json gives .../.codex/hooks.json.glimmets-backup.
  fs::path backup() const { return file_.string() + std::string(kBackupSuffix); }
  const std::optional<std::string>& before() const { return before_; }

  std::optional<std::string> fixture(std::string_view name) const {
    auto text = read_file(kFixtures / case_.agent.fixtures / case_.name / name);
    if (!text) return std::nullopt;
    // For example, "@FOLDER@/x" becomes "<scratch>/home/.codex/x".
    return replace_all(replace_all(*text, "@PROGRAM@", kProgram), "@FOLDER@", folder_.string());
  }

  // The file after an edit: either the expected bytes with a backup of the old ones,
  // or untouched with no backup.
  void expect_file(std::string_view expected_name) const {
    // A name with no fixture file means the edit must have changed nothing.
    auto expected = fixture(expected_name);
    auto now = read_file(file_);
    if (!expected) {
      EXPECT_EQ(now, before_) << "the file was written";
      // is_regular_file is used so that the unwritable layout's folder at the backup path does not
      // count as a backup.
      EXPECT_FALSE(fs::is_regular_file(backup())) << "a backup was made";
      return;
    }
    EXPECT_EQ(now, expected) << "the file as written";
    if (before_) {
      EXPECT_EQ(read_file(backup()), before_) << "the backup";
    } else {
      // When there was no file before the edit, nothing may appear at the backup path, not even a
      // folder.
      EXPECT_FALSE(fs::exists(backup())) << "a backup of nothing";
    }
    if (case_.layout == Layout::link) {
      // The edit must write through the link to its target and leave the link itself in place.
      EXPECT_TRUE(fs::is_symlink(file_)) << "the link was replaced";
    }
    if (case_.layout == Layout::readOnly) {
      EXPECT_EQ(mode_of(file_), 0444u);
      EXPECT_EQ(mode_of(backup()), 0444u);
    }
  }

 private:
  Case case_;
  fs::path folder_;
  fs::path file_;
  std::optional<std::string> before_;
};

// These sentences are expected from all three runs, because the status check also rejects a
// "hooks" value that is not an object.
const std::string kHooksTextError = "settings.json has a \"hooks\" value that is not an object";
const std::string kHooksListError = "hooks.json has a \"hooks\" value that is not an object";

// Each row gives the expected outcome of status, connect and disconnect for one fixture folder.
// The malformed rows carry the JSON parser's own wording and position.
const std::vector<Case> kCases = {
    {kClaude, "empty", Layout::plain, "notConnected", "connected", "notConnected"},
    {kClaude, "ours", Layout::plain, "connected", "connected", "notConnected"},
    {kClaude, "stale", Layout::plain, "needsRepair", "connected", "notConnected"},
    {kClaude, "foreign", Layout::plain, "notConnected", "connected", "notConnected"},
    {kClaude, "malformed", Layout::plain,
     "settings.json is not valid JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 4 column 1",
     "settings.json is not valid JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 4 column 1",
     "settings.json is not valid JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 4 column 1"},
    {kClaude, "hooks-text", Layout::plain, kHooksTextError, kHooksTextError, kHooksTextError},
    {kClaude, "bad-event", Layout::plain, "notConnected",
     "settings.json has a \"hooks.Stop\" value that is not an array", "notConnected"},
    {kClaude, "read-only", Layout::readOnly, "notConnected", "connected", "notConnected"},
    {kClaude, "link", Layout::link, "notConnected", "connected", "notConnected"},
    {kClaude, "unwritable", Layout::unwritable, "notConnected",
     "settings.json could not be written: settings.json.glimmets-backup is not a regular file, so it is not being "
     "saved over",
     "notConnected"},

    {kCodex, "empty", Layout::plain, "notConnected", "connected", "notConnected"},
    {kCodex, "ours", Layout::plain, "connected", "connected", "notConnected"},
    {kCodex, "stale", Layout::plain, "needsRepair", "connected", "notConnected"},
    {kCodex, "foreign", Layout::plain, "notConnected", "connected", "notConnected"},
    {kCodex, "malformed", Layout::plain,
     "hooks.json is not valid JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 3 column 1",
     "hooks.json is not valid JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 3 column 1",
     "hooks.json is not valid JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 3 column 1"},
    {kCodex, "hooks-list", Layout::plain, kHooksListError, kHooksListError, kHooksListError},
    {kCodex, "read-only", Layout::readOnly, "notConnected", "connected", "notConnected"},
    {kCodex, "link", Layout::link, "notConnected", "connected", "notConnected"},

    {kGemini, "empty", Layout::plain, "notConnected", "connected", "notConnected"},
    {kGemini, "ours", Layout::plain, "connected", "connected", "notConnected"},
    {kGemini, "foreign", Layout::plain, "notConnected", "connected", "notConnected"},
    {kGemini, "malformed", Layout::plain,
     "settings.json is not valid JSON: syntax error while parsing object key - unexpected ','; expected string literal at line 4 column 8",
     "settings.json is not valid JSON: syntax error while parsing object key - unexpected ','; expected string literal at line 4 column 8",
     "settings.json is not valid JSON: syntax error while parsing object key - unexpected ','; expected string literal at line 4 column 8"},
    {kGemini, "link", Layout::link, "notConnected", "connected", "notConnected"},
};

// For example, "claude-code/empty".
std::string case_name(const Case& c) { return fmt::format("{}/{}", c.agent.fixtures, c.name); }

// Each case is staged three times in a fresh Scratch, so the connect and disconnect runs both
// start from before.json rather than from each other's results.
TEST(HookInstall, FixtureFoldersGiveTheirStatusFilesBackupsAndErrors) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(case_name(c));
    {
      Scratch scratch;
      Staged setup(scratch, c);
      EXPECT_EQ(outcome(hooks_status(setup.folder(), kProgram)), c.status);
      // The status check must leave the file as it was. When no "unchanged" fixture exists,
      // expect_file also requires that no backup was made.
      setup.expect_file("unchanged");
    }
    {
      Scratch scratch;
      Staged setup(scratch, c);
      EXPECT_EQ(outcome(connect_hooks(setup.folder(), kProgram)), c.connect);
      setup.expect_file("connected.json");
      // A successful connect is run a second time, and the file must come out byte for byte the
      // same.
      if (c.connect == "connected") {
        // A second connect ends with the same file.
        auto first = read_file(setup.file());
        EXPECT_EQ(outcome(connect_hooks(setup.folder(), kProgram)), "connected");
        EXPECT_EQ(read_file(setup.file()), first) << "a second connect changed the file";
      }
    }
    {
      Scratch scratch;
      Staged setup(scratch, c);
      EXPECT_EQ(outcome(disconnect_hooks(setup.folder(), kProgram, kProgram)), c.disconnect);
      setup.expect_file("disconnected.json");
    }
  }
}



// POSIX quoting wraps each path in single quotes and writes an embedded quote as '\''. Windows
// quoting uses double quotes. In both, the invalid byte \xff comes out as U+FFFD, and $ and
// backticks stay literal. gemini_shell_quote additionally isolates each $ as "$" so that Gemini
// CLI's own substitution finds no variable name.
TEST(HookCommandLine, QuotesBothPathsForEachShell) {
  struct Case {
    AgentKind agent;
    std::string_view program;
    std::string_view folder;
    std::string_view posix;
    std::string_view windows;
  };
  const Case cases[] = {
      {AgentKind::codex, "/opt/app/bin/prog", "/Users/ann/.codex",
       "'/opt/app/bin/prog' hook --agent codex --config-dir '/Users/ann/.codex'",
       "\"/opt/app/bin/prog\" hook --agent codex --config-dir \"/Users/ann/.codex\""},
      {AgentKind::gemini, "/tmp/it's/prog", "/home/a b/.gemini",
       "'/tmp/it'\\''s/prog' hook --agent gemini --config-dir '/home/a b/.gemini'",
       "\"/tmp/it's/prog\" hook --agent gemini --config-dir \"/home/a b/.gemini\""},
      {AgentKind::codex, "/opt/a\xff/prog", "/h/$HOME`x`",
       "'/opt/a\xEF\xBF\xBD/prog' hook --agent codex --config-dir '/h/$HOME`x`'",
       "\"/opt/a\xEF\xBF\xBD/prog\" hook --agent codex --config-dir \"/h/$HOME`x`\""},
  };
  // Gemini CLI would put HOME's value in for "$HOME" before the shell reads the line.
  EXPECT_EQ(gemini_shell_quote("/t/Tom's $HOME ${X}"), "'/t/Tom'\\''s '\"$\"'HOME '\"$\"'{X}'");
  // Each case is checked with both quoting functions passed in as the quoter.
  for (const auto& c : cases) {
    EXPECT_EQ(hook_command_line(c.agent, c.program, c.folder, shell_quote), c.posix);
    EXPECT_EQ(hook_command_line(c.agent, c.program, c.folder, windows_quote), c.windows);
  }
}

// The cases show that an entry counts as the app's own when the first shell word of "command" is
// the given program, or a path whose last part is glimmets, followed by "hook" and a blank.
// Leading blanks are skipped, quotes and backslashes are read as a shell would read them, and a
// no-break space ends the word.
TEST(IsOwnAgentEntry, ReadsTheFirstShellWord) {
  const std::string program = "/opt/x/prog";
  struct Case {
    std::string command;
    bool own;
  };
  const std::vector<Case> cases = {
      {"'/opt/x/prog' hook --agent codex --config-dir '/h/.codex'", true},
      {"\"/opt/x/prog\" hook --agent codex", true},
      {"/opt/x/pr\\og hook x", true},
      {"/opt/'x'/\"prog\" hook x", true},
      {" \t/usr/bin/glimmets   hook --agent gemini", true},
      {"glimmets\xC2\xA0hook x", true},  // no-break space ends the word too
      {"'/tmp/it'\\''s/glimmets' hook ", true},
      {"/opt/x/prog hook", false},  // "hook" must be followed by a blank
      {"/opt/x/prog mcp", false},
      {"/usr/local/bin/guard hook --agent codex", false},
      {"'/opt/x/prog hook' --agent codex", false},
      {"/opt/x/prog\\ hook x", false},
      {"/opt/x/prog\\", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Json entry = {{"type", "command"}, {"command", c.command}};
    EXPECT_EQ(is_own_agent_entry(entry, program), c.own) << c.command;
  }
  // A command that is not text, or an entry that is not an object, is never counted as the app's
  // own.
  EXPECT_FALSE(is_own_agent_entry(Json{{"command", 1}}, program));
  EXPECT_FALSE(is_own_agent_entry(Json::array({"/opt/x/prog hook x"}), program));
}

// A connected file with one change made by hand.
struct Edit {
  std::string_view what;
  std::string_view event;
  void (*change)(Json& entry);
  std::string_view status;
};

// Connects a fresh folder, applies the edit to the first hook entry of the first group under
// edit.event, writes the file back and checks the status it now reports.
void check_edits(const AgentSpec& agent, const std::vector<Edit>& edits) {
  for (const auto& edit : edits) {
    SCOPED_TRACE(fmt::format("{}: {}", agent.fixtures, edit.what));
    Scratch scratch;
    std::string folder = (scratch.home() / agent.folder).string();
    ASSERT_EQ(outcome(connect_hooks(folder, kProgram)), "connected");
    fs::path file = fs::path(folder) / agent.file;
    Json settings = *parse_json(*read_file(file));
    edit.change(settings["hooks"][std::string(edit.event)][0]["hooks"][0]);
    write_file(file, write_pretty(settings));
    EXPECT_EQ(outcome(hooks_status(folder, kProgram)), edit.status);
  }
}

// For Claude, command, timeout and args are compared: a timeout of another value or type, or a
// changed program, folder or argument count, means needsRepair. Non-text args are skipped before
// comparing, and type and matcher are not looked at.
TEST(HookStatus, ClaudeComparesCommandTimeoutAndArgs) {
  check_edits(kClaude, {
      {"timeout of another event", "PermissionRequest", [](Json& e) { e["timeout"] = 5; }, "needsRepair"},
      {"timeout as text", "Stop", [](Json& e) { e["timeout"] = "5"; }, "needsRepair"},
      {"timeout as a fraction", "Stop", [](Json& e) { e["timeout"] = 5.0; }, "needsRepair"},
      {"an older program", "Stop", [](Json& e) { e["command"] = "/old/glimmets"; }, "needsRepair"},
      {"another folder", "Stop", [](Json& e) { e["args"][2] = "/elsewhere"; }, "needsRepair"},
      {"a fourth argument", "Stop", [](Json& e) { e["args"].push_back("-v"); }, "needsRepair"},
      {"args that are not text are skipped", "Stop",
       [](Json& e) { e["args"] = Json::array({"hook", 1, "--config-dir", nullptr, e["args"][2]}); }, "connected"},
      {"matcher and type are not compared", "PreToolUse",
       [](Json& e) { e["type"] = "other"; }, "connected"},
  });
}

// For Codex and Gemini the whole entry is compared as a JSON value. A changed timeout or type, or
// one key more, means needsRepair, while key order does not matter.
TEST(HookStatus, CodexAndGeminiCompareTheWholeEntry) {
  for (const AgentSpec* agent : {&kCodex, &kGemini}) {
    check_edits(*agent, {
        {"timeout 10", "SessionStart", [](Json& e) { e["timeout"] = 10; }, "needsRepair"},
        {"timeout as a fraction", "SessionStart",
         [](Json& e) { e["timeout"] = e["timeout"].get<double>(); }, "needsRepair"},
        {"a key more", "SessionStart", [](Json& e) { e["async"] = false; }, "needsRepair"},
        {"keys in another order", "SessionStart",
         [](Json& e) {
           // The entry is rebuilt with its keys added in reverse order.
           Json reordered = Json::object();
           for (auto it = e.rbegin(); it != e.rend(); ++it) reordered[it.key()] = it.value();
           e = reordered;
         },
         "connected"},
        {"another program path by our name", "SessionStart",
         [](Json& e) { e["command"] = "/old/glimmets hook --agent x"; }, "needsRepair"},
    });
  }
}

// A path inside an AppImage's temporary mount and an empty program path are refused before any
// hook file is created. Disconnect still works when run from such a path.
TEST(HookInstall, RefusesTemporaryCopiesAndUnknownProgramsButStillDisconnects) {
  const std::string temporary = "/tmp/.mount_GlimmmQx3b9/usr/bin/glimmmets";
  const std::string refused =
      "Glimmmets is running from a temporary copy. Move it somewhere permanent (not inside an AppImage's "
      "temporary mount), open it from there, and connect again.";
  const std::string unknown =
      "Couldn't work out where Glimmmets is running from, so there is nothing for Claude Code to run. "
      "Restart the app and connect again.";
  for (const AgentSpec* agent : {&kClaude, &kCodex, &kGemini}) {
    SCOPED_TRACE(agent->fixtures);
    Scratch scratch;
    std::string folder = (scratch.home() / agent->folder).string();
    fs::create_directories(folder);
    EXPECT_EQ(outcome(connect_hooks(folder, temporary)), refused);
    // The same sentence is expected for all three agents.
    EXPECT_EQ(outcome(connect_hooks(folder, "")), unknown);
    EXPECT_FALSE(fs::exists(fs::path(folder) / agent->file));

    ASSERT_EQ(outcome(connect_hooks(folder, kProgram)), "connected");
    // Entries written with kProgram are removed even though the running program is the temporary
    // path, since they are recognised by the program's name.
    EXPECT_EQ(outcome(disconnect_hooks(folder, temporary, temporary)), "notConnected");
  }
}

// Connecting through a folder link writes the link's path into the entry, and status read through
// the real folder still reports connected.
TEST(HookStatus, ClaudeFolderWrittenThroughALinkStillCounts) {
  Scratch scratch;
  fs::path real = scratch.home() / ".claude";
  fs::create_directories(real);
  fs::path alias = scratch.home() / ".claude-alias";
  fs::create_directory_symlink(real, alias);
  ASSERT_EQ(outcome(connect_hooks(alias.string(), kProgram)), "connected");
  EXPECT_NE(read_file(real / "settings.json")->find(alias.string()), std::string::npos);
  EXPECT_EQ(outcome(hooks_status(real.string(), kProgram)), "connected");
}

// connect_setup and disconnect_setup only accept folders listed in the registry's setups. The
// trailing slash given to connect is accepted. The command they write runs hook_executable(), not
// kProgram. answer_install passes errors through and turns a status into its JSON word.
TEST(HookInstall, SetupCommandsFindTheFolderAndUseThisProgram) {
  Scratch scratch;
  fs::path folder = scratch.root() / "work" / ".codex-work";
  fs::create_directories(folder);
  Guarded<Registry> registry("registry");
  registry.lock()->home = scratch.home().string();
  registry.lock()->setups.push_back(folder.string());

  auto unknown = connect_setup(registry, (scratch.root() / "nowhere").string());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            fmt::format("{} is not a folder the app knows about; add it first", (scratch.root() / "nowhere").string()));
  EXPECT_EQ(answer_install(unknown).error().message, unknown.error().message);

  auto connected = connect_setup(registry, folder.string() + "/");
  EXPECT_EQ(answer_install(connected), Json("connected"));
  Json hooks = *parse_json(*read_file(folder / "hooks.json"));
  EXPECT_EQ(hooks["hooks"]["Stop"][0]["hooks"][0]["command"],
            hook_command_line(AgentKind::codex, hook_executable(), folder.string(), shell_quote));

  EXPECT_EQ(answer_install(disconnect_setup(registry, folder.string())), Json("notConnected"));
  // Disconnect leaves an empty JSON object rather than removing the file.
  EXPECT_EQ(read_file(folder / "hooks.json"), "{}\n");
}

// While the test holds the file's lock, connect must wait and create nothing. After unlock_path it
// finishes and reports connected.
TEST(HookInstall, ConnectWaitsForTheFilesWriteLock) {
  Scratch scratch;
  fs::path folder = scratch.home() / ".gemini";
  fs::create_directories(folder);
  PathLock held = lock_path(folder / "settings.json");
  std::atomic<bool> done = false;
  std::thread connect([&] {
    EXPECT_EQ(outcome(connect_hooks(folder.string(), kProgram)), "connected");
    done = true;
  });
  // The pause gives a connect that ignored the lock time to finish, so done still being false
  // shows that it is waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(fs::exists(folder / "settings.json"));
  unlock_path(std::move(held));
  connect.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace glimmets
