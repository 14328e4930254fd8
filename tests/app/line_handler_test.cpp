/*
 * Tests for handle_hook_line. Each test gives a LineContext shared sessions and waiting-hook
 * tables and a snapshot callback that counts builds and emits. It feeds lines through a fresh
 * connection pair, then checks three things: whether the hook's end was closed or kept open, what
 * the sessions table holds, and what reached stderr. Reading requests have no receiver unless a
 * test swaps in its own channel.
 */
#include "app/line_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/glimmets.hpp"
#include "core/views.hpp"
#include "support/intake.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::connection_pair;
using testing::envelope_line;
using testing::event;
using testing::hook_sees;
using testing::HookSees;

const fs::path kRecovery = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "recovery";
constexpr const char* kRecoveredSession = "9d1f6a2c-3b7e-4c5d-8a19-f0e2b4c6d8a1";
const fs::path kRecoveredTranscript =
    kRecovery / "projects" / "-srv-work-orbit-api" / (std::string(kRecoveredSession) + ".jsonl");

// Parses a one-line envelope, adds a termEnv object holding CLAUDE_PID, and writes it back
// compactly with the newline restored; the parse result is dereferenced directly, so line must be
// a valid envelope.
std::string with_term_env(std::string line, std::string_view pid) {
  auto parsed = parse_json(line);
  Json envelope = *parsed;
  envelope["termEnv"] = {{"CLAUDE_PID", pid}};
  return write_compact(envelope) + "\n";
}

class LineHandler : public ::testing::Test {
 protected:
  SharedSessions sessions{"sessions"};
  SharedWaiting waiting{"waiting-hooks"};
  ReadingChannel channel = make_reading_channel();  // nobody receives: the worker is busy
  int built = 0;
  int emitted = 0;
  size_t glimmets_in_snapshot = 0;
  // The callback runs once per built snapshot and records how many glimmets it saw; the action it
  // returns counts sends, so built and emitted tell building apart from emitting. The channel's
  // sender is moved in here, leaving its receiver unread.
  LineContext context{sessions, waiting, std::move(channel.sender), [this](const Sessions& s) {
                        ++built;
                        glimmets_in_snapshot = s.glimmets.size();
                        return [this] { ++emitted; };
                      }};

  // Handles the line on a fresh connection and hands back the hook's end.
  UniqueFd handle(std::string line) {
    // The app end goes to the handler; the hook end is returned so a test can tell a closed
    // connection (end) from one the handler still holds (nothing).
    auto pair = connection_pair();
    handle_hook_line(context, HookLine{std::move(line), std::move(pair.app)});
    return std::move(pair.hook);
  }
  // Handles lines whose hooks are not watched, quietly.
  void feed(std::initializer_list<Json> events) {
    // The returned hook end is dropped at once, so these hooks see nothing the handler might
    // write.
    for (const Json& e : events) handle(envelope_line(e));
  }
  // The lock is released on return, so the pointer is read only while this test's own thread is
  // the one changing sessions.
  const Glimmet* glimmet(const std::string& id) {
    auto held = lock_sessions(sessions);
    auto found = held->glimmets.find(id);
    return found == held->glimmets.end() ? nullptr : &found->second;
  }
  // Locks sessions before waiting, as the stale-entry setup below does; ids come in the table's
  // own iteration order.
  std::vector<std::uint64_t> waiting_ids() {
    auto held = lock_sessions(sessions);
    auto table = lock_waiting(waiting);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, connection] : *table) ids.push_back(id);
    return ids;
  }
};

TEST_F(LineHandler, RefusedLinesChangeNothingAndLogOnlyTheFault) {
  struct Case {
    std::string line;
    std::string logged;  // what the one log line begins with
  };
  // Each case hides SECRET in its payload where it can, so the checks below prove the log names
  // the fault but never the line's content; the last case is a valid object followed by trailing
  // text.
  const Case cases[] = {
      {testing::envelope_line_of(kMaxEnvelopeLine + 1, "SECRET-long"),
       "[glimmets] dropped line: line of 1048577 bytes exceeds 1048576\n"},
      {testing::envelope_line_of(kMaxHookLineBytes, "SECRET-cut"),
       "[glimmets] dropped line: line of 1048578 bytes exceeds 1048576\n"},
      {"\n", "[glimmets] dropped line: malformed envelope: "},
      {"{}\n", "[glimmets] dropped line: malformed envelope: "},
      {"SECRET is not json\n", "[glimmets] dropped line: malformed envelope: "},
      {R"({"v":2,"pids":"SECRET","event":7})" "\n", "[glimmets] dropped line: unsupported envelope version 2\n"},
      {R"({"v":1,"configDir":"/c","pids":[],"receivedAtMs":1,"event":{}} "SECRET")" "\n",
       "[glimmets] dropped line: malformed envelope: "},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    UniqueFd hook = handle(c.line);
    std::string log = ::testing::internal::GetCapturedStderr();
    // Only the prefix is compared because the malformed-envelope reasons differ; the line is
    // printed to name a failing case.
    EXPECT_EQ(log.substr(0, c.logged.size()), c.logged) << c.line.substr(0, 60);
    // Exactly one log line per refused line.
    EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    // A refused line's connection is closed, never kept.
    EXPECT_EQ(hook_sees(hook.get()), HookSees::end);
  }
  // After every case, nothing was stored and no snapshot was built.
  EXPECT_TRUE(lock_sessions(sessions)->glimmets.empty());
  EXPECT_EQ(built, 0);
}

// Not a hook's line: a later start of the app asks for the settings window and waits
// on its connection for the answer.
TEST_F(LineHandler, ALaterStartsAskGoesWithItsConnectionToTheSettingsWindow) {
  std::vector<UniqueFd> taken;
  // The callback takes ownership of the connection, so it stays open for as long as taken holds
  // it.
  context.show_settings = [&taken](UniqueFd connection) { taken.push_back(std::move(connection)); };
  ::testing::internal::CaptureStderr();
  UniqueFd later = handle(std::string(kShowSettingsLine));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(taken.size(), 1u);
  // Still held by taken: the connection is open and silent.
  EXPECT_EQ(hook_sees(later.get()), HookSees::nothing);
  // Clearing the vector destroys the held connection, which closes it.
  taken.clear();
  EXPECT_EQ(hook_sees(later.get()), HookSees::end);
  EXPECT_TRUE(lock_sessions(sessions)->glimmets.empty());
  EXPECT_EQ(built, 0);

  // Without anyone to show it, the ask is closed unanswered.
  context.show_settings = nullptr;
  UniqueFd unheard = handle(std::string(kShowSettingsLine));
  EXPECT_EQ(hook_sees(unheard.get()), HookSees::end);
}

// A line of exactly kMaxEnvelopeLine bytes is accepted, where one byte more is refused in the
// first test.
TEST_F(LineHandler, LineOfExactlyTheLimitAndCrLfEndingsAreRead) {
  UniqueFd full = handle(testing::envelope_line_of(kMaxEnvelopeLine, "full"));
  std::string crlf = envelope_line(event("SessionStart", "crlf", {{"cwd", "/w"}}));
  // Inserting at size minus one puts the carriage return just before the final newline, giving a
  // CRLF ending.
  crlf.insert(crlf.size() - 1, "\r");
  UniqueFd ended = handle(crlf);
  EXPECT_NE(glimmet("full"), nullptr);
  EXPECT_NE(glimmet("crlf"), nullptr);
  EXPECT_EQ(hook_sees(full.get()), HookSees::end);
  EXPECT_EQ(hook_sees(ended.get()), HookSees::end);
  // Each accepted line that changed the views builds one snapshot and sends it once.
  EXPECT_EQ(built, 2);
  EXPECT_EQ(emitted, 2);
}

// A Bash PermissionRequest payload whose check is marked dangerous and not allowable; every ask
// below uses it.
Json permission_request(const char* command) {
  return {{"tool_name", "Bash"},
          {"tool_input", {{"command", command}}},
          {"glimmets_check", {{"danger", true}, {"allowable", false}}}};
}

TEST_F(LineHandler, AskOpeningLinesKeepTheirConnectionUntilTheAskIsOver) {
  // The session is started and given a prompt before any ask; these hooks are not watched.
  feed({event("SessionStart", "s", {{"cwd", "/w"}}), event("UserPromptSubmit", "s", {{"prompt", "go"}})});
  UniqueFd first = handle(envelope_line(event("PermissionRequest", "s", permission_request("rm -rf build"))));
  UniqueFd second = handle(envelope_line(event("PermissionRequest", "s", permission_request("git push -f"))));
  ASSERT_EQ(glimmet("s")->asks.size(), 2u);
  // Both connections are filed under the ids of the asks they opened, in ask order.
  EXPECT_EQ(waiting_ids(), (std::vector<std::uint64_t>{glimmet("s")->asks[0].id, glimmet("s")->asks[1].id}));
  EXPECT_EQ(hook_sees(first.get()), HookSees::nothing);
  EXPECT_EQ(hook_sees(second.get()), HookSees::nothing);

  // A new prompt ends the asks: the same line releases both hooks unanswered.
  UniqueFd prompt = handle(envelope_line(event("UserPromptSubmit", "s", {{"prompt", "never mind"}})));
  EXPECT_TRUE(glimmet("s")->asks.empty());
  EXPECT_TRUE(waiting_ids().empty());
  EXPECT_EQ(hook_sees(first.get()), HookSees::end);
  EXPECT_EQ(hook_sees(second.get()), HookSees::end);
  EXPECT_EQ(hook_sees(prompt.get()), HookSees::end);

  // A leaving glimmet opens no ask: that hook is let go at once.
  feed({event("SessionEnd", "s")});
  UniqueFd late = handle(envelope_line(event("PermissionRequest", "s", permission_request("ls"))));
  EXPECT_TRUE(waiting_ids().empty());
  EXPECT_EQ(hook_sees(late.get()), HookSees::end);
}

// An event type the handler does not know leaves the views unchanged.
TEST_F(LineHandler, UnchangedViewsBuildNoSnapshotButStillCloseAndPrune) {
  feed({event("SessionStart", "s", {{"cwd", "/w"}})});
  int before = built;
  auto stale = connection_pair();
  {
    auto held = lock_sessions(sessions);
    auto table = lock_waiting(waiting);
    file_waiting(*table, 99, std::move(stale.app));  // no ask 99 is open
  }
  // No snapshot is built, yet the handler still closes this hook and prunes entry 99, whose ask is
  // not open.
  UniqueFd hook = handle(envelope_line(event("SomethingNew", "s")));
  EXPECT_EQ(built, before);
  EXPECT_EQ(hook_sees(hook.get()), HookSees::end);
  EXPECT_EQ(hook_sees(stale.hook.get()), HookSees::end);
  EXPECT_TRUE(waiting_ids().empty());
}

TEST_F(LineHandler, ReadingRequestOnlyWhileSomeGlimmetWorks) {
  ReadingChannel worker = make_reading_channel();
  context.readings = std::move(worker.sender);
  std::optional<ReadingRequest> received;
  // The receiver blocks in receive; waiting until the sender reports the worker as waiting makes
  // the later request find it ready.
  std::thread receiver([&] { received = worker.receiver.receive(); });
  ASSERT_TRUE(testing::eventually([&] { return context.readings.worker() == ReadingWorker::waiting; }));

  // Created in this order; their ids sort the other way.
  feed({event("SessionStart", "b", {{"cwd", "/w/b"}}), event("SessionStart", "a", {{"cwd", "/w/a"}})});
  // Two sessions exist but neither works yet, so no request is sent.
  EXPECT_EQ(context.readings.worker(), ReadingWorker::waiting) << "nothing works yet: no request";

  feed({event("UserPromptSubmit", "a", {{"prompt", "go"}})});
  receiver.join();
  ASSERT_TRUE(received);
  // The one request lists each glimmet's cwd with whether it works, b before a, in creation order.
  EXPECT_EQ(*received, (ReadingRequest{{"/w/b", false}, {"/w/a", true}}));

  // A busy worker misses requests silently; a worker that ended is reported at every try.
  ::testing::internal::CaptureStderr();
  // The receiver thread has returned, so this request finds no waiting worker and is dropped
  // without a log.
  feed({event("PreToolUse", "a", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/a/x"}}}})});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Replacing the receiver destroys the old one; from then on each line that would send a request
  // logs that the worker is gone, two lines for the two events.
  worker.receiver = ReadingReceiver();
  ::testing::internal::CaptureStderr();
  feed({event("PreToolUse", "a", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/a/y"}}}}),
        event("PostToolUse", "a", {{"tool_name", "Read"}})});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[glimmets] readings worker is gone; branch tallies have stopped\n"
            "[glimmets] readings worker is gone; branch tallies have stopped\n");
}

// A temporary folder named by process id, created on construction and removed with everything in
// it on destruction; the name is the same for the whole process, so only one may exist at a time.
struct ScratchFolder {
  fs::path path = fs::temp_directory_path() / ("glimmets-lines-" + std::to_string(::getpid()));
  ScratchFolder() { fs::create_directories(path); }
  ~ScratchFolder() { fs::remove_all(path); }
  void write(const fs::path& relative, std::string_view text) {
    fs::create_directories((path / relative).parent_path());
    // The temporary stream is flushed and closed at the end of the statement, before anything
    // reads the file.
    std::ofstream(path / relative) << text;
  }
};

// One transcript record: an assistant message with its model, its input token count and the
// sidechain flag.
std::string assistant_line(const char* model, int tokens, bool sidechain) {
  return write_compact(Json{{"type", "assistant"},
                            {"isSidechain", sidechain},
                            {"message", {{"model", model}, {"usage", {{"input_tokens", tokens}}}}}}) +
         "\n";
}

TEST_F(LineHandler, DueReadingsAreReadAndApplied) {
  ScratchFolder scratch;
  scratch.write("t.jsonl", assistant_line("claude-opus-4-5", 1200, false));
  // The subagent's file sits in a folder named after the transcript, without its .jsonl, under
  // subagents/agent-a1.jsonl; the reading for agent a1 is expected to come from there.
  scratch.write("t/subagents/agent-a1.jsonl", assistant_line("claude-haiku-4-5", 300, true));
  std::string transcript = (scratch.path / "t.jsonl").string();

  // Start with a transcript, a Task call, the Explore subagent's start, then a tool call made by
  // that subagent.
  feed({event("SessionStart", "s", {{"cwd", "/w"}, {"transcript_path", transcript}}),
        event("PreToolUse", "s",
              {{"tool_name", "Task"},
               {"tool_use_id", "toolu_1"},
               {"tool_input", {{"description", "look around"}, {"subagent_type", "Explore"}}}}),
        event("SubagentStart", "s", {{"agent_id", "a1"}, {"agent_type", "Explore"}}),
        event("PreToolUse", "s", {{"tool_name", "Read"}, {"agent_id", "a1"}, {"tool_input", {{"file_path", "/w/x"}}}})});
  const Glimmet* g = glimmet("s");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->model, "claude-opus-4-5");
  EXPECT_EQ(g->contextTokens, 1200u);
  ASSERT_EQ(g->subagents.size(), 1u);
  EXPECT_EQ(g->subagents[0].model, "claude-haiku-4-5");
  EXPECT_EQ(g->subagents[0].contextTokens, 300u);
  // Applying the readings clears every due flag; the 1200 and 300 input tokens became each one's
  // contextTokens.
  EXPECT_FALSE(g->readingDue || g->subagents[0].readingDue);
}

// A session first heard of through one of its subagents is rebuilt from its files.
TEST_F(LineHandler, SessionsFirstSeenThroughASubagentAreRebuiltOrDropped) {
  ScratchFolder scratch;
  // Read only if the handler wrongly looked up a live-session file for pid 0.
  scratch.write("sessions/0.json", R"({"pid":0,"sessionId":"someone-else","cwd":"/x","startedAt":1})");
  // Every call carries agent_id, so its session is first heard of through a subagent; all of them
  // name the recovery transcript.
  auto subagent_call = [](const char* session) {
    return event("PreToolUse", session,
                 {{"cwd", "/srv/work/orbit-api"},
                  {"agent_id", "zz9"},
                  {"tool_name", "Read"},
                  {"tool_input", {{"file_path", "/srv/work/orbit-api/a"}}},
                  {"transcript_path", kRecoveredTranscript.string()}});
  };
  struct Case {
    std::string name;
    std::string line;
    bool kept;
  };
  // The first two cases give pid 61742 with the recovery fixtures as the envelope's folder and are
  // kept only when that pid's live-session file names the same session; the third gives no pid and
  // the scratch folder.
  const Case cases[] = {
      {"the live-session file names this session",
       with_term_env(envelope_line(subagent_call(kRecoveredSession), kRecovery.string()), "61742"), true},
      {"the pid's live-session file names another session",
       with_term_env(envelope_line(subagent_call("0a0a0a0a-other"), kRecovery.string()), "61742"), false},
      {"no agent pid", envelope_line(subagent_call("1b1b1b1b-nopid"), scratch.path.string()), true},
  };
  for (const Case& c : cases) {
    built = 0;
    { *lock_sessions(sessions) = Sessions{}; }
    handle(c.line);
    auto held = lock_sessions(sessions);
    EXPECT_EQ(held->glimmets.size(), c.kept ? 1u : 0u) << c.name;
    // A snapshot is built even when the session is dropped; it then holds no glimmets.
    EXPECT_EQ(built, 1) << c.name;
    EXPECT_EQ(glimmets_in_snapshot, c.kept ? 1u : 0u) << c.name;
    if (!c.kept || held->glimmets.empty()) continue;
    const Glimmet& g = held->glimmets.begin()->second;
    // The transcript's reading came in through the rebuild.
    EXPECT_EQ(g.model, "claude-opus-4-1-20250805") << c.name;
    EXPECT_EQ(g.contextTokens, 49'323u) << c.name;
  }
}

// The snapshot callback throws after the line was applied.
TEST_F(LineHandler, FailureInsideLeavesTheLockPoisonedAndTheConnectionClosed) {
  context.snapshot = [](const Sessions&) -> std::function<void()> { throw std::runtime_error("broken"); };
  auto pair = connection_pair();
  EXPECT_THROW(handle_hook_line(context, HookLine{envelope_line(event("SessionStart", "s")), std::move(pair.app)}),
               std::runtime_error);
  // The exception passed out of the handler, yet the hook's connection was still closed.
  EXPECT_EQ(hook_sees(pair.hook.get()), HookSees::end);
  EXPECT_TRUE(sessions.poisoned());
  // The session the line created stays in place despite the failure.
  EXPECT_TRUE(sessions.lock_quietly()->glimmets.contains("s")) << "what was applied stays";
}

}  // namespace
}  // namespace glimmets
