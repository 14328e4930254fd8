// Time per byte of is_dangerous on a ~4 MiB command over the same on a ~100 KiB one,
// both built from one harmless pattern, so the whole text is always analysed. The
// sizes run in alternating rounds and each keeps its best round: the machine is
// shared, and a busy neighbour should not decide the figure.
#include "bench/support.hpp"
#include "core/danger.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace {

constexpr const char* kPattern =
    "FOO=1 timeout 5 grep -rn \"needle $(git rev-parse --short HEAD)\" src/ 2>&1 | head -n 20 && "
    "echo 'it'\\''s' \"`date +%s`\" | tee -a log.txt; nice -n 5 make -j4 >/dev/null && "
    "git status --porcelain | wc -l || true; find . -name '*.tmp' -exec ls -l {} + ; "
    "env LANG=C sort <(ls -1) | uniq -c # done\n";

constexpr int kRounds = 3;

struct Size {
  const char* name;
  std::string command;
};

std::string command_of(size_t size) {
  std::string command;
  command.reserve(size + 512);
  while (command.size() < size) command += kPattern;
  return command;
}

void analyse(benchmark::State& state, const std::string* command) {
  if (glimmets::is_dangerous(*command, 0)) state.SkipWithError("the pattern must be harmless");
  for (auto _ : state) benchmark::DoNotOptimize(glimmets::is_dangerous(*command, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * command->size()));
}

}  // namespace

int main(int argc, char** argv) {
  const Size sizes[] = {{"small", command_of(100 * 1024)}, {"large", command_of(4 * 1024 * 1024)}};
  for (int round = 1; round <= kRounds; ++round) {
    for (const auto& size : sizes) {
      benchmark::RegisterBenchmark(fmt::format("{}/round:{}", size.name, round).c_str(), analyse,
                                   &size.command)
          ->Unit(benchmark::kMillisecond);
    }
  }
  auto times = glimmets::bench::run_benchmarks(argc, argv);

  double per_byte[2];
  for (int i = 0; i < 2; ++i) {
    double best = std::numeric_limits<double>::infinity();
    for (int round = 1; round <= kRounds; ++round) {
      auto found = times.find(fmt::format("{}/round:{}", sizes[i].name, round));
      if (found != times.end()) best = std::min(best, found->second);
    }
    per_byte[i] = best / static_cast<double>(sizes[i].command.size());
    std::printf("%s: %zu bytes, %.2f ns per byte\n", sizes[i].name, sizes[i].command.size(), per_byte[i]);
  }
  glimmets::bench::print_figure("danger_scaling", per_byte[1] / per_byte[0], "ratio");
}
