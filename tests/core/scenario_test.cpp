// Whole sessions of each agent, replayed event by event from fixtures in the form the
// hook sends them. After every step one checker holds the registry to its invariants.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/envelope.hpp"
#include "core/events.hpp"
#include "core/glimmets.hpp"
#include "core/views.hpp"
#include "support/view_json.hpp"

namespace glimmets {
namespace {

using testing::glimmet_view_json;

// Fixtures are found from this source file's path through __FILE__, not from the working
// directory.
std::filesystem::path scenario_folder() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "scenarios";
}

// A parse failure is recorded, and replay goes on with an empty object. That object has no steps,
// so replay then stops at its non-empty-steps assertion.
Json load_scenario(const std::string& name) {
  std::ifstream in(scenario_folder() / name);
  std::stringstream text;
  text << in.rdbuf();
  auto read = parse_json(text.str());
  if (!read) ADD_FAILURE() << name << ": " << read.error().message;
  return read.value_or(Json::object());
}

// Reduces a bubble to its text, so expectations compare only the words shown.
std::optional<std::string> bubble_text(const std::optional<ToolBubble>& bubble) {
  return bubble ? std::optional(bubble->text) : std::nullopt;
}

// The invariants every registry operation keeps, whatever the event.
void check_invariants(const Sessions& sessions, const std::string& where) {
  SCOPED_TRACE(where);
  // Folders must be noted once each and never empty. The set's size equals the list's only when
  // nothing repeats.
  std::set<std::string> dirs(sessions.configDirs.begin(), sessions.configDirs.end());
  EXPECT_EQ(dirs.size(), sessions.configDirs.size()) << "a folder noted twice";
  EXPECT_FALSE(dirs.contains("")) << "an empty folder noted";
  std::set<std::uint64_t> creations;
  std::set<std::uint64_t> askIds;
  for (const auto& [id, g] : sessions.glimmets) {
    SCOPED_TRACE(id);
    EXPECT_EQ(g.sessionId, id);
    // Creation numbers are distinct across glimmets and lie in 1..createdCount. For example, with
    // createdCount 3, three glimmets must hold 1, 2 and 3 in some order.
    EXPECT_TRUE(creations.insert(g.creation).second) << "creation number reused";
    EXPECT_GE(g.creation, 1u);
    EXPECT_LE(g.creation, sessions.createdCount);
    const bool needsYou = g.state == GlimmetState::needsYou;
    // Any queued ask forces needsYou, and the shown bubble and askAgentId must both come from the
    // front ask, with the same text, danger and speech.
    if (!g.asks.empty()) {
      EXPECT_TRUE(needsYou) << "asks queued but not needsYou";
      const Ask& first = g.asks.front();
      EXPECT_EQ(g.bubble, (ToolBubble{first.text, first.danger, first.speech})) << "the first ask is not shown";
      EXPECT_EQ(g.askAgentId, first.agentId);
    }
    for (const Ask& ask : g.asks) {
      // `askIds` spans all glimmets, so an ask id must be unique across the whole registry, not
      // only within one queue.
      EXPECT_TRUE(askIds.insert(ask.id).second) << "ask id " << ask.id << " twice";
      EXPECT_GE(ask.id, 1u);
      EXPECT_LE(ask.id, sessions.askCount);
    }
    if (g.savedBubble || g.askAgentId) { EXPECT_TRUE(needsYou) << "saved bubble or ask agent outside needsYou"; }
    // doneAtMs exists exactly while done, and leaveAtMs exactly while leaving.
    EXPECT_EQ(g.doneAtMs.has_value(), g.state == GlimmetState::done);
    EXPECT_EQ(g.leaveAtMs.has_value(), g.state == GlimmetState::leaving);
    if (g.nextBubble) { EXPECT_TRUE(g.holdUntilMs.has_value()) << "a waiting bubble without a hold"; }
    // A finished or leaving glimmet keeps no subagents or waiting flags, and any bubble it keeps
    // must be speech.
    if (g.state == GlimmetState::done || g.state == GlimmetState::leaving) {
      EXPECT_TRUE(g.subagents.empty());
      EXPECT_FALSE(g.waitingOnSubagents || g.backgroundCrew);
      if (g.bubble) { EXPECT_TRUE(g.bubble->speech) << "only speech outlives a turn"; }
    }
    if (g.waitingOnSubagents) { EXPECT_TRUE(g.state == GlimmetState::working || needsYou); }
    // A bubble is never both a danger warning and speech.
    if (g.bubble) { EXPECT_FALSE(g.bubble->danger && g.bubble->speech); }
    for (const Subagent& s : g.subagents) {
      if (s.done) { EXPECT_FALSE(s.bubble) << "a done subagent keeps a bubble"; }
    }
  }
}

// Expectations name a few keys of the glimmet's view and a few of its own fields.
void check_expected(const Sessions& sessions, const std::string& sessionId, const Json& expect,
                    const std::string& where) {
  SCOPED_TRACE(where);
  // "removed" ends the check, so other keys in the same expectation object are ignored. true means
  // the session must be gone.
  if (const Json* gone = member(expect, "removed")) {
    EXPECT_EQ(sessions.glimmets.contains(sessionId), !gone->get<bool>());
    return;
  }
  auto found = sessions.glimmets.find(sessionId);
  ASSERT_NE(found, sessions.glimmets.end());
  const Glimmet& g = found->second;
  // If no plain view carries this session id, `view` keeps its default value, and each named view
  // key is compared against that.
  Json view;
  for (const GlimmetView& v : plain_views(sessions)) {
    if (v.sessionId == sessionId) view = glimmet_view_json(v);
  }
  if (const Json* keys = member(expect, "view")) {
    for (const auto& [key, value] : keys->items()) EXPECT_EQ(view[key], value) << "view key " << key;
  }
  if (const Json* fields = member(expect, "glimmet")) {
    for (const auto& [key, value] : fields->items()) {
      Json actual;
      // An absent bubble becomes a default Json value, so a fixture's expectation for "no bubble"
      // must equal that value.
      if (key == "savedBubble") actual = bubble_text(g.savedBubble) ? Json(*bubble_text(g.savedBubble)) : Json();
      else if (key == "nextBubble") actual = bubble_text(g.nextBubble) ? Json(*bubble_text(g.nextBubble)) : Json();
      else if (key == "asks") {
        actual = Json::array();
        // Asks are compared as their ids in queue order.
        for (const Ask& ask : g.asks) actual.push_back(ask.id);
      } else if (key == "waitingOnSubagents") actual = g.waitingOnSubagents;
      else if (key == "readingDue") actual = g.readingDue;
      else if (key == "pid") actual = g.pid ? Json(*g.pid) : Json();
      else ADD_FAILURE() << "unknown glimmet field " << key;
      EXPECT_EQ(actual, value) << "glimmet field " << key;
    }
  }
}

void replay(const std::string& name) {
  Json scenario = load_scenario(name);
  Sessions sessions;
  Envelope base;
  // A scenario with no agent, or an unknown agent name, replays as Claude Code.
  base.agent = agent_from_name(scenario.value("agent", "claude-code")).value_or(AgentKind::claudeCode);
  base.configDir = scenario.value("configDir", "");
  // Each pid entry is a two-element [number, name] pair.
  for (const Json& p : scenario.value("pids", Json::array())) base.pids.push_back({p[0].get<std::uint32_t>(), p[1]});
  const Json termEnv = scenario.value("termEnv", Json::object());
  for (const auto& [key, value] : termEnv.items()) base.termEnv.emplace_back(key, value);
  const std::string sessionId = scenario.value("sessionId", "");
  ASSERT_FALSE(scenario.value("steps", Json::array()).empty()) << name;
  int index = 0;
  for (const Json& step : scenario["steps"]) {
    // `where` names the scenario, the 1-based step number and the hook event, so each failure
    // points at its step.
    std::string where = name + " step " + std::to_string(++index) + " " + step["event"].value("hook_event_name", "");
    // Every step starts from a copy of `base`, so only the arrival time and the event differ
    // between steps.
    Envelope envelope = base;
    envelope.receivedAtMs = step["at"].get<std::uint64_t>();
    envelope.event = step["event"];
    // The scenario's session id overwrites the event's, so fixtures need not repeat it in every
    // step.
    envelope.event["session_id"] = sessionId;
    // Through the wire form, as the line handler receives it.
    auto received = read_envelope_line(write_envelope_line(envelope));
    ASSERT_TRUE(received.has_value()) << where;
    bool changed = ingest_event(sessions, *received).changed;
    check_invariants(sessions, where);
    // `changed` is checked only on steps that state it.
    if (const Json* expected = member(step, "changed")) { EXPECT_EQ(changed, expected->get<bool>()) << where; }
    if (const Json* expect = member(step, "expect")) check_expected(sessions, sessionId, *expect, where);
    if (const Json* views = member(step, "views")) {
      Json actual = Json::array();
      for (const GlimmetView& v : plain_views(sessions)) actual.push_back(glimmet_view_json(v));
      // Compact serialisations are compared, so the whole list of views must match, including its
      // order.
      EXPECT_EQ(write_compact(actual), write_compact(*views)) << where;
    }
  }
}

TEST(Scenario, ClaudeCodeSession) { replay("claude-code.json"); }
TEST(Scenario, CodexSession) { replay("codex.json"); }
TEST(Scenario, GeminiSession) { replay("gemini.json"); }

// A session the real Claude Code ran offline, its hook inputs as captured: a denied
// permission ask, a foreground and a background subagent, and the task notification.
TEST(Scenario, CapturedClaudeCodeSession) {
  struct Expect {
    int line;
    GlimmetState state;
    std::vector<std::uint64_t> asks;
    size_t subagents;
    bool waiting;
    std::optional<std::string> bubble;  // the glimmet's own bubble
  };
  const std::string probe = "Bash touch glimmets-permission-probe.txt";
  // Entries must be in ascending line order, because only the next unchecked entry is compared
  // with the current line. Lines with no entry face only the invariants.
  const Expect expects[] = {
      {1, GlimmetState::idle, {}, 0, false, std::nullopt},
      {3, GlimmetState::working, {}, 0, false, "Bash ls"},
      {7, GlimmetState::needsYou, {1}, 0, false, probe},
      {9, GlimmetState::needsYou, {1}, 1, false, probe},    // launched while asking: no new bubble
      {12, GlimmetState::needsYou, {1}, 1, false, probe},   // the subagent's Bash is not the main ask
      {14, GlimmetState::needsYou, {1}, 1, false, probe},   // stopped before its call returned: kept
      {15, GlimmetState::needsYou, {1}, 0, false, probe},   // returned synchronously: gone
      {19, GlimmetState::needsYou, {1}, 1, false, probe},   // background: kept running
      {21, GlimmetState::needsYou, {1}, 1, false, probe},
      {23, GlimmetState::working, {}, 1, true, probe},      // the stop drops the main ask, waits
      {24, GlimmetState::working, {}, 0, true, probe},      // the notification takes the subagent
      {26, GlimmetState::done, {}, 0, false, std::nullopt},
      {27, GlimmetState::leaving, {}, 0, false, std::nullopt},
  };
  std::ifstream in(scenario_folder() / "captured-claude-code.jsonl");
  ASSERT_TRUE(in) << "fixture missing";
  Sessions sessions;
  std::string text;
  int line = 0;
  size_t next = 0;
  while (std::getline(in, text)) {
    ++line;
    Envelope envelope;
    envelope.configDir = "/tmp/glimmets-capture/claude";
    envelope.pids = {{689, "claude"}};
    envelope.termEnv = {{"CLAUDE_PID", "689"}};
    envelope.receivedAtMs = 1000ULL * line;
    envelope.event = *parse_json(text);
    ingest_event(sessions, envelope);
    std::string where = "captured line " + std::to_string(line);
    check_invariants(sessions, where);
    // `next` advances only on a matching line, so an entry whose line is never read leaves `next`
    // short and fails the final count check.
    if (next < std::size(expects) && expects[next].line == line) {
      const Expect& x = expects[next++];
      ASSERT_EQ(sessions.glimmets.size(), 1u) << where;
      const Glimmet& g = sessions.glimmets.begin()->second;
      EXPECT_EQ(g.state, x.state) << where;
      std::vector<std::uint64_t> ids;
      for (const Ask& ask : g.asks) ids.push_back(ask.id);
      EXPECT_EQ(ids, x.asks) << where;
      EXPECT_EQ(g.subagents.size(), x.subagents) << where;
      EXPECT_EQ(g.waitingOnSubagents, x.waiting) << where;
      EXPECT_EQ(bubble_text(g.bubble), x.bubble) << where;
      // 689 is the process named in the envelope's pids and in CLAUDE_PID, so every checked step
      // must have tied the glimmet to it.
      EXPECT_EQ(g.pid, 689u) << where;
    }
  }
  // The fixture must have exactly 27 lines, and every expectation must have been reached.
  EXPECT_EQ(line, 27);
  EXPECT_EQ(next, std::size(expects));
}

// The checker itself must see a broken registry.
TEST(Scenario, CheckerCatchesABrokenGlimmet) {
  Sessions sessions;
  Glimmet& g = glimmet_entry(sessions, "s");
  g.asks.push_back(Ask{.id = 1});
  // askCount is raised to 1 so the ask id stays in bounds, and any failures come from the state
  // and bubble rules instead.
  sessions.askCount = 1;
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // Failures raised on this thread go into `failures` instead of failing this test, so the
    // checker's own reports can be counted.
    check_invariants(sessions, "broken");
  }
  EXPECT_GE(failures.size(), 2) << "an ask on an idle glimmet that does not show it";
}

}  // namespace
}  // namespace glimmets
