/*
 * Tests how session state becomes the views the pages get: model family and context limit from a
 * model name, the project name from a folder path, the JSON of one glimmet's view in its exact key
 * order, and the plain views of all sessions with their creation order, palette slots, paranoid
 * asks and change detection. The full view is compared as compact text, so any change to key order
 * or to a field's default breaks it.
 */
#include "core/views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ambient.hpp"
#include "core/json.hpp"
#include "support/view_json.hpp"

namespace glimmets {
namespace {

using testing::glimmet_view_json;

// The appearance that builtin_appearance(0) yields, in the view's own key order, so the full-view
// test can splice it in as its last field.
const char* const kBuiltinAppearance =
    R"({"color":"#D97757","size":"M","character":"crab","onDone":"sleep","sound":false,)"
    R"("nudgeAfterSec":6,"knockAfterSec":14,"maxVisibleSubagents":10,"sizeByModel":true,)"
    R"("subagentBubbles":true,"subagentCommands":true,"typewriterBubbles":true,)"
    R"("bubblesOnHover":false,"bubbleTextSize":"small"})";

TEST(ModelFamily, NamesAndLimits) {
  struct Case {
    std::optional<std::string> model;
    std::uint64_t peak;
    std::optional<ModelFamily> family;
    std::uint64_t limit;
  };
  // The cases pin down the rules: names match whatever their case, fable wins over opus and sonnet
  // over haiku, and the limit is 200000 unless the peak goes past it (200000 stays, 200001 gives
  // 1000000) or the name carries [1M]; a missing model follows the peak alone.
  const Case cases[] = {
      {"claude-fable-opus-1", 0, ModelFamily::fable, 200000},
      {"Claude-Opus-4", 0, ModelFamily::opus, 200000},
      {"claude-sonnet-4-5", 200000, ModelFamily::sonnet, 200000},
      {"claude-sonnet-4-5", 200001, ModelFamily::sonnet, 1000000},
      {"claude-sonnet-4-5[1M]", 0, ModelFamily::sonnet, 1000000},
      {"HAIKU-sonnet", 0, ModelFamily::sonnet, 200000},
      {"gpt-5", 0, std::nullopt, 200000},
      {std::nullopt, 300000, std::nullopt, 1000000},
  };
  for (const auto& c : cases) {
    if (c.model) { EXPECT_EQ(model_family(*c.model), c.family) << *c.model; }
    EXPECT_EQ(context_limit(c.model, c.peak), c.limit) << c.model.value_or("none") << " " << c.peak;
  }
}

TEST(ProjectName, LastNonEmptyComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/me/app/", "app"}, {"/Users/me/app", "app"}, {"C:\\work\\site\\\\", "site"},
      {"/", ""},                 {"", ""},                 {"plain", "plain"},
      {"a/b\\c", "c"},
  };
  for (const auto& [cwd, project] : cases) EXPECT_EQ(project_name(cwd), project) << cwd;
}

TEST(GlimmetView, WholeViewAsJsonInThePagesKeyOrder) {
  Glimmet g;
  g.sessionId = "s1";
  g.configDir = "/home/me/.claude";
  g.cwd = "/home/me/app";
  g.state = GlimmetState::needsYou;
  g.noticedAtMs = 42;
  g.pid = 4242;
  g.model = "gpt-5";
  g.contextTokens = 1000;
  g.peakContext = 250000;
  g.linesAdded = 3;
  g.linesRemoved = 1;
  Ask question;
  question.id = 7;
  question.tool = "AskUserQuestion";
  question.text = "Which?";
  question.questions = {Question{"Which?", "Pick", {{"A", "first"}, {"B", std::nullopt}}, true}};
  question.agentId = "sub";
  Ask second;
  second.id = 8;
  g.asks = {question, second};
  g.bubble = ToolBubble{"Which?"};
  // Twelve subagents against the built-in limit of ten visible ones, launched in order so t11 is
  // the newest.
  for (int i = 0; i < 12; ++i) {
    Subagent s;
    s.toolUseId = "t" + std::to_string(i);
    s.launchedAtMs = i;
    g.subagents.push_back(s);
  }
  g.subagents.back().agentId = "a11";
  g.subagents.back().bubble = "Bash rm -rf x";
  g.subagents.back().bubbleDanger = true;
  g.subagents.back().model = "claude-haiku[1m]";
  g.subagents.back().family = ModelFamily::haiku;
  g.subagents.back().task = "Explore";
  g.subagents[10].done = true;
  g.subagents[10].bubbleDanger = true;  // no bubble: the view says false

  GlimmetView view = glimmet_view(g, builtin_appearance(0), true);
  ASSERT_EQ(view.subagents.size(), 10u);
  EXPECT_EQ(view.subagents.front().toolUseId, "t2") << "the newest are shown, the oldest hidden";
  // Only t10 and t11 stay, to keep the expected text short; hiddenSubagents still says 2, because
  // it was counted before the erase.
  view.subagents.erase(view.subagents.begin(), view.subagents.end() - 2);
  // Worked through: gpt-5 has no family, so it shows as otherModel, and the peak of 250000 lifts
  // contextLimit to 1000000; the first ask shows with moreAsks 1 for the second, fromSubagent
  // because it has an agentId, and option B without a description; t10 has no model, so its limit
  // is null, while t11's lower-case [1m] still gives 1000000; subagents left at their defaults
  // show general-purpose and sonnet.
  const std::string expected =
      R"({"sessionId":"s1","configDir":"/home/me/.claude","cwd":"/home/me/app","project":"app",)"
      R"("state":"needsYou","bubble":"Which?","bubbleDanger":false,"bubbleSpeech":false,)"
      R"("noticedAtMs":42,"doneAtMs":null,"hushed":false,)"
      R"("ask":{"id":7,"tool":"AskUserQuestion","text":"Which?","danger":false,"allowable":false,)"
      R"("allowUnseen":false,"questions":[{"question":"Which?","header":"Pick","options":)"
      R"([{"label":"A","description":"first"},{"label":"B"}],"multiSelect":true}],"fromSubagent":true,"cut":false},)"
      R"("moreAsks":1,"claudePid":4242,"family":null,"otherModel":"gpt-5","contextTokens":1000,)"
      R"("contextLimit":1000000,"linesAdded":3,"linesRemoved":1,"subagents":[)"
      R"({"toolUseId":"t10","agentId":null,"subagentType":"general-purpose","family":"sonnet",)"
      R"("state":"done","bubble":null,"bubbleDanger":false,"task":null,"launchedAtMs":10,)"
      R"("contextTokens":null,"contextLimit":null},)"
      R"({"toolUseId":"t11","agentId":"a11","subagentType":"general-purpose","family":"haiku",)"
      R"("state":"running","bubble":"Bash rm -rf x","bubbleDanger":true,"task":"Explore",)"
      R"("launchedAtMs":11,"contextTokens":null,"contextLimit":1000000}],"hiddenSubagents":2,)"
      R"("appearance":)" + std::string(kBuiltinAppearance) + "}";
  EXPECT_EQ(write_compact(glimmet_view_json(view)), expected);
}

TEST(GlimmetView, EmptyGlimmetAndAmbientLine) {
  Glimmet g;
  g.sessionId = "s";
  g.model = "claude-opus-4";
  g.bubble = compaction_marker();
  g.subagents.resize(3);
  // Slot 1 of the built-in appearances, whose colour differs from slot 0's.
  GlimmetView view = glimmet_view(g, builtin_appearance(1), false);
  Json json = glimmet_view_json(view);
  EXPECT_EQ(json["ask"], nullptr);
  EXPECT_EQ(json["moreAsks"], 0);
  EXPECT_EQ(json["family"], "opus");
  EXPECT_EQ(json["otherModel"], nullptr);
  EXPECT_EQ(json["contextLimit"], 200000);
  EXPECT_EQ(json["subagents"].size(), 3u);
  EXPECT_EQ(json["hiddenSubagents"], 0);
  EXPECT_EQ(json["bubbleSpeech"], true) << "the marker shows as a compacting line";
  EXPECT_EQ(json["appearance"]["color"], "#5E9E96");
}

TEST(PlainViews, CreationOrderPaletteSlotsAndParanoia) {
  Sessions sessions;
  // With paranoid set, every ask's view is expected to say allowUnseen false.
  sessions.paranoid = true;
  const std::vector<std::string> folders = {"A", "B", "C", "D", "E", "F", "G"};
  for (const auto& folder : folders) note_config_dir(sessions, folder);
  // 25 glimmets whose ids sort against their creation order, so both sorts are exercised.
  for (int i = 0; i < 25; ++i) {
    // Ids run from s99 down to s75, so a sort by id would reverse the creation order the views
    // must keep.
    Glimmet& g = glimmet_entry(sessions, "s" + std::to_string(99 - i));
    g.configDir = i < 7 ? folders[i] : "never-noted";
    g.asks.push_back(Ask{});
  }
  auto views = plain_views(sessions);
  ASSERT_EQ(views.size(), 25u);
  for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(views[i].sessionId, "s" + std::to_string(99 - i));
  // A noted folder's palette slot is the order it was noted in, modulo six: A takes slot 0, F slot
  // 5 and G wraps to 0, while a folder never noted takes slot 7, one past the noted ones, which
  // gives colour 1.
  EXPECT_EQ(views[0].appearance.color, "#D97757");
  EXPECT_EQ(views[5].appearance.color, "#7C9BC9");
  EXPECT_EQ(views[6].appearance.color, "#D97757") << "G: slot 6 mod 6";
  EXPECT_EQ(views[7].appearance.color, "#5E9E96") << "unnoted: slot 7, the number of folders";
  EXPECT_FALSE(views[0].ask->allowUnseen);
  EXPECT_EQ(views[0].appearance.maxVisibleSubagents, 10u);

  // views_differ must also notice a change in the appearance or in a nested subagent list, not
  // only in top-level fields.
  auto few = views;
  few.resize(3);
  auto again = few;
  EXPECT_FALSE(views_differ(few, again));
  again[2].appearance.sound = true;
  EXPECT_TRUE(views_differ(few, again)) << "the appearance counts";
  again = few;
  again[1].subagents.push_back(SubagentView{});
  EXPECT_TRUE(views_differ(few, again)) << "nested lists count";
}

}  // namespace
}  // namespace glimmets
