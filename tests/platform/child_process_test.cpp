/*
 * Runs small shell scripts through run_child to check what a run reports. It covers output and
 * exit status, arguments passed without a shell, and hangs cut at their deadline together with
 * what they spawned. It also covers the environment a child gets and what it must not inherit from
 * this process. find_program is checked against search paths built in a temporary folder.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/process.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::process_ended;
using testing::process_gone;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Writing the same name again replaces the script, as the table-driven test does once per case.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// The hanging children sleep 30 s: a run that answers in less than half of that was
// cut short at its deadline, however slow the machine.
constexpr auto kWaitedOut = 15s;

pid_t read_pid(const std::filesystem::path& file) {
  auto text = read_file(file);
  // A missing or empty file gives -1, which callers treat as no pid; text that is not a number
  // makes stol throw.
  return text && !text->empty() ? static_cast<pid_t>(std::stol(*text)) : -1;
}

TEST(RunChild, AnswersOutputAndExitCodes) {
  TempDir dir("child");
  struct Case {
    const char* body;
    bool capture_stderr;
    ChildEnd end;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {"printf 'main\\n'", false, ChildEnd::exited, 0, "main\n", ""},
      {"exit 1", false, ChildEnd::exited, 1, "", ""},
      {"echo out; echo err >&2; exit 7", true, ChildEnd::exited, 7, "out\n", "err\n"},
      {"echo out; echo err >&2", false, ChildEnd::exited, 0, "out\n", ""},
      {"printf '\\377\\376'", false, ChildEnd::exited, 0, "\xff\xfe", ""},
      {"cat; echo read-nothing", false, ChildEnd::exited, 0, "read-nothing\n", ""},
      {"kill -TERM $$", false, ChildEnd::signalled, -1, "", ""},
  };
  // cat returns at once only if the child's standard input gives end-of-file. The raw \377\376
  // bytes come back unchanged. A script that kills itself with TERM is reported as signalled with
  // exit code -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = run_child({.program = script(dir, "run", c.body), .deadline = 5s, .capture_stderr = c.capture_stderr});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->end, c.end);
    EXPECT_EQ(result->exit_code, c.code);
    EXPECT_EQ(result->out, c.out);
    EXPECT_EQ(result->err, c.err);
  }
}

TEST(RunChild, PassesArgumentsAsTheyAreAndRunsInTheFolder) {
  TempDir dir("child");
  auto program = script(dir, "args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; pwd");
  std::filesystem::create_directory(dir / "work");
  auto result = run_child({.program = program,
                           .args = {"a b", "$(touch pwned)", "; rm -rf x", ""},
                           .working_folder = dir / "work",
                           .deadline = 5s});
  ASSERT_TRUE(result);
  // The arguments reach the script exactly as given, the empty one included as [], and pwd shows
  // the run started in the work folder.
  EXPECT_EQ(result->out, "[a b][$(touch pwned)][; rm -rf x][]" + (dir / "work").string() + "\n");
  // No shell read the arguments, so $(touch pwned) created nothing.
  EXPECT_FALSE(std::filesystem::exists(dir / "work" / "pwned"));
}

// Runs a program that hangs once it has written a pid to `told`, or leaves a child
// behind that holds its output, until a run got that far: on a busy machine a run may
// be cut at its deadline before, which shows nothing, so it runs again with twice the
// deadline. Each run must be cut at its deadline. The pid, or -1 when no run told it.
pid_t cut_at_deadline(const std::filesystem::path& program, const std::filesystem::path& told,
                      std::chrono::milliseconds deadline) {
  // The deadline doubles while it stays at most 10 s: starting from 300 ms the tries are 300, 600,
  // 1200, 2400, 4800 and 9600 ms, six at most.
  for (; deadline <= 10s; deadline *= 2) {
    // A pid file left by an earlier try would otherwise be read as if this run had got that far.
    std::filesystem::remove(told);
    auto begun = std::chrono::steady_clock::now();
    auto result = run_child({.program = program, .deadline = deadline});
    auto took = std::chrono::steady_clock::now() - begun;
    if (!result) {
      ADD_FAILURE() << result.error().message;
      return -1;
    }
    EXPECT_EQ(result->end, ChildEnd::timedOut);
    // Taking at least the deadline shows the run waited for it; taking less than kWaitedOut shows
    // it did not wait for the 30 s sleep.
    EXPECT_GE(took, deadline);
    EXPECT_LT(took, kWaitedOut);
    if (pid_t pid = read_pid(told); pid > 0) return pid;
  }
  return -1;
}

TEST(RunChild, KillsAHangAtTheDeadlineAndLeavesNoZombie) {
  TempDir dir("child");
  // exec makes sleep replace the shell in the same process, so the pid written is the very process
  // that must be killed and reaped.
  auto program = script(dir, "hang", "echo $$ > " + (dir / "pid").string() + "; echo partial; exec sleep 30");
  pid_t pid = cut_at_deadline(program, dir / "pid", 300ms);
  ASSERT_GT(pid, 0);
  // Reaped by us, by a helper thread when it was slow to die: not even a zombie remains.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 60s));
}

TEST(RunChild, DoesNotWaitForAGrandchildHoldingTheOutput) {
  TempDir dir("child");
  // The background sleep inherits the script's standard output, so a run that waited for
  // end-of-file on it would last 30 s.
  auto program = script(dir, "spawner", "sleep 30 & echo $! > " + (dir / "grandchild").string() + "; echo started");
  pid_t grandchild = cut_at_deadline(program, dir / "grandchild", 400ms);
  ASSERT_GT(grandchild, 0);
  // The group was killed with it; whoever inherited it may not have reaped it yet.
  EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }, 60s));
}

TEST(RunChild, WhenAskedTheChildsExitEndsTheRunAndItsLeftoversWithIt) {
  TempDir dir("child");
  auto program = script(dir, "spawner",
                        "sleep 30 & echo $! > " + (dir / "grandchild").string() + "; echo started; exit 3");
  // The deadline is a hang guard only.
  auto result = run_child({.program = program, .deadline = 60s, .exit_ends_run = true});
  ASSERT_TRUE(result);
  // The script's exit ends the run with its code even though the background sleep still holds the
  // output; only what was written before the exit is kept.
  EXPECT_EQ(result->end, ChildEnd::exited);
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->out, "started\n");
  pid_t grandchild = read_pid(dir / "grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }, 60s));
}

TEST(RunChild, ReplacesOrInheritsTheEnvironment) {
  TempDir dir("child");
  auto program = script(dir, "env", "echo \"A=${A-unset} HOME=${HOME-unset} MARK=${GLIMMETS_CHILD_MARK-unset}\"");
  testing::ScopedEnv mark("GLIMMETS_CHILD_MARK", "inherited");
  // A given environment replaces the inherited one entirely, so HOME and the mark are unset in the
  // child.
  auto replaced = run_child({.program = program, .environment = std::vector<std::string>{"A=1"}, .deadline = 5s});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->out, "A=1 HOME=unset MARK=unset\n");
  auto inherited = run_child({.program = program, .deadline = 5s});
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->out, "A=unset HOME=" + std::string(std::getenv("HOME")) + " MARK=inherited\n");

  auto environment = current_environment();
  EXPECT_NE(std::find(environment.begin(), environment.end(), "GLIMMETS_CHILD_MARK=inherited"), environment.end());
}

TEST(RunChild, KeepsOurDescriptorsAndIgnoredSignalsToItself) {
  TempDir dir("child");
  // This descriptor reaches the script unless run_child closes it first; the script looks for its
  // number under /proc/$$/fd.
  int leaked = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);  // no close-on-exec
  ASSERT_GE(leaked, 0);
  // With SIGPIPE ignored here, the script's SigIgn line shows whether the ignored disposition was
  // carried across the exec.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto program = script(dir, "fds", "[ -e /proc/$$/fd/" + std::to_string(leaked) +
                                        " ] && echo leaked; sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status");
  auto result = run_child({.program = program, .deadline = 5s});
  ::signal(SIGPIPE, old);
  ::close(leaked);
  // The handler and descriptor were restored above, before any ASSERT could return early and leave
  // them in place for later tests.
  ASSERT_TRUE(result);
  ASSERT_EQ(result->out.find("leaked"), std::string::npos);
  // SigIgn is a hex mask in which signal n is bit n-1.
  auto ignored = std::stoull(result->out, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << result->out;
}

TEST(RunChild, KeepsOnlyTheLimitButReadsTheRest) {
  TempDir dir("child");
  auto program = script(dir, "flood", "head -c 1000000 /dev/zero; echo tail >&2");
  auto result = run_child({.program = program, .deadline = 5s, .capture_stderr = true, .output_limit = 1000});
  ASSERT_TRUE(result);
  // The exit with code 0 and the stderr tail within the 5 s deadline show the output beyond the
  // 1000 kept bytes was read and dropped; a child left blocked on a full pipe would not have
  // exited.
  EXPECT_EQ(result->end, ChildEnd::exited);
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->out, std::string(1000, '\0'));
  EXPECT_EQ(result->err, "tail\n");
}

TEST(RunChild, FailsToStartWhatCannotRun) {
  TempDir dir("child");
  write_file(dir / "plain", "#!/bin/sh\necho hi\n");
  struct Case {
    std::filesystem::path program;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {dir / "missing", {}, "No such file"},
      {dir / "plain", {}, "Permission denied"},
      {"git", {}, "No such file"},  // no PATH search
      {"/bin/echo", {std::string("a\0b", 3)}, "NUL"},
  };
  // A missing file and one without the execute bit fail with the system's error text. A bare name
  // is taken as a path and not looked up on PATH. An argument with a NUL byte is refused, since a
  // C string cannot carry it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto result = run_child({.program = c.program, .args = c.args, .deadline = 5s});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(c.says), std::string::npos) << result.error().message;
  }
}

TEST(RunChild, RunsFromSeveralThreadsAtOnce) {
  TempDir dir("child");
  auto program = script(dir, "echo", "echo \"$1\"");
  std::atomic<int> right = 0;
  std::vector<std::thread> threads;
  // Six threads run ten scripts each, and all 60 runs must end normally with their own word, so no
  // run may receive another's output.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto word = std::to_string(t) + ":" + std::to_string(i);
        auto result = run_child({.program = program, .args = {word}, .deadline = 5s});
        if (result && result->end == ChildEnd::exited && result->out == word + "\n") ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, 60);
}

TEST(FindProgram, TakesTheFirstExecutableFileOnAbsoluteEntries) {
  TempDir dir("child");
  for (const char* folder : {"a", "b", "c", "d"}) std::filesystem::create_directories(dir / folder);
  write_file(dir / "a" / "tool", "not executable");
  std::filesystem::create_directory(dir / "b" / "tool");  // a folder
  script(dir, "c/tool", "true");
  script(dir, "d/tool", "true");
  std::filesystem::create_symlink(dir / "d" / "tool", dir / "a" / "linked");
  std::filesystem::create_directories(dir / "rel");
  script(dir, "rel/tool", "true");

  auto a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string(), d = (dir / "d").string();
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::filesystem::path> found;
  } cases[] = {
      {"tool", a + ":" + b + ":" + c + ":" + d, dir / "c" / "tool"},
      {"tool", "::" + d + "/", dir / "d" / "tool"},
      {"linked", a, dir / "a" / "linked"},
      {"tool", a + ":" + b, std::nullopt},
      {"tool", "", std::nullopt},
      {"c/tool", dir.path().string(), std::nullopt},
      {"..", c, std::nullopt},
  };
  // a/tool is not executable and b/tool is a folder, so the first hit is c/tool. Empty entries and
  // a trailing slash do no harm. A symlink counts and is returned under its own name. A name with
  // a slash, or .., is never found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path);
    EXPECT_EQ(find_program(c.name, c.path), c.found);
  }

  // Relative and empty entries would let the current folder supply the program.
  auto here = std::filesystem::current_path();
  // dir/rel holds an executable tool, so a search that honoured an empty or . entry would find it;
  // the working folder is restored afterwards.
  std::filesystem::current_path(dir / "rel");
  EXPECT_EQ(find_program("tool", ":.:rel"), std::nullopt);
  std::filesystem::current_path(here);
}

}  // namespace
}  // namespace glimmets
