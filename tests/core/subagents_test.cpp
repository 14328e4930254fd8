/*
 * Exercises the list of subagents one session tracks. add_task_subagent records a launch by tool
 * use id. bind_subagent attaches an agent id to the earliest unbound entry of the same type.
 * finish_task_subagent reads the launching call's response. stop_subagent marks entries done or
 * drops them once their call has returned without going to the background. upsert, remove and the
 * background-task helpers reconcile the list with other sources, so the results depend on the
 * order of launches, bindings and returns.
 */
#include "core/subagents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace glimmets {
namespace {

// Adds one launch per pair, all in the sonnet family with no task text and start times 100, 101
// and so on, so list order follows call order.
Subagents launched(std::vector<std::pair<std::string, std::string>> calls) {
  Subagents list;
  std::uint64_t t = 100;
  for (const auto& [toolUseId, type] : calls) add_task_subagent(list, toolUseId, type, ModelFamily::sonnet, std::nullopt, t++);
  return list;
}

// Tool use ids in list order, used to see which entries a call kept.
std::vector<std::string> tool_use_ids(const Subagents& list) {
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.toolUseId);
  return ids;
}

// A repeated tool use id is ignored even with other fields. Binding walks the list in order and
// takes the first unbound entry whose type matches. An agent id that is already bound binds
// nothing more.
TEST(Subagents, LaunchAndBindInOrder) {
  Subagents list = launched({{"t1", "Explore"}, {"t2", "Explore"}, {"t3", "Plan"}});
  add_task_subagent(list, "t1", "Plan", ModelFamily::opus, "again", 999);
  ASSERT_EQ(list.size(), 3u) << "a repeated tool use id adds nothing";
  EXPECT_TRUE(list[0].isAsync && !list[0].taskReturned && !list[0].done);

  bind_subagent(list, "a1", "Explore");
  bind_subagent(list, "a1", "Explore");  // already bound: no change
  bind_subagent(list, "a2", "Explore");
  bind_subagent(list, "a3", "Explore");  // no unbound Explore left
  EXPECT_EQ(list[0].agentId, "a1");
  EXPECT_EQ(list[1].agentId, "a2");
  EXPECT_FALSE(list[2].agentId);
}

// A response object whose isAsync is a boolean sets it. Anything else, including a plain string or
// null, counts as not async. A resolvedModel naming a known family replaces the launch family, an
// unknown one gives sonnet, and an absent one keeps it. An entry stopped before its call returned
// is dropped once the response shows it was not async.
TEST(Subagents, FinishTaskReadsTheResponse) {
  struct Case {
    const char* response;
    bool stoppedFirst;
    bool kept;
    bool isAsync;
    ModelFamily family;
  };
  const Case cases[] = {
      {R"({"isAsync":true,"resolvedModel":"claude-opus-x"})", false, true, true, ModelFamily::opus},
      {R"({"isAsync":true})", true, true, true, ModelFamily::haiku},
      {R"({"isAsync":false,"resolvedModel":"gpt-5"})", false, true, false, ModelFamily::sonnet},
      {R"({"isAsync":"yes"})", true, false, false, ModelFamily::haiku},
      {R"("plain text result")", false, true, false, ModelFamily::haiku},
      {R"(null)", true, false, false, ModelFamily::haiku},
  };
  for (const auto& c : cases) {
    Subagents list;
    add_task_subagent(list, "t1", "Explore", ModelFamily::haiku, std::nullopt, 1);
    if (c.stoppedFirst) {
      bind_subagent(list, "a1", "Explore");
      stop_subagent(list, "a1");
      ASSERT_EQ(list.size(), 1u) << "kept until its call returns";
    }
    // Every response here is valid JSON, so dereferencing the parse result is sound.
    finish_task_subagent(list, "t1", *parse_json(c.response));
    ASSERT_EQ(list.size(), c.kept ? 1u : 0u) << c.response;
    if (c.kept) {
      EXPECT_TRUE(list[0].taskReturned);
      EXPECT_EQ(list[0].isAsync, c.isAsync) << c.response;
      EXPECT_EQ(list[0].family, c.family) << c.response;
    }
  }
}

// An agentId in the response overrides the guess made by binding: it is taken from the entry it
// was on and given to the one that returned. An unknown tool use id leaves every entry untouched.
TEST(Subagents, FinishTaskMovesTheNamedAgentId) {
  Subagents list = launched({{"t1", "Explore"}, {"t2", "Explore"}});
  bind_subagent(list, "a9", "Explore");  // bound to t1 by guess
  finish_task_subagent(list, "t2", *parse_json(R"({"agentId":"a9","isAsync":true})"));
  EXPECT_FALSE(list[0].agentId);
  EXPECT_EQ(list[1].agentId, "a9");
  finish_task_subagent(list, "nope", Json());
  EXPECT_FALSE(list[0].taskReturned);
}

// Stopping an entry whose call has not returned keeps it, marks it done and clears its bubble. A
// synchronous return is dropped. A background return is kept and marked done. An unknown agent id
// does nothing.
TEST(Subagents, StopKeepsWhatMayStillReturn) {
  Subagents list = launched({{"t1", "A"}, {"t2", "B"}, {"t3", "C"}});
  for (auto [id, type] : {std::pair{"a1", "A"}, {"a2", "B"}, {"a3", "C"}}) bind_subagent(list, id, type);
  list[0].bubble = "Read x";
  finish_task_subagent(list, "t2", Json("sync result"));     // returned, synchronous
  finish_task_subagent(list, "t3", *parse_json(R"({"isAsync":true})"));  // returned, background
  for (auto id : {"a1", "a2", "a3", "unknown"}) stop_subagent(list, id);
  EXPECT_EQ(tool_use_ids(list), (std::vector<std::string>{"t1", "t3"}));
  EXPECT_TRUE(list[0].done && !list[0].bubble);
  EXPECT_TRUE(list[1].done);
}

// The task id is matched against agent ids first, so "a2" removes t2 even though "t1" is also
// given. Only when no agent id matches is the tool use id tried. The result says whether an entry
// was removed.
TEST(Subagents, RemoveByTaskIdThenToolUseId) {
  Subagents list = launched({{"t1", "A"}, {"t2", "B"}});
  bind_subagent(list, "a2", "B");
  EXPECT_TRUE(remove_subagent(list, std::string("a2"), std::string("t1")));
  EXPECT_EQ(tool_use_ids(list), (std::vector<std::string>{"t1"})) << "the task id wins";
  EXPECT_FALSE(remove_subagent(list, std::string("a2"), std::nullopt));
  EXPECT_TRUE(remove_subagent(list, std::string("a2"), std::string("t1")));
  EXPECT_FALSE(remove_subagent(list, std::nullopt, std::nullopt));
}

// A seed for an unknown agent is appended as already returned with its reading due. A later seed
// for the same entry fills the launch fields: tool use id, task, family and isAsync. Its
// subagentType stays the first one. Entries match by agent id or by a non-empty tool use id.
TEST(Subagents, UpsertCompletesOrAppends) {
  Subagents list;
  upsert_subagent(list, SubagentSeed{"a1", "", "Explore", std::nullopt, 5, true, ModelFamily::sonnet});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].taskReturned && list[0].readingDue && list[0].isAsync);
  EXPECT_EQ(list[0].subagentType, "Explore");

  // A recovery later knows its launch.
  upsert_subagent(list, SubagentSeed{"a1", "t1", "Plan", "Find it", 9, false, ModelFamily::opus});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].toolUseId, "t1");
  EXPECT_EQ(list[0].task, "Find it");
  EXPECT_EQ(list[0].family, ModelFamily::opus);
  EXPECT_FALSE(list[0].isAsync);
  EXPECT_EQ(list[0].subagentType, "Explore") << "only the launch's fields are completed";

  upsert_subagent(list, SubagentSeed{"a1", "t7"});
  upsert_subagent(list, SubagentSeed{"a2", "t1"});
  EXPECT_EQ(list.size(), 1u) << "known by agent id or by tool use id";
  upsert_subagent(list, SubagentSeed{"a3", ""});
  upsert_subagent(list, SubagentSeed{"a4", ""});
  EXPECT_EQ(list.size(), 3u) << "empty tool use ids never match";
}

// has_unknown_background_agent is true when a task of kind "subagent" names an agent id that no
// entry has. Status is not consulted, and other kinds are ignored. settle_background_subagents
// marks returned background entries done unless they are listed as a running subagent, or when
// they have no agent id. It leaves entries whose call has not returned alone.
TEST(Subagents, BackgroundTasksOfAStop) {
  Subagents list = launched({{"t1", "A"}, {"t2", "B"}, {"t3", "C"}, {"t4", "D"}});
  bind_subagent(list, "a1", "A");
  bind_subagent(list, "a2", "B");
  for (auto id : {"t1", "t2", "t3"}) finish_task_subagent(list, id, *parse_json(R"({"isAsync":true})"));
  const std::vector<BackgroundTask> tasks = {{"a1", "subagent", "running"}, {"a2", "shell", "running"},
                                             {"zz", "subagent", "running"}};
  EXPECT_TRUE(has_unknown_background_agent(list, tasks));
  EXPECT_FALSE(has_unknown_background_agent(list, {{"a1", "subagent", ""}}));
  EXPECT_FALSE(has_unknown_background_agent(list, {}));
  EXPECT_TRUE(has_unknown_background_agent({}, {{"x", "subagent", ""}}));

  settle_background_subagents(list, tasks);
  EXPECT_FALSE(list[0].done) << "still listed as a running subagent";
  EXPECT_TRUE(list[1].done) << "listed, but not as a subagent";
  EXPECT_TRUE(list[2].done) << "no agent id";
  EXPECT_FALSE(list[3].done) << "its call has not returned";
  settle_background_subagents(list, {});
  EXPECT_TRUE(list[0].done);
}

// A launch model naming a family wins over the session. An unknown name gives sonnet. An empty
// model or "inherit" in any case uses the session model's family, and falls back to sonnet when
// there is no session model.
TEST(Subagents, FamilyOfALaunch) {
  struct Case {
    std::optional<std::string> model;
    std::optional<std::string> session;
    ModelFamily family;
  };
  const Case cases[] = {
      {"haiku", "claude-opus-4", ModelFamily::haiku},
      {"gpt-5", "claude-opus-4", ModelFamily::sonnet},
      {"INHERIT", "claude-opus-4", ModelFamily::opus},
      {"", "claude-haiku", ModelFamily::haiku},
      {std::nullopt, "gpt-5", ModelFamily::sonnet},
      {"Inherit", std::nullopt, ModelFamily::sonnet},
  };
  for (const auto& c : cases) EXPECT_EQ(subagent_family(c.model, c.session), c.family) << c.model.value_or("none");
}

}  // namespace
}  // namespace glimmets
