// Time to read a JSON object of 80,000 keys over the time for 8,000 keys of the same
// shape: linear reading gives about 10. The sizes run in alternating rounds and each
// keeps its best round, so a busy neighbour on the machine does not decide the figure.
// Beside it, the same with the last value of a repeated key winning, as agent files
// are read.
//
// In a loop of reads the C library hands the few megabytes of the large object back to
// the system after each read and faults them in again for the next, which the small
// one never does (its memory stays below the library's thresholds): a difference of the
// allocator, not of the reader, that a single read in a fresh process does not show.
// So each pair runs twice: first with the allocator as it comes (printed), then with
// memory kept between reads (the figure).
#include "bench/support.hpp"
#include "core/json.hpp"

#include <fmt/core.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace {

constexpr int kRounds = 5;

// {"k000000":0,"k000001":1,...}: one shape per key, so the sizes differ only in the
// number of keys, and about 11 bytes a key, like the hostile envelope line.
std::string object_of(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += fmt::format("\"k{:06}\":{}", i, i % 10);
  }
  text += '}';
  return text;
}

struct Size {
  const char* name;
  int keys;
  std::string text;
};

void read_object(benchmark::State& state, const std::string* text, glimmets::RepeatedKey repeated,
                 bool keep_memory) {
  if (keep_memory) {
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  for (auto _ : state) {
    auto value = glimmets::parse_json(*text, repeated);
    if (!value) state.SkipWithError("the object must read");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

double best_of(const std::map<std::string, double>& times, const std::string& prefix) {
  double best = std::numeric_limits<double>::infinity();
  for (int round = 1; round <= kRounds; ++round) {
    auto found = times.find(fmt::format("{}/round:{}", prefix, round));
    if (found != times.end()) best = std::min(best, found->second);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const Size sizes[] = {{"keys:8000", 8000, object_of(8000)}, {"keys:80000", 80000, object_of(80000)}};
  const std::pair<const char*, glimmets::RepeatedKey> modes[] = {
      {"refused", glimmets::RepeatedKey::refused}, {"last_wins", glimmets::RepeatedKey::lastWins}};
  // The runs that keep memory come last: the allocator setting cannot be undone.
  const std::pair<const char*, bool> allocators[] = {{"as it comes", false}, {"memory kept", true}};
  for (const auto& [allocator, keep] : allocators) {
    for (int round = 1; round <= kRounds; ++round) {
      for (const auto& [mode, repeated] : modes) {
        for (const auto& size : sizes) {
          benchmark::RegisterBenchmark(
              fmt::format("{}/{}/{}/round:{}", keep ? "kept" : "plain", mode, size.name, round).c_str(),
              read_object, &size.text, repeated, keep)
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  auto times = glimmets::bench::run_benchmarks(argc, argv);

  double ratio = 0;
  for (const auto& [allocator, keep] : allocators) {
    for (const auto& [mode, repeated] : modes) {
      std::string prefix = fmt::format("{}/{}", keep ? "kept" : "plain", mode);
      double small = best_of(times, fmt::format("{}/{}", prefix, sizes[0].name));
      double large = best_of(times, fmt::format("{}/{}", prefix, sizes[1].name));
      std::printf("%s, allocator %s: %d keys (%zu bytes) %.2f ms, %d keys (%zu bytes) %.2f ms, ratio %.2f\n",
                  mode, allocator, sizes[0].keys, sizes[0].text.size(), small / 1e6, sizes[1].keys,
                  sizes[1].text.size(), large / 1e6, large / small);
      if (keep && repeated == glimmets::RepeatedKey::refused) ratio = large / small;
    }
  }
  glimmets::bench::print_figure("json_keys", ratio, "ratio");
}
