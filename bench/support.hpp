#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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

}  // namespace glimmets::bench
