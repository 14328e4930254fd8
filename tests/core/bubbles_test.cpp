/*
 * Checks how tool calls become the short text shown in a bubble. summarize_tool_use builds a brief
 * or a full summary from a tool name, its JSON input and the working directory. command_headline
 * picks a one-line headline from a shell command. relative_path and shorten_path turn file paths
 * into display form. tool_bubble combines these with the danger check to decide the bubble's text,
 * whether it is speech and whether it is flagged dangerous. The cases are mostly tables, each run
 * through the function and compared with the expected string.
 */
#include "core/bubbles.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

// Each case's input text goes through here. Besides objects, the table feeds a bare JSON string
// and null, which must still summarize to the tool name alone or to its MCP short form.
Json parse(const char* text) { return Json::parse(text); }

// Each case gives the brief summary (detailed false) and the full one (true) for one tool input,
// against the working directory below. Paths under it turn relative, and brief paths longer than
// 32 characters are shortened: packages/web/src/components/Button.tsx (38 characters) keeps the
// tail …/web/src/components/Button.tsx (31). Values of the wrong JSON type, blank strings and a
// path equal to the working directory all leave only the tool name.
TEST(SummarizeToolUse, DetailsPerTool) {
  struct Case {
    const char* tool;
    const char* input;
    const char* brief;
    const char* full;
  };
  // Once made relative, this directory itself becomes an empty path. That drops the path from Read
  // and Grep summaries and shows as "in ." only in Glob's full form.
  const std::string cwd = "/home/u/proj";
  // For MCP names "mcp__server__tool", the brief form shows the server and tool with underscores
  // as spaces, after prefixes such as plugin_tools_, plugin_, claude_ai_ and claude-in- are
  // dropped from the server part. A name with no second "__" stays whole, and full forms keep the
  // raw name. Tool names match case-sensitively, so "read" gets no detail.
  const Case cases[] = {
      {"Read", R"({"file_path":"/home/u/proj/src/main.rs"})", "Read src/main.rs", "Read src/main.rs"},
      {"Read", R"({"file_path":"/home/u/proj"})", "Read", "Read"},
      {"Edit", R"({"file_path":"/home/u/proj/packages/web/src/components/Button.tsx"})",
       "Edit …/web/src/components/Button.tsx", "Edit packages/web/src/components/Button.tsx"},
      {"Write", R"({"file_path":7})", "Write", "Write"},
      {"NotebookEdit", R"({"notebook_path":"/tmp/n.ipynb"})", "NotebookEdit /tmp/n.ipynb",
       "NotebookEdit /tmp/n.ipynb"},
      {"Bash", R"({"command":"make test\n"})", "Bash make test", "Bash make test"},
      {"Bash", R"({"command":"  sleep 5 ","run_in_background":true})", "Bash sleep 5",
       "Bash sleep 5 (in the background)"},
      {"Bash", R"({"command":"sleep 5","run_in_background":"true"})", "Bash sleep 5", "Bash sleep 5"},
      {"Bash", R"({"command":"\n  \n"})", "Bash", "Bash"},
      {"Grep", R"({"pattern":"TODO","path":"/home/u/proj/src","glob":"*.rs","type":"rust"})",
       R"(Grep "TODO" in src)", R"(Grep "TODO" in src (glob *.rs, type rust))"},
      {"Grep", R"({"pattern":"x","path":"/home/u/proj","type":"py"})", R"(Grep "x")", R"(Grep "x" (type py))"},
      {"Grep", R"({"path":"src"})", "Grep", "Grep"},
      {"Glob", R"({"pattern":"**/*.ts","path":"/home/u/proj"})", "Glob **/*.ts", "Glob **/*.ts in ."},
      {"Glob", R"({"pattern":"*.ts","path":"/home/u/proj/web"})", "Glob *.ts", "Glob *.ts in web"},
      {"Glob", R"({"pattern":"*.ts","path":""})", "Glob *.ts", "Glob *.ts"},
      {"Task", R"({"description":"  Find the bug "})", "Task Find the bug", "Task Find the bug"},
      {"Agent", R"({"description":"   "})", "Agent", "Agent"},
      {"Monitor", R"({"description":"logs"})", "Monitor logs", "Monitor logs"},
      {"WebFetch", R"({"url":"https://x.dev","prompt":" what? "})", "WebFetch https://x.dev",
       "WebFetch https://x.dev (asking: what?)"},
      {"WebFetch", R"({"url":"https://x.dev","prompt":" "})", "WebFetch https://x.dev", "WebFetch https://x.dev"},
      {"WebSearch", R"({"query":"fmt"})", "WebSearch fmt", "WebSearch fmt"},
      {"ToolSearch", R"({"query":" select:Read,Edit"})", "ToolSearch Read,Edit", "ToolSearch Read,Edit"},
      {"ToolSearch", R"({"query":"select:"})", "ToolSearch", "ToolSearch"},
      {"SendMessage", R"({"to":"bob","summary":"status"})", "SendMessage status", "SendMessage status"},
      {"SendMessage", R"({"to":"bob"})", "SendMessage bob", "SendMessage bob"},
      {"Skill", R"({"skill":"pdf"})", "Skill pdf", "Skill pdf"},
      {"Artifact", R"({"file_path":"/home/u/proj/r.html"})", "Artifact publish r.html", "Artifact publish r.html"},
      {"Artifact", R"({"action":"update"})", "Artifact update", "Artifact update"},
      {"Artifact", R"({})", "Artifact publish", "Artifact publish"},
      {"mcp__github__create_issue", R"({"url":"u","query":"q"})", "github create issue u",
       "mcp__github__create_issue u"},
      {"mcp__plugin_tools_github__create_issue", R"({"query":"q"})", "github create issue q",
       "mcp__plugin_tools_github__create_issue q"},
      {"mcp__plugin_github__x", "null", "github x", "mcp__plugin_github__x"},
      {"mcp__claude_ai_Linear__list_issues", "{}", "Linear list issues", "mcp__claude_ai_Linear__list_issues"},
      {"mcp__claude-in-chrome__click", "{}", "chrome click", "mcp__claude-in-chrome__click"},
      {"mcp__foo", "{}", "mcp__foo", "mcp__foo"},
      {"mcp__glimmets__say", R"({"text":"  "})", "glimmets say", "mcp__glimmets__say"},
      {"read", R"({"file_path":"x"})", "read", "read"},
      {"Read", R"("not an object")", "Read", "Read"},
  };
  for (const auto& c : cases) {
    Json input = parse(c.input);
    // The tool and raw input go into the failure message, because the table gives no case index.
    EXPECT_EQ(summarize_tool_use(c.tool, input, cwd, false), c.brief) << c.tool << " " << c.input;
    EXPECT_EQ(summarize_tool_use(c.tool, input, cwd, true), c.full) << c.tool << " " << c.input;
  }
}

// A headline keeps the first segment of a command. && and || chains stay whole, but anything after
// a single |, a ; or a newline is replaced by " | …". For git, global options such as -C repo,
// --git-dir x, -c a=b and --no-pager are skipped and only "git <subcommand>" is kept, so "git -C
// repo commit -m x && git push" gives "git commit | …". Separators inside quotes do not count.
TEST(CommandHeadline, Forms) {
  struct Case {
    const char* command;
    // nullopt where the command holds only whitespace or nothing at all.
    std::optional<std::string> headline;
  };
  const Case cases[] = {
      {"git -C repo commit -m x && git push", "git commit | …"},
      {"make && make install", "make && make install"},
      {"cat a.txt | grep x", "cat a.txt | …"},
      {"a || b", "a || b"},
      {"echo 'a|b'", "echo 'a|b'"},
      {R"(echo "it's | fine")", R"(echo "it's | fine")"},
      {"a || b | c", "a || b | …"},
      {"\r\n  \n  ls -la  \r\n\n", "ls -la"},
      {"ls\n  \necho done", "ls | …"},
      {"git status", "git status"},
      {"git --git-dir x -c a=b --no-pager log -3", "git log"},
      {"git -v", "git -v"},
      {"git status; echo ok", "git status | …"},
      {"git\tstatus", "git\tstatus"},
      {"gitk --all", "gitk --all"},
      {"; git status", "; git status"},
      {"echo 'x && git push'", "echo 'x && git push'"},
      {"  \n \t", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_headline(c.command), c.headline) << c.command;
}

// relative_path strips the working directory only at a separator boundary, so /a/bc is not under
// /a/b. It drops the doubled slash that follows and works on backslash paths too; an empty working
// directory leaves paths as they are. shorten_path replaces results over 32 characters with … plus
// the trailing components that fit. For example, aaaaaaaaaa/bbbbbbbbbb/ccccccccccc (33 characters)
// becomes …/bbbbbbbbbb/ccccccccccc (24), because adding aaaaaaaaaa/ would reach 35.
TEST(PathForms, RelativeAndShortened) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* relative;
    const char* shortened;
  };
  // Per the cases, the final component is kept even when it alone is longer than 31, and a
  // mixed-separator path is shortened with backslashes throughout. A path made only of slashes has
  // no component to keep and stays unchanged.
  const Case cases[] = {
      {"/a/b/file.txt", "", "/a/b/file.txt", "/a/b/file.txt"},
      {"/a/b", "/a/b", "", ""},
      {"/a/b//x/y", "/a/b", "x/y", "x/y"},
      {"/a/b/", "/a/b", "", ""},
      {"/a/bc/x", "/a/b", "/a/bc/x", "/a/bc/x"},
      {"C:\\w\\src\\main.c", "C:\\w", "src\\main.c", "src\\main.c"},
      // 32 characters stay; 33 are shortened to a tail of at most 31.
      {"/r/aaaaaaaaaa/bbbbbbbbbb/cccccccccc", "/r", "aaaaaaaaaa/bbbbbbbbbb/cccccccccc",
       "aaaaaaaaaa/bbbbbbbbbb/cccccccccc"},
      {"/r/aaaaaaaaaa/bbbbbbbbbb/ccccccccccc", "/r", "aaaaaaaaaa/bbbbbbbbbb/ccccccccccc",
       "…/bbbbbbbbbb/ccccccccccc"},
      {"/r/aaaaaaaaa/bbbbbbbbbbbbbbbbbbbb/c.txt", "/r", "aaaaaaaaa/bbbbbbbbbbbbbbbbbbbb/c.txt",
       "…/bbbbbbbbbbbbbbbbbbbb/c.txt"},
      {"/r/ä/öööööööööööööööööööööö/üüüü.txt", "/r", "ä/öööööööööööööööööööööö/üüüü.txt",
       "…/öööööööööööööööööööööö/üüüü.txt"},
      {"/x/this-file-name-is-far-longer-than-thirty-one.txt", "", "/x/this-file-name-is-far-longer-than-thirty-one.txt",
       "…/this-file-name-is-far-longer-than-thirty-one.txt"},
      {"a\\bbbbbbbbbbbbbbbbbbbb/cccccc.txt", "", "a\\bbbbbbbbbbbbbbbbbbbb/cccccc.txt",
       "…\\bbbbbbbbbbbbbbbbbbbb\\cccccc.txt"},
      {"//////////////////////////////////", "", "//////////////////////////////////",
       "//////////////////////////////////"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_path(c.path, c.cwd), c.relative) << c.path;
    EXPECT_EQ(shorten_path(c.path, c.cwd), c.shortened) << c.path;
  }
}

// A say tool on the glimmets or glimmets-overlay server becomes speech, with its text trimmed.
// Here 200 x's are cut to 139 plus "…", 140 characters in all, and markup such as <wave> passes
// through untouched. Blank speech falls back to the ordinary summary, and say on any other server
// is an ordinary tool.
TEST(ToolBubble, SpeechDangerAndCut) {
  std::string long_text(200, 'x');
  auto said = tool_bubble("mcp__glimmets-overlay__say", Json{{"text", "  " + long_text + " "}}, "");
  EXPECT_TRUE(said.speech);
  EXPECT_FALSE(said.danger);
  EXPECT_EQ(said.text, std::string(139, 'x') + "…");

  EXPECT_EQ(tool_bubble("mcp__glimmets__say", Json{{"text", " <wave>hi</wave> "}}, ""),
            (ToolBubble{.text = "<wave>hi</wave>", .speech = true}));
  EXPECT_EQ(tool_bubble("mcp__glimmets__say", Json{{"text", " \n "}}, ""), (ToolBubble{.text = "glimmets say"}));
  EXPECT_EQ(tool_bubble("mcp__other__say", Json{{"text", "hi"}}, ""), (ToolBubble{.text = "other say"}));

  // A harmless long command is cut to 48 characters.
  std::string path(60, 'p');
  auto plain = tool_bubble("Bash", Json{{"command", "ls " + path}}, "");
  // "Bash ls " is 8 characters, so 39 p's and the ellipsis make exactly 48.
  EXPECT_EQ(plain.text, "Bash ls " + std::string(39, 'p') + "…");
  EXPECT_FALSE(plain.danger);

  // A dangerous one is shown whole, in its full form.
  auto danger = tool_bubble("Bash", Json{{"command", "rm -rf build"}, {"run_in_background", true}}, "");
  // Danger selects the full summary, which adds the background note.
  EXPECT_EQ(danger, (ToolBubble{.text = "Bash rm -rf build (in the background)", .danger = true}));
  std::string long_danger = "rm -rf " + std::string(80, 'd') + " && echo gone";
  auto whole = tool_bubble("Bash", Json{{"command", long_danger}}, "");
  // The 105-character dangerous command is shown uncut, past the 48-character limit applied to
  // plain commands.
  EXPECT_EQ(whole, (ToolBubble{.text = "Bash " + long_danger, .danger = true}));
}

}  // namespace
}  // namespace glimmets
