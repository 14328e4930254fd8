// One branch reading of a repository with 12 branches and a diff of a few thousand
// lines, against the same git commands started back to back by a bare spawn loop.
// Figure: our reading's wall time over the loop's; the runner's own cost is the rest.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/support.hpp"
#include "platform/child_process.hpp"
#include "repo/branch_reading.hpp"
#include "repo/git_runner.hpp"
#include "repo/readings_worker.hpp"
#include "tests/support/git_repos.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

using glimmets::testing::GitMaker;

std::filesystem::path make_repository(const glimmets::testing::TempDir& dir) {
  GitMaker git;
  auto seed = dir / "seed", work = dir / "work";
  std::filesystem::create_directories(seed);
  git(dir.path(), {"init", "-q", "--bare", "origin"});
  git(seed, {"init", "-q"});
  git.commit(seed, "base.txt", GitMaker::lines(2000, "base"), "first");
  for (int i = 1; i <= 10; ++i) {
    git.commit(seed, "log.txt", GitMaker::lines(i, "log"), "step " + std::to_string(i));
    git(seed, {"branch", "old-" + std::to_string(i)});
  }
  git(seed, {"push", "-q", "--all", (dir / "origin").string()});
  git(dir.path(), {"clone", "-q", (dir / "origin").string(), "work"});
  for (int i = 1; i <= 10; ++i) {
    git(work, {"branch", "-q", "old-" + std::to_string(i), "origin/old-" + std::to_string(i)});
  }
  git(work, {"checkout", "-q", "-b", "feature"});
  git.commit(work, "new.txt", GitMaker::lines(3000, "new"), "feature work");
  std::string base = GitMaker::lines(2000, "base");
  for (size_t at = 0; (at = base.find("base line 1", at)) != std::string::npos; at += 11) base[at] = 'B';
  GitMaker::write(work / "base.txt", base);
  return work;
}

// posix_spawn, the output read to its end, the exit waited for: nothing more.
void spawn_and_wait(const std::string& program, const std::vector<std::string>& args, char** environment) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // With O_CLOEXEC on both ends, the dup2 copy on fd 1 is the child's only write end. Once the
  // parent closes its own, the read loop sees end of file when the child exits.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and error go to /dev/null, so git neither waits for input nor writes over the
  // bench output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawn does not search PATH, so the program must be a full path; Fixture supplies one
  // from find_program. Any spawn failure aborts the bench.
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[65536];
  // Output is drained and dropped until end of file before waitpid, so a child that fills the pipe
  // is never left blocked.
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  int status;
  ::waitpid(pid, &status, 0);
}

struct Fixture {
  glimmets::testing::TempDir dir{"bench-branches"};
  std::string root;
  std::string git;
  std::vector<std::vector<std::string>> commands;  // every git argument list of one reading
  std::vector<std::string> environment;
  std::vector<char*> envp;

  Fixture() {
    root = make_repository(dir).string();
    const char* path = std::getenv("PATH");
    git = glimmets::find_program("git", path ? path : "")->string();
    // The recording runner still runs git through run_git but keeps each full argument list, so
    // BM_spawn_loop replays exactly the commands of one reading.
    glimmets::GitRun recording = [this](std::string_view folder, const std::vector<std::string>& arguments) {
      commands.push_back(glimmets::git_arguments(folder, arguments));
      return glimmets::run_git(folder, arguments);
    };
    // This reading runs once, to record the commands. Without a reading there would be nothing to
    // compare, so the bench aborts.
    auto reading = glimmets::branch_reading(root, recording);
    if (!reading) {
      std::fprintf(stderr, "the bench repository gave no reading\n");
      std::abort();
    }
    std::printf("reading: +%u -%u from %zu git runs\n", reading->lines_added, reading->lines_removed,
                commands.size());
    environment = glimmets::git_environment();
    // envp points into the strings of environment, which must not change afterwards. The null
    // entry ends the list as posix_spawn requires.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
};

// main sets this before the benchmarks run, and both benchmark bodies read it.
Fixture* fixture = nullptr;

void BM_reading(benchmark::State& state) {
  glimmets::GitRun git = glimmets::system_reading_tools().git;
  // DoNotOptimize keeps each reading's result from being discarded as unused.
  for (auto _ : state) benchmark::DoNotOptimize(glimmets::branch_reading(fixture->root, git));
}
// Each benchmark runs for at least two seconds.
BENCHMARK(BM_reading)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_spawn_loop(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& args : fixture->commands) spawn_and_wait(fixture->git, args, fixture->envp.data());
  }
}
BENCHMARK(BM_spawn_loop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  Fixture made;
  fixture = &made;
  auto times = glimmets::bench::run_benchmarks(argc, argv);
  // A name matches exactly or with a "/" suffix, the form the benchmark library uses for variants.
  // A missing name aborts.
  auto time_of = [&](const std::string& name) {
    for (const auto& [key, ns] : times) {
      if (key.starts_with(name + "/") || key == name) return ns;
    }
    std::abort();
  };
  // Above 1 means the reading costs more than the bare spawns; for example, 60 ms over 50 ms gives
  // 1.2.
  double ratio = time_of("BM_reading") / time_of("BM_spawn_loop");
  glimmets::bench::print_figure("branch_reading", ratio, "ratio");
}
