#include "ipc/modes.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "core/envelope.hpp"
#include "support/command_output.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

using testing::ScopedEnv;
using testing::ScratchHome;
using testing::TestListener;

TEST(OptionValue, LastOccurrenceWins) {
  struct Case {
    std::vector<std::string> arguments;
    const char* agent;
    const char* config;
  };
  const Case cases[] = {
      {{"--agent=gemini", "--agent", "codex"}, "codex", ""},
      {{"--agent"}, "", ""},
      {{"--agent", "--config-dir", "/x"}, "--config-dir", "/x"},  // each option is read on its own
      {{"--config-dir=/x", "--config-dir"}, "", ""},
      {{"--config-dir", "/a", "--config-dir=/b=c"}, "", "/b=c"},
      {{"--agent=Codex", "stray", "--agents", "x"}, "Codex", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(option_value(c.arguments, "--agent"), c.agent);
    EXPECT_EQ(option_value(c.arguments, "--config-dir"), c.config);
  }
}

TEST(ReadInput, StopsAtTheLimitAndFailsOnAReadError) {
  char name[] = "/tmp/glimmets-input-XXXXXX";
  int fd = ::mkstemp(name);
  std::string data(100000, 'd');
  ASSERT_EQ(::write(fd, data.data(), data.size()), 100000);
  ::lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(read_input(fd, 70000), std::string(70000, 'd'));
  ::lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(read_input(fd, 200000), data);
  ::close(fd);
  ::unlink(name);
  int folder = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(read_input(folder, 100));  // reading a folder fails
  ::close(folder);
}

TEST(Utf8Environment, SkipsVariablesThatAreNotUtf8) {
  ScopedEnv good("GLIMMETS_TEST_GOOD", "caf\xc3\xa9");
  ScopedEnv bad("GLIMMETS_TEST_BAD", "caf\xe9");
  ScopedEnv empty("GLIMMETS_TEST_EMPTY", "");
  auto environment = utf8_environment();
  EXPECT_EQ(environment["GLIMMETS_TEST_GOOD"], "caf\xc3\xa9");
  EXPECT_EQ(environment.count("GLIMMETS_TEST_EMPTY"), 1u);
  EXPECT_EQ(environment.count("GLIMMETS_TEST_BAD"), 0u);
}

#ifdef GLIMMETS_EXECUTABLE

// Far beyond any run here, on a busy machine under a sanitizer too: only a hang meets it.
constexpr auto kHangGuard = std::chrono::seconds(120);

struct Outcome {
  int status = -1;  // -1: killed at the hang guard
  std::string out;
  std::string err;
};

// Runs the executable as an agent would: arguments, standard input, and the
// environment of this process.
Outcome run(std::vector<std::string> arguments, const std::string& input,
            const std::string& executable = GLIMMETS_EXECUTABLE) {
  testing::TempDir folder("run");
  std::string in = folder / "in", out = folder / "out", err = folder / "err";
  testing::write_file(in, input);
  arguments.insert(arguments.begin(), executable);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  Outcome result;
  pid_t child = ::fork();
  if (child == 0) {
    int fds[] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT, 0600),
                 ::open(err.c_str(), O_WRONLY | O_CREAT, 0600)};
    for (int i = 0; i < 3; ++i) ::dup2(fds[i], i);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kHangGuard)) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  result.out = testing::read_file(out).value_or("");
  result.err = testing::read_file(err).value_or("");
  return result;
}

// A copy without the desktop module beside it says so in one line.
TEST(Executable, AnyOtherFirstArgumentIsTheApp) {
  testing::TempDir folder("app-mode");
  std::filesystem::copy_file(GLIMMETS_EXECUTABLE, folder / "glimmmets");
  std::string missing = (folder / std::string(kDesktopModule)).string();
  for (std::vector<std::string> arguments : {std::vector<std::string>{}, {"HOOK"}, {"--hook"}, {"app", "hook"}}) {
    Outcome app = run(arguments, "", (folder / "glimmmets").string());
    EXPECT_EQ(app.status, 1);
    EXPECT_EQ(app.out, "");
    EXPECT_EQ(app.err, "[glimmets] cannot start the desktop app: " + missing +
                           ": cannot open shared object file: No such file or directory\n");
  }
}

TEST(Executable, HookWithoutAnAppIsSilent) {
  ScratchHome home;
  Outcome hook = run({"hook"}, R"({"hook_event_name":"PermissionRequest","tool_name":"Read"})");
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.out, "");
  EXPECT_EQ(hook.err, "");

  ScopedEnv no_home("HOME", nullptr);
  Outcome homeless = run({"hook"}, R"({"hook_event_name":"PostToolUse"})");
  EXPECT_EQ(homeless.status, 0);
  EXPECT_EQ(homeless.out + homeless.err, "");
}

TEST(Executable, HookPrintsTheDecisionForAnAnsweredRequest) {
  ScratchHome home;
  TestListener app(home.socket(), {.reply = "{\"decision\":\"deny\"}\n"});
  Outcome hook = run({"hook", "--config-dir", "/cfg"},
                 R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})");
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.out, R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"The user denied this from Glimmmets."}}})"
                      "\n");
  EXPECT_EQ(hook.err, "");
  auto line = app.line(0);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with(R"({"v":1,"configDir":"/cfg",)")) << *line;
}

TEST(Executable, HookTakesTheLastAgentOption) {
  ScratchHome home;
  TestListener app(home.socket(), {.reply = "{\"decision\":\"allowUnseen\"}\n"});
  Outcome hook = run({"hook", "--agent=gemini", "--agent", "codex"},
                 R"({"hook_event_name":"PermissionRequest","tool_name":"shell"})");
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.out, "");  // a Codex request is only a notice
  auto line = app.line(0);
  ASSERT_TRUE(line);
  auto envelope = read_envelope_line(*line);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->agent, AgentKind::codex);
  EXPECT_EQ(envelope->event["hook_event_name"], "Notification");
}

TEST(Executable, HookReadsAtMost8MiBOfUtf8) {
  ScratchHome home;
  TestListener app(home.socket(), {});
  auto event_of = [](size_t bytes, std::string_view tail) {
    std::string head = R"({"hook_event_name":"PostToolUse","pad":")";
    return head + std::string(bytes - head.size() - tail.size() - 2, 'x') + std::string(tail) + "\"}";
  };
  struct Case {
    std::string input;
    bool sent;  // an envelope line reached the app
  };
  const Case cases[] = {
      {event_of(kMaxHookInput, ""), true},
      {"{\"a\":\"caf\xe9\"}", false},                       // not UTF-8: not even a connection
      {event_of(kMaxHookInput + 3, "\xc3\xa9"), false},     // the cut splits the é
      {event_of(kMaxHookInput + 1, ""), false},             // the cut leaves broken JSON
  };
  for (const Case& c : cases) {
    Outcome hook = run({"hook"}, c.input);
    EXPECT_EQ(hook.status, 0);
    EXPECT_EQ(hook.out + hook.err, "");
    // A marker event after each case shows what, if anything, came before it.
    Outcome marker = run({"hook"}, R"({"hook_event_name":"Stop"})");
    EXPECT_EQ(marker.status, 0);
  }
  const std::vector<std::string> expected = {"PostToolUse", "Stop", "Stop", "Stop", "closed", "Stop"};
  std::vector<std::string> seen;
  // Every hook has ended: what is expected is waited for, anything more looked for briefly.
  for (size_t i = 0; auto line = app.line(i, i < expected.size() ? kHangGuard : std::chrono::seconds(1)); ++i) {
    auto envelope = read_envelope_line(*line);
    seen.push_back(line->empty() ? "closed" : envelope ? envelope->event["hook_event_name"].get<std::string>() : "bad");
  }
  EXPECT_EQ(seen, expected);
}

TEST(Executable, McpServesUntilItsInputEnds) {
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"say","arguments":{"text":"hi"}}})"
      "\n{\"id\":2,\"method\":\"nope\"}\n";
  const std::string output =
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"ok"}]}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"unknown method nope"}})"
      "\n";
  for (std::vector<std::string> arguments : {std::vector<std::string>{"mcp"}, {"mcp", "--app-dir"},
                                             {"mcp", "--config-dir", "/c", "--app-dir=/a"}}) {
    Outcome mcp = run(arguments, input);
    EXPECT_EQ(mcp.status, 0);
    EXPECT_EQ(mcp.out, output);
    EXPECT_EQ(mcp.err, "");
  }
}

// The executable may carry a C++ runtime of its own while the desktop module it loads
// binds to the shared one: a C++ symbol in its dynamic table would let the module and
// the shared runtime bind to the executable's copy and mix the two.
TEST(Executable, ExportsNoCppSymbolForTheDesktopModuleToBindTo) {
  // Named as from a checkout in a folder whose name a shell would split.
  testing::TempDir folder("exports");
  const std::filesystem::path named = folder / "My Projects" / "Ann's glimmmets";
  std::filesystem::create_directories(named.parent_path());
  std::filesystem::create_symlink(GLIMMETS_EXECUTABLE, named);
  const std::string program = testing::shell_word(named.string());
  if (testing::command_output("readelf -d " + program).find("libstdc++") != std::string::npos) {
    GTEST_SKIP() << "linked to the shared runtime (a sanitizer build): there is one runtime to bind to";
  }
  std::istringstream table(testing::command_output("nm -D " + program));
  int imported = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    if (words.size() == 2) ++imported;  // "U name": taken from a library
    if (words.size() == 3) {
      EXPECT_FALSE(words[2].starts_with("_Z")) << line;
    }
  }
  EXPECT_GT(imported, 0) << "no dynamic symbol table read";
}

#endif

}  // namespace
}  // namespace glimmets
