// The desktop app at rest: the real app, started with a home of its own on an X server
// with two monitors and a tray host, two idle glimmets brought by real hook runs, one
// on each monitor, so two overlays are open; the pointer stays still. Figure: the CPU
// time of the app's process and all its web engine processes over 30 s, in percent
// of one core.
#include <cstdio>
#include <filesystem>
#include <thread>

#include "desktop_support.hpp"

int main(int, char** argv) {
  namespace at_rest = glimmets::bench::at_rest;
  glimmets::bench::ensure_display(argv);
  std::filesystem::path home = at_rest::make_home("idle", "idle.sock");
  for (const char* side : {"left", "right"}) std::filesystem::create_directories(home / side);
  at_rest::show_on_second_monitor(home, home / "right");

  at_rest::Desktop desktop = at_rest::start_desktop(home, "idle.sock");
  for (const char* side : {"left", "right"}) {
    at_rest::hook(home, side, home / side, R"("hook_event_name":"SessionStart")");
  }
  at_rest::wait_for_both_overlays(desktop);
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the pages load and settle

  std::printf("idle_cpu %.2f percent\n", at_rest::measure_and_end(desktop, home));
  return 0;
}
