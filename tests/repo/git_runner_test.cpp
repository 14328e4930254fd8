#include "repo/git_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "support/process.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {

void PrintTo(const GitOutcome& outcome, std::ostream* out) {
  static const char* ends[] = {"output", "exited", "failed"};
  *out << ends[static_cast<int>(outcome.end)] << " " << ::testing::PrintToString(outcome.output) << " "
       << outcome.exit_code;
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A scratch PATH whose only git is a shell script with the given body.
struct FakeGit {
  TempDir dir{"fake-git"};
  GitSetup setup;

  explicit FakeGit(const std::string& body, std::chrono::milliseconds deadline = 5s) {
    auto bin = dir / "bin";
    write_file(bin / "git", "#!/bin/sh\n" + body + "\n");
    ::chmod((bin / "git").c_str(), 0755);
    std::string path = (dir / "empty").string() + ":" + bin.string();
    std::filesystem::create_directories(dir / "empty");
    setup = find_git(path.c_str());
    setup.deadline = deadline;
  }
};

TEST(RunGit, TurnsWhatGitDidIntoAnOutcome) {
  struct Case {
    const char* body;
    GitOutcome outcome;
  } cases[] = {
      {"printf 'feature/x\\n'", git_output("feature/x")},
      {"printf '\\n  \\t'", git_output("")},
      {"true", git_output("")},
      {"printf 'caf\\303\\251 \\342\\200\\203'", git_output("caf\u00e9")},  // a trailing em space is white space too
      {"exit 1", git_exited(1)},
      {"echo partial; exit 128", git_exited(128)},
      {"printf 'bad \\377 byte'", git_failed()},
      {"kill -9 $$", git_failed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeGit git(c.body);
    EXPECT_EQ(run_git(git.setup, "/", {"status"}), c.outcome);
  }
}

TEST(RunGit, PutsTheFixedOptionsFirstAndEveryTextInOneArgument) {
  FakeGit git("for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  auto outcome = run_git(git.setup, "-a folder;$(x)", {"log", "--format=%H", "a b"});
  EXPECT_EQ(outcome, git_output("[-C][-a folder;$(x)][-c][core.fsmonitor=false][-c][core.hooksPath=/dev/null]"
                                "[--no-optional-locks][--no-pager][log][--format=%H][a b]"));
  EXPECT_EQ(run_git(git.setup, std::string("/tmp\0/x", 7), {"status"}), git_failed());
}

TEST(RunGit, RunsWithoutTheRepositoryVariablesOfTheApp) {
  FakeGit git(
      "env | grep -E '^(GIT_(DIR|WORK_TREE|INDEX_FILE|COMMON_DIR|OBJECT_DIRECTORY|ALTERNATE_OBJECT_DIRECTORIES|"
      "ALLOW_PROTOCOL|NO_LAZY_FETCH|AUTHOR_NAME)|LC_ALL)=' | sort");
  std::vector<std::unique_ptr<testing::ScopedEnv>> set;
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
                           "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_ALLOW_PROTOCOL", "LC_ALL"}) {
    set.push_back(std::make_unique<testing::ScopedEnv>(name, "/elsewhere"));
  }
  testing::ScopedEnv kept("GIT_AUTHOR_NAME", "kept");
  EXPECT_EQ(run_git(git.setup, "/", {}),
            git_output("GIT_ALLOW_PROTOCOL=\nGIT_AUTHOR_NAME=kept\nGIT_NO_LAZY_FETCH=1\nLC_ALL=C"));
}

// The fakes sleep 30 s: a run that answers in less than half of that was cut short at
// its deadline, however slow the machine.
constexpr auto kWaitedOut = 15s;

TEST(RunGit, KillsAHangingGitAtTheDeadline) {
  FakeGit git("echo $$ > \"$0.pid\"; echo main; exec sleep 30");
  fs::path told = git.dir / "bin" / "git.pid";
  // On a busy machine the fake may be cut at the deadline before it tells its pid, which
  // shows nothing: it runs again with twice the deadline.
  std::optional<std::string> pid;
  for (auto deadline = 500ms; !pid && deadline <= 10s; deadline *= 2) {
    fs::remove(told);
    git.setup.deadline = deadline;
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(run_git(git.setup, "/", {"status"}), git_failed());
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, deadline);
    EXPECT_LT(took, kWaitedOut);
    if (auto text = read_file(told); text && text->ends_with('\n')) pid = text;
  }
  ASSERT_TRUE(pid) << "the fake never got far enough to hang";
  // A child slow to die is reaped by a helper thread once it has.
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(std::stoi(*pid)); }, 60s)) << "left a zombie";
}

TEST(RunGit, DoesNotWaitForAGrandchildHoldingItsOutput) {
  FakeGit git("sleep 30 & echo main", 500ms);
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(run_git(git.setup, "/", {"status"}), git_failed());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, kWaitedOut);
}

TEST(RunGit, FailsAtOnceWithoutAGitOnPath) {
  TempDir dir("no-git");
  write_file(dir / "bin" / "git", "#!/bin/sh\ntouch ran\n");  // not executable
  std::filesystem::create_directories(dir / "sub" / "git");     // a folder
  std::string path = ":.:" + (dir / "bin").string() + ":" + (dir / "sub").string();
  GitSetup none = find_git(path.c_str());
  EXPECT_EQ(none.program, std::nullopt);
  EXPECT_EQ(find_git(nullptr).program, std::nullopt);
  EXPECT_EQ(run_git(none, dir.path().string(), {"status"}), git_failed());
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
}  // namespace glimmets
