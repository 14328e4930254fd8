// One ticker pass over 200 glimmets with 50 hooks waiting for an answer, when nothing
// changes: what the app pays four times a second while idle. Figure: microseconds per
// pass.
#include "app/ticker.hpp"
#include "bench/support.hpp"
#include "core/clock.hpp"

#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

using namespace glimmets;

// Asks go to glimmets with i % 4 == 0, which gives exactly 50 of the 200 (0, 4, …, 196). main
// refuses to run if the hook count differs.
constexpr int kGlimmets = 200;
constexpr int kWaiting = 50;

struct Scene {
  // The state uses a home path that does not exist and passes nullopt as its second argument.
  AppState state = make_app_state("/nonexistent-home", std::nullopt);
  std::vector<UniqueFd> hooks;  // the hooks' ends, kept open
  Ticker ticker;

  Scene() {
    std::uint64_t now = wall_clock_ms();
    {
      auto sessions = state.sessions->lock_quietly();
      for (int i = 0; i < kGlimmets; ++i) {
        std::string id = "5f0c7a2e-1b3d-4c8e-9a6f-" + std::to_string(100000000000 + i);
        Glimmet& g = glimmet_entry(*sessions, id);
        g.sessionId = id;
        g.configDir = "/home/me/.claude";
        g.cwd = "/home/me/projects/service-" + std::to_string(i % 37);
        // needsYou uses the same i % 4 == 0 test as the asks below, so every glimmet with an ask
        // is the one shown needing the user.
        g.state = i % 4 == 0 ? GlimmetState::needsYou : GlimmetState::working;
        g.bubble = ToolBubble{"Reading src/components/checkout/PaymentForm.tsx"};
        g.waitingOnSubagents = i % 5 == 0;
        g.waitingSeed = seed_for(id, now);
        g.pid = 20000 + i;
        if (i % 4 == 0 && static_cast<int>(hooks.size()) < kWaiting) {
          // Ids come from incrementing askCount, so the 50 asks get ids 1 through 50.
          std::uint64_t askId = ++sessions->askCount;
          g.asks.push_back(Ask{.id = askId, .tool = "Bash", .text = "npm test"});
          int fds[2];
          ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
          // The app side of each socket pair is filed under the waiting lock against its ask id;
          // the other end goes into hooks.
          file_waiting(*state.waiting->lock_quietly(), askId, UniqueFd(fds[0]));
          hooks.emplace_back(fds[1]);
        }
      }
    }
    // The callback discards every snapshot, so a pass costs only the ticker's own work.
    ticker = make_ticker(state, [](Snapshot) {});
  }
};

Scene* scene = nullptr;

void BM_Tick200(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tick(scene->ticker));
}
BENCHMARK(BM_Tick200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Scene built;
  scene = &built;
  if (built.hooks.size() != kWaiting) return 1;
  auto times = glimmets::bench::run_benchmarks(argc, argv);
  // The time per iteration is in nanoseconds; dividing by 1000 gives microseconds per pass.
  glimmets::bench::print_figure("tick_200", times["BM_Tick200"] / 1000.0, "us/pass");
  return 0;
}
