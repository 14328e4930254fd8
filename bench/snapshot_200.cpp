// A snapshot of 200 glimmets with 10 subagents each, built and written as the pages'
// JSON with every settings file already cached, as after any hook event. Figure:
// microseconds per glimmet for build_snapshot and write_snapshot together.
#include "app/snapshot.hpp"
#include "bench/support.hpp"
#include "core/sessions.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace glimmets;

// The figure divides the per-iteration time by this count: 4,000,000 ns per iteration gives 4000
// us, which is 20 us per glimmet.
constexpr int kGlimmets = 200;
constexpr int kSubagents = 10;

// Built once in main before any benchmark runs and destroyed after they finish. It owns the
// scratch tree, the sessions and the registry that every benchmark reads.
struct Scene {
  fs::path root;
  Sessions sessions;
  Guarded<Registry> registry{"registry"};

  Scene() {
    // A writable array is needed because mkdtemp replaces the XXXXXX in place. Canonicalising the
    // result makes every path built from root absolute.
    char pattern[] = "/tmp/glimmets-bench-snapshot-XXXXXX";
    root = fs::canonical(::mkdtemp(pattern));
    auto write = [](const fs::path& path, const std::string& text) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << text;
    };
    // Glimmet i takes setups[i % 4], so each of the four config folders serves 50 of the 200
    // glimmets.
    const std::string setups[] = {".claude", ".claude-work", ".codex", ".gemini"};
    for (const auto& setup : setups) write(root / setup / "glimmets.json", R"({"glimmet":{"character":"owl"}})");
    write(root / "config" / "defaults.json", R"({"sound":true})");
    // Glimmet i works in service-(i % 37). Only projects with p % 3 == 0 (0, 3, …, 36, thirteen in
    // all) get a project settings file, so the glimmets in a project with one are mixed with those
    // without.
    for (int p = 0; p < 37; ++p) {
      fs::create_directories(root / "projects" / ("service-" + std::to_string(p)) / "src");
      if (p % 3 == 0) write(root / "projects" / ("service-" + std::to_string(p)) / ".glimmets.json", R"({"glimmet":{"size":"L"}})");
    }
    {
      // The inner scope releases the registry lock before the sessions are filled. It points home
      // and the config folder at the scratch root, where defaults.json was written.
      auto held = registry.lock_quietly();
      held->home = root.string();
      held->config_dir = (root / "config").string();
    }
    for (int i = 0; i < kGlimmets; ++i) {
      std::string config = (root / setups[i % 4]).string();
      note_config_dir(sessions, config);
      // A fixed prefix plus 100000000000 + i keeps every id distinct and the same length; i = 7
      // gives "...-100000000007".
      std::string id = "5f0c7a2e-1b3d-4c8e-9a6f-" + std::to_string(100000000000 + i);
      Glimmet& g = glimmet_entry(sessions, id);
      g.sessionId = id;
      g.configDir = config;
      g.cwd = (root / "projects" / ("service-" + std::to_string(i % 37)) / "src").string();
      g.state = GlimmetState::working;
      g.bubble = ToolBubble{"Reading src/components/checkout/PaymentForm.tsx", false, false};
      g.model = "claude-sonnet-4-5";
      g.contextTokens = 81234;
      g.pid = 20000 + i;
      g.noticedAtMs = 1765700000000;
      for (int s = 0; s < kSubagents; ++s) {
        Subagent sub;
        // Because s stays below 100, i * 100 + s is unique across all glimmets; i = 3, s = 4 gives
        // "toolu_01304".
        sub.toolUseId = "toolu_01" + std::to_string(i * 100 + s);
        sub.agentId = "a" + std::to_string(s);
        sub.subagentType = "Explore";
        sub.task = "Explore the checkout flow";
        sub.bubble = "Searching for \"usePayment\" in src";
        sub.model = "claude-haiku-4-5";
        sub.contextTokens = 12000;
        sub.launchedAtMs = 1765700000000 + s;
        g.subagents.push_back(std::move(sub));
      }
    }
    build_snapshot(sessions, registry);  // warms the caches and the project entries
  }
  // The error_code overload keeps the destructor from throwing if the tree cannot be removed.
  ~Scene() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Set by main before run_benchmarks, so every benchmark must run only through main.
Scene* scene = nullptr;

void BM_Snapshot200(benchmark::State& state) {
  for (auto _ : state) {
    // Both steps run in each iteration, so the printed figure covers building and writing
    // together.
    Snapshot snapshot = build_snapshot(scene->sessions, scene->registry);
    std::string text = write_snapshot(snapshot.views);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Snapshot200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The scene lives on main's stack for the whole run and removes its scratch tree when main
  // returns.
  Scene built;
  scene = &built;
  auto times = glimmets::bench::run_benchmarks(argc, argv);
  glimmets::bench::print_figure("snapshot_200", times["BM_Snapshot200"] / 1000.0 / kGlimmets, "us/glimmet");
  return 0;
}
namespace {
// Reported only on the console. main prints a figure for BM_Snapshot200 alone.
void BM_BuildOnly(benchmark::State& state) {
  for (auto _ : state) {
    Snapshot snapshot = build_snapshot(scene->sessions, scene->registry);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_BuildOnly)->Unit(benchmark::kMicrosecond);
void BM_WriteOnly(benchmark::State& state) {
  // The snapshot is built once outside the timing loop, so only write_snapshot is timed.
  Snapshot snapshot = build_snapshot(scene->sessions, scene->registry);
  for (auto _ : state) {
    std::string text = write_snapshot(snapshot.views);
    benchmark::DoNotOptimize(text);
  }
  // The JSON size is computed after the loop and is not timed.
  state.counters["bytes"] = write_snapshot(snapshot.views).size();
}
BENCHMARK(BM_WriteOnly)->Unit(benchmark::kMicrosecond);
}
