/*
 * Tests the permission-ask logic. check_ask classifies a tool call as dangerous and as allowable,
 * and read_ask_check and ask_check_json carry that verdict through JSON. read_reply and
 * write_reply_line handle the one-line decision replies, and hook_output combines an event and a
 * reply into the hook's JSON answer, or into nothing when no answer is written. read_questions and
 * ask_text supply the question list and the bubble text. The cases fix exact output bytes, key
 * order and the boundary of each rejection.
 */
#include "core/asks.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>

#include "core/json.hpp"

namespace glimmets {
namespace {

// Lets the case tables stay as raw strings.
Json parse(const std::string& text) { return Json::parse(text); }

// Allowable needs known keys only, though a key set to null is tolerated.
// dangerouslyDisableSandbox must be a boolean, and only false keeps the call allowable. Danger
// comes from the command text, yet the same text under the unknown key "cmd" is neither dangerous
// nor allowable. The say tool is allowable only under the glimmets-overlay server name, and a null
// input is allowable for WebFetch but 42 is not.
TEST(CheckAsk, DangerAndAllowable) {
  struct Case {
    const char* tool;
    std::string input;
    bool danger;
    bool allowable;
  };
  // One character past the 512 limit that the Grep, WebSearch and Glob cases probe. The Glob case
  // adds a combining accent to 512 letters, which makes 513 code points, so the limit counts code
  // points rather than visible characters.
  const std::string long_pattern(513, 'g');
  const Case cases[] = {
      {"Read", R"({"file_path":"/tmp/a"})", false, true},
      {"Read", R"({"file_path":"/tmp/a","extra":1})", false, false},
      {"Read", R"({"file_path":"/tmp/a","extra":null})", false, true},
      {"Bash", R"({"command":"rm -rf build"})", true, true},
      {"Bash", R"({"command":"rm -rf build","dangerouslyDisableSandbox":true})", true, false},
      {"Bash", R"({"command":"rm -rf build","dangerouslyDisableSandbox":false})", true, true},
      {"Bash", R"({"command":"ls","dangerouslyDisableSandbox":0})", false, false},
      {"Bash", R"({"command":"ls","dangerouslyDisableSandbox":null})", false, true},
      {"Bash", R"({"command":"ls","description":"list","timeout":5,"run_in_background":true})", false, true},
      {"Bash", R"({"cmd":"rm -rf /"})", false, false},
      {"Edit", R"({"file_path":"/tmp/a"})", false, false},
      {"Write", "null", false, false},
      {"Task", R"({"description":"x"})", false, false},
      {"", "null", false, false},
      {"Grep", R"({"pattern":")" + std::string(512, 'g') + R"("})", false, true},
      {"Grep", R"({"pattern":")" + long_pattern + R"("})", false, false},
      {"WebSearch", R"({"query":"q","allowed_domains":["a",")" + long_pattern + R"("]})", false, false},
      {"Glob", R"({"pattern":")" + std::string(512, 'e') + "\xcc\x81" + R"("})", false, false},
      {"Glob", "\"*.rs\"", false, false},
      {"WebFetch", "42", false, false},
      {"WebFetch", "null", false, true},
      {"mcp__glimmets-overlay__say", R"({"text":"hi"})", false, true},
      {"mcp__other__say", R"({"text":"hi"})", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_ask(c.tool, parse(c.input)), (AskCheck{c.danger, c.allowable})) << c.tool << " " << c.input;
  }
}

// "é" is two UTF-8 bytes, so 512 of them make 1024 bytes and still pass: the limit counts
// characters, not bytes. Object keys are exempt, so a 600-character key passes. A string nested in
// an object inside an array is still counted.
TEST(CheckAsk, AllowableStringsCountCharactersEverywhereButKeys) {
  std::string accents;
  for (int i = 0; i < 512; ++i) accents += "é";
  auto allowable = [](const Json& input) { return check_ask("WebSearch", input).allowable; };
  EXPECT_TRUE(allowable(Json{{"query", accents}}));
  EXPECT_FALSE(allowable(Json{{"query", accents + "é"}}));
  EXPECT_TRUE(allowable(Json{{"allowed_domains", Json::array({Json{{std::string(600, 'k'), 1}}})}}));
  EXPECT_FALSE(allowable(parse(R"({"allowed_domains":[1,{"b":[")" + std::string(513, 'x') + R"("]}]})")));
}

// An object is read with missing booleans defaulting to false, unknown keys ignored and the
// optional cut flag taken in. An array of up to two booleans is read as danger, then allowable.
// Wrong types, a null value, longer arrays and non-container values give an error with a non-empty
// message.
TEST(ReadAskCheck, ObjectsArraysAndErrors) {
  struct Case {
    const char* text;
    std::optional<AskCheck> check;
  };
  const Case cases[] = {
      {R"({"danger":true,"allowable":true})", AskCheck{true, true}},
      {R"({"danger":true})", AskCheck{true, false}},
      {R"({"allowable":true,"other":"x"})", AskCheck{false, true}},
      {R"({})", AskCheck{false, false}},
      {R"({"danger":false,"allowable":false,"cut":true})", AskCheck{false, false, true}},
      {R"({"danger":"yes"})", std::nullopt},
      {R"({"cut":"yes"})", std::nullopt},
      {R"({"allowable":null})", std::nullopt},
      {R"([true])", AskCheck{true, false}},
      {R"([false,true])", AskCheck{false, true}},
      {R"([])", AskCheck{false, false}},
      {R"([true,true,true])", std::nullopt},
      {R"([1])", std::nullopt},
      {R"("danger")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_ask_check(parse(c.text));
    ASSERT_EQ(read.has_value(), c.check.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(*read, *c.check) << c.text;
    } else {
      EXPECT_FALSE(read.error().message.empty());
    }
  }
  // The writer always emits danger before allowable, and adds cut only when it is true, so the
  // first example has no cut key.
  EXPECT_EQ(write_compact(ask_check_json({.danger = true, .allowable = false})),
            R"({"danger":true,"allowable":false})");
  EXPECT_EQ(write_compact(ask_check_json({.danger = false, .allowable = false, .cut = true})),
            R"({"danger":false,"allowable":false,"cut":true})");
}

// A reply is one JSON object on a line. Surrounding whitespace and trailing newlines are
// tolerated, but trailing text, duplicate keys, a wrongly cased decision and non-object lines are
// refused. answers is read only for the answer decision, where it is required, so a malformed
// value beside deny is ignored. It must be lists of non-negative integers, and the full unsigned
// 64-bit range fits.
TEST(Replies, ReadAndWrite) {
  struct Case {
    const char* line;
    std::optional<Reply> reply;
  };
  const Case cases[] = {
      {"{\"decision\":\"allow\"}\r\n", Reply{Decision::allow, {}}},
      {"{\"decision\":\"deny\"}\n\n", Reply{Decision::deny, {}}},
      {R"( {"x":1,"decision":"allowUnseen"} )", Reply{Decision::allowUnseen, {}}},
      {R"({"decision":"deny","answers":"ignored"})", Reply{Decision::deny, {}}},
      {R"({"decision":"answer","answers":[[0],[1,2],[]]})", Reply{Decision::answer, {{0}, {1, 2}, {}}}},
      {R"({"decision":"answer","answers":[[18446744073709551615]]})",
       Reply{Decision::answer, {{18446744073709551615ull}}}},
      {R"({"decision":"Allow"})", std::nullopt},
      {R"({"decision":"answer"})", std::nullopt},
      {R"({"decision":"answer","answers":[[-1]]})", std::nullopt},
      {R"({"decision":"answer","answers":[[1.5]]})", std::nullopt},
      {R"({"decision":"answer","answers":[0]})", std::nullopt},
      {R"({"decision":"allow","decision":"deny"})", std::nullopt},
      {R"({"decision":true})", std::nullopt},
      {R"(["allow"])", std::nullopt},
      {R"({"decision":"allow"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_reply(c.line);
    ASSERT_EQ(read.has_value(), c.reply.has_value()) << c.line;
    if (read) {
      EXPECT_EQ(*read, *c.reply) << c.line;
    }
  }

  // Each reply ends with one newline. answers is written only for the answer decision, even when
  // it is an empty list, so the answers given with allowUnseen are dropped. Writing an answer and
  // reading it back gives the same reply.
  EXPECT_EQ(write_reply_line({Decision::allow, {}}), "{\"decision\":\"allow\"}\n");
  EXPECT_EQ(write_reply_line({Decision::allowUnseen, {{3}}}), "{\"decision\":\"allowUnseen\"}\n");
  EXPECT_EQ(write_reply_line({Decision::deny, {}}), "{\"decision\":\"deny\"}\n");
  EXPECT_EQ(write_reply_line({Decision::answer, {}}), "{\"decision\":\"answer\",\"answers\":[]}\n");
  Reply answer{Decision::answer, {{0}, {1, 2}, {}}};
  EXPECT_EQ(write_reply_line(answer), "{\"decision\":\"answer\",\"answers\":[[0],[1,2],[]]}\n");
  EXPECT_EQ(read_reply(write_reply_line(answer)), answer);
}

// Hook answers are compared against these byte for byte, so the key order inside them matters.
constexpr const char* kAllow = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
constexpr const char* kDeny =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"The user denied this from Glimmmets."}}})";

// A plain allow writes an answer for the dangerous Bash call and for a Read without input, but
// nothing for the Edit or the sandbox-disabling Bash. allowUnseen writes an allow for Edit. For
// AskUserQuestion only deny writes anything. An answer with no questions gives nothing, and so
// does a missing or non-string tool_name or an event that is not an object.
TEST(HookOutput, PlainDecisions) {
  struct Case {
    const char* event;
    Decision decision;
    const char* output;  // null: no output
  };
  const Case cases[] = {
      {R"({"tool_name":"Edit","tool_input":{"file_path":"a"}})", Decision::allow, nullptr},
      {R"({"tool_name":"Edit","tool_input":{"file_path":"a"}})", Decision::allowUnseen, kAllow},
      {R"({"tool_name":"Edit","tool_input":{"file_path":"a"}})", Decision::deny, kDeny},
      {R"({"tool_name":"Bash","tool_input":{"command":"rm -rf build"}})", Decision::allow, kAllow},
      {R"({"tool_name":"Bash","tool_input":{"command":"ls","dangerouslyDisableSandbox":true}})", Decision::allow,
       nullptr},
      {R"({"tool_name":"Read"})", Decision::allow, kAllow},
      {R"({"tool_name":"AskUserQuestion","tool_input":{}})", Decision::allow, nullptr},
      {R"({"tool_name":"AskUserQuestion","tool_input":{}})", Decision::allowUnseen, nullptr},
      {R"({"tool_name":"AskUserQuestion","tool_input":{}})", Decision::deny, kDeny},
      {R"({"tool_name":"Read","tool_input":{"file_path":"a"}})", Decision::answer, nullptr},
      {R"({"tool_input":{"file_path":"a"}})", Decision::deny, nullptr},
      {R"({"tool_name":3})", Decision::allowUnseen, nullptr},
      {R"(["Read"])", Decision::deny, nullptr},
  };
  for (const auto& c : cases) {
    auto out = hook_output(parse(c.event), Reply{c.decision, {}});
    if (c.output == nullptr) {
      EXPECT_FALSE(out.has_value()) << c.event;
    } else {
      ASSERT_TRUE(out.has_value()) << c.event;
      EXPECT_EQ(write_compact(*out), c.output) << c.event;
    }
  }
}

// Two questions of three options each; the second is multi-select.
Json question_event() {
  // The extra "answers" and "after" keys let the tests check that keys around the filled answers
  // keep their place.
  return parse(R"({"tool_name":"AskUserQuestion","tool_input":{
    "questions":[
      {"question":"Which db?","header":"DB","options":[{"label":"pg"},{"label":"sqlite"},{"label":"none"}]},
      {"question":"Which extras?","header":"X","multiSelect":true,
       "options":[{"label":"a"},{"label":"b"},{"label":"c"}]}],
    "answers":{"old":"x"},
    "after":1}})");
}

// An answer reply becomes an allow whose updatedInput is the original tool_input with answers
// keyed by question text. A single-select question takes one label, and a multi-select one joins
// its labels with ", " in reply order, so indexes 1 and 2 give "b, c".
TEST(HookOutput, AnswersFillTheQuestions) {
  auto out = hook_output(question_event(), Reply{Decision::answer, {{0}, {1, 2}}});
  ASSERT_TRUE(out.has_value());
  const Json& decision = (*out)["hookSpecificOutput"]["decision"];
  EXPECT_EQ(decision["behavior"], "allow");
  const Json& updated = decision["updatedInput"];
  // An existing "answers" is replaced where it stands.
  std::vector<std::string> keys;
  // Reading the keys in iteration order checks that insertion order is kept, so the replaced
  // answers stays second, before "after".
  for (const auto& [key, value] : updated.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"questions", "answers", "after"}));
  EXPECT_EQ(write_compact(updated["answers"]), R"({"Which db?":"pg","Which extras?":"b, c"})");

  // A new "answers" goes last; repeated indexes repeat their label.
  Json fresh = question_event();
  fresh["tool_input"].erase("answers");
  auto repeated = hook_output(fresh, Reply{Decision::answer, {{2}, {0, 0}}});
  ASSERT_TRUE(repeated.has_value());
  const Json& input = (*repeated)["hookSpecificOutput"]["decision"]["updatedInput"];
  EXPECT_EQ(write_compact(input["answers"]), R"({"Which db?":"none","Which extras?":"a, a"})");
  EXPECT_EQ(input.items().begin().key(), "questions");
  EXPECT_EQ((--input.end()).key(), "answers");
}

// Any mismatch gives no output rather than a partial answer. The answer count must equal the
// question count, and every list must be non-empty. Each index must be below the option count, so
// 3 fails with three options. More than one index needs multiSelect to be exactly true. Questions
// need distinct string texts, a list of options, and a string label on each chosen option.
TEST(HookOutput, AnswersThatDoNotFitGiveNothing) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint64_t>> answers;
    void (*change)(Json& input);
  };
  const Case cases[] = {
      {"two indexes, no multiSelect", {{0, 1}, {1}}, nullptr},
      {"empty list", {{}, {1}}, nullptr},
      {"empty list with multiSelect", {{0}, {}}, nullptr},
      {"index equal to the option count", {{3}, {1}}, nullptr},
      {"fewer answers", {{0}}, nullptr},
      {"more answers", {{0}, {1}, {2}}, nullptr},
      {"option without label", {{1}, {1}}, [](Json& in) { in["questions"][0]["options"][1].erase("label"); }},
      {"label not a string", {{1}, {1}}, [](Json& in) { in["questions"][0]["options"][1]["label"] = 5; }},
      {"two with multiSelect false", {{0}, {0, 1}}, [](Json& in) { in["questions"][1]["multiSelect"] = false; }},
      {"multiSelect not a boolean", {{0}, {0, 1}}, [](Json& in) { in["questions"][1]["multiSelect"] = "yes"; }},
      {"repeated question", {{0}, {0}}, [](Json& in) { in["questions"][1]["question"] = "Which db?"; }},
      {"question without text", {{0}, {0}}, [](Json& in) { in["questions"][1].erase("question"); }},
      {"options not a list", {{0}, {0}}, [](Json& in) { in["questions"][1]["options"] = Json::object(); }},
      {"questions not a list", {{0}, {0}}, [](Json& in) { in["questions"] = Json::object(); }},
  };
  for (const auto& c : cases) {
    Json event = question_event();
    // Each case edits a fresh copy of the event, so one case's change never leaks into the next.
    if (c.change != nullptr) c.change(event["tool_input"]);
    EXPECT_FALSE(hook_output(event, Reply{Decision::answer, c.answers}).has_value()) << c.what;
  }
  // The same answers with multiSelect true go through.
  Json event = question_event();
  EXPECT_TRUE(hook_output(event, Reply{Decision::answer, {{0}, {0, 1}}}).has_value());
}

// Missing or non-string texts count as empty only for the repeat check. One of them is kept, but
// two of them, or one beside an explicit empty string, count as a repeat and refuse the whole
// list.
TEST(ReadQuestions, MissingTextsCountAsEmptyWhenLookingForRepeats) {
  auto count = [](const char* questions) {
    return read_questions("AskUserQuestion", parse(fmt::format(R"({{"questions":{}}})", questions))).size();
  };
  EXPECT_EQ(count(R"([{"question":"a","options":["x"]},{"question":"b","options":["x"]},{"options":["x"]}])"), 3u);
  EXPECT_EQ(count(R"([{"question":"","options":["x"]},{"question":3,"options":["x"]}])"), 0u);
  EXPECT_EQ(count(R"([{"options":["x"]},{"options":["y"]}])"), 0u);
}

// A missing label and a non-object option both read as an empty label. A description that is only
// whitespace becomes absent, while other descriptions stay untrimmed. header defaults to empty,
// and a non-boolean multiSelect reads as false. The list is read only for AskUserQuestion, and it
// is refused entirely when questions is not a list, a question has no options, a text repeats, or
// an entry is not an object.
TEST(ReadQuestions, ReadsOrRefusesTheWholeList) {
  Json input = parse(R"({"questions":[
    {"question":"Q1","header":"H","multiSelect":true,
     "options":[{"label":"a","description":"  "},{"label":"b","description":" kept "},{"description":"d"},"x"]},
    {"question":"Q2","multiSelect":"yes","options":[{"label":"c"}]}]})");
  auto questions = read_questions("AskUserQuestion", input);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], (Question{"Q1", "H",
                                    {{"a", std::nullopt}, {"b", " kept "}, {"", "d"}, {"", std::nullopt}},
                                    true}));
  EXPECT_EQ(questions[1], (Question{"Q2", "", {{"c", std::nullopt}}, false}));

  EXPECT_TRUE(read_questions("Read", input).empty());
  EXPECT_TRUE(read_questions("AskUserQuestion", parse(R"({"questions":{}})")).empty());

  Json empty_options = input;
  empty_options["questions"][1]["options"] = Json::array();
  EXPECT_TRUE(read_questions("AskUserQuestion", empty_options).empty());
  Json shared = input;
  shared["questions"][1]["question"] = "Q1";
  EXPECT_TRUE(read_questions("AskUserQuestion", shared).empty());
  Json not_object = input;
  not_object["questions"].push_back(7);
  EXPECT_TRUE(read_questions("AskUserQuestion", not_object).empty());
}

// The first question's text is shown untrimmed, and the tool name is used when there is none. Say
// text has its markup tags removed, is trimmed and gets a "Say: " prefix, falling back to the tool
// name when it is blank. Grep shows its path relative to the directory passed last, so "/w/src"
// under "/w" shows as "src". Dangerous Bash sets danger, and other tools show their name followed
// by the query.
TEST(AskText, RulesInOrder) {
  struct Case {
    const char* tool;
    const char* input;
    ToolBubble text;
  };
  const Case cases[] = {
      {"AskUserQuestion", R"({"questions":[{"question":"  Which one? "},{"question":"  Which one? "}]})",
       {.text = "  Which one? "}},
      {"AskUserQuestion", R"({"questions":[]})", {.text = "AskUserQuestion"}},
      {"AskUserQuestion", R"({"questions":[{"header":"h"}]})", {.text = "AskUserQuestion"}},
      {"mcp__glimmets__say", R"({"text":" <wave>hi</wave> <bold>there</bold> "})", {.text = "Say: hi there"}},
      {"mcp__glimmets-overlay__say", R"({"text":"<shake><bounce>x</bounce></shake>"})", {.text = "Say: x"}},
      {"mcp__glimmets__say", R"({"text":"   "})", {.text = "mcp__glimmets__say"}},
      {"Grep", R"({"pattern":"x","path":"/w/src","glob":"*.c"})", {.text = R"(Grep "x" in src (glob *.c))"}},
      {"Bash", R"({"command":"rm -rf build","run_in_background":true})",
       {.text = "Bash rm -rf build (in the background)", .danger = true}},
      {"mcp__github__create_issue", R"({"query":"bug"})", {.text = "mcp__github__create_issue bug"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ask_text(c.tool, parse(c.input), "/w"), c.text) << c.tool << " " << c.input;

  // Not cut, however long.
  std::string long_file(200, 'f');
  // The working-directory prefix is stripped from the file path, leaving only the 200-character
  // name.
  EXPECT_EQ(ask_text("Read", Json{{"file_path", "/w/" + long_file}}, "/w").text, "Read " + long_file);
  std::string long_say(300, 's');
  EXPECT_EQ(ask_text("mcp__glimmets__say", Json{{"text", long_say}}, "").text, "Say: " + long_say);
}

}  // namespace
}  // namespace glimmets
