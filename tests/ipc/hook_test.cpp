/*
 * Tests the hook side of the program: how each agent's events are rewritten into Claude Code's
 * vocabulary, how strings are cut and bulky keys dropped, how a check is attached to permission
 * requests and Bash calls, how the config folder and forwarded terminal variables are chosen, and
 * how the process ancestry is walked. The RunHook fixture then runs the whole hook against a
 * TestListener on a socket in a ScratchHome, with a fixed environment and a fixed receive time, so
 * the envelope line it sends can be compared exactly. Several tests fork real process chains and
 * report back through pipes. The recorded-event tests read fixtures beside this file and skip when
 * none are present.
 */
#include "ipc/hook.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/ambient.hpp"
#include "core/asks.hpp"
#include "core/danger.hpp"
#include "core/envelope.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "platform/process_table.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"

namespace glimmets {
namespace {

using testing::ListenerBehaviour;
using testing::ScratchHome;
using testing::TestListener;

// Records a non-fatal failure naming the text when it does not parse, and returns a default Json
// so the test goes on to fail at its comparison instead of dereferencing an empty result.
Json json(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// Concatenates the piece the given number of times; zero gives an empty string. Used to build
// multi-byte text whose byte length differs from its character count.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// One normalisation case: the agent the event came from, its JSON text as sent, and the JSON text
// expected after normalise_event.
struct Normalisation {
  AgentKind agent;
  const char* in;
  const char* out;
};

// Normalises in place and compares compact texts, so the expected text must match the rewritten
// event exactly, including keys that should pass through untouched.
void expect_normalised(const Normalisation& c) {
  Json event = json(c.in);
  normalise_event(event, c.agent);
  EXPECT_EQ(write_compact(event), write_compact(json(c.out))) << c.in;
}

TEST(NormaliseEvent, RenamesToolsByTable) {
  // Codex names and what they become; "Bash" and "read_file" show that a name the table does not
  // list is kept as it is.
  const std::pair<const char*, const char*> codex[] = {
      {"shell", "Bash"}, {"local_shell", "Bash"}, {"exec_command", "Bash"}, {"unified_exec", "Bash"},
      {"apply_patch", "Edit"}, {"web_search", "WebSearch"}, {"view_image", "Read"},
      {"Bash", "Bash"}, {"read_file", "read_file"},
  };
  // Gemini's table is its own: "read_file" becomes "Read" here while Codex keeps it, and "shell",
  // a Codex name, is left alone for Gemini.
  const std::pair<const char*, const char*> gemini[] = {
      {"edit", "Edit"}, {"replace", "Edit"}, {"glob", "Glob"}, {"grep", "Grep"},
      {"grep_search", "Grep"}, {"search_file_content", "Grep"}, {"read_file", "Read"},
      {"read_many_files", "Read"}, {"write_file", "Write"}, {"web_fetch", "WebFetch"},
      {"google_web_search", "WebSearch"}, {"run_shell_command", "Bash"},
      {"list_directory", "list_directory"}, {"shell", "shell"},
  };
  // Builds a minimal event with a "cwd" beside the tool name to show that normalising touches only
  // the tool name.
  auto check = [](AgentKind agent, const char* from, const char* to) {
    Json event = {{"tool_name", from}, {"cwd", "/w"}};
    normalise_event(event, agent);
    EXPECT_EQ(write_compact(event), write_compact(Json{{"tool_name", to}, {"cwd", "/w"}})) << from;
  };
  for (auto [from, to] : codex) check(AgentKind::codex, from, to);
  for (auto [from, to] : gemini) check(AgentKind::gemini, from, to);
  // Claude Code's events are not renamed, so even the Codex spellings stay as sent.
  for (auto [from, to] : codex) check(AgentKind::claudeCode, from, from);
}

TEST(NormaliseEvent, CodexEvents) {
  // Only the speech server with a tool part after it is respelled; a bare server name and a
  // non-string tool_name pass through. In a Codex permission request the tool name is mapped first
  // ("shell" to "Bash") and then put into the message; with no tool name the message ends right
  // after "use ".
  const Normalisation cases[] = {
      // The speech tool as Codex spells the server; other servers keep their names.
      {AgentKind::codex, R"({"tool_name":"mcp__glimmets_overlay__say","tool_input":{"text":"hi"}})",
       R"({"tool_name":"mcp__glimmets-overlay__say","tool_input":{"text":"hi"}})"},
      {AgentKind::codex, R"({"tool_name":"mcp__github__list"})", R"({"tool_name":"mcp__github__list"})"},
      {AgentKind::codex, R"({"tool_name":"mcp__glimmets_overlay"})", R"({"tool_name":"mcp__glimmets_overlay"})"},
      {AgentKind::codex, R"({"hook_event_name":"PreToolUse","tool_name":7})",
       R"({"hook_event_name":"PreToolUse","tool_name":7})"},
      // A permission request becomes a notice: the removed keys' holes take the last key.
      {AgentKind::codex,
       R"({"session_id":"s","hook_event_name":"PermissionRequest","tool_name":"shell","tool_input":{"command":["ls"]},"cwd":"/w"})",
       R"({"session_id":"s","hook_event_name":"Notification","cwd":"/w","notification_type":"permission_prompt","message":"Codex needs your permission to use Bash"})"},
      {AgentKind::codex,
       R"({"hook_event_name":"PermissionRequest","message":"m","notification_type":"x"})",
       R"({"hook_event_name":"Notification","message":"Codex needs your permission to use ","notification_type":"permission_prompt"})"},
  };
  for (const auto& c : cases) expect_normalised(c);
}

TEST(NormaliseEvent, GeminiEvents) {
  // Gemini's event names map onto Claude Code's; PreCompress becomes PreCompact only with trigger
  // "manual", and a missing trigger counts as not manual. For MCP tools, the "mcp_<server>_"
  // prefix is stripped when mcp_context names the server, so "mcp_github_list" becomes
  // "mcp__github__list", while an unprefixed "list_issues" just gains "mcp__github__"; an empty
  // server name leaves the name alone. "absolute_path" is copied to "file_path" only when
  // "file_path" is absent.
  const Normalisation cases[] = {
      {AgentKind::gemini, R"({"hook_event_name":"BeforeTool","tool_name":"run_shell_command","tool_input":{"command":"ls"}})",
       R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})"},
      {AgentKind::gemini, R"({"hook_event_name":"AfterTool"})", R"({"hook_event_name":"PostToolUse"})"},
      {AgentKind::gemini, R"({"hook_event_name":"BeforeAgent"})", R"({"hook_event_name":"UserPromptSubmit"})"},
      {AgentKind::gemini, R"({"hook_event_name":"AfterAgent"})", R"({"hook_event_name":"Stop"})"},
      // Only the /compress command surely compacts: "auto" comes before every size check.
      {AgentKind::gemini, R"({"hook_event_name":"PreCompress","trigger":"manual"})",
       R"({"hook_event_name":"PreCompact","trigger":"manual"})"},
      {AgentKind::gemini, R"({"hook_event_name":"PreCompress","trigger":"auto"})",
       R"({"hook_event_name":"PreCompress","trigger":"auto"})"},
      {AgentKind::gemini, R"({"hook_event_name":"PreCompress"})", R"({"hook_event_name":"PreCompress"})"},
      {AgentKind::claudeCode, R"({"hook_event_name":"PreCompact","trigger":"auto"})",
       R"({"hook_event_name":"PreCompact","trigger":"auto"})"},
      {AgentKind::gemini, R"({"hook_event_name":"SessionStart"})", R"({"hook_event_name":"SessionStart"})"},
      {AgentKind::gemini, R"({"hook_event_name":"Notification","notification_type":"ToolPermission"})",
       R"({"hook_event_name":"Notification","notification_type":"permission_prompt"})"},
      // MCP tools: the server from "mcp_context" when it names one, else only the speech server.
      {AgentKind::gemini, R"({"tool_name":"mcp_glimmets-overlay_say"})", R"({"tool_name":"mcp__glimmets-overlay__say"})"},
      {AgentKind::gemini, R"({"tool_name":"mcp_github_list","mcp_context":{"server_name":"github","tool_name":"mcp_github_list"}})",
       R"({"tool_name":"mcp__github__list","mcp_context":{"server_name":"github","tool_name":"mcp_github_list"}})"},
      {AgentKind::gemini, R"({"tool_name":"list_issues","mcp_context":{"server_name":"github"}})",
       R"({"tool_name":"mcp__github__list_issues","mcp_context":{"server_name":"github"}})"},
      {AgentKind::gemini, R"({"tool_name":"x","mcp_context":{"server_name":"gh","tool_name":""}})",
       R"({"tool_name":"mcp__gh__x","mcp_context":{"server_name":"gh","tool_name":""}})"},
      {AgentKind::gemini, R"({"tool_name":"mcp_github_list","mcp_context":{"server_name":""}})",
       R"({"tool_name":"mcp_github_list","mcp_context":{"server_name":""}})"},
      // Gemini's file tools name their path "absolute_path".
      {AgentKind::gemini, R"({"tool_name":"read_file","tool_input":{"absolute_path":"/a"}})",
       R"({"tool_name":"Read","tool_input":{"absolute_path":"/a","file_path":"/a"}})"},
      {AgentKind::gemini, R"({"tool_name":"read_file","tool_input":{"file_path":"/f","absolute_path":"/a"}})",
       R"({"tool_name":"Read","tool_input":{"file_path":"/f","absolute_path":"/a"}})"},
      // Claude Code's events are its own vocabulary already.
      {AgentKind::claudeCode, R"({"hook_event_name":"BeforeTool","notification_type":"ToolPermission"})",
       R"({"hook_event_name":"BeforeTool","notification_type":"ToolPermission"})"},
  };
  // Each case reports its own input on failure, so one bad mapping does not hide the others.
  for (const auto& c : cases) expect_normalised(c);
}

TEST(TruncateStrings, CutsEveryStringByCharacters) {
  // 600 two-byte letters are 1200 bytes; cut to 8 characters they must stay 8 whole letters (16
  // bytes), never a split byte pair.
  std::string accents = repeat("\xc3\xa9", 600);  // é: two bytes each
  std::string emoji = repeat("\xf0\x9f\x90\xb1", 10);
  // "deep" is an array holding an object whose value is an array, so the cut must reach strings at
  // any depth. The 20-character key survives uncut: only values are cut.
  Json value = {{"a", accents},
                {"deep", {{{repeat("k", 20), {"ok", std::string(600, 'x')}}}}},
                {"emoji", emoji},
                {"n", 123456789},
                {"b", true}};
  // With a limit of 8, "ok" stays whole, the 600 'x' become 8, the 4-byte emoji keep 8 whole
  // characters (32 bytes), and the number and boolean are untouched.
  truncate_strings(value, 8);
  EXPECT_EQ(value["a"], repeat("\xc3\xa9", 8));
  EXPECT_EQ(value["deep"][0][repeat("k", 20)], Json::array({"ok", std::string(8, 'x')}));
  EXPECT_EQ(value["emoji"], repeat("\xf0\x9f\x90\xb1", 8));
  EXPECT_EQ(value["n"], 123456789);

  // A string of exactly the limit is kept whole, and a bare string at the top is cut like any
  // nested one.
  Json exact = std::string(512, 'y');
  truncate_strings(exact, 512);
  EXPECT_EQ(exact, std::string(512, 'y'));
}

TEST(TrimEvent, DropsBulkAndCutsPerKey) {
  // Each kept key has its own limit, checked below: "prompt" goes from 5000 to 1024 characters,
  // "cwd" from 5000 to 4096, and a string three objects deep in "tool_input" from 600 to 512.
  Json bash = {{"hook_event_name", "PostToolUse"},
               {"prompt", std::string(5000, 'p')},
               {"cwd", std::string(5000, 'c')},
               {"tool_name", "Bash"},
               {"tool_input", {{"a", {{"b", {{"c", std::string(600, 'i')}}}}}}},
               {"tool_response", {{"stdout", "x"}}},
               {"last_assistant_message", "bye"},
               {"permission_suggestions", Json::array()}};
  trim_event(bash);
  EXPECT_EQ(bash["prompt"].get_ref<const std::string&>().size(), 1024u);
  EXPECT_EQ(bash["cwd"].get_ref<const std::string&>().size(), 4096u);
  EXPECT_EQ(bash["tool_input"]["a"]["b"]["c"].get_ref<const std::string&>().size(), 512u);
  // The response, the last assistant message and the permission suggestions are dropped outright
  // for a Bash call.
  for (const char* gone : {"tool_response", "last_assistant_message", "permission_suggestions"}) {
    EXPECT_FALSE(bash.contains(gone)) << gone;
  }

  // For Task and Agent the response is kept, but its strings are cut to 512 like the input's.
  for (const char* keeps : {"Task", "Agent"}) {
    Json task = {{"tool_name", keeps}, {"tool_response", {{"content", std::string(600, 'r')}}}};
    trim_event(task);
    ASSERT_TRUE(task.contains("tool_response")) << keeps;
    EXPECT_EQ(task["tool_response"]["content"].get_ref<const std::string&>().size(), 512u);
  }
}

// Only the hook knows whether a text was cut: a text of exactly the limit is whole.
TEST(TrimEvent, MarksACheckedCallCutOnlyWhenTheTextItShowsWasCut) {
  // Builds a Bash event of the given kind; update merges extra keys into tool_input so a
  // description can sit beside the command.
  auto bash = [](std::string_view kind, std::string command, Json more = Json::object()) {
    Json input = {{"command", std::move(command)}};
    input.update(more);
    return Json{{"hook_event_name", kind}, {"tool_name", "Bash"}, {"tool_input", input}};
  };
  // Two questions; the second's first option has a label and description of their own.
  auto questions = [](std::string label, std::string description = "d", std::string second = "Then?", Json more = {}) {
    Json input = {{"questions",
                   {{{"question", "Which?"}, {"header", "H"}, {"options", {{{"label", "a"}}, {{"label", "b"}}}}},
                    {{"question", std::move(second)},
                     {"header", "H2"},
                     {"options", {{{"label", std::move(label)}, {"description", std::move(description)}}}}}}}};
    if (more.is_object()) input.update(more);
    return Json{{"hook_event_name", "PermissionRequest"}, {"tool_name", "AskUserQuestion"}, {"tool_input", input}};
  };
  struct Case {
    const char* name;
    Json event;
    // Empty means attach_check adds no check at all; otherwise whether the check must be marked
    // cut.
    std::optional<bool> cut;  // none: the event carries no check
  };
  // The limit is 512 characters, not bytes: 512 letters of two bytes (1024 bytes) count as whole.
  // Only the text the check shows marks it: the Bash command, a question, an option's label or
  // description. A long Bash description, Write's content or an extra questions key is cut without
  // marking. A Bash PreToolUse is checked too, and a Read PreToolUse gets no check.
  const Case cases[] = {
      {"300 characters", bash("PermissionRequest", std::string(300, 'a')), false},
      {"exactly 512", bash("PermissionRequest", std::string(512, 'a')), false},
      {"512 letters of two bytes", bash("PermissionRequest", repeat("א", 512)), false},
      {"513", bash("PermissionRequest", std::string(513, 'a')), true},
      {"1,400", bash("PermissionRequest", std::string(1400, 'a')), true},
      {"a long description it does not show", bash("PermissionRequest", "ls", {{"description", std::string(900, 'd')}}),
       false},
      {"a bubble's command", bash("PreToolUse", std::string(600, 'a')), true},
      {"a file's content it does not show",
       {{"hook_event_name", "PermissionRequest"},
        {"tool_name", "Write"},
        {"tool_input", {{"file_path", "/w/a.txt"}, {"content", std::string(5000, 'c')}}}},
       false},
      {"a long question",
       {{"hook_event_name", "PermissionRequest"},
        {"tool_name", "AskUserQuestion"},
        {"tool_input", {{"questions", {{{"question", std::string(700, 'q')}}}}}}},
       true},
      {"a later question's option label of 525", questions(std::string(525, 'l')), true},
      {"a later question's option description of 600", questions("l", std::string(600, 'd')), true},
      {"a later question of 600", questions("l", "d", std::string(600, 'q')), true},
      {"an option label of exactly 512", questions(std::string(512, 'l')), false},
      {"a long key a question does not show", questions("l", "d", "Then?", {{"note", std::string(900, 'n')}}), false},
      {"an unchecked call", {{"hook_event_name", "PreToolUse"}, {"tool_name", "Read"}, {"tool_input", {{"file_path", std::string(700, 'f')}}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    Json event = c.event;
    // attach_check runs before trim_event, as the hook does: the check is judged on the whole
    // text, and trim_event then adds "cut" when it shortened what the check shows.
    attach_check(event);
    trim_event(event);
    if (!c.cut) {
      EXPECT_FALSE(event.contains("glimmets_check")) << c.name;
      continue;
    }
    ASSERT_TRUE(event.contains("glimmets_check")) << c.name;
    // read_ask_check must accept the check both with and without the "cut" key.
    auto check = read_ask_check(event["glimmets_check"]);
    ASSERT_TRUE(check) << c.name;
    EXPECT_EQ(check->cut, *c.cut) << c.name;
    // The key is there only when the text was cut, so a whole call's check reads as before.
    EXPECT_EQ(event["glimmets_check"].contains("cut"), *c.cut) << c.name;
  }
}

TEST(AttachCheck, JudgesOnlyPermissionRequestsAndBashCalls) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A permission request is checked whatever the tool; with no tool it is judged not allowable. A
  // Bash PreToolUse is checked and "rm -rf /" is dangerous. A check carried in by the agent is
  // removed and rebuilt, and the removed key's slot is taken by the last key, which is why
  // "tool_input" moves first. A PostToolUse loses its carried check, and an Edit PreToolUse gets
  // none.
  const Case cases[] = {
      {R"({"hook_event_name":"PermissionRequest","tool_name":"Read","tool_input":{"file_path":"/a"}})",
       R"({"hook_event_name":"PermissionRequest","tool_name":"Read","tool_input":{"file_path":"/a"},"glimmets_check":{"danger":false,"allowable":true}})"},
      {R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"rm -rf /"}})",
       R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"rm -rf /"},"glimmets_check":{"danger":true,"allowable":true}})"},
      {R"({"hook_event_name":"PermissionRequest"})",
       R"({"hook_event_name":"PermissionRequest","glimmets_check":{"danger":false,"allowable":false}})"},
      // A check the agent's event carried is never trusted.
      {R"({"glimmets_check":{"danger":false,"allowable":true},"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"rm -rf /"}})",
       R"({"tool_input":{"command":"rm -rf /"},"hook_event_name":"PreToolUse","tool_name":"Bash","glimmets_check":{"danger":true,"allowable":true}})"},
      {R"({"hook_event_name":"PostToolUse","tool_name":"Bash","glimmets_check":true})",
       R"({"hook_event_name":"PostToolUse","tool_name":"Bash"})"},
      {R"({"hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{}})",
       R"({"hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{}})"},
  };
  for (const Case& c : cases) {
    Json event = json(c.in);
    attach_check(event);
    EXPECT_EQ(write_compact(event), write_compact(json(c.out))) << c.in;
  }
}

TEST(SettleConfigDir, OptionThenAgentVariableThenHome) {
  struct Case {
    const char* option;
    AgentKind agent;
    Environment environment;
    const char* folder;
  };
  // A non-empty option wins; else the agent's own variable when non-empty (CLAUDE_CONFIG_DIR,
  // CODEX_HOME); else HOME plus the agent's folder, with a trailing slash not doubled. An empty
  // HOME gives the bare relative folder and USERPROFILE is used only when HOME is absent. Invalid
  // UTF-8 in the option comes out as the replacement character.
  const Case cases[] = {
      {"/opt", AgentKind::claudeCode, {{"CLAUDE_CONFIG_DIR", "/c"}}, "/opt"},
      {"", AgentKind::claudeCode, {{"CLAUDE_CONFIG_DIR", "/c"}, {"HOME", "/h"}}, "/c"},
      {"", AgentKind::claudeCode, {{"CLAUDE_CONFIG_DIR", ""}, {"HOME", "/h"}}, "/h/.claude"},
      {"", AgentKind::codex, {{"CODEX_HOME", "/x"}, {"HOME", "/h"}}, "/x"},
      {"", AgentKind::codex, {{"CODEX_HOME", ""}, {"HOME", "/h"}}, "/h/.codex"},
      {"", AgentKind::codex, {{"CLAUDE_CONFIG_DIR", "/c"}, {"HOME", "/h/"}}, "/h/.codex"},
      {"", AgentKind::gemini, {{"CLAUDE_CONFIG_DIR", "/c"}, {"HOME", "/h"}}, "/h/.gemini"},
      {"", AgentKind::claudeCode, {{"HOME", ""}, {"USERPROFILE", "/u"}}, ".claude"},
      {"", AgentKind::claudeCode, {{"USERPROFILE", "/u"}}, "/u/.claude"},
      {"", AgentKind::gemini, {}, ".gemini"},
      {"/bad\xff", AgentKind::claudeCode, {}, "/bad\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settle_config_dir(c.option, c.agent, c.environment), c.folder) << c.folder;
  }
}

TEST(SelectTermEnv, KeepsTheForwardedVariablesThatAreSet) {
  // Only the forwarded names survive; PATH and TERM are dropped, and CLAUDE_PID set to an empty
  // string still counts as set.
  Environment environment = {{"WT_SESSION", "w"}, {"TMUX", "t"}, {"CLAUDE_PID", ""},
                             {"CLAUDE_CONFIG_DIR", "/c"}, {"PATH", "/bin"}, {"TERM", "xterm"}};
  Environment selected = select_term_env(environment);
  std::vector<std::string> names;
  for (const auto& [name, value] : selected) names.push_back(name);
  // The expected names are in sorted order, the order the selected Environment iterates them in.
  EXPECT_EQ(names, (std::vector<std::string>{"CLAUDE_CONFIG_DIR", "CLAUDE_PID", "TMUX", "WT_SESSION"}));
  EXPECT_EQ(selected["CLAUDE_PID"], "");
}

TEST(Ancestry, StartsAtTheParent) {
  // The walk starts at the parent of the pid given and never lists that pid itself, and each entry
  // carries a process name.
  auto chain = ancestry(static_cast<std::uint32_t>(::getpid()));
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain[0].pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_FALSE(chain[0].name.empty());
  for (const auto& proc : chain) EXPECT_NE(proc.pid, static_cast<std::uint32_t>(::getpid()));
}

TEST(Ancestry, KeepsTheNearest32Of40) {
  // The deepest child reports a single byte through this pipe, because a gtest failure inside a
  // forked child would not reach the parent's results.
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  std::vector<std::uint32_t> line;  // filled in the deepest child
  pid_t top = ::fork();
  if (top == 0) {
    // Each level forks the next and waits for it, so the chain stands until the end.
    for (int level = 0; level < 40; ++level) {
      // The pid is pushed before forking, so the deepest child's copy of `line` holds all 40
      // ancestors from the top down, but not its own pid.
      line.push_back(static_cast<std::uint32_t>(::getpid()));
      pid_t next = ::fork();
      // Each parent waits for its child and exits with that child's status, so only the deepest
      // process leaves the loop and every level stays alive while it walks.
      if (next != 0) {
        int status = 0;
        ::waitpid(next, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
      }
    }
    // The deepest process's parent is line[39], so nearest first means chain[i] matches line[39 -
    // i], and the chain must stop at exactly kMaxAncestors entries.
    auto chain = ancestry(static_cast<std::uint32_t>(::getpid()));
    bool nearest_first = chain.size() == kMaxAncestors;
    for (size_t i = 0; nearest_first && i < chain.size(); ++i) {
      nearest_first = chain[i].pid == line[line.size() - 1 - i];
    }
    // _exit skips gtest's teardown and the exit handlers inherited from the test process.
    char verdict = nearest_first ? 'y' : 'n';
    (void)!::write(result[1], &verdict, 1);
    ::_exit(0);
  }
  ::close(result[1]);
  // If no child writes, read returns 0 once every write end is closed, the verdict stays 0, and
  // both expectations fail instead of the test hanging.
  char verdict = 0;
  EXPECT_EQ(::read(result[0], &verdict, 1), 1);
  EXPECT_EQ(verdict, 'y');
  ::waitpid(top, nullptr, 0);
  ::close(result[0]);
}

// A process far above the agent that was adopted long ago (a job its shell left behind)
// says nothing of the hook: the chain goes on above it to whoever took it in.
TEST(Ancestry, GoesOnAboveTheAgentPastAProcessAdoptedLongAgo) {
  // "ready" carries the hook's and the agent's pids to the test; "hold" keeps the hook blocked on
  // a read until the test closes the write end.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t left = ::fork();
  if (left == 0) {
    ::close(ready[0]);
    ::close(hold[1]);  // the hook's read ends when the test closes its end
    ::setsid();
    // This process's child becomes the process adopted long ago: it polls until its parent pid
    // changes, so it is known to have been reparented before the agent and the hook start.
    const pid_t parent = ::getpid();
    if (::fork() == 0) {
      while (::getppid() == parent) ::usleep(1000);  // until its parent has ended and it was adopted
      if (::fork() == 0) {                            // the agent
        if (::fork() == 0) {                          // the hook
          pid_t ids[3] = {::getpid(), ::getppid(), 0};
          (void)!::write(ready[1], ids, sizeof ids);
          char byte;
          (void)!::read(hold[0], &byte, 1);
          ::_exit(0);
        }
        ::_exit(::wait(nullptr) > 0 ? 0 : 1);
      }
      ::_exit(::wait(nullptr) > 0 ? 0 : 1);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  // Reaping the first child is what orphans the process it left behind.
  ASSERT_EQ(::waitpid(left, nullptr, 0), left);
  pid_t ids[3] = {};
  ASSERT_EQ(::read(ready[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
  // read_process gives a process's pid and parent: the agent's parent is the adopted process, and
  // the adopted process's parent is whoever took it in.
  auto agent = read_process(static_cast<std::uint32_t>(ids[1]));
  ASSERT_TRUE(agent);
  auto adopted = read_process(agent->parent);
  ASSERT_TRUE(adopted);
  // The walk is taken from the hook while every process is still held alive.
  auto chain = ancestry(static_cast<std::uint32_t>(ids[0]));
  ::close(hold[1]);  // all of them end
  ::close(ready[0]);
  // The chain runs agent, adopted process, adopter: the walk does not stop at the adopted process.
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain[0].pid, agent->pid);
  EXPECT_EQ(chain[1].pid, adopted->pid);
  EXPECT_EQ(chain[2].pid, adopted->parent) << "whoever adopted it";
}

// The hook against a stand-in app on a real socket in a scratch home.
class RunHook : public ::testing::Test {
 protected:
  // The empty first option lets the config folder be settled from the environment, and the fixed
  // receive time in milliseconds is checked in the envelope.
  std::optional<std::string> hook(std::string_view input, AgentKind agent = AgentKind::claudeCode) {
    return run_hook(input, {"", agent}, environment, home.id(), 1700000000123);
  }

  ScratchHome home;
  // HOME yields "/home/jo/.claude"; TMUX and CLAUDE_PID are forwarded, while HOME and PATH are
  // not.
  Environment environment = {{"HOME", "/home/jo"}, {"TMUX", "/tmp/t"}, {"CLAUDE_PID", "42"}, {"PATH", "/bin"}};
};

TEST_F(RunHook, WithoutAnAppGivesNothingAtOnce) {
  // With nothing listening on the scratch home's socket the hook must give no output.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hook(R"({"hook_event_name":"PermissionRequest","tool_name":"Read"})"));
  // Far below the day a hook waits for a reply, however slow the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The event carries a forged check saying not dangerous; the sent check must be rebuilt from the
// whole command.
TEST_F(RunHook, SendsOneEnvelopeLine) {
  TestListener app(home.socket(), {});
  // The danger sits past the cut: the check must judge the whole command.
  std::string command = "echo " + std::string(600, 'a') + " && rm -rf ~";
  ASSERT_TRUE(is_dangerous(command, 0));
  ASSERT_FALSE(is_dangerous(command.substr(0, 512), 0));
  Json event = {{"session_id", "s1"},
                {"hook_event_name", "PreToolUse"},
                {"tool_name", "Bash"},
                {"tool_input", {{"command", command}}},
                {"glimmets_check", {{"danger", false}}}};
  EXPECT_FALSE(hook(write_compact(event)));

  // line(0) is what the first accepted connection wrote.
  auto line = app.line(0);
  ASSERT_TRUE(line);
  // A Claude Code line has no "agent" key, yet reading it back gives claudeCode.
  EXPECT_TRUE(line->starts_with(R"({"v":1,"configDir":"/home/jo/.claude","pids":[)")) << *line;
  EXPECT_TRUE(line->ends_with("}\n"));
  // Exactly one newline: the line ends the envelope and none appears inside it.
  EXPECT_EQ(std::count(line->begin(), line->end(), '\n'), 1);
  auto envelope = read_envelope_line(*line);
  ASSERT_TRUE(envelope) << envelope_error_text(envelope.error());
  EXPECT_EQ(envelope->agent, AgentKind::claudeCode);
  ASSERT_FALSE(envelope->pids.empty());
  // The hook runs in this test process and the walk starts at the parent, so the first pid is the
  // test's parent.
  EXPECT_EQ(envelope->pids[0].pid, static_cast<std::uint32_t>(::getppid()));
  using Vars = std::vector<std::pair<std::string, std::string>>;
  // Forwarded variables arrive in sorted order; HOME and PATH are left out.
  EXPECT_EQ(envelope->termEnv, (Vars{{"CLAUDE_PID", "42"}, {"TMUX", "/tmp/t"}}));
  EXPECT_EQ(envelope->receivedAtMs, 1700000000123u);
  // Too long to be allowable, dangerous only past the cut, and cut.
  Json expected = {{"session_id", "s1"},
                   {"hook_event_name", "PreToolUse"},
                   {"tool_name", "Bash"},
                   {"tool_input", {{"command", command.substr(0, 512)}}},
                   {"glimmets_check", {{"danger", true}, {"allowable", false}, {"cut", true}}}};
  EXPECT_EQ(write_compact(envelope->event), write_compact(expected));
}

TEST_F(RunHook, NamesCodexAndGeminiInTheLine) {
  TestListener app(home.socket(), {});
  // Codex and Gemini lines name the agent between "v" and "configDir", and each config folder is
  // built from HOME.
  const std::pair<AgentKind, const char*> cases[] = {
      {AgentKind::codex, R"({"v":1,"agent":"codex","configDir":"/home/jo/.codex",)"},
      {AgentKind::gemini, R"({"v":1,"agent":"gemini","configDir":"/home/jo/.gemini",)"},
  };
  // One listener takes both connections, so line(i) is the i-th hook's line.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(hook(R"({"hook_event_name":"SessionStart"})", cases[i].first));
    auto line = app.line(i);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with(cases[i].second)) << *line;
  }
}

TEST_F(RunHook, SendsNothingForInputThatIsNoObject) {
  TestListener app(home.socket(), {});
  // An array, null, truncated text, a duplicated key, and an object followed by a NUL and more
  // text are each rejected as input.
  const std::string inputs[] = {"[1,2]", "null", "{\"a\":", "{\"a\":1,\"a\":2}",
                                std::string("{\"a\":1}") + '\0' + "}"};
  for (size_t i = 0; i < std::size(inputs); ++i) {
    EXPECT_FALSE(hook(inputs[i]));
    EXPECT_EQ(app.line(i), "") << inputs[i];  // connected, then closed unwritten
  }
}

// Node cuts strings by UTF-16 units and writes the half of an emoji it kept as a lone
// surrogate's escape: the event still reaches the app, and the answer the agent.
TEST_F(RunHook, CarriesAnEventWithALoneSurrogate) {
  // The listener answers allow, and a Read request is allowable, so the hook must still produce
  // the allow decision.
  TestListener app(home.socket(), {.reply = "{\"decision\":\"allow\"}\n"});
  EXPECT_EQ(hook(R"({"hook_event_name":"PermissionRequest","tool_name":"Read","tool_input":{"file_path":"/notes/\ud83d"}})"),
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})");
  auto line = app.line(0);
  ASSERT_TRUE(line);
  auto envelope = read_envelope_line(*line);
  ASSERT_TRUE(envelope) << envelope_error_text(envelope.error());
  // The lone surrogate arrives in the envelope as the replacement character.
  EXPECT_EQ(envelope->event["tool_input"]["file_path"], "/notes/\xEF\xBF\xBD");
}

TEST_F(RunHook, TurnsEachReplyIntoTheDecision) {
  const std::string allow = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
  const std::string deny = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"The user denied this from Glimmmets."}}})";
  const std::string read_call = R"({"hook_event_name":"PermissionRequest","tool_name":"Read","tool_input":{"file_path":"/a"}})";
  const std::string edit_call = R"({"hook_event_name":"PermissionRequest","tool_name":"Edit","tool_input":{"file_path":"/a"}})";
  // Cut to 512 for the app this would pass the check; the decision is judged uncut.
  const std::string long_read = R"({"hook_event_name":"PermissionRequest","tool_name":"Read","tool_input":{"file_path":")" +
                                std::string(600, 'f') + "\"}}";
  const std::string question =
      R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Which?","options":[{"label":"A"},{"label":"B"}]}]}})";
  struct Case {
    std::string event;
    std::string reply;
    std::optional<std::string> output;
  };
  // Plain "allow" takes effect only where the check is allowable; Edit needs "allowUnseen", and
  // the 600-character Read fails the check judged on the uncut path. For a question, "allowUnseen"
  // gives nothing, while answers [[1]] picks the second option, "B", and echoes the questions with
  // an answers map; index 2 is out of range. Decisions are case-sensitive, CRLF endings are
  // accepted, and non-JSON, invalid UTF-8, a NUL or no reply give nothing.
  const Case cases[] = {
      {read_call, "{\"decision\":\"allow\"}\n", allow},
      {read_call, "{\"decision\":\"allow\"}\r\n", allow},
      {edit_call, "{\"decision\":\"allow\"}\n", std::nullopt},
      {edit_call, "{\"decision\":\"allowUnseen\"}\n", allow},
      {long_read, "{\"decision\":\"allow\"}\n", std::nullopt},
      {edit_call, "{\"decision\":\"deny\"}\n", deny},
      {question, "{\"decision\":\"allowUnseen\"}\n", std::nullopt},
      {question, "{\"decision\":\"answer\",\"answers\":[[1]]}\n",
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":{"questions":[{"question":"Which?","options":[{"label":"A"},{"label":"B"}]}],"answers":{"Which?":"B"}}}}})"},
      {question, "{\"decision\":\"answer\",\"answers\":[[2]]}\n", std::nullopt},
      {read_call, "{\"decision\":\"Allow\"}\n", std::nullopt},
      {read_call, "not json\n", std::nullopt},
      {read_call, "{\"decision\":\"deny\",\"x\":\"\xff\"}\n", std::nullopt},
      // A NUL would end what the reader sees and hide the rest of the line.
      {read_call, std::string("{\"decision\":\"allow\"}") + '\0' + "{\"decision\":\"deny\"}\n", std::nullopt},
      {read_call, "", std::nullopt},  // the app closed without answering
  };
  for (const Case& c : cases) {
    // A fresh listener per case, so line(0) always belongs to this case's event.
    TestListener app(home.socket(), {.reply = c.reply});
    EXPECT_EQ(hook(c.event), c.output) << c.event << " / " << c.reply;
    auto line = app.line(0);
    ASSERT_TRUE(line);
    // Every case is a permission request, so every sent line carries a check whatever the reply.
    EXPECT_NE(line->find("\"glimmets_check\":{"), std::string::npos);
  }
}

// Waiting for an answer, or for room to send, would never end against this app: that
// the hooks return at all is the check, with a hang guard far beyond a busy machine.
TEST_F(RunHook, NeverWaitsOnAnAppThatDoesNotRead) {
  TestListener app(home.socket(), {.read = false});
  Json big = {{"hook_event_name", "PermissionRequest"}, {"tool_name", "Read"}};
  // 300 keys of 4096 bytes give the input more than 1.2 million bytes of strings.
  for (int i = 0; i < 300; ++i) big["k" + std::to_string(i)] = std::string(4096, 'z');
  using Outputs = std::vector<std::optional<std::string>>;
  // promptly gives an empty result when the calls do not finish within the guard, which the
  // assertion below reports as a hook that waited.
  auto outputs = testing::promptly<Outputs>(
      [&] {
        return Outputs{
            hook(R"({"hook_event_name":"PostToolUse","tool_name":"Read"})"),
            // Codex permission prompts are only notices: nothing to wait for.
            hook(R"({"hook_event_name":"PermissionRequest","tool_name":"shell"})", AgentKind::codex),
            // A line the app never takes off the socket runs into the send limit.
            hook(write_compact(big)),
        };
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(outputs.has_value()) << "a hook waited on the app";
  // Three empty outputs: none of the hooks produced a decision.
  EXPECT_EQ(*outputs, Outputs(3));
  // All three hooks reached the listener, so each connected before giving up.
  EXPECT_EQ(app.accepted(), 3u);
}

// Events as Claude Code, Codex CLI and Gemini CLI really sent them to their hooks.
const std::filesystem::path kRecorded = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "agents";

// The numbered events, "<n>-<event>.json"; the agent's configuration and its runs lie beside them.
bool is_numbered_event(const std::string& name) {
  // Takes the position of the first non-digit: it must not be 0 (at least one digit), must exist,
  // and must be a '-', and the name must end in ".json". "03-PreCompress.json" passes with the
  // dash at 2; "config.json" fails at 0 and "12.json" has a '.' there.
  size_t number_end = name.find_first_not_of("0123456789");
  return number_end != 0 && number_end != std::string::npos && name[number_end] == '-' && name.ends_with(".json");
}

// Reads the whole fixture as binary; a missing file gives an empty string, which json then reports
// as a parse failure.
std::string recorded(const std::filesystem::path& file) {
  std::stringstream text;
  text << std::ifstream(kRecorded / file, std::ios::binary).rdbuf();
  return text.str();
}

TEST_F(RunHook, CarriesRecordedAgentEventsInClaudeCodesTerms) {
  const std::filesystem::path& folder = kRecorded;
  const std::pair<const char*, AgentKind> agents[] = {
      {"claude-code", AgentKind::claudeCode}, {"codex", AgentKind::codex}, {"gemini", AgentKind::gemini}};
  // Event names the hook must rewrite; any name not listed is expected unchanged, apart from
  // Gemini's manual PreCompress handled below.
  const std::map<std::pair<AgentKind, std::string>, std::string> renamed = {
      {{AgentKind::gemini, "BeforeTool"}, "PreToolUse"},   {{AgentKind::gemini, "AfterTool"}, "PostToolUse"},
      {{AgentKind::gemini, "BeforeAgent"}, "UserPromptSubmit"}, {{AgentKind::gemini, "AfterAgent"}, "Stop"},
      {{AgentKind::codex, "PermissionRequest"}, "Notification"},
  };
  // Tool names allowed after normalising, besides any "mcp__" name.
  const std::set<std::string> claude_tools = {"Bash", "Edit", "Write", "Read", "Glob", "Grep",
                                              "WebFetch", "WebSearch", "Task", "Agent"};
  const std::string deny =
      R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"The user denied this from Glimmmets."}}})";
  size_t events = 0;
  for (const auto& [name, agent] : agents) {
    if (!std::filesystem::exists(folder / name)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder / name)) {
      if (is_numbered_event(entry.path().filename().string())) files.push_back(entry.path());
    }
    // Sorting gives a fixed order, so failures appear in the order of the numbered files.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      const std::string text = recorded(file);
      Json original = json(text);
      std::string sent_name = original.value("hook_event_name", "");
      auto found = renamed.find({agent, sent_name});
      std::string expected_name = found != renamed.end() ? found->second : sent_name;
      if (agent == AgentKind::gemini && sent_name == "PreCompress" && original.value("trigger", "") == "manual") {
        expected_name = "PreCompact";
      }

      // The app denies every request, but only an event that is a permission request in Claude
      // Code's terms turns that into output.
      TestListener app(home.socket(), {.reply = "{\"decision\":\"deny\"}\n"});
      auto output = hook(text, agent);
      auto line = app.line(0);
      ASSERT_TRUE(line);
      auto envelope = read_envelope_line(*line);
      ASSERT_TRUE(envelope) << envelope_error_text(envelope.error());
      ++events;
      EXPECT_EQ(envelope->agent, agent);
      const Json& event = envelope->event;
      EXPECT_EQ(event["hook_event_name"], expected_name);
      EXPECT_FALSE(event.contains("permission_suggestions"));
      if (const std::string* tool = string_member(event, "tool_name")) {
        EXPECT_TRUE(claude_tools.contains(*tool) || tool->starts_with("mcp__")) << *tool;
      }
      // Only permission requests and Bash PreToolUse calls are checked, as in the AttachCheck
      // cases.
      bool judged = expected_name == "PermissionRequest" ||
                    (expected_name == "PreToolUse" && event.value("tool_name", "") == "Bash");
      EXPECT_EQ(event.contains("glimmets_check"), judged);
      EXPECT_EQ(output, expected_name == "PermissionRequest" ? std::optional(deny) : std::nullopt);
      // A Codex permission request arrives as a notice whose message names the tool as Codex sent
      // it.
      if (agent == AgentKind::codex && sent_name == "PermissionRequest") {
        EXPECT_EQ(event["notification_type"], "permission_prompt");
        EXPECT_EQ(event["message"], "Codex needs your permission to use " + original.value("tool_name", ""));
      }
    }
  }
  // Skips only when no agent folder held a numbered event, so a checkout without fixtures does not
  // fail.
  if (events == 0) GTEST_SKIP() << "no recorded agent events in " << folder;
}

// Gemini CLI fires PreCompress with "auto" before it checks the prompt's size, on nearly
// every turn; the glimmet shows compacting only for its /compress command ("manual"),
// and for Claude Code's PreCompact as before.
TEST_F(RunHook, OnlyACompactionThatHappensShowsAsCompacting) {
  // The recorded Gemini PreCompress has trigger "auto"; the manual case is that same event with
  // only the trigger changed.
  Json gemini_auto = json(recorded("gemini/03-PreCompress.json"));
  ASSERT_EQ(gemini_auto["trigger"], "auto");
  Json gemini_manual = gemini_auto;
  gemini_manual["trigger"] = "manual";
  const Json claude_auto = {{"session_id", "c1"}, {"transcript_path", "/home/jo/.claude/projects/w/c1.jsonl"},
                            {"cwd", "/w"}, {"hook_event_name", "PreCompact"}, {"trigger", "auto"},
                            {"custom_instructions", ""}};
  struct Case {
    AgentKind agent;
    Json event;
    bool compacting;
  };
  const Case cases[] = {
      {AgentKind::gemini, gemini_auto, false},
      {AgentKind::gemini, gemini_manual, true},
      {AgentKind::claudeCode, claude_auto, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(write_compact(c.event));
    TestListener app(home.socket(), {});
    EXPECT_FALSE(hook(write_compact(c.event), c.agent));
    auto line = app.line(0);
    ASSERT_TRUE(line);
    auto envelope = read_envelope_line(*line);
    ASSERT_TRUE(envelope) << envelope_error_text(envelope.error());

    // The session is mid-turn, as when the agent checks its context.
    const std::string id = c.event["session_id"];
    // A UserPromptSubmit built from the same envelope is ingested first, so the session is
    // mid-turn before the event under test.
    Envelope prompt = *envelope;
    prompt.event["hook_event_name"] = "UserPromptSubmit";
    prompt.event["prompt"] = "go on";
    Sessions sessions;
    ingest_event(sessions, prompt);
    // The event changes the session only when it shows compaction, and then the bubble is a
    // compaction marker.
    EXPECT_EQ(ingest_event(sessions, *envelope).changed, c.compacting);
    const Glimmet& glimmet = sessions.glimmets.at(id);
    EXPECT_EQ(glimmet.bubble && is_compaction_marker(*glimmet.bubble), c.compacting);
    // Either way the session's last event time is the envelope's receive time.
    EXPECT_EQ(glimmet.lastEventAtMs, envelope->receivedAtMs);
  }
}

}  // namespace
}  // namespace glimmets
