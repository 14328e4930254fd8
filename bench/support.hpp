#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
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
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Runs the registered benchmarks with the console reporter and hands back the real
// time per iteration of each, in nanoseconds, by benchmark name.
namespace glimmets::bench {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // No colour: the figure line must be plain text for whoever reads the last line.
  CollectingReporter() : benchmark::ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                      benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                      benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

inline std::map<std::string, double> run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.times;
}

// The whole file, or nothing when it cannot be read (callers check for fixtures).
inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The figure line that bench/run promises as the last line.
inline void print_figure(const char* name, double value, const char* unit) {
  std::fflush(stdout);
  std::printf("%s %.3f %s\n", name, value, unit);
}

// The app's side of the hook socket: accepts, reads the line, closes without writing.
struct Listener {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::atomic<long> lines{0};
  std::thread thread;

  explicit Listener(const std::filesystem::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    thread = std::thread([this] {
      char buffer[65536];
      while (!stop) {
        int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string line;
        ssize_t got;
        while (line.find('\n') == std::string::npos && (got = ::read(connection, buffer, sizeof buffer)) > 0) {
          line.append(buffer, static_cast<size_t>(got));
        }
        if (!line.empty()) ++lines;
        ::close(connection);
      }
    });
  }
  ~Listener() {
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
};

// One finished run of a child program: wall time to its end and what it used.
struct ChildRun {
  double wall_us = 0;
  rusage usage{};
};

// Runs a program with the file on its standard input and its output thrown away.
inline ChildRun run_with_input(const std::vector<std::string>& arguments, const std::string& input_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  ChildRun run;
  ::wait4(child, &status, 0, &run.usage);
  run.wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// A scratch home for the hook runs: HOME points at it and GLIMMETS_SOCKET names
// `bench.sock` in its app folder, where a Listener is to be opened.
inline std::filesystem::path hook_home() {
  char pattern[] = "/tmp/glimmets-bench-XXXXXX";
  std::filesystem::path home = ::mkdtemp(pattern);
  std::filesystem::create_directory(home / ".glimmets");
  ::chmod((home / ".glimmets").c_str(), 0700);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GLIMMETS_SOCKET", "bench.sock", 1);
  return home;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace glimmets::bench
