// What the hook adds to every tool call of an agent: `glimmmets hook` fed a
// PostToolUse event into a listening stand-in app, against a bare C++ program that
// only reads its standard input, run alternately in the same run. The figure is the
// ratio of the medians. Beside them: the executable in app mode (start-up and exit
// only) and the hook with no app listening (input and environment read, a failed
// connect), each child's CPU time and page faults, what the dynamic loader spends
// before main by its own count, and in-process benchmarks of the hook's parts, to tell
// where its time goes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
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

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "bench/support.hpp"
#include "core/envelope.hpp"
#include "core/json.hpp"
#include "ipc/hook.hpp"
#include "ipc/modes.hpp"
#include "ipc/socket.hpp"

namespace {

namespace fs = std::filesystem;
using glimmets::bench::Listener;
using glimmets::bench::median;

constexpr int kWarmRuns = 30;
constexpr int kRuns = 400;
constexpr int kLoaderRuns = 40;

// A Bash PostToolUse as Claude Code sends it, with a page of command output.
std::string post_tool_use_event() {
  glimmets::Json event = glimmets::Json::object();
  event["session_id"] = "5f0c2a4e-8a61-4c1e-9d7b-2a8f7e3c1b90";
  event["transcript_path"] = "/home/jo/.claude/projects/-home-jo-src-app/5f0c2a4e-8a61-4c1e-9d7b-2a8f7e3c1b90.jsonl";
  event["cwd"] = "/home/jo/src/app";
  event["permission_mode"] = "default";
  event["hook_event_name"] = "PostToolUse";
  event["tool_name"] = "Bash";
  event["tool_input"] = {{"command", "git status --short && npm test -- --reporter=dot"},
                         {"description", "Show changes and run the tests"}};
  std::string output;
  for (int i = 0; i < 40; ++i) output += " M src/module_" + std::to_string(i) + ".ts\n";
  event["tool_response"] = {{"stdout", output}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}};
  event["tool_use_id"] = "toolu_01ABCDEFGHJKLMNPQRSTUVWX";
  return glimmets::write_compact(event) + "\n";
}

// One run of a program: wall time to its end, its CPU time and its page faults.
struct Sample {
  double wall_us = 0;
  double cpu_us = 0;
  double faults = 0;
};

Sample run_once(const std::vector<std::string>& arguments, const std::string& input_path) {
  glimmets::bench::ChildRun run = glimmets::bench::run_with_input(arguments, input_path);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  Sample sample;
  sample.wall_us = run.wall_us;
  sample.cpu_us = us(run.usage.ru_utime) + us(run.usage.ru_stime);
  sample.faults = static_cast<double>(run.usage.ru_minflt + run.usage.ru_majflt);
  return sample;
}

// The runs of one program, alternated with the others.
struct Series {
  const char* label;
  std::vector<std::string> arguments;
  const char* socket = "bench.sock";  // GLIMMETS_SOCKET for its runs
  std::vector<double> wall, cpu, faults;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

// The dynamic loader's own figures for one program (LD_DEBUG=statistics), medians:
// its time from start to main, the parts of it spent relocating and loading the
// shared libraries (all in TSC cycles), and the relocations it processed, by symbol
// and relative.
struct LoaderFigures {
  double cycles = 0;
  double relocating = 0;
  double loading = 0;
  double relocations = 0;
  double relative = 0;
};

// The number after `label` in the loader's report, or 0.
double loader_number(const std::string& report, std::string_view label) {
  size_t at = report.find(label);
  if (at == std::string::npos) return 0;
  return std::strtod(report.c_str() + at + label.size(), nullptr);
}

LoaderFigures loader_figures(const Series& one, const std::string& input_path, const fs::path& folder) {
  std::vector<double> cycles, relocating, loading, relocations, relative;
  fs::path prefix = folder / "ld";
  for (int i = 0; i < kLoaderRuns; ++i) {
    ::setenv("GLIMMETS_SOCKET", one.socket, 1);
    ::setenv("LD_DEBUG", "statistics", 1);
    ::setenv("LD_DEBUG_OUTPUT", prefix.c_str(), 1);  // the loader adds ".PID"
    run_once(one.arguments, input_path);
    ::unsetenv("LD_DEBUG");
    ::unsetenv("LD_DEBUG_OUTPUT");
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.path().filename().string().starts_with("ld.")) continue;
      std::string report = glimmets::bench::read_all(entry.path());
      fs::remove(entry.path());
      cycles.push_back(loader_number(report, "total startup time in dynamic loader:"));
      relocating.push_back(loader_number(report, "time needed for relocation:"));
      loading.push_back(loader_number(report, "time needed to load objects:"));
      relocations.push_back(loader_number(report, "number of relocations:"));
      relative.push_back(loader_number(report, "number of relative relocations:"));
    }
  }
  if (cycles.empty()) return {};
  return {median(cycles), median(relocating), median(loading), median(relocations), median(relative)};
}

// TSC cycles per microsecond, to put the loader's cycles beside the wall times.
double cycles_per_us() {
#if defined(__x86_64__)
  auto start = std::chrono::steady_clock::now();
  unsigned long long first = __rdtsc();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(__rdtsc() - first) / us;
#else
  return 0;
#endif
}

std::string g_event;
glimmets::Environment g_environment;

void BM_PrepareLine(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = glimmets::parse_json(g_event);
    glimmets::Json event = std::move(*parsed);
    glimmets::normalise_event(event, glimmets::AgentKind::claudeCode);
    glimmets::attach_check(event);
    glimmets::trim_event(event);
    glimmets::Envelope envelope;
    envelope.configDir = glimmets::settle_config_dir("", glimmets::AgentKind::claudeCode, g_environment);
    envelope.event = std::move(event);
    benchmark::DoNotOptimize(glimmets::write_envelope_line(envelope));
  }
}
BENCHMARK(BM_PrepareLine);

void BM_Ancestry(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(glimmets::ancestry(static_cast<std::uint32_t>(::getpid())));
}
BENCHMARK(BM_Ancestry);

void BM_ConnectSendClose(benchmark::State& state) {
  std::string line = "{\"v\":1,\"configDir\":\"/c\",\"receivedAtMs\":1,\"event\":{}}\n";
  for (auto _ : state) {
    auto fd = glimmets::connect_socket(glimmets::socket_id());
    if (!fd || !glimmets::send_line(fd->get(), line)) state.SkipWithError("no connection");
  }
}
BENCHMARK(BM_ConnectSendClose);

}  // namespace

int main(int argc, char** argv) {
  fs::path bench_folder = fs::read_symlink("/proc/self/exe").parent_path();
  std::string hook = (bench_folder.parent_path() / "glimmmets").string();
  std::string bare = (bench_folder / "bench_bare_stdin").string();
  for (const auto& program : {hook, bare}) {
    if (!fs::exists(program)) {
      std::fprintf(stderr, "missing %s: build the whole project first\n", program.c_str());
      return 1;
    }
  }

  fs::path home = glimmets::bench::hook_home();
  std::string input_path = (home / "event.json").string();
  g_event = post_tool_use_event();
  std::ofstream(input_path, std::ios::binary) << g_event;
  g_environment = glimmets::utf8_environment();

  double hook_median = 0, bare_median = 0;
  {
    Listener app(home / ".glimmets" / "bench.sock");
    std::vector<Series> series = {
        {"bare program", {bare}},
        {"glimmmets hook", {hook, "hook"}},
        // Where no app listens: a later start would only have the listening one show its settings.
        {"glimmmets, app mode", {hook}, "absent.sock"},
        {"glimmmets hook, no app", {hook, "hook"}, "absent.sock"},
    };
    auto run_series = [&](Series& one, bool keep) {
      ::setenv("GLIMMETS_SOCKET", one.socket, 1);
      Sample sample = run_once(one.arguments, input_path);
      if (!keep) return;
      one.wall.push_back(sample.wall_us);
      one.cpu.push_back(sample.cpu_us);
      one.faults.push_back(sample.faults);
    };
    for (int i = 0; i < kWarmRuns; ++i) {
      for (auto& one : series) run_series(one, false);
    }
    long lines_before = app.lines;
    for (int i = 0; i < kRuns; ++i) {
      for (auto& one : series) run_series(one, true);
    }
    // The listener may still be reading the last line.
    for (int wait = 0; wait < 100 && app.lines - lines_before < kRuns; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (app.lines - lines_before != kRuns) {
      std::fprintf(stderr, "the app got %ld lines from %d hooks\n", app.lines - lines_before, kRuns);
      return 1;
    }
    std::printf("event: %zu bytes; %d runs of each program, alternating\n", g_event.size(), kRuns);
    std::printf("%-24s %12s %12s %12s %10s\n", "", "wall median", "wall p90", "CPU median", "faults");
    for (const auto& one : series) {
      std::printf("%-24s %9.0f us %9.0f us %9.0f us %10.0f\n", one.label, median(one.wall),
                  percentile(one.wall, 0.9), median(one.cpu), median(one.faults));
    }
    bare_median = median(series[0].wall);
    hook_median = median(series[1].wall);

    double rate = cycles_per_us();
    std::printf("\ndynamic loader before main, by its own count (median of %d runs each):\n", kLoaderRuns);
    std::printf("%-24s %12s %12s %12s %12s %10s\n", "", "in all", "relocating", "loading libs", "relocations",
                "relative");
    auto us = [rate](double cycles) { return rate > 0 ? cycles / rate : 0; };
    for (const auto& one : series) {
      LoaderFigures figures = loader_figures(one, input_path, home);
      std::printf("%-24s %9.0f us %9.0f us %9.0f us %12.0f %10.0f\n", one.label, us(figures.cycles),
                  us(figures.relocating), us(figures.loading), figures.relocations, figures.relative);
    }
    std::printf("\n");

    ::setenv("GLIMMETS_SOCKET", "bench.sock", 1);
    glimmets::bench::run_benchmarks(argc, argv);
  }
  fs::remove_all(home);
  glimmets::bench::print_figure("hook_latency", hook_median / bare_median, "ratio");
  return 0;
}
