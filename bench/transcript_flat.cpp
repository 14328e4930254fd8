// The context reading of a 1 MB and of a 1 GB transcript. A reading looks only at the
// transcript's tail, so both should take about the same time; the figure is the
// ratio of the two times (goal: at most 1.5).
//
// The 1 GB transcript is a sparse file: a hole, then the same realistic megabyte of
// session lines that makes up the small one.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support.hpp"
#include "core/transcripts.hpp"

namespace fs = std::filesystem;

namespace {

using glimmets::bench::read_all;

constexpr std::uint64_t kSmall = 1'000'000;
constexpr std::uint64_t kLarge = 1'000'000'000;

const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/transcripts";

// About a megabyte of whole session lines, ending with a finished turn.
std::string realistic_tail() {
  std::string turns = read_all(kFixtures / "session_compacted.jsonl") +
                      read_all(kFixtures / "session_inline_sidechain.jsonl");
  std::string last = read_all(kFixtures / "session_tool_loop.jsonl");
  if (turns.empty() || last.empty()) {
    std::fprintf(stderr, "transcript fixtures not found in %s\n", kFixtures.c_str());
    std::exit(1);
  }
  std::string tail;
  while (tail.size() + turns.size() + last.size() <= kSmall) tail += turns;
  return tail + last;
}

bool write_transcript(const fs::path& path, const std::string& tail, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
            ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
                static_cast<ssize_t>(tail.size());
  ::close(fd);
  return ok;
}

fs::path small_path, large_path;

void read_reading(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    auto reading = glimmets::read_transcript_tail(path, glimmets::session_line_reading);
    if (!reading) state.SkipWithError("no reading");
    benchmark::DoNotOptimize(reading);
  }
}

void BM_reading_1MB(benchmark::State& state) { read_reading(state, small_path); }
void BM_reading_1GB(benchmark::State& state) { read_reading(state, large_path); }
BENCHMARK(BM_reading_1MB);
BENCHMARK(BM_reading_1GB);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "glimmets-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  small_path = dir / "small.jsonl";
  large_path = dir / "large.jsonl";
  const std::string tail = realistic_tail();
  if (!write_transcript(small_path, tail, tail.size()) || !write_transcript(large_path, tail, kLarge)) {
    std::fprintf(stderr, "cannot write the transcripts in %s\n", dir.c_str());
    fs::remove_all(dir);
    return 1;
  }

  auto times = glimmets::bench::run_benchmarks(argc, argv);
  fs::remove_all(dir);
  double small = times["BM_reading_1MB"];
  double large = times["BM_reading_1GB"];
  if (small <= 0 || large <= 0) return 1;
  glimmets::bench::print_figure("transcript_flat", large / small, "ratio");
  return 0;
}
