// What a hostile Bash command costs the hook: `glimmmets hook` fed a PreToolUse of
// Bash whose command is a chain of `env -S env -S …` filling the 8 MiB input, into a
// listening stand-in app, over the same with a plain 8 MiB string for a command. The
// figure is the ratio of the median wall times; beside it the ratio of the children's
// peak memory, and the same two for a chain of `eval eval …`. The programs run
// alternately, so a busy neighbour on the machine weighs on each alike.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.hpp"
#include "core/json.hpp"

namespace {

namespace fs = std::filesystem;
using glimmets::bench::Listener;
using glimmets::bench::median;

constexpr int kRuns = 7;
constexpr size_t kInputBytes = 8 * 1024 * 1024;  // what the hook reads at most

// A PreToolUse of Bash whose command fills the input: the pattern repeated, or one
// long plain word when the pattern is empty.
std::string event_with(const std::string& pattern, const std::string& tail) {
  glimmets::Json event = glimmets::Json::object();
  event["session_id"] = "5f0c2a4e-8a61-4c1e-9d7b-2a8f7e3c1b90";
  event["cwd"] = "/home/jo/src/app";
  event["hook_event_name"] = "PreToolUse";
  event["tool_name"] = "Bash";
  event["tool_input"] = {{"command", ""}};
  size_t room = kInputBytes - glimmets::write_compact(event).size() - tail.size() - 1;
  std::string command;
  command.reserve(room);
  if (pattern.empty()) {
    command.assign(room, 'x');
  } else {
    while (command.size() + pattern.size() <= room) command += pattern;
    command += tail;
  }
  event["tool_input"]["command"] = command;
  return glimmets::write_compact(event) + "\n";
}

struct Sample {
  double wall_ms = 0;
  double peak_mib = 0;
};

Sample run_hook(const std::string& program, const std::string& input_path) {
  glimmets::bench::ChildRun run = glimmets::bench::run_with_input({program, "hook"}, input_path);
  Sample sample;
  sample.wall_ms = run.wall_us / 1000.0;
  sample.peak_mib = static_cast<double>(run.usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return sample;
}

struct Series {
  const char* label;
  std::string input_path;
  std::vector<double> wall, peak;
};

}  // namespace

int main() {
  fs::path bench_folder = fs::read_symlink("/proc/self/exe").parent_path();
  std::string hook = (bench_folder.parent_path() / "glimmmets").string();
  if (!fs::exists(hook)) {
    std::fprintf(stderr, "missing %s: build the whole project first\n", hook.c_str());
    return 1;
  }
  fs::path home = glimmets::bench::hook_home();

  std::vector<Series> series = {
      {"plain 8 MiB string", (home / "plain.json").string(), {}, {}},
      {"env -S env -S ...", (home / "env.json").string(), {}, {}},
      {"eval eval ...", (home / "eval.json").string(), {}, {}},
  };
  std::ofstream(series[0].input_path, std::ios::binary) << event_with("", "");
  std::ofstream(series[1].input_path, std::ios::binary) << event_with("env -S ", "ls");
  std::ofstream(series[2].input_path, std::ios::binary) << event_with("eval ", "ls");

  {
    Listener app(home / ".glimmets" / "bench.sock");
    for (auto& one : series) run_hook(hook, one.input_path);  // warm the page cache
    long before = app.lines;
    for (int run = 0; run < kRuns; ++run) {
      for (auto& one : series) {
        Sample sample = run_hook(hook, one.input_path);
        one.wall.push_back(sample.wall_ms);
        one.peak.push_back(sample.peak_mib);
      }
    }
    for (int wait = 0; wait < 100 && app.lines - before < kRuns * 3; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (app.lines - before != kRuns * 3) {
      std::fprintf(stderr, "the app got %ld lines from %d hooks\n", app.lines - before, kRuns * 3);
      return 1;
    }
  }
  fs::remove_all(home);

  std::printf("%d runs of each, alternating; input %zu bytes each\n", kRuns, kInputBytes);
  std::printf("%-22s %14s %14s\n", "", "wall median", "peak memory");
  for (const auto& one : series) {
    std::printf("%-22s %11.1f ms %10.1f MiB\n", one.label, median(one.wall), median(one.peak));
  }
  double plain_wall = median(series[0].wall), plain_peak = median(series[0].peak);
  std::printf("eval chain: wall ratio %.2f, peak memory ratio %.2f\n", median(series[2].wall) / plain_wall,
              median(series[2].peak) / plain_peak);
  std::printf("env -S chain: peak memory ratio %.2f\n", median(series[1].peak) / plain_peak);
  glimmets::bench::print_figure("danger_8mib", median(series[1].wall) / plain_wall, "ratio");
  return 0;
}
