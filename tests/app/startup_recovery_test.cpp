/*
 * Tests rebuilding live sessions at startup from a Claude setup's own files. The fixture makes an
 * AppState in a scratch home and provides a fake process table that maps pid to start time. It
 * also fixes the wall clock and collects every broadcast snapshot. run() wires these into a
 * StartupRecovery, runs recover_live_sessions, and returns what it wrote to stderr. The tests
 * cover several things: which setups and files are scanned, liveness filtering, which transcript
 * is picked, the merge order by start time, and the rule that a snapshot is sent only when
 * something new appeared.
 */
#include "app/startup_recovery.hpp"

#include <dirent.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/glimmets.hpp"
#include "setups/agent_install.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Fixtures sit in a folder beside the test folders, found from this source file's path at compile
// time.
const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "fixtures";
const fs::path kFixture = kFixtures / "recovery";
constexpr const char* kSecond = "e3c94b17-6d20-4a85-b1f9-c07a52de8316";
constexpr const char* kSession = "9d1f6a2c-3b7e-4c5d-8a19-f0e2b4c6d8a1";
constexpr const char* kProgram = "/opt/glimmmets/glimmmets";

// The doubled braces are fmt escapes for literal JSON braces; only pid, sessionId and startedAt
// vary.
std::string live_file(std::uint32_t pid, const std::string& session, std::uint64_t startedAt) {
  return fmt::format(R"({{"pid":{},"sessionId":"{}","cwd":"/srv/w","startedAt":{},"status":"idle"}})", pid,
                     session, startedAt);
}

class StartupRecoveryTest : public ::testing::Test {
 protected:
  TempDir home{"recovery"};
  AppState state = make_app_state(home.path().string(), std::nullopt);
  Guarded<LivenessMap> liveness{"process-liveness"};
  std::map<std::uint32_t, std::uint64_t> processes;
  std::vector<Snapshot> sent;

  // A Claude Code setup in the home folder with this program's hooks.
  fs::path claude_setup(const std::string& name) {
    fs::path folder = home / name;
    fs::create_directories(folder);
    // Only setups carrying this program's hooks are scanned, so each test setup goes through
    // connect_hooks first.
    EXPECT_TRUE(connect_hooks(folder.string(), kProgram));
    return folder;
  }
  std::string run() {
    StartupRecovery recovery;
    recovery.registry = state.registry;
    recovery.sessions = state.sessions;
    recovery.broadcast = [this](Snapshot s) { sent.push_back(std::move(s)); };
    recovery.program = kProgram;
    recovery.reader.source = [this](std::uint32_t pid) -> std::optional<ProcessEntry> {
      // A pid absent from processes reads as a dead process, and its session file is not
      // recovered.
      if (!processes.contains(pid)) return std::nullopt;
      return ProcessEntry{.pid = pid, .start_time = processes[pid]};
    };
    recovery.liveness = &liveness;
    // A fixed wall clock keeps any time stamped during recovery the same from run to run.
    recovery.wall_ms = [] { return std::uint64_t{1'797'235'260'000}; };
    ::testing::internal::CaptureStderr();
    recover_live_sessions(std::move(recovery));
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> created_order() {
    auto held = state.sessions->lock_quietly();
    std::vector<std::pair<std::uint64_t, std::string>> order;
    // Sorting pairs of (creation, id) gives creation order, with ids breaking any ties.
    for (const auto& [id, g] : held->glimmets) order.emplace_back(g.creation, id);
    std::sort(order.begin(), order.end());
    std::vector<std::string> ids;
    for (auto& [creation, id] : order) ids.push_back(id);
    return ids;
  }
};

TEST_F(StartupRecoveryTest, RebuildsLiveSessionsFromTheAgentsOwnFiles) {
  fs::path setup = claude_setup(".claude");
  fs::copy(kFixture / "sessions", setup / "sessions", fs::copy_options::recursive);
  // An extra project folder with no transcripts, listed next to the fixture's project folders.
  fs::create_directories(setup / "projects" / "-other-project");
  fs::copy(kFixture / "projects", setup / "projects", fs::copy_options::recursive);
  // A second session of the same project, started earlier, whose transcript lies in
  // the same project folder with its subagents beside it.
  fs::path slug = setup / "projects" / "-srv-work-orbit-api";
  fs::copy(kFixtures / "transcripts" / (std::string(kSecond) + ".jsonl"), slug);
  fs::copy(kFixtures / "transcripts" / kSecond, slug / kSecond, fs::copy_options::recursive);
  write_file(setup / "sessions" / "61750.json",
             fmt::format(R"({{"pid":61750,"sessionId":"{}","cwd":"/srv/work/orbit-api","startedAt":1797235100000,)"
                         R"("kind":"interactive","entrypoint":"cli","status":"busy"}})",
                         kSecond));
  // The start times are the files' startedAt values divided by 1000, for example 1797235100000 for
  // pid 61750.
  processes = {{61742, 1797235200}, {61750, 1797235100}};

  // Two sessions give one summary line, and no file is reported as skipped.
  EXPECT_EQ(run(), "[glimmets] recovered 2 live session(s)\n");
  // Both sessions arrive in one snapshot rather than one snapshot per session.
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].views.size(), 2u);
  const GlimmetView& earlier = sent[0].views[0];
  const GlimmetView& busy = sent[0].views[1];
  EXPECT_EQ(earlier.sessionId, kSecond);  // merged first: it started first
  EXPECT_EQ(earlier.claudePid, 61750u);
  ASSERT_FALSE(earlier.subagents.empty());
  EXPECT_EQ(earlier.subagents[0].subagentType, "code-reviewer");
  EXPECT_EQ(busy.sessionId, kSession);
  EXPECT_EQ(busy.cwd, "/srv/work/orbit-api");
  EXPECT_EQ(busy.claudePid, 61742u);
  EXPECT_EQ(busy.state, GlimmetState::working);  // the file says busy
  EXPECT_FALSE(busy.subagents.empty());
  auto held = state.sessions->lock_quietly();
  EXPECT_EQ(held->glimmets.at(kSession).transcriptPath, (slug / (std::string(kSession) + ".jsonl")).string());
  EXPECT_EQ(held->glimmets.at(kSecond).transcriptPath, (slug / (std::string(kSecond) + ".jsonl")).string());
  // Each recovered pid is entered into the liveness map.
  EXPECT_EQ(liveness.lock_quietly()->size(), 2u);
}

TEST_F(StartupRecoveryTest, OnlyClaudeSetupsWithOurHooksAreScannedAndOnlyBadFilesAreReported) {
  fs::path connected = claude_setup(".claude");
  fs::path repair = claude_setup(".claude-repair");
  {
    auto settings = *read_json_object((repair / "settings.json").string());
    // Dropping the Stop hook leaves .claude-repair with only part of the hooks, yet its session
    // "second" is still recovered.
    settings["hooks"].erase("Stop");
    write_file(repair / "settings.json", write_pretty(settings));
  }
  fs::path bare = home / ".claude-bare";
  // .claude-bare has no hooks, and .codex has hooks but is not a Claude setup. Neither one's
  // broken or live session files produce a log line or a glimmet.
  write_file(bare / "settings.json", "{}");
  fs::path codex = home / ".codex";
  write_file(codex / "config.toml", "");
  ASSERT_TRUE(connect_hooks(codex.string(), kProgram));
  for (const fs::path& folder : {bare, codex}) {
    write_file(folder / "sessions" / "1.json", "not json");
    write_file(folder / "sessions" / "2.json", live_file(2, "elsewhere", 1));
  }
  processes = {{1, 1}, {2, 1}, {3, 1}};

  write_file(connected / "sessions" / "1.json", live_file(1, "first", 200));
  write_file(connected / "sessions" / "broken.json", "{\"pid\":");
  // Pid 9 is not running, so dead.json is dropped without a log line.
  write_file(connected / "sessions" / "dead.json", live_file(9, "dead", 1));
  // notes.txt, a.JSON, .json and a.jsonl are passed over silently, because only files ending
  // exactly in lowercase .json with a name before it are read.
  write_file(connected / "sessions" / "notes.txt", live_file(1, "txt", 1));
  write_file(connected / "sessions" / "a.JSON", live_file(1, "upper", 1));
  write_file(connected / "sessions" / ".json", live_file(1, "dot", 1));
  write_file(connected / "sessions" / "a.jsonl", live_file(1, "jsonl", 1));
  // A folder whose name ends in .json is reported as skipped, the same as an unparsable file.
  fs::create_directories(connected / "sessions" / "folder.json");
  write_file(repair / "sessions" / "3.json", live_file(3, "second", 100));

  std::string log = run();
  EXPECT_NE(log.find("[glimmets] recovery skipped " + (connected / "sessions" / "broken.json").string() + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("[glimmets] recovery skipped " + (connected / "sessions" / "folder.json").string() + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("[glimmets] recovered 2 live session(s)\n"), std::string::npos);
  // Three lines in all: the two skip reports plus the summary.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  // Merged by start time, earliest first, whatever setup they came from.
  EXPECT_EQ(created_order(), (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(StartupRecoveryTest, TheTranscriptIsTheFirstMatchAmongTheProjectFolders) {
  fs::path setup = claude_setup(".claude");
  write_file(setup / "sessions" / "1.json", live_file(1, "s", 5));
  write_file(setup / "sessions" / "2.json", live_file(2, "t", 5));
  // Of the four project folders, only c and d hold s.jsonl; t has no transcript anywhere.
  for (const char* name : {"a", "b", "c", "d"}) fs::create_directories(setup / "projects" / name);
  write_file(setup / "projects" / "c" / "s.jsonl", "");
  write_file(setup / "projects" / "d" / "s.jsonl", "");
  processes = {{1, 1}, {2, 1}};

  // The platform's listing order decides between two folders holding the file.
  std::string first;
  // Directory listing order is unspecified, so the test reads it with readdir to learn which of c
  // and d recovery will meet first.
  DIR* folder = ::opendir((setup / "projects").c_str());
  while (const dirent* e = ::readdir(folder)) {
    std::string name = e->d_name;
    if ((name == "c" || name == "d") && first.empty()) first = name;
  }
  ::closedir(folder);

  EXPECT_EQ(run(), "[glimmets] recovered 2 live session(s)\n");
  auto held = state.sessions->lock_quietly();
  EXPECT_EQ(held->glimmets.at("s").transcriptPath, (setup / "projects" / first / "s.jsonl").string());
  EXPECT_FALSE(held->glimmets.at("t").transcriptPath);  // recovered from its live-session file alone
  EXPECT_EQ(held->glimmets.at("t").pid, 2u);
}

TEST_F(StartupRecoveryTest, NothingFoundOrNothingNewSendsNoSnapshot) {
  // An empty home logs zero sessions and broadcasts nothing.
  EXPECT_EQ(run(), "[glimmets] recovered 0 live session(s)\n");
  EXPECT_TRUE(sent.empty());

  fs::path setup = claude_setup(".claude");
  write_file(setup / "sessions" / "1.json", live_file(1, "s", 5));
  processes = {{1, 1}};
  run();
  EXPECT_EQ(sent.size(), 1u);
  run();  // the line handler or an earlier run already made the same glimmet
  // The second run finds the glimmet already present, so it sends no further snapshot.
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace glimmets
