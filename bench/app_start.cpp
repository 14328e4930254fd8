// How long the desktop app takes from exec to its first overlay page's core connection,
// in ms: the app is started with a home of its own, a hook event gives it a glimmet,
// and with GLIMMETS_BENCH on the app prints when each page first calls the core. The
// median of a few fresh starts after one that warms the file cache.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "desktop_support.hpp"

int main(int, char** argv) {
  using namespace glimmets::bench;
  ensure_display(argv);
  std::vector<double> runs;
  for (int run = 0; run < 6; ++run) {
    double took = app_runs::StartedApp().wait_for("[bench] overlay-");
    std::printf("run %d: %.1f ms\n", run + 1, took);
    if (run > 0) runs.push_back(took);
  }
  std::sort(runs.begin(), runs.end());
  std::printf("app_start %.1f ms\n", runs[runs.size() / 2]);
  return 0;
}
