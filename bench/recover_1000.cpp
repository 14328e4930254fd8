// Start-up recovery over 1,000 live sessions of one setup: each live-session file is
// read and checked, its session rebuilt from its transcript (tail reading, whole-file
// scan, subagent metas and their transcripts) and merged into the registry. Figure:
// milliseconds per session, files in the page cache.
//
// Every transcript is the same realistic ~38 KB of session lines cut from the test
// fixtures; three in four sessions are busy, and every other busy one has a subagents
// folder with one finished and one running subagent.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support.hpp"
#include "core/json.hpp"
#include "core/merge.hpp"
#include "core/recovery.hpp"

namespace fs = std::filesystem;

namespace {

using glimmets::bench::read_all;

// One live-session file and one transcript per session; each iteration must recover exactly this
// many.
constexpr int kSessions = 1000;
// Written as startedAt into every live file; the merge is given a time 600,000 later.
constexpr std::uint64_t kStartedAt = 1'797'235'200'000;

// Located from this source file's own path, so the fixtures are found only while the source tree
// sits where it was built.
const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures";

void write_all(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string session_id(int i) { return "7c41e0d2-9b3a-4f6e-8d15-" + std::to_string(200000000000 + i); }
std::string cwd_of(int i) { return "/home/me/src/service-" + std::to_string(i % 97); }

// Every '/' in the cwd becomes '-': "/home/me/src/service-5" gives folder
// "-home-me-src-service-5". Both writing and recovery use it, so they find the same file.
fs::path transcript_path(const fs::path& configDir, const std::string& cwd, const std::string& id) {
  std::string folder = cwd;
  for (char& c : folder) c = c == '/' ? '-' : c;
  return configDir / "projects" / folder / (id + ".jsonl");
}

// Set by main before make_setup and the benchmark run, both of which rely on it.
fs::path config_dir;

bool make_setup() {
  const fs::path transcripts = kFixtures / "transcripts";
  const fs::path recovery = kFixtures / "recovery/projects/-srv-work-orbit-api";
  std::string transcript = read_all(transcripts / "session_compacted.jsonl") +
                           read_all(transcripts / "session_api_error.jsonl") +
                           read_all(transcripts / "session_inline_sidechain.jsonl") +
                           read_all(transcripts / "e3c94b17-6d20-4a85-b1f9-c07a52de8316.jsonl") +
                           read_all(transcripts / "session_tool_loop.jsonl") +
                           read_all(recovery / "9d1f6a2c-3b7e-4c5d-8a19-f0e2b4c6d8a1.jsonl");
  const fs::path subagents = recovery / "9d1f6a2c-3b7e-4c5d-8a19-f0e2b4c6d8a1/subagents";
  std::string finishedMeta = read_all(subagents / "agent-a4e1f07.meta.json");
  std::string runningMeta = read_all(subagents / "agent-d5a9b31.meta.json");
  std::string runningTranscript = read_all(subagents / "agent-d5a9b31.jsonl");
  // The 30,000-byte floor and the non-empty checks stop the run when fixtures are missing, rather
  // than timing a near-empty setup.
  if (transcript.size() < 30000 || finishedMeta.empty() || runningMeta.empty() || runningTranscript.empty()) {
    std::fprintf(stderr, "fixtures not found in %s\n", kFixtures.c_str());
    return false;
  }
  for (int i = 0; i < kSessions; ++i) {
    const std::string id = session_id(i);
    // i % 4 != 3 marks 750 sessions busy and 250 idle.
    const bool busy = i % 4 != 3;
    glimmets::Json live = {{"pid", 40000 + i},          {"sessionId", id},       {"cwd", cwd_of(i)},
                           {"startedAt", kStartedAt},   {"kind", "interactive"}, {"entrypoint", "cli"},
                           {"status", busy ? "busy" : "idle"}};
    // The live file is named by pid: session 12 writes sessions/40012.json.
    write_all(config_dir / "sessions" / (std::to_string(40000 + i) + ".json"), glimmets::write_compact(live));
    fs::path path = transcript_path(config_dir, cwd_of(i), id);
    write_all(path, transcript);
    // Busy and even means i % 4 is 0 or 2, so 500 sessions get a subagents folder, placed in a
    // folder named by the id beside the transcript.
    if (busy && i % 2 == 0) {
      fs::path folder = path.parent_path() / id / "subagents";
      write_all(folder / "agent-a4e1f07.meta.json", finishedMeta);
      write_all(folder / "agent-d5a9b31.meta.json", runningMeta);
      write_all(folder / "agent-d5a9b31.jsonl", runningTranscript);
    }
  }
  return true;
}

// What the start-up recovery does for one setup, liveness aside.
bool recover_setup(glimmets::Sessions& sessions) {
  bool changed = false;
  for (const auto& entry : fs::directory_iterator(config_dir / "sessions")) {
    auto text = glimmets::read_agent_file(entry.path());
    // Unreadable or unparsable files are skipped silently, so a bad file lowers the count rather
    // than stopping recovery.
    if (!text) continue;
    auto live = glimmets::read_live_session(*text);
    if (!live) continue;
    // Rebuilt from the live file's own cwd and id with the same mapping make_setup used.
    std::string transcript = transcript_path(config_dir, live->cwd, live->sessionId).string();
    auto rebuilt = glimmets::recover_from_transcript(*live, config_dir.string(), transcript);
    // |= keeps the result true once any merge changes the registry.
    changed |= glimmets::merge_recovered(sessions, rebuilt, kStartedAt + 600'000);
  }
  return changed;
}

void BM_recover_1000(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh registry per iteration, so every run recovers all sessions from empty.
    glimmets::Sessions sessions;
    bool changed = recover_setup(sessions);
    if (!changed || sessions.glimmets.size() != kSessions) state.SkipWithError("sessions were not recovered");
    benchmark::DoNotOptimize(sessions);
  }
}
BENCHMARK(BM_recover_1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "glimmets-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, through the string's data.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  config_dir = dir / ".claude";
  if (!make_setup()) {
    fs::remove_all(dir);
    return 1;
  }
  // The scratch folder is removed after the runs, as it is on a failed setup.
  auto times = glimmets::bench::run_benchmarks(argc, argv);
  fs::remove_all(dir);
  double perRun = times["BM_recover_1000"];
  if (perRun <= 0) return 1;
  // Divides nanoseconds per iteration by the session count and 1e6: 800 ms (8e8 ns) gives 0.8 ms
  // per session.
  glimmets::bench::print_figure("recover_1000", perRun / kSessions / 1e6, "ms/session");
  return 0;
}
