/*
 * Tests recover_from_transcript, which rebuilds a session from a live-session record and its
 * transcript, together with the readers it relies on for meta files, live-session files and
 * subagent transcript paths. Small helpers write transcript lines as compact JSON. Scratch writes
 * s1.jsonl next to an s1/subagents folder of meta files, and each file's modification time records
 * that subagent's launch. FixtureCopy copies a recorded session and sets its launch times relative
 * to kStartedAt, because launches before the process began are left out. Hostile paths run under
 * promptly, so a read that blocks fails the test instead of hanging it.
 */
#include "core/recovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/promptly.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::promptly;
using testing::TempDir;
using testing::write_file;

// The fixture tree sits at tests/fixtures/recovery and is found from this source file's own path.
const fs::path kFixture = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "recovery";
constexpr std::string_view kFixtureSession = "9d1f6a2c-3b7e-4c5d-8a19-f0e2b4c6d8a1";
constexpr std::uint64_t kStartedAt = 1'797'235'200'000;  // the fixture's live-session "startedAt"

// Sets both access and modification time to ms, split into whole seconds and nanoseconds: 1234 ms
// gives 1 s and 234000000 ns. The meta reader returns this time as the launch time.
void set_modified(const fs::path& path, std::uint64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// ---- transcript lines, in the compact form the agent writes ----

std::string line(const Json& value) { return write_compact(value); }

// A user prompt line whose content is a plain string.
std::string prompt(std::string_view text) {
  return line({{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}});
}

// A completed task notification naming one task id; tests place it in prompts, text parts, queue
// entries and attachments.
std::string notification(std::string_view id) {
  return "<task-notification>\n<task-id>" + std::string(id) + "</task-id>\n<status>completed</status>\n</task-notification>";
}

// A user line carrying a single tool_result part for the given call.
std::string tool_result(std::string_view toolUseId) {
  Json part = {{"tool_use_id", toolUseId}, {"type", "tool_result"}, {"content", "done"}};
  return line({{"type", "user"}, {"message", {{"role", "user"}, {"content", Json::array({part})}}}});
}

// A system turn_duration line; pending is any JSON value, so cases can pass negative, text or
// oversized counts.
std::string turn_duration(const Json& pending) {
  return line({{"type", "system"}, {"subtype", "turn_duration"}, {"durationMs", 5000}, {"pendingBackgroundAgentCount", pending}});
}

// An assistant line with a model and an input token count; in these tests a reading's count equals
// input_tokens, and sidechain marks a subagent's own transcript.
std::string assistant(std::string_view model, std::uint64_t input, bool sidechain = false) {
  Json message = {{"role", "assistant"}, {"model", model}, {"content", Json::array()},
                  {"usage", {{"input_tokens", input}, {"output_tokens", 9}}}};
  return line({{"isSidechain", sidechain}, {"type", "assistant"}, {"message", message}});
}

// Every line gets a line feed, including the last.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A busy session s1 started at kStartedAt; meta files dated before it count as earlier processes.
LiveSession busy_session() {
  LiveSession live;
  live.pid = 4242;
  live.sessionId = "s1";
  live.cwd = "/work/app";
  live.startedAtMs = kStartedAt;
  live.busy = true;
  return live;
}

// A transcript "s1.jsonl" with one subagent "x1" described by `meta`, launched at `launchedAtMs`.
struct Scratch {
  TempDir dir;
  fs::path transcript = dir.path() / "s1.jsonl";
  // The subagent folder is the transcript's path without .jsonl, followed by subagents.
  fs::path subagents = dir.path() / "s1" / "subagents";

  // Writes agent-<id>.meta.json and dates it with launchedAtMs.
  void add_meta(std::string_view agentId, const Json& meta, std::uint64_t launchedAtMs) {
    fs::path file = subagents / ("agent-" + std::string(agentId) + ".meta.json");
    write_file(file, write_compact(meta));
    set_modified(file, launchedAtMs);
  }
  // Writes the lines as the whole transcript, then recovers with config folder /home/u/.claude.
  RecoveredSession recover(const std::vector<std::string>& lines, const LiveSession& live = busy_session()) {
    write_file(transcript, joined(lines));
    return recover_from_transcript(live, "/home/u/.claude", transcript.string());
  }
};

std::vector<std::string> agent_ids(const RecoveredSession& session) {
  std::vector<std::string> ids;
  for (const auto& s : session.subagents) ids.push_back(s.agentId);
  return ids;
}

// ---- the realistic session ----

struct FixtureCopy {
  TempDir dir;
  fs::path configDir = dir.path() / "claude";
  // The transcript is named after the session and sits inside the fixture's projects folder.
  fs::path transcript =
      configDir / "projects" / "-srv-work-orbit-api" / (std::string(kFixtureSession) + ".jsonl");

  FixtureCopy() {
    // Copies the whole tree so the times set below never touch the checked-in files.
    fs::copy(kFixture, configDir, fs::copy_options::recursive);
    // Git keeps no modification times; the launch times are set here.
    const std::pair<std::string_view, std::int64_t> launches[] = {
        {"a4e1f07", 9'845},   {"b93c2d5", 14'300},  {"c07f8e2", 227'918},
        {"d5a9b31", 295'203}, {"e2f4c68", 300'000}, {"f81d0a3", -86'400'000},  // before this process began
    };
    // Each offset dates one meta file relative to kStartedAt; f81d0a3's -86400000 ms is one day
    // earlier.
    for (auto [id, offset] : launches) {
      set_modified(configDir / "projects" / "-srv-work-orbit-api" / kFixtureSession / "subagents" /
                       ("agent-" + std::string(id) + ".meta.json"),
                   kStartedAt + offset);
    }
  }
  LiveSession live() const {
    // The record is read from sessions/61742.json, named after its pid; a failed read or parse
    // gives a default LiveSession, and the next assertion catches that.
    auto text = read_agent_file(configDir / "sessions" / "61742.json");
    auto session = text ? read_live_session(*text) : std::nullopt;
    return session.value_or(LiveSession{});
  }
};

TEST(RecoverFromTranscript, BusySessionKeepsOnlyTheAgentsStillOut) {
  FixtureCopy fixture;
  LiveSession live = fixture.live();
  ASSERT_EQ(live.sessionId, kFixtureSession);

  // The whole expected rebuild: only b93c2d5 and d5a9b31 remain, in launch order, and d5a9b31
  // alone carries its own reading.
  RecoveredSession expected;
  expected.sessionId = kFixtureSession;
  expected.cwd = "/srv/work/orbit-api";
  expected.configDir = fixture.configDir.string();
  expected.pid = 61742;
  expected.transcriptPath = fixture.transcript.string();
  expected.working = true;
  // The last turn ended with two background agents pending and no prompt was typed since.
  expected.waitingOnBackground = true;
  expected.reading = Reading{49'323, "claude-opus-4-1-20250805"};
  // a4e1f07 reported back through the queue; c07f8e2's call returned; e2f4c68 is nested;
  // f81d0a3 belongs to an earlier process. The pasted task id does not finish b93c2d5.
  expected.subagents = {
      {"b93c2d5", "toolu_01Sb93c2d5PzLk7HyF4eJmNq", "Explore", "Map every caller of LimitStore and the tests th…",
       kStartedAt + 14'300, true, ModelFamily::opus, std::nullopt},
      {"d5a9b31", "toolu_01Ud5a9b31KhBt8JsE1cXqZf", "test-runner", "Run the integration suite", kStartedAt + 295'203,
       false, ModelFamily::sonnet, Reading{18'432, "claude-sonnet-4-5-20250929"}},
  };
  EXPECT_EQ(recover_from_transcript(live, fixture.configDir.string(), fixture.transcript.string()), expected);
}

TEST(RecoverFromTranscript, SessionBetweenTurnsOrWithoutTranscriptHasNoCrew) {
  FixtureCopy fixture;
  LiveSession idle = fixture.live();
  idle.busy = false;
  // Between turns nothing counts as still out, but the reading and transcript path are still
  // taken.
  RecoveredSession between = recover_from_transcript(idle, "/c", fixture.transcript.string());
  EXPECT_FALSE(between.working);
  EXPECT_FALSE(between.waitingOnBackground);
  EXPECT_TRUE(between.subagents.empty()) << "whatever the subagents folder holds";
  EXPECT_EQ(between.reading, (Reading{49'323, "claude-opus-4-1-20250805"}));
  EXPECT_EQ(between.transcriptPath, fixture.transcript.string());

  // Without a transcript the rebuild keeps the session id, config folder and working state, has no
  // reading, and pid 0 reads as no pid.
  LiveSession busy = fixture.live();
  busy.pid = 0;
  RecoveredSession blind = recover_from_transcript(busy, "/c", std::nullopt);
  EXPECT_TRUE(blind.working);
  EXPECT_FALSE(blind.waitingOnBackground || blind.reading || blind.transcriptPath || blind.pid);
  EXPECT_TRUE(blind.subagents.empty());
  EXPECT_EQ(blind.sessionId, kFixtureSession);
  EXPECT_EQ(blind.configDir, "/c");
}

// ---- which subagents are still out ----

struct OutCase {
  std::string name;
  std::vector<std::string> lines;
  bool background;
  Json extra;  // more meta keys
  // Launch time relative to kStartedAt; -1 is one millisecond before the process began.
  std::int64_t launchOffset;
  bool stillOut;
};

TEST(RecoverFromTranscript, FinishedSubagentsAreLeftOut) {
  const std::string id = "x1";
  const std::string call = "toolu_x1";
  // A user message with two text parts, the second holding the notification.
  Json parts = Json::array({{{"type", "text"}, {"text", "ok"}}, {{"type", "text"}, {"text", notification(id)}}});
  // A background subagent is finished by a notification that opens a prompt (white space before
  // it, U+3000 included, is allowed), or sits in a text part, an enqueue entry or a queued_command
  // attachment, and any of its task ids counts. A returned tool call finishes only a foreground
  // subagent. Quoted, dequeued or assistant-said notifications finish nothing. Depth 2 and
  // launches before kStartedAt are left out, while a text depth counts as 1.
  const OutCase cases[] = {
      {"notification as prompt", {prompt(notification(id))}, true, {}, 0, false},
      {"notification in a text part", {line({{"type", "user"}, {"message", {{"role", "user"}, {"content", parts}}}})}, true, {}, 0, false},
      {"notification after white space", {prompt("\n \u3000" + notification(id))}, true, {}, 0, false},
      {"task id in a plain prompt", {prompt("see " + notification(id))}, true, {}, 0, true},
      {"queued notification", {line({{"type", "queue-operation"}, {"operation", "enqueue"}, {"content", notification(id)}})}, true, {}, 0, false},
      {"dequeued content", {line({{"type", "queue-operation"}, {"operation", "dequeue"}, {"content", notification(id)}})}, true, {}, 0, true},
      {"queued command attachment",
       {line({{"type", "attachment"}, {"attachment", {{"type", "queued_command"}, {"prompt", notification(id)}}}})}, true, {}, 0, false},
      {"notification said by the assistant",
       {line({{"type", "assistant"}, {"message", {{"role", "user"}, {"content", notification(id)}}}})}, true, {}, 0, true},
      {"second id of a notification",
       {prompt("<task-notification><task-id>zz</task-id><task-id>" + id + "</task-id><task-id>")}, true, {}, 0, false},
      {"background launch call returned", {tool_result(call)}, true, {}, 0, true},
      {"foreground call returned", {tool_result(call)}, false, {}, 0, false},
      {"foreground named in a notification", {prompt(notification(id))}, false, {}, 0, true},
      {"nested", {}, true, {{"spawnDepth", 2}}, 0, false},
      {"unreadable depth counts as 1", {}, true, {{"spawnDepth", "2"}}, 0, true},
      {"launched before the process", {}, true, {}, -1, false},
      {"launched as the process began", {}, true, {}, 0, true},
  };
  for (const OutCase& c : cases) {
    Scratch scratch;
    // requestShape chooses background or foreground, and extra keys are merged over these
    // defaults.
    Json meta = {{"agentType", "Explore"}, {"toolUseId", call}, {"requestShape", c.background ? "background" : "foreground"}};
    if (c.extra.is_object()) meta.update(c.extra);
    scratch.add_meta(id, meta, kStartedAt + c.launchOffset);
    // An assistant line comes first, so the session has a model before the case's own lines.
    std::vector<std::string> lines = {assistant("claude-opus-4-1", 100)};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    RecoveredSession session = scratch.recover(lines);
    EXPECT_EQ(session.subagents.size(), c.stillOut ? 1u : 0u) << c.name;
  }
}

TEST(RecoverFromTranscript, PendingBackgroundCountFollowsTheLastTurn) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    bool busy;
    bool waiting;
  };
  // The latest turn_duration decides: a count from 1 to 4294967295 means waiting, while zero,
  // negative, text or larger values do not. A typed prompt after it clears the wait, a tool result
  // does not, and a session between turns never waits.
  const Case cases[] = {
      {"two pending", {turn_duration(2)}, true, true},
      {"a typed prompt since", {turn_duration(2), prompt("next")}, true, false},
      {"a tool result since", {turn_duration(2), tool_result("toolu_1")}, true, true},
      {"a later turn with none", {turn_duration(2), turn_duration(0)}, true, false},
      {"negative", {turn_duration(2), turn_duration(-1)}, true, false},
      {"text", {turn_duration(2), turn_duration("2")}, true, false},
      {"too large", {turn_duration(2), turn_duration(4'294'967'296ULL)}, true, false},
      {"largest", {turn_duration(4'294'967'295ULL)}, true, true},
      {"other subtype",
       {line({{"type", "system"}, {"subtype", "compact_boundary"}, {"content", "turn_duration"}, {"pendingBackgroundAgentCount", 2}})},
       true, false},
      {"between turns", {turn_duration(2)}, false, false},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    LiveSession live = busy_session();
    live.busy = c.busy;
    EXPECT_EQ(scratch.recover(c.lines, live).waitingOnBackground, c.waiting) << c.name;
  }
}

TEST(RecoverFromTranscript, SubagentFamilyAndTask) {
  struct Case {
    std::string name;
    Json meta;                       // beside "toolUseId"
    std::optional<std::string> own;  // the subagent transcript's model
    std::optional<std::string> sessionModel;
    ModelFamily family;
    std::optional<std::string> task;
  };
  const std::string sixty(60, 'd');
  // The family comes from the subagent's own transcript first, then from the meta model.
  // "inherit", in any case, or no model takes the session's family. A meta model with no known
  // family, or nothing known at all, falls back to sonnet. The description is trimmed; a
  // 60-character one is cut to 47 characters plus an ellipsis, and a blank one gives no task.
  const Case cases[] = {
      {"own reading wins", {{"model", "opus"}}, "claude-haiku-4-5", "claude-sonnet-4-5", ModelFamily::haiku, std::nullopt},
      {"meta model", {{"model", "opus"}}, std::nullopt, "claude-haiku-4-5", ModelFamily::opus, std::nullopt},
      {"inherit takes the session's", {{"model", "INHERIT"}}, std::nullopt, "claude-opus-4-1", ModelFamily::opus, std::nullopt},
      {"no model takes the session's", {}, std::nullopt, "claude-haiku-4-5", ModelFamily::haiku, std::nullopt},
      {"nothing known", {{"model", ""}}, std::nullopt, std::nullopt, ModelFamily::sonnet, std::nullopt},
      {"meta model without a family", {{"model", "gpt-5"}}, std::nullopt, "claude-opus-4-1", ModelFamily::sonnet, std::nullopt},
      {"description trimmed", {{"description", "  Fix the flaky test \t"}}, std::nullopt, std::nullopt, ModelFamily::sonnet, "Fix the flaky test"},
      {"description cut", {{"description", sixty}}, std::nullopt, std::nullopt, ModelFamily::sonnet, std::string(47, 'd') + "…"},
      {"blank description", {{"description", "   "}}, std::nullopt, std::nullopt, ModelFamily::sonnet, std::nullopt},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    Json meta = c.meta;
    // Every case sets toolUseId, since a meta file without one is skipped.
    meta["toolUseId"] = "toolu_x1";
    scratch.add_meta("x1", meta, kStartedAt + 5);
    // The subagent's own transcript is one sidechain line with 640 input tokens, so its reading is
    // 640 with that model.
    if (c.own) write_file(scratch.subagents / "agent-x1.jsonl", assistant(*c.own, 640, true) + "\n");
    std::vector<std::string> lines;
    if (c.sessionModel) lines.push_back(assistant(*c.sessionModel, 100));
    RecoveredSession session = scratch.recover(lines);
    ASSERT_EQ(session.subagents.size(), 1u) << c.name;
    const RecoveredSubagent& s = session.subagents[0];
    EXPECT_EQ(s.family, c.family) << c.name;
    EXPECT_EQ(s.task, c.task) << c.name;
    EXPECT_EQ(s.reading, c.own ? std::optional(Reading{640, *c.own}) : std::nullopt) << c.name;
  }
}

TEST(RecoverFromTranscript, LaunchOrderKeepsTheFolderOrderForEqualTimes) {
  Scratch scratch;
  // k1 to k4 share one launch time and k0 is earlier, so k0 comes first and the others keep the
  // order in which the folder lists them.
  for (std::string id : {"k1", "k2", "k3", "k4"}) scratch.add_meta(id, {{"toolUseId", "toolu_" + id}}, kStartedAt + 50);
  scratch.add_meta("k0", {{"toolUseId", "toolu_k0"}}, kStartedAt + 10);
  std::vector<std::string> expected = {"k0"};
  for (const auto& entry : fs::directory_iterator(scratch.subagents)) {
    std::string name = entry.path().filename().string();
    // Strips "agent-" (6 characters) and ".meta.json" (10): agent-k1.meta.json gives k1.
    std::string id = name.substr(6, name.size() - 16);
    if (id != "k0") expected.push_back(id);
  }
  EXPECT_EQ(agent_ids(scratch.recover({})), expected);
}

// A line past the scan's limit is cut: a tool result beyond the cut is not seen, and
// the lines after it are read as usual, the last one without its line feed too.
TEST(RecoverFromTranscript, OverlongLineIsCutAndTheScanGoesOn) {
  Scratch scratch;
  for (std::string id : {"early", "late", "next"}) {
    // All three are foreground, so a returned tool call finishes each of them.
    scratch.add_meta(id, {{"toolUseId", "toolu_" + id}, {"requestShape", "foreground"}}, kStartedAt);
  }
  // The content alone fills kScanLineLimit. Only late stays out: early's result is still
  // recognised, late's lies past the cut, and next's line without a line feed is still read.
  Json early = {{"tool_use_id", "toolu_early"}, {"type", "tool_result"}, {"content", std::string(kScanLineLimit, 'x')}};
  Json late = {{"tool_use_id", "toolu_late"}, {"type", "tool_result"}, {"content", "y"}};
  std::string huge = line({{"type", "user"}, {"message", {{"role", "user"}, {"content", Json::array({early, late})}}}});
  write_file(scratch.transcript, huge + "\n" + tool_result("toolu_next"));
  RecoveredSession session = recover_from_transcript(busy_session(), "/c", scratch.transcript.string());
  EXPECT_EQ(agent_ids(session), std::vector<std::string>{"late"});
}

TEST(RecoverFromTranscript, TranscriptPathThatIsNotUtf8) {
  TempDir dir;
  // The 0xff byte makes the file name invalid UTF-8; the subagents folder beside it carries the
  // same byte.
  const fs::path transcript = dir.path() / "s\xff.jsonl";
  write_file(transcript, assistant("claude-opus-4-1", 77) + "\n");
  write_file(dir.path() / "s\xff" / "subagents" / "agent-x1.meta.json", R"({"toolUseId":"toolu_x1"})");
  RecoveredSession session = recover_from_transcript(busy_session(), "/c", transcript.string());
  // The reading is still taken from the file, but no subagents are reported.
  EXPECT_EQ(session.reading, (Reading{77, "claude-opus-4-1"}));
  EXPECT_FALSE(session.transcriptPath) << "the path could not travel to the pages";
  EXPECT_TRUE(session.subagents.empty());
}

// Transcript paths and the folder beside them come from hook events: nothing found
// there may block, loop or be read past its size.
TEST(RecoverFromTranscript, HostilePathsReturnPromptly) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.jsonl");
  fs::create_symlink(fifo, dir.path() / "to-fifo.jsonl");
  write_file(dir.path() / "empty.jsonl", "");
  fs::create_directory(dir.path() / "folder.jsonl");
  // A real transcript whose subagents folder is a FIFO.
  write_file(dir.path() / "real.jsonl", turn_duration(1) + "\n");
  fs::create_directory(dir.path() / "real");
  ASSERT_EQ(::mkfifo((dir.path() / "real" / "subagents").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    bool waiting;
  };
  // Every hostile path gives no reading and no subagents. Only real.jsonl, a regular transcript
  // whose subagents folder is a FIFO, still reports its pending background agent. The last path
  // has an embedded NUL followed by "x".
  const Case cases[] = {{fifo, false},
                        {"/dev/zero", false},
                        {dir.path() / "zero.jsonl", false},
                        {dir.path() / "to-fifo.jsonl", false},
                        {dir.path() / "empty.jsonl", false},
                        {dir.path() / "folder.jsonl", false},
                        {dir.path() / "real.jsonl", true},
                        {(dir.path() / "real.jsonl").string() + std::string("\0x", 2), false}};
  for (const Case& c : cases) {
    std::string path = c.path.string();
    // promptly gives an empty result when the call does not return, which the assertion reports.
    auto session = promptly<RecoveredSession>(
        [path] { return recover_from_transcript(busy_session(), "/c", path); });
    ASSERT_TRUE(session) << c.path << " did not return";
    EXPECT_FALSE(session->reading) << c.path;
    EXPECT_EQ(session->waitingOnBackground, c.waiting) << c.path;
    EXPECT_TRUE(session->subagents.empty()) << c.path;
  }
}

// ---- meta files ----

TEST(SubagentMetaFiles, FieldsAndSkippedFiles) {
  struct Case {
    std::string name;  // file name
    std::string text;
    std::optional<SubagentMeta> expected;
  };
  // Expected metas share tool use id toolu_1 and the modification time set below.
  auto meta = [](std::string agentId, std::string type, std::optional<std::string> description, bool background,
                 std::uint64_t depth, std::optional<std::string> model) {
    return SubagentMeta{agentId, type, description, "toolu_1", background, depth, model, 1'700'000'000'123, std::nullopt};
  };
  // Missing, empty or wrongly typed agentType, description and model fall back to general-purpose,
  // no description and no model. Any requestShape but foreground counts as background, and a
  // missing or invalid spawnDepth counts as 1. A file is skipped without a nonempty toolUseId,
  // when it is not a JSON object, or when its name is not exactly agent-<id>.meta.json with a
  // plain, nonempty id.
  const Case cases[] = {
      {"agent-a1.meta.json",
       R"({"agentType":"Plan","description":"Plan it","toolUseId":"toolu_1","requestShape":"foreground","spawnDepth":0,"model":"opus"})",
       meta("a1", "Plan", "Plan it", false, 0, "opus")},
      {"agent-A_b-9.meta.json", R"({"toolUseId":"toolu_1"})", meta("A_b-9", "general-purpose", std::nullopt, true, 1, std::nullopt)},
      {"agent-a1.meta.json", R"({"toolUseId":"toolu_1","agentType":"","description":"","model":"","requestShape":"sync"})",
       meta("a1", "general-purpose", std::nullopt, true, 1, std::nullopt)},
      {"agent-a1.meta.json", R"({"toolUseId":"toolu_1","spawnDepth":-1})", meta("a1", "general-purpose", std::nullopt, true, 1, std::nullopt)},
      {"agent-a1.meta.json", R"({"toolUseId":"toolu_1","spawnDepth":1.5,"agentType":7})", meta("a1", "general-purpose", std::nullopt, true, 1, std::nullopt)},
      {"agent-a1.meta.json", R"({"agentType":"Plan"})", std::nullopt},
      {"agent-a1.meta.json", R"({"toolUseId":""})", std::nullopt},
      // Read as the agent reads its own file: a repeated key's last value wins.
      {"agent-a1.meta.json", R"({"toolUseId":"toolu_0","toolUseId":"toolu_1"})",
       meta("a1", "general-purpose", std::nullopt, true, 1, std::nullopt)},
      {"agent-a1.meta.json", R"(["toolu_1"])", std::nullopt},
      {"agent-a1.meta.json", "not json", std::nullopt},
      {"agent-a.b.meta.json", R"({"toolUseId":"toolu_1"})", std::nullopt},
      {"agent-.meta.json", R"({"toolUseId":"toolu_1"})", std::nullopt},
      {"agent-a1.meta.jsonl", R"({"toolUseId":"toolu_1"})", std::nullopt},
      {"Agent-a1.meta.json", R"({"toolUseId":"toolu_1"})", std::nullopt},
      {"agent-a1.jsonl", R"({"toolUseId":"toolu_1"})", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.path() / c.name, c.text);
    set_modified(dir.path() / c.name, 1'700'000'000'123);
    std::vector<SubagentMeta> found = read_subagent_meta(dir.path());
    if (c.expected) {
      EXPECT_EQ(found, std::vector<SubagentMeta>{*c.expected}) << c.name << " " << c.text;
    } else {
      EXPECT_TRUE(found.empty()) << c.name << " " << c.text;
    }
  }
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(read_subagent_meta("/nonexistent/subagents").empty());
}

TEST(SubagentMetaFiles, HostileEntriesAreSkippedPromptly) {
  TempDir dir;
  write_file(dir.path() / "agent-good.meta.json", R"({"toolUseId":"toolu_1"})");
  ASSERT_EQ(::mkfifo((dir.path() / "agent-fifo.meta.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "agent-zero.meta.json");
  fs::create_directory(dir.path() / "agent-folder.meta.json");
  {
    // A sparse gigabyte: far too big to be a meta file, and never read into memory.
    int fd = ::open((dir.path() / "agent-huge.meta.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sets the size to 1 << 30 bytes without writing any data.
    ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
    ::close(fd);
  }
  fs::path folder = dir.path();
  auto found = promptly<std::vector<SubagentMeta>>([folder] { return read_subagent_meta(folder); });
  ASSERT_TRUE(found) << "reading the folder did not return";
  // Only the small regular file is read; the FIFO, the device link, the folder and the huge file
  // are all skipped.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].agentId, "good");

  // Even read directly, an endless device returns promptly with nothing.
  auto zero = promptly<std::optional<std::string>>([] { return read_agent_file("/dev/zero"); });
  ASSERT_TRUE(zero);
  EXPECT_FALSE(*zero);
}

// ---- live-session files ----

TEST(LiveSessionFile, RequiredAndOptionalFields) {
  struct Case {
    std::string text;
    std::optional<LiveSession> expected;
  };
  // pid must be an integer from 0 to 4294967295, and sessionId a nonempty plain id without "." or
  // "/". A wrongly typed cwd gives empty, startedAt is kept only as a nonnegative integer, and
  // busy holds only for status exactly "busy". A repeated key's last value wins, so the bad first
  // sessionId is replaced by "s".
  const Case cases[] = {
      {R"({"pid":4294967295,"sessionId":"a-B_9","cwd":"/w","startedAt":1700000000000,"status":"busy","kind":"interactive"})",
       LiveSession{4294967295u, "a-B_9", "/w", 1'700'000'000'000, true}},
      {R"({"pid":0,"sessionId":"s"})", LiveSession{0, "s", "", std::nullopt, false}},
      {R"({"pid":7,"sessionId":"x.y","cwd":"/w","sessionId":"s"})", LiveSession{7, "s", "/w", std::nullopt, false}},
      {R"({"pid":7,"sessionId":"s","cwd":5,"startedAt":-1,"status":"idle"})", LiveSession{7, "s", "", std::nullopt, false}},
      {R"({"pid":7,"sessionId":"s","startedAt":1.5,"status":"BUSY"})", LiveSession{7, "s", "", std::nullopt, false}},
      {R"({"pid":4294967296,"sessionId":"s"})", std::nullopt},
      {R"({"pid":-1,"sessionId":"s"})", std::nullopt},
      {R"({"pid":7.5,"sessionId":"s"})", std::nullopt},
      {R"({"pid":"7","sessionId":"s"})", std::nullopt},
      {R"({"sessionId":"s"})", std::nullopt},
      {R"({"pid":7,"sessionId":"a.b"})", std::nullopt},
      {R"({"pid":7,"sessionId":"../x"})", std::nullopt},
      {R"({"pid":7,"sessionId":""})", std::nullopt},
      {R"({"pid":7})", std::nullopt},
      {R"([7,"s"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_live_session(c.text), c.expected) << c.text;
}

TEST(SubagentTranscriptPath, FormedOnlyForPlainIds) {
  struct Case {
    std::string transcript;
    std::string agentId;
    std::optional<std::string> expected;
  };
  // A path is formed only from a .jsonl transcript and a nonempty id without "." or "/": .jsonl is
  // dropped and subagents/agent-<id>.jsonl appended.
  const Case cases[] = {
      {"/p/s.jsonl", "a1", "/p/s/subagents/agent-a1.jsonl"},
      {"/p/s.jsonl", "A-b_9", "/p/s/subagents/agent-A-b_9.jsonl"},
      {"/p/s.json", "a1", std::nullopt},
      {"/p/s.jsonl", "", std::nullopt},
      {"/p/s.jsonl", "../a1", std::nullopt},
      {"/p/s.jsonl", "a/1", std::nullopt},
      {"/p/s.jsonl", "a.1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subagent_transcript_path(c.transcript, c.agentId), c.expected) << c.transcript << " " << c.agentId;
  }
}

}  // namespace
}  // namespace glimmets
