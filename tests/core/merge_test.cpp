/*
 * Tests how work that is due is handed out from Sessions, how transcript readings are applied to a
 * glimmet or a subagent, and how merge_recovered folds a session rebuilt from its transcript into
 * the table. Helpers build Sessions entries and RecoveredSession values with fixed folders, pid
 * and reading, so each case varies one field. Each take_* call clears the marks it reports, so a
 * second call finds nothing. The apply and merge functions answer whether a view may have changed,
 * and one test checks that answer against comparing plain_views before and after the merge.
 */
#include "core/merge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/views.hpp"

namespace glimmets {
namespace {

// Fixed clock given to merge_recovered; tests compare doneAtMs and seed_for against it, and
// recovered subagents are dated 5000 ms before it.
constexpr std::uint64_t kNow = 1'797'235'500'000;

// Builds a subagent with only an id and its reading mark; a nullopt id stands for one seen before
// its agent id is known.
Subagent subagent(std::optional<std::string> agentId, bool due) {
  Subagent s;
  s.agentId = std::move(agentId);
  s.readingDue = due;
  return s;
}

// Creates or fetches the glimmet for id through glimmet_entry, then gives it a known config
// folder, a cwd of /work/<id> and the given transcript; tests use the returned reference to set
// more fields.
Glimmet& add(Sessions& sessions, const std::string& id, std::optional<std::string> transcript) {
  Glimmet& g = glimmet_entry(sessions, id);
  g.configDir = "/home/u/.claude";
  g.cwd = "/work/" + id;
  g.transcriptPath = std::move(transcript);
  return g;
}

// ---- handing out due work ----

TEST(ReadingBookkeeping, TakesHandOutWhatIsDueAndClearEveryMark) {
  // Glimmet a is due and has a .jsonl transcript; b has no transcript; c's transcript ends in
  // .json and c is never marked due, though it needs recovery.
  Sessions sessions;
  Glimmet& a = add(sessions, "a", "/p/a.jsonl");
  a.readingDue = a.needsRecovery = true;
  a.pid = 77;
  // Of a's subagents only a1 can be handed out: the second has no id, "x.y" is not a plain id, and
  // a2 is not due.
  a.subagents = {subagent("a1", true), subagent(std::nullopt, true), subagent("x.y", true), subagent("a2", false)};
  Glimmet& b = add(sessions, "b", std::nullopt);
  b.readingDue = b.needsRecovery = true;
  b.subagents = {subagent("b1", true)};
  Glimmet& c = add(sessions, "c", "/p/c.json");
  c.needsRecovery = true;
  c.subagents = {subagent("c1", true)};

  // needsRecovery makes a and c fresh sessions, each reported with busy set; c never had a pid, so
  // it appears as 0. b is left out because it has no transcript.
  LiveSession live{77, "a", "/work/a", std::nullopt, true};
  EXPECT_EQ(take_fresh_sessions(sessions),
            (std::vector<FreshSession>{{live, "/home/u/.claude", "/p/a.jsonl"},
                                       {LiveSession{0, "c", "/work/c", std::nullopt, true}, "/home/u/.claude", "/p/c.json"}}));
  // Only a is both due and has a transcript: b has no path and c was never marked due.
  EXPECT_EQ(take_reading_due(sessions), (std::vector<DueReading>{{"a", "/p/a.jsonl"}}));
  // The subagent path comes from a's transcript with .jsonl dropped and subagents/agent-a1.jsonl
  // appended.
  EXPECT_EQ(take_subagent_transcripts(sessions),
            (std::vector<DueSubagentReading>{{"a", "a1", "/p/a/subagents/agent-a1.jsonl"}}));

  // Marks are cleared on every glimmet and subagent, including b's and the subagents that were
  // skipped, so nothing stale is handed out later.
  for (const auto& [id, g] : sessions.glimmets) {
    EXPECT_FALSE(g.readingDue || g.needsRecovery) << id;
    for (const Subagent& s : g.subagents) EXPECT_FALSE(s.readingDue) << id;
  }
  // A second round finds nothing because the first cleared every mark.
  EXPECT_TRUE(take_fresh_sessions(sessions).empty());
  EXPECT_TRUE(take_reading_due(sessions).empty());
  EXPECT_TRUE(take_subagent_transcripts(sessions).empty());
}

// ---- applying readings ----

TEST(ApplyReading, AnswersWhetherTheHeaderMayHaveChanged) {
  // Each case seeds a glimmet's model, token count and peak, applies one reading, and gives the
  // expected answer and the count and peak afterwards.
  struct Case {
    std::string name;
    std::optional<std::string> model;
    std::optional<std::uint64_t> tokens;
    std::uint64_t peak;
    Reading reading;
    bool changed;
    std::optional<std::uint64_t> tokensAfter;
    std::uint64_t peakAfter;
  };
  // The answer is true when the count changes or the model changes family or window.
  // "claude-sonnet-4-5" to "claude-sonnet-4" is false, while a "[1m]" suffix is true, and an
  // unknown model counts as changed whenever its name differs. A missing count keeps the last one,
  // and the peak only rises: 900 followed by 300 leaves count 300 and peak 900.
  const Case cases[] = {
      {"first reading", std::nullopt, std::nullopt, 0, {100, "claude-sonnet-4-5"}, true, 100, 100},
      {"first reading without tokens", std::nullopt, std::nullopt, 0, {std::nullopt, "claude-sonnet-4-5"}, true, std::nullopt, 0},
      {"same model and tokens", "claude-sonnet-4-5", 100, 100, {100, "claude-sonnet-4-5"}, false, 100, 100},
      {"same tokens, other family", "claude-sonnet-4-5", 100, 100, {100, "claude-opus-4-1"}, true, 100, 100},
      {"same tokens, same family", "claude-sonnet-4-5", 100, 100, {100, "claude-sonnet-4"}, false, 100, 100},
      {"same tokens, larger window", "claude-sonnet-4-5", 100, 100, {100, "claude-sonnet-4-5[1m]"}, true, 100, 100},
      {"same tokens, other unknown model", "gpt-5", 100, 100, {100, "gpt-5-codex"}, true, 100, 100},
      {"fewer tokens keep the peak", "claude-sonnet-4-5", 900, 900, {300, "claude-sonnet-4-5"}, true, 300, 900},
      {"no tokens keep the last count", "claude-sonnet-4-5", 900, 900, {std::nullopt, "claude-sonnet-4-5"}, false, 900, 900},
  };
  for (const Case& c : cases) {
    Sessions sessions;
    Glimmet& g = add(sessions, "s", "/p/s.jsonl");
    g.model = c.model;
    g.contextTokens = c.tokens;
    g.peakContext = c.peak;
    EXPECT_EQ(apply_reading(sessions, "s", c.reading), c.changed) << c.name;
    // The model is taken from the reading in every case, even when the answer is false.
    EXPECT_EQ(g.model, c.reading.model) << c.name;
    EXPECT_EQ(g.contextTokens, c.tokensAfter) << c.name;
    EXPECT_EQ(g.peakContext, c.peakAfter) << c.name;
  }
  // A reading for a session that is no longer in the table changes nothing and answers false.
  Sessions empty;
  EXPECT_FALSE(apply_reading(empty, "gone", {100, "claude-sonnet-4-5"})) << "a late reading is dropped";
}

TEST(ApplyReading, SubagentReadings) {
  struct Case {
    std::string name;
    std::optional<std::string> model;
    std::optional<std::uint64_t> tokens;
    std::uint64_t peak;
    Reading reading;
    bool changed;
  };
  // Unlike a session, a subagent given another model with the same window is not changed, because
  // its family stays fixed. Only a new window, a new count or a first model counts as a change.
  const Case cases[] = {
      {"first reading", std::nullopt, std::nullopt, 0, {std::nullopt, "claude-haiku-4-5"}, true},
      {"same", "claude-haiku-4-5", 100, 100, {100, "claude-haiku-4-5"}, false},
      {"other model, same window", "claude-haiku-4-5", 100, 100, {100, "claude-opus-4-1"}, false},
      {"other window", "claude-haiku-4-5", 100, 100, {100, "claude-opus-4-1[1m]"}, true},
      {"new count", "claude-haiku-4-5", 100, 100, {101, "claude-haiku-4-5"}, true},
      {"no count", "claude-haiku-4-5", 100, 100, {std::nullopt, "claude-haiku-4-5"}, false},
  };
  for (const Case& c : cases) {
    // Two entries, so the test also checks that only the entry with the matching id is touched.
    Subagents list = {subagent("a0", false), subagent("a1", false)};
    list[1].model = c.model;
    list[1].contextTokens = c.tokens;
    list[1].peakContext = c.peak;
    // The family is set to sonnet beforehand and must survive every reading.
    list[1].family = ModelFamily::sonnet;
    EXPECT_EQ(apply_subagent_reading(list, "a1", c.reading), c.changed) << c.name;
    EXPECT_EQ(list[1].model, c.reading.model) << c.name;
    EXPECT_EQ(list[1].family, ModelFamily::sonnet) << "a family is not taken from readings";
    EXPECT_FALSE(list[0].model) << c.name;
  }
  // An agent id missing from the list leaves the list alone and answers false.
  Subagents list = {subagent("a0", false)};
  EXPECT_FALSE(apply_subagent_reading(list, "a9", {1, "claude-haiku-4-5"}));
}

// ---- merging a rebuilt session ----

RecoveredSubagent recovered_subagent(std::string agentId, std::optional<Reading> reading = std::nullopt) {
  // Field order: agent id, tool use id "toolu_<id>", agent type, task, launch 5000 ms before kNow,
  // a flag that comes back as isAsync, the haiku family, and an optional own reading.
  return {agentId, "toolu_" + agentId, "Explore", "Map the callers", kNow - 5000, true, ModelFamily::haiku, reading};
}

// A rebuild of session s1 with its own config folder, pid 4242, a transcript and a 52000-token
// reading; only whether a turn is running varies.
RecoveredSession rebuilt(bool working) {
  RecoveredSession r;
  r.sessionId = "s1";
  r.cwd = "/work/app";
  r.configDir = "/home/u/.claude-work";
  r.pid = 4242;
  r.transcriptPath = "/p/s1.jsonl";
  r.working = working;
  r.reading = Reading{52'000, "claude-opus-4-1"};
  return r;
}

TEST(MergeRecovered, NewSessionBetweenTurnsIsDoneAndHushed) {
  Sessions sessions;
  // An unknown session that is not working is made done at kNow and hushed, with creation 1, and
  // its config folder is noted in configDirs.
  EXPECT_TRUE(merge_recovered(sessions, rebuilt(false), kNow));
  const Glimmet& g = sessions.glimmets.at("s1");
  EXPECT_EQ(g.state, GlimmetState::done);
  EXPECT_EQ(g.doneAtMs, kNow);
  EXPECT_TRUE(g.hushed);
  EXPECT_EQ(g.creation, 1u);
  EXPECT_EQ(g.pid, 4242u);
  EXPECT_EQ(g.configDir, "/home/u/.claude-work");
  EXPECT_EQ(g.cwd, "/work/app");
  EXPECT_EQ(g.transcriptPath, "/p/s1.jsonl");
  // readingDue is set even though the rebuild already carried a reading.
  EXPECT_TRUE(g.readingDue);
  EXPECT_EQ(g.model, "claude-opus-4-1");
  EXPECT_EQ(g.contextTokens, 52'000u);
  EXPECT_FALSE(g.waitingOnSubagents);
  EXPECT_EQ(sessions.configDirs, std::vector<std::string>{"/home/u/.claude-work"});

  // The later time does not count as a change when the same rebuild is repeated.
  EXPECT_FALSE(merge_recovered(sessions, rebuilt(false), kNow + 1)) << "the same rebuild again changes nothing";
}

// Agents still out: background work the transcript counted, or subagents found running.
TEST(MergeRecovered, NewWorkingSessionWaitsOnAgentsStillOut) {
  struct Case {
    std::string name;
    bool waitingOnBackground;
    std::vector<RecoveredSubagent> subagents;
    bool waiting;
    bool backgroundCrew;
  };
  // Waiting follows either source. backgroundCrew is set only in the case where the background
  // count is the sole reason, and not once subagents were found.
  const Case cases[] = {
      {"nothing out", false, {}, false, false},
      {"background count only", true, {}, true, true},
      {"subagents only", false, {recovered_subagent("a1")}, true, false},
      {"both", true, {recovered_subagent("a1")}, true, false},
  };
  for (const Case& c : cases) {
    Sessions sessions;
    RecoveredSession r = rebuilt(true);
    r.waitingOnBackground = c.waitingOnBackground;
    r.subagents = c.subagents;
    EXPECT_TRUE(merge_recovered(sessions, r, kNow)) << c.name;
    const Glimmet& g = sessions.glimmets.at("s1");
    EXPECT_EQ(g.state, GlimmetState::working) << c.name;
    EXPECT_FALSE(g.doneAtMs || g.hushed) << c.name;
    EXPECT_EQ(g.waitingOnSubagents, c.waiting) << c.name;
    EXPECT_EQ(g.backgroundCrew, c.backgroundCrew) << c.name;
    // A waiting glimmet gets a seed from its id and the merge time; any other keeps a default
    // seed.
    EXPECT_EQ(g.waitingSeed, c.waiting ? seed_for("s1", kNow) : LineSeed{}) << c.name;
  }
}

TEST(MergeRecovered, SubagentsArriveWithTheirReadings) {
  Sessions sessions;
  RecoveredSession r = rebuilt(true);
  // a1 brings its own 18432-token reading and a2 brings none, so only a1 gets a count.
  r.subagents = {recovered_subagent("a1", Reading{18'432, "claude-haiku-4-5"}), recovered_subagent("a2")};
  ASSERT_TRUE(merge_recovered(sessions, r, kNow));
  const Subagents& list = sessions.glimmets.at("s1").subagents;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].agentId, "a1");
  EXPECT_EQ(list[0].toolUseId, "toolu_a1");
  EXPECT_EQ(list[0].task, "Map the callers");
  EXPECT_EQ(list[0].family, ModelFamily::haiku);
  // The recovered flag becomes isAsync, its task call counts as returned, and it is not done.
  EXPECT_TRUE(list[0].isAsync && list[0].taskReturned && !list[0].done);
  EXPECT_EQ(list[0].contextTokens, 18'432u);
  EXPECT_EQ(list[0].model, "claude-haiku-4-5");
  EXPECT_FALSE(list[1].contextTokens);

  // The plain views carry both the session's count and the subagent's count.
  std::vector<GlimmetView> views = plain_views(sessions);
  ASSERT_EQ(views[0].subagents.size(), 2u);
  EXPECT_EQ(views[0].subagents[0].contextTokens, 18'432u);
  EXPECT_EQ(views[0].contextTokens, 52'000u);
}

TEST(MergeRecovered, KnownGlimmetKeepsItsStateAndGainsWhatItLacked) {
  Sessions sessions;
  Glimmet& g = add(sessions, "s1", std::nullopt);
  g.state = GlimmetState::working;
  // A known glimmet that is working and shows a tool bubble; the merge must keep both.
  g.bubble = ToolBubble{"Reading src/limits.rs", false, false};
  // seen through its own events: no launch known yet
  Subagent seen = subagent("a1", false);
  g.subagents = {seen};

  // The rebuild claims no turn is running, with background work out and two subagents, one of them
  // already sighted.
  RecoveredSession r = rebuilt(false);
  r.waitingOnBackground = true;
  r.subagents = {recovered_subagent("a1"), recovered_subagent("a2")};
  EXPECT_TRUE(merge_recovered(sessions, r, kNow));

  // State, bubble and folders of a known glimmet stay; only the missing pid and transcript are
  // filled in, and the rebuilt config folder is still noted.
  EXPECT_EQ(g.state, GlimmetState::working);
  EXPECT_EQ(g.bubble->text, "Reading src/limits.rs");
  EXPECT_EQ(g.configDir, "/home/u/.claude") << "folders stay";
  EXPECT_EQ(g.cwd, "/work/s1");
  EXPECT_EQ(g.pid, 4242u) << "a missing pid is filled in";
  EXPECT_EQ(g.transcriptPath, "/p/s1.jsonl");
  EXPECT_TRUE(g.readingDue);
  EXPECT_FALSE(g.waitingOnSubagents) << "it shows a bubble";
  ASSERT_EQ(g.subagents.size(), 2u);
  // The sighted a1 is completed in place with its tool use id, and a2 is appended after it.
  EXPECT_EQ(g.subagents[0].toolUseId, "toolu_a1") << "the sighted subagent is completed";
  EXPECT_EQ(g.subagents[1].agentId, "a2");
  EXPECT_EQ(sessions.configDirs, std::vector<std::string>{"/home/u/.claude-work"});

  // A known pid and transcript stay; a glimmet that is not working does not wait.
  Sessions other;
  // A second table holding a done glimmet with its own pid and transcript.
  Glimmet& done = add(other, "s1", "/p/own.jsonl");
  done.state = GlimmetState::done;
  done.doneAtMs = 5;
  done.pid = 99;
  RecoveredSession busy = rebuilt(true);
  busy.waitingOnBackground = true;
  // A busy rebuild with background work leaves a done glimmet done and not waiting, and readingDue
  // stays false while its own transcript is kept.
  merge_recovered(other, busy, kNow);
  EXPECT_EQ(done.pid, 99u);
  EXPECT_EQ(done.transcriptPath, "/p/own.jsonl");
  EXPECT_FALSE(done.readingDue);
  EXPECT_EQ(done.state, GlimmetState::done);
  EXPECT_FALSE(done.waitingOnSubagents);
}

// The merge compares only what it can change; its answer must be the one that
// comparing every plain view before and after gives.
TEST(MergeRecovered, AnswerMatchesComparingEveryView) {
  struct Case {
    std::string name;
    std::function<void(Sessions&)> setup;
    std::function<void(RecoveredSession&)> edit;
    bool changed;
  };
  // Merges s1 once and adds an unrelated glimmet, so repeat merges are judged against a table of
  // two entries.
  auto known = [](Sessions& sessions) {
    merge_recovered(sessions, rebuilt(true), kNow);
    add(sessions, "other", std::nullopt);
  };
  // "only a transcript path gained" answers false because no plain view shows the path, while a
  // gained pid is shown; both cases drop the reading so that it cannot cause a change. In the last
  // case, noting a new folder changes the stray glimmet's view even though s1 keeps its folder.
  const Case cases[] = {
      {"new glimmet", known, [](RecoveredSession& r) { r.sessionId = "s2"; }, true},
      {"same rebuild again", known, [](RecoveredSession&) {}, false},
      {"only a transcript path gained",
       [](Sessions& sessions) { add(sessions, "s1", std::nullopt).pid = 4242; note_config_dir(sessions, "/home/u/.claude"); },
       [](RecoveredSession& r) { r.configDir = "/home/u/.claude"; r.reading.reset(); }, false},
      {"a pid gained",
       [](Sessions& sessions) { add(sessions, "s1", "/p/s1.jsonl"); note_config_dir(sessions, "/home/u/.claude"); },
       [](RecoveredSession& r) { r.configDir = "/home/u/.claude"; r.reading.reset(); }, true},
      {"a new folder moves a glimmet of an unnoted folder",
       [](Sessions& sessions) {
         merge_recovered(sessions, rebuilt(true), kNow);
         add(sessions, "stray", std::nullopt).configDir = "/never/noted";
       },
       [](RecoveredSession& r) { r.configDir = "/home/u/.gemini"; }, true},
  };
  for (const Case& c : cases) {
    Sessions sessions;
    c.setup(sessions);
    RecoveredSession r = rebuilt(true);
    c.edit(r);
    std::vector<GlimmetView> before = plain_views(sessions);
    bool answer = merge_recovered(sessions, r, kNow);
    std::vector<GlimmetView> after = plain_views(sessions);
    // The answer must equal a full comparison: true whenever the number of views differs or any
    // view differs.
    EXPECT_EQ(answer, before.size() != after.size() || views_differ(before, after)) << c.name;
    EXPECT_EQ(answer, c.changed) << c.name;
  }
}

}  // namespace
}  // namespace glimmets
