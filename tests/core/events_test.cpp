/*
 * Tests ingest_event, which folds one envelope into a Sessions table of glimmets, along with the
 * readers it uses for task notifications, background tasks and the agent pid. The helpers wrap a
 * hook event, with a session id, kind and cwd, in an envelope, so each test feeds a sequence of
 * events at explicit times and then inspects only(sessions). Each Ingested result tells whether
 * the plain views changed and which ask the event opened. The final randomized test checks both
 * answers against plain_views and open_ask_ids over the whole table. Sessions also keeps the
 * config folders it has seen and one ask counter that all glimmets share.
 */
#include "core/events.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/ambient.hpp"
#include "core/ask_queue.hpp"
#include "core/views.hpp"

namespace glimmets {
namespace {

// The time becomes receivedAtMs. Every test passes it explicitly, because holds, notices and seeds
// all depend on it.
Envelope envelope(Json event, std::uint64_t at, std::string configDir = "/home/me/.claude") {
  Envelope e;
  e.configDir = std::move(configDir);
  e.receivedAtMs = at;
  e.event = std::move(event);
  return e;
}

// Members are assigned after the defaults, so they can override session_id, hook_event_name or
// cwd. The session defaults to "s1", so events without one all reach the same glimmet.
Json event(std::string_view kind, Json members = Json::object(), std::string_view session = "s1") {
  Json e = {{"session_id", session}, {"hook_event_name", kind}, {"cwd", "/home/me/app"}};
  for (auto& [key, value] : members.items()) e[key] = value;
  return e;
}

// The tool name and input are written into extra last, so they override any same-named keys it
// already holds.
Json tool(std::string_view kind, std::string_view name, Json input, Json extra = Json::object()) {
  extra["tool_name"] = name;
  extra["tool_input"] = std::move(input);
  return event(kind, std::move(extra));
}

// Keeps only changed and drops openedAsk.
bool ingest(Sessions& s, Json e, std::uint64_t at) { return ingest_event(s, envelope(std::move(e), at)).changed; }

// Needs at least one glimmet, since it dereferences begin() without checking for an empty map.
const Glimmet& only(const Sessions& s) { return s.glimmets.begin()->second; }

TEST(Ingest, UnusableEventsChangeNothing) {
  // The first cases each lack a usable field: a non-object event, a missing or non-string
  // session_id, a null kind, a non-string or missing tool_name, or a SubagentStart with no
  // agent_id. A subagent's PostToolUse creates nothing, whereas its PreToolUse does (see
  // SubagentToolUseForAnUnknownSession).
  const Json cases[] = {
      Json::array(),
      Json{{"hook_event_name", "UserPromptSubmit"}},
      Json{{"session_id", 5}, {"hook_event_name", "UserPromptSubmit"}},
      Json{{"session_id", "s1"}, {"hook_event_name", nullptr}},
      event("PreToolUse", {{"tool_name", 3}}),
      event("PermissionRequest", {{"tool_input", {{"command", "ls"}}}}),
      event("SubagentStart", {{"agent_type", "Explore"}}),
      // Kinds that need a glimmet already there:
      event("SubagentStop", {{"agent_id", "a1"}}),
      event("PreCompact"),
      event("SessionEnd"),
      event("SomethingNew"),
      tool("PostToolUse", "Read", {{"file_path", "x"}}, {{"agent_id", "a1"}}),
  };
  for (const Json& c : cases) {
    Sessions sessions;
    EXPECT_FALSE(ingest(sessions, c, 1)) << c.dump();
    // A refused event must leave no trace: no glimmet, no recorded config folder, and no ask
    // number taken.
    EXPECT_TRUE(sessions.glimmets.empty() && sessions.configDirs.empty()) << c.dump();
    EXPECT_EQ(sessions.askCount, 0u) << c.dump();
  }
}

TEST(Ingest, AsksTakeIdsInOrderEvenWhenDropped) {
  Sessions sessions;
  auto opened = [&](const Json& e, std::uint64_t at) { return ingest_event(sessions, envelope(e, at)).openedAsk; };
  // A plain tool call opens no ask. Its bubble is what the later asks set aside into savedBubble.
  EXPECT_EQ(opened(tool("PreToolUse", "Read", {{"file_path", "/home/me/app/a.txt"}}), 1), std::nullopt);
  Json bash = tool("PermissionRequest", "Bash", {{"command", "rm -rf build"}},
                   {{"glimmets_check", {{"danger", true}, {"allowable", true}}}});
  Json edit = tool("PermissionRequest", "Edit", {{"file_path", "/home/me/app/b.txt"}},
                   {{"glimmets_check", {{"danger", "yes"}}}});  // unreadable: both flags false
  EXPECT_TRUE(ingest(sessions, bash, 2));
  // The second request opens ask 2 while ask 1 is still open, so the glimmet holds both, oldest
  // first.
  Ingested second = ingest_event(sessions, envelope(edit, 3));
  EXPECT_TRUE(second.changed);
  EXPECT_EQ(second.openedAsk, 2u) << "the event answers the ask it opened";
  const Glimmet& g = only(sessions);
  ASSERT_EQ(g.asks.size(), 2u);
  EXPECT_EQ(g.asks[0].id, 1u);
  EXPECT_EQ(g.asks[1].id, 2u);
  EXPECT_TRUE(g.asks[0].danger && g.asks[0].allowable);
  EXPECT_FALSE(g.asks[1].danger || g.asks[1].allowable);
  EXPECT_EQ(g.state, GlimmetState::needsYou);
  // The bubble shows the oldest ask, marked dangerous by that ask's check.
  EXPECT_EQ(g.bubble, (ToolBubble{"Bash rm -rf build", true, false}));
  EXPECT_EQ(g.savedBubble, (ToolBubble{"Read a.txt"}));
  auto views = plain_views(sessions);
  // The view presents the oldest ask and counts the one behind it in moreAsks.
  EXPECT_EQ(views[0].ask->id, 1u);
  EXPECT_EQ(views[0].moreAsks, 1u);

  ingest(sessions, event("SessionEnd"), 4);
  EXPECT_TRUE(ingest(sessions, event("UserPromptSubmit", {{"prompt", "hi"}}), 5)) << "a prompt revives";
  ingest(sessions, event("SessionEnd"), 6);
  Ingested leaving = ingest_event(sessions, envelope(bash, 7));
  EXPECT_FALSE(leaving.changed || leaving.openedAsk) << "no ask for a leaving glimmet";
  // The refused request still used up number 3, so the counter is 3 although only two asks were
  // ever stored.
  EXPECT_EQ(sessions.askCount, 3u);
  ingest(sessions, event("SessionStart"), 8);
  EXPECT_EQ(opened(bash, 9), 4u);
  // A SessionStart revives a leaving glimmet, and the next ask gets 4. The earlier asks are gone
  // by now, since at(0) is the new one.
  EXPECT_EQ(only(sessions).asks.at(0).id, 4u);
}

TEST(Ingest, SpeechHoldsTheBubble) {
  const std::uint64_t t = 1000;
  // The text carries surrounding spaces, which the bubble drops.
  Json say = tool("PreToolUse", "mcp__glimmets-overlay__say", {{"text", "  Done with the tests!  "}});
  Json plain = tool("PreToolUse", "Read", {{"file_path", "/home/me/app/a.txt"}});
  Json danger = tool("PreToolUse", "Bash", {{"command", "rm -rf /tmp/x"}});
  const ToolBubble speech{"Done with the tests!", false, true};

  Sessions sessions;
  ingest(sessions, say, t);
  // Speech holds the bubble for 60000 ms from its event time.
  EXPECT_EQ(only(sessions).holdUntilMs, t + 60000);
  ingest(sessions, plain, t + 59999);
  EXPECT_EQ(only(sessions).bubble, speech);
  // Inside the hold, a plain call is queued in nextBubble instead of replacing the speech.
  EXPECT_EQ(only(sessions).nextBubble, (ToolBubble{"Read a.txt"}));
  ingest(sessions, danger, t + 59999);
  EXPECT_EQ(only(sessions).bubble, (ToolBubble{"Bash rm -rf /tmp/x", true, false}));
  // A dangerous call breaks the hold at once and clears both the hold and the queue.
  EXPECT_FALSE(only(sessions).holdUntilMs || only(sessions).nextBubble);

  Sessions later;
  ingest(later, say, t);
  // At exactly t + 60000 the hold has ended, so the hold's end time is exclusive.
  ingest(later, plain, t + 60000);
  EXPECT_EQ(only(later).bubble, (ToolBubble{"Read a.txt"}));
  EXPECT_FALSE(only(later).holdUntilMs);

  Sessions overflow;
  ingest(overflow, say, ~0ULL - 5);
  // Adding 60000 to ~0ULL - 5 would wrap, so the hold end saturates at the largest value instead.
  EXPECT_EQ(only(overflow).holdUntilMs, ~0ULL);
}

TEST(Ingest, DangerJudgedByTheHookOnTheWholeCommand) {
  // The hook cut the command at 512 characters; its own check saw "rm -rf ~" after the cut.
  const std::string shown = "echo " + std::string(507, 'x');
  const Json check = {{"danger", true}, {"allowable", false}};
  Sessions sessions;
  ingest(sessions, tool("PreToolUse", "Bash", {{"command", shown}}, {{"glimmets_check", check}}), 1);
  EXPECT_EQ(only(sessions).bubble, (ToolBubble{"Bash " + shown, true, false})) << "whole and marked";

  ingest(sessions, tool("PreToolUse", "Bash", {{"command", shown}}), 2);
  EXPECT_FALSE(only(sessions).bubble->danger) << "without the check it is only what we see";
  ingest(sessions, tool("PreToolUse", "Bash", {{"command", shown}}, {{"glimmets_check", {{"danger", 1}}}}), 3);
  EXPECT_FALSE(only(sessions).bubble->danger) << "an unreadable check finds nothing";

  // A Task call and then a SubagentStart for a1 give the glimmet a subagent. The Bash call tagged
  // a1 then lands on that subagent's bubble and flag, not on the glimmet's.
  ingest(sessions, tool("PreToolUse", "Task", {{"subagent_type", "Explore"}}, {{"tool_use_id", "t1"}}), 4);
  ingest(sessions, event("SubagentStart", {{"agent_id", "a1"}, {"agent_type", "Explore"}}), 5);
  ingest(sessions, tool("PreToolUse", "Bash", {{"command", shown}}, {{"agent_id", "a1"}, {"glimmets_check", check}}), 6);
  const Subagent& sub = only(sessions).subagents.at(0);
  EXPECT_EQ(sub.bubble, "Bash " + shown);
  EXPECT_TRUE(sub.bubbleDanger);
}

// The hook says only that a question's text was cut; a text cut reaches us at the cut's length.
TEST(Ingest, TheTextsACutQuestionLostEndWithTheCutMark) {
  // The option texts are exactly 512 long and so look cut. The second question, at 511, is shorter
  // and counts as whole.
  const std::string cut(512, 'l');
  const std::string shorter(511, 'q');
  auto questions = [&](Json check) {
    Json input = {{"questions",
                   {{{"question", "Which?"}, {"header", "H"}, {"options", {{{"label", "a"}}}}},
                    {{"question", shorter}, {"header", "H2"}, {"options", {{{"label", cut}, {"description", cut}}}}}}}};
    Json extra = Json::object();
    // A null check means the event carries no glimmets_check key at all.
    if (!check.is_null()) extra["glimmets_check"] = std::move(check);
    return tool("PermissionRequest", "AskUserQuestion", input, extra);
  };
  struct Case {
    const char* name;
    Json check;
    std::vector<bool> cut;  // per question
    std::string label;      // the second question's first option
  };
  const Case cases[] = {
      {"cut", {{"danger", false}, {"allowable", false}, {"cut", true}}, {false, true}, cut + "…"},
      {"whole", {{"danger", false}, {"allowable", false}}, {false, false}, cut},
      {"no check", nullptr, {false, false}, cut},
  };
  for (const Case& c : cases) {
    Sessions sessions;
    ingest(sessions, questions(c.check), 1);
    const Ask& ask = only(sessions).asks.at(0);
    ASSERT_EQ(ask.questions.size(), 2u) << c.name;
    // The ask's own text is the first question.
    EXPECT_EQ(ask.text, "Which?") << c.name;
    EXPECT_EQ(ask.questions[0].question, "Which?") << c.name;
    EXPECT_EQ(ask.questions[1].question, shorter) << c.name;
    EXPECT_EQ(ask.questions[1].options[0].label, c.label) << c.name;
    EXPECT_EQ(ask.questions[1].options[0].description, c.label) << c.name;
    EXPECT_EQ((std::vector<bool>{ask.questions[0].cut, ask.questions[1].cut}), c.cut) << c.name;
  }

  // A cut that shows in no text it kept (a blank description gone): every question tells of it.
  Sessions blank;
  Json input = {{"questions", {{{"question", "Which?"}, {"header", "H"}, {"options", {{{"label", "a"}}}}}}}};
  ingest(blank, tool("PermissionRequest", "AskUserQuestion", input, {{"glimmets_check", {{"cut", true}}}}), 1);
  EXPECT_TRUE(only(blank).asks.at(0).questions.at(0).cut);
  EXPECT_EQ(only(blank).asks.at(0).text, "Which?");
}

TEST(Ingest, NoticeRuleQuietFor15Seconds) {
  // The notice time moves only when the line changes and at least 15000 ms have passed since the
  // last notice: 14999 keeps it and 15000 moves it.
  for (auto [gap, moved] : {std::pair{14999ULL, false}, {15000ULL, true}}) {
    Sessions sessions;
    ingest(sessions, tool("PreToolUse", "Read", {{"file_path", "a"}}), 100);
    EXPECT_EQ(only(sessions).noticedAtMs, 100u);
    ingest(sessions, tool("PreToolUse", "Read", {{"file_path", "b"}}), 100 + gap);
    EXPECT_EQ(only(sessions).noticedAtMs, moved ? 100 + gap : 100) << gap;
  }
  Sessions same;
  ingest(same, tool("PreToolUse", "Read", {{"file_path", "a"}}), 100);
  ingest(same, tool("PreToolUse", "Read", {{"file_path", "a"}}), 90000);
  EXPECT_EQ(only(same).noticedAtMs, 100u) << "the same line is no news";
  ingest(same, tool("PreToolUse", "Read", {{"file_path", "b"}}), 50);
  EXPECT_EQ(only(same).noticedAtMs, 100u) << "a time before the notice counts as no time";
}

TEST(Ingest, TaskNotifications) {
  struct Case {
    std::string prompt;
    std::optional<TaskNotification> read;
  };
  const Case cases[] = {
      {" \n\u2003<task-notification><task-id> a1 </task-id><tool-use-id>t1</tool-use-id>",
       TaskNotification{"a1", "t1"}},
      {"<task-notification><task-id>   </task-id></task-notification>", TaskNotification{}},
      {"<task-notification><tool-use-id>t9</tool-use-id><task-id>x", TaskNotification{std::nullopt, "t9"}},
      {"<task-notification", std::nullopt},
      {"please read <task-notification>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_task_notification(c.prompt), c.read) << c.prompt;

  // A notification removes its subagent; a malformed one is a real prompt that clears the asks.
  Sessions sessions;
  ingest(sessions, tool("PreToolUse", "Task", {{"description", "x"}}, {{"tool_use_id", "t1"}}), 1);
  ingest(sessions, tool("PermissionRequest", "Bash", {{"command", "ls"}}), 2);
  // The tool-use-id t1 matches the Task call, which removes its subagent.
  ingest(sessions, event("UserPromptSubmit", {{"prompt", "<task-notification><tool-use-id>t1</tool-use-id>"}}), 3);
  EXPECT_TRUE(only(sessions).subagents.empty());
  EXPECT_EQ(only(sessions).state, GlimmetState::needsYou) << "a notification leaves the ask alone";
  // Lacking its closing ">", this prompt is not a notification, so it acts as a real prompt: the
  // asks clear, the glimmet works and the bubble empties.
  ingest(sessions, event("UserPromptSubmit", {{"prompt", "<task-notification"}}), 4);
  EXPECT_TRUE(only(sessions).asks.empty());
  EXPECT_EQ(only(sessions).state, GlimmetState::working);
  EXPECT_FALSE(only(sessions).bubble);
}

TEST(Ingest, SessionEndAndRevival) {
  Sessions sessions;
  ingest(sessions, tool("PreToolUse", "Read", {{"file_path", "a"}}), 1);
  EXPECT_TRUE(ingest(sessions, event("SessionEnd"), 2));
  // An ended session keeps its glimmet in leaving and does not remove it yet.
  EXPECT_EQ(only(sessions).state, GlimmetState::leaving);
  EXPECT_TRUE(only(sessions).ended);
  EXPECT_TRUE(ingest(sessions, event("SessionStart", {{"model", "claude-opus-4"}}), 3));
  EXPECT_EQ(only(sessions).state, GlimmetState::idle);
  // SessionStart brings it back to idle, clears the leave time and the ended flag, and records the
  // model.
  EXPECT_FALSE(only(sessions).leaveAtMs || only(sessions).ended);
  EXPECT_EQ(only(sessions).model, "claude-opus-4");

  sessions.glimmets.begin()->second.state = GlimmetState::gone;  // dismissed, as the ticker leaves it
  EXPECT_FALSE(ingest(sessions, event("SessionStart"), 4)) << "only a prompt or a tool call revives";
  // SessionEnd on a gone glimmet removes it from the table, and that counts as a change.
  EXPECT_TRUE(ingest(sessions, event("SessionEnd"), 5));
  EXPECT_TRUE(sessions.glimmets.empty());
}

TEST(Ingest, SubagentToolUseForAnUnknownSession) {
  Sessions sessions;
  Envelope e = envelope(tool("PreToolUse", "Read", {{"file_path", "/home/me/app/x"}},
                             {{"agent_id", "a7"}, {"agent_type", "Explore"}, {"transcript_path", "/t.jsonl"}}),
                        10);
  // The pid comes from CLAUDE_PID once its surrounding spaces are trimmed.
  e.termEnv = {{"CLAUDE_PID", " 4321 "}};
  EXPECT_TRUE(ingest_event(sessions, e).changed);
  const Glimmet& g = only(sessions);
  // The glimmet first appears from a subagent's call, so it is working, flagged for recovery, and
  // has no bubble of its own.
  EXPECT_EQ(g.state, GlimmetState::working);
  EXPECT_EQ(g.pid, 4321u);
  EXPECT_TRUE(g.needsRecovery);
  EXPECT_FALSE(g.readingDue) << "a subagent's call leaves the glimmet's own reading alone";
  EXPECT_FALSE(g.bubble);
  ASSERT_EQ(g.subagents.size(), 1u);
  EXPECT_EQ(g.subagents[0].subagentType, "Explore");
  EXPECT_EQ(g.subagents[0].bubble, "Read x");
  // Its Task call was never seen, so the subagent is created as already returned and asynchronous.
  // Its bubble uses only the last path segment.
  EXPECT_TRUE(g.subagents[0].readingDue && g.subagents[0].taskReturned && g.subagents[0].isAsync);
  EXPECT_EQ(sessions.configDirs, (std::vector<std::string>{"/home/me/.claude"}));

  Sessions plain;
  ingest(plain, tool("PreToolUse", "mcp__glimmets__say", {{"text", "hi"}}, {{"agent_id", "a7"}}), 10);
  // Without agent_type, the subagent type falls back to "general-purpose". This event has neither
  // agent_type nor transcript_path, and needsRecovery stays false.
  EXPECT_EQ(only(plain).subagents.at(0).subagentType, "general-purpose");
  EXPECT_FALSE(only(plain).subagents.at(0).bubble) << "a subagent's speech is not its bubble";
  EXPECT_FALSE(only(plain).needsRecovery);
}

TEST(Ingest, StopWaitsOnlyForAgentsStillOut) {
  // The Task call, the subagent's start and the PostToolUse with isAsync true leave a subagent
  // running in the background.
  auto launched_in_background = [] {
    Sessions sessions;
    ingest(sessions, tool("PreToolUse", "Task", {{"subagent_type", "Explore"}}, {{"tool_use_id", "t1"}}), 1);
    ingest(sessions, event("SubagentStart", {{"agent_id", "a1"}, {"agent_type", "Explore"}}), 2);
    ingest(sessions, tool("PostToolUse", "Task", {}, {{"tool_use_id", "t1"}, {"tool_response", {{"isAsync", true}}}}), 3);
    return sessions;
  };
  Sessions out = launched_in_background();
  ingest(out, event("Stop"), 4);
  EXPECT_EQ(only(out).state, GlimmetState::working);
  EXPECT_TRUE(only(out).waitingOnSubagents);
  EXPECT_FALSE(only(out).backgroundCrew);
  EXPECT_EQ(only(out).waitingSeed, seed_for("s1", 4));
  // The waiting line is chosen by a seed made from the session id and the Stop time. This seed
  // picks row 0.
  EXPECT_EQ(plain_views(out)[0].bubble, "Waiting on <bold>1</bold> subagent") << "hash-picked row 0";

  Sessions settled = launched_in_background();
  ingest(settled, event("Stop", {{"background_tasks", Json::array()}}), 4);
  // An empty background_tasks list does not release an async subagent. Only its notification does,
  // after which Stop gives done.
  EXPECT_TRUE(only(settled).waitingOnSubagents) << "done but async: still out until notified";
  ingest(settled, event("UserPromptSubmit", {{"prompt", "<task-notification><task-id>a1</task-id>"}}), 5);
  ingest(settled, event("Stop"), 6);
  EXPECT_EQ(only(settled).state, GlimmetState::done);

  Sessions crew;
  ingest(crew, tool("PreToolUse", "Read", {{"file_path", "a"}}), 1);
  ingest(crew, event("Stop", {{"background_tasks", {{{"id", "zz"}, {"type", "subagent"}}}}}), 2);
  // No subagent is known, but Stop lists a running subagent task, so the glimmet waits on that
  // background crew.
  EXPECT_TRUE(only(crew).waitingOnSubagents && only(crew).backgroundCrew);

  Sessions none;
  ingest(none, tool("PreToolUse", "Task", {}, {{"tool_use_id", "t1"}}), 1);  // never returned
  ingest(none, event("Stop"), 2);
  // A Task that never returned is not waited on. Stop drops it and finishes.
  EXPECT_EQ(only(none).state, GlimmetState::done);
  EXPECT_TRUE(only(none).subagents.empty());
}

TEST(Ingest, BackgroundTasksReadAllOrNothing) {
  struct Case {
    const char* json;
    std::optional<std::vector<BackgroundTask>> tasks;
  };
  const Case cases[] = {
      {R"([{"id":"a","type":"subagent","status":"running","extra":1},{"type":"shell"},["b","subagent","done"]])",
       std::vector<BackgroundTask>{{"a", "subagent", "running"}, {"", "shell", ""}, {"b", "subagent", "done"}}},
      {"[]", std::vector<BackgroundTask>{}},
      {R"([{"id":"a"},{"id":7}])", std::nullopt},
      {R"([{"id":null}])", std::nullopt},
      {R"([["a","b"]])", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"({"id":"a"})", std::nullopt},
  };
  for (const auto& c : cases) {
    Json value = *parse_json(c.json);
    EXPECT_EQ(read_background_tasks(&value), c.tasks) << c.json;
  }
  EXPECT_EQ(read_background_tasks(nullptr), std::nullopt);
}

TEST(Ingest, AgentPid) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> termEnv;
    std::vector<ProcInfo> pids;
    std::optional<std::uint32_t> pid;
  };
  const std::vector<ProcInfo> chain = {{60, "node"}, {70, "zsh"}};
  // CLAUDE_PID may have a leading '+' and surrounding whitespace and must fit in 32 bits.
  // Overflow, a bare sign, a negative value or trailing text all fall back to the chain. A
  // different variable, CLAUDE_CONFIG_DIR, is not read as a pid.
  const Case cases[] = {
      {{{"CLAUDE_PID", "+4294967295"}}, chain, 4294967295u},
      {{{"CLAUDE_PID", "\t12\n"}}, chain, 12u},
      {{{"CLAUDE_PID", "4294967296"}}, chain, 60u},
      {{{"CLAUDE_PID", "+"}}, chain, 60u},
      {{{"CLAUDE_PID", "-5"}}, chain, 60u},
      {{{"CLAUDE_PID", "12a"}}, chain, 60u},
      {{{"CLAUDE_CONFIG_DIR", "7"}}, {{80, "codex"}, {81, "zsh"}}, 80u},
      // The shells that ran the hook command end with it: the agent is above them.
      {{}, {{50, "sh"}, {51, "codex"}, {52, "bash"}}, 51u},
      {{}, {{50, "bash"}, {53, "dash"}, {54, "claude"}}, 54u},
      {{{"CLAUDE_PID", "9"}}, {{50, "sh"}, {51, "node"}}, 9u},
      {{}, {{50, "sh"}, {55, "zsh"}}, 50u},
      {{}, {{50, "shell"}, {51, "codex"}}, 50u},
      {{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Envelope e;
    e.termEnv = c.termEnv;
    e.pids = c.pids;
    // The message shows the first variable's value, or nothing when termEnv is empty.
    EXPECT_EQ(claude_pid(e), c.pid) << (c.termEnv.empty() ? "" : c.termEnv[0].second);
  }
}

// An agent that ends as a hook starts leaves that hook's chain to a process above it (pid
// 1, a subreaper), which a later event then names: the glimmet stays with its agent.
TEST(Ingest, AGlimmetIsNeverHandedToAProcessAboveItsAgent) {
  struct Case {
    const char* why;
    std::vector<ProcInfo> later;
    std::uint32_t pid;
  };
  // Above the agent 51 in this chain are 52, 40 and 1, all remembered as its ancestors.
  const std::vector<ProcInfo> first = {{50, "sh"}, {51, "codex"}, {52, "zsh"}, {40, "systemd"}, {1, "init"}};
  const Case cases[] = {
      {"a subreaper took the hook in", {{60, "sh"}, {40, "systemd"}, {1, "init"}}, 51},
      {"pid 1 took in a hook that leads a session of its own", {{1, "init"}}, 51},
      {"the agent names itself again", {{62, "sh"}, {51, "codex"}, {52, "zsh"}}, 51},
      {"a resumed session runs in a new process", {{63, "sh"}, {70, "codex"}, {52, "zsh"}}, 70},
      {"the hook alone, adopted itself", {{64, "glimmmets"}}, 64},
  };
  for (const Case& c : cases) {
    Sessions sessions;
    Envelope start = envelope(event("SessionStart", {{"source", "startup"}}), 1);
    start.pids = first;
    ingest_event(sessions, start);
    Envelope next = envelope(event("UserPromptSubmit", {{"prompt", "go"}}), 2);
    next.pids = c.later;
    ingest_event(sessions, next);
    EXPECT_EQ(only(sessions).pid, c.pid) << c.why;
  }
  // Named afresh, the new agent's own processes above it count.
  Sessions sessions;
  for (const auto& [at, pids] : std::vector<std::pair<std::uint64_t, std::vector<ProcInfo>>>{
           {1, first}, {2, {{63, "sh"}, {70, "codex"}, {71, "fish"}, {72, "tmux"}}}, {3, {{65, "sh"}, {72, "tmux"}}}}) {
    Envelope e = envelope(event("UserPromptSubmit", {{"prompt", "go"}}), at);
    e.pids = pids;
    ingest_event(sessions, e);
  }
  // 72 was above 70 in the second chain, so the third event, which begins with 72 after its shell,
  // leaves the glimmet with 70.
  EXPECT_EQ(only(sessions).pid, 70u);
}

TEST(Ingest, NotificationsAndCompaction) {
  Sessions sessions;
  ingest(sessions, tool("PreToolUse", "Read", {{"file_path", "a"}}), 1);
  // A permission notice puts the glimmet in needsYou, shows the message as the bubble, and saves
  // the Read bubble.
  ingest(sessions, event("Notification", {{"notification_type", "permission_prompt"}, {"message", "Codex needs your permission to use Bash"}}), 2);
  const Glimmet& g = only(sessions);
  EXPECT_EQ(g.state, GlimmetState::needsYou);
  EXPECT_EQ(g.bubble, (ToolBubble{"Codex needs your permission to use Bash"}));
  EXPECT_EQ(g.savedBubble, (ToolBubble{"Read a"}));
  ingest(sessions, tool("PreToolUse", "Read", {{"file_path", "b"}}), 3);
  EXPECT_EQ(g.state, GlimmetState::working) << "the main agent's notice ends with its next call";
  EXPECT_EQ(g.bubble, (ToolBubble{"Read b"}));

  ingest(sessions, event("PreCompact"), 4);
  // PreCompact shows the compaction marker and seeds it from the session and time. A compact
  // SessionStart then clears that bubble.
  EXPECT_TRUE(is_compaction_marker(*g.bubble));
  EXPECT_EQ(g.compactingSeed, seed_for("s1", 4));
  ingest(sessions, event("SessionStart", {{"source", "compact"}}), 5);
  EXPECT_FALSE(g.bubble);

  // An idle notice marks the glimmet done and records the time.
  ingest(sessions, event("Notification", {{"notification_type", "idle_prompt"}}), 6);
  EXPECT_EQ(g.state, GlimmetState::done);
  EXPECT_EQ(g.doneAtMs, 6u);
}

// ingest_event answers from the one glimmet an event touches; the answer must be the
// one the whole lists of plain views and of open asks give.
TEST(Ingest, AnswerMatchesWholeViewAndAskLists) {
  // The fixed seed makes the stream repeat from run to run, which lets a failing event number be
  // replayed.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const std::string folders[] = {"", "/a/.claude", "/b/.codex", "/c/.gemini"};
  const char* tools[] = {"Read", "Bash", "Task", "mcp__glimmets__say", "Edit"};
  Sessions sessions;
  int changes = 0;
  // 4000 events over 8 sessions, 4 agent ids and 13 branches arrive 997 ms apart, each tagged with
  // one of four config folders, the empty one included.
  for (int n = 0; n < 4000; ++n) {
    std::string session = "s" + std::to_string(pick(8));
    std::string agent = "a" + std::to_string(pick(4));
    Json e;
    switch (pick(13)) {
      case 0: e = event("SessionStart", {{"source", pick(2) ? "compact" : "startup"}, {"model", "claude-opus-4"}}, session); break;
      case 1: e = event("UserPromptSubmit", {{"prompt", pick(3) ? "go" : "<task-notification><task-id>" + agent}}, session); break;
      case 2: case 3: {
        Json input = {{"file_path", "/x/" + std::to_string(pick(3))}, {"command", pick(2) ? "ls" : "rm -rf /"},
                      {"text", "hi"}, {"subagent_type", "Explore"}, {"description", "look"}};
        e = event(pick(2) ? "PreToolUse" : "PostToolUse", {{"tool_name", tools[pick(5)]}, {"tool_input", input},
                  {"tool_use_id", "t" + std::to_string(pick(4))}, {"tool_response", {{"isAsync", pick(2) == 0}}}}, session);
        if (pick(3) == 0) e["agent_id"] = agent;
        break;
      }
      case 4: e = event("PermissionRequest", {{"tool_name", tools[pick(5)]}, {"tool_input", {{"command", "ls"}}}}, session);
        if (pick(3) == 0) e["agent_id"] = agent;
        break;
      case 5: e = event("Notification", {{"notification_type", pick(2) ? "idle_prompt" : "permission_prompt"}, {"message", "m"}}, session); break;
      case 6: e = event("SubagentStart", {{"agent_id", agent}, {"agent_type", "Explore"}}, session); break;
      case 7: e = event("SubagentStop", {{"agent_id", agent}}, session); break;
      case 8: e = event("PreCompact", {}, session); break;
      case 9: case 10: e = event("Stop", pick(2) ? Json{{"background_tasks", {{{"id", agent}, {"type", "subagent"}}}}} : Json::object(), session); break;
      case 11: e = event("SessionEnd", {}, session); break;
      default: e = event("Elsewhere", {}, session); break;
    }
    if (pick(10) == 0) e["cwd"] = "/w/" + std::to_string(pick(3));
    // The ticker's part: a dismissed glimmet turns gone, and held bubbles come due.
    for (auto& [id, g] : sessions.glimmets) {
      if (g.state == GlimmetState::leaving && pick(4) == 0) {
        g.state = GlimmetState::gone;
        g.leaveAtMs.reset();
      }
    }
    auto before = plain_views(sessions);
    auto asks_before = open_ask_ids(sessions);
    Ingested answer = ingest_event(sessions, envelope(e, 1000 + n * 997ULL, folders[pick(4)]));
    auto after = plain_views(sessions);
    // The expected answer compares the whole view lists: a change in count or any differing view.
    bool expected = before.size() != after.size() || views_differ(before, after);
    ASSERT_EQ(answer.changed, expected) << "event " << n << ": " << e.dump();
    std::optional<std::uint64_t> opened;
    // An ask id that is open now but was not open before must be the one the event reports. None
    // at all gives nullopt.
    for (std::uint64_t id : open_ask_ids(sessions)) {
      if (!asks_before.contains(id)) opened = id;
    }
    ASSERT_EQ(answer.openedAsk, opened) << "event " << n << ": " << e.dump();
    changes += answer.changed;
  }
  // These bounds check that the stream holds both events that change the views and events that do
  // not.
  EXPECT_GT(changes, 1000);
  EXPECT_LT(changes, 3900) << "the stream should also hold events that change nothing";
}

}  // namespace
}  // namespace glimmets
