// The desktop app with a resting shelf: as idle_cpu, an idle glimmet on the second monitor,
// and on the first a shelf where nothing moves though much is drawn: an idle glimmet, one
// asleep after its nap (done, and past its alert) with its dream cloud, and a shiba that
// waits for the user (its alert is one still frame) with two subagents that are done. The
// CPU figure of idle_cpu; a resting shelf takes no frames, so it should cost no more.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "desktop_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace at_rest = glimmets::bench::at_rest;

// The alert a done glimmet shows before it sleeps (the built-in 6 s), then its nap's frames.
constexpr auto kUntilNapPlayedOut = std::chrono::seconds(12);

// A background subagent launched, returned at once, and stopped: done, it stays on the shelf.
void done_subagent(const fs::path& home, const fs::path& folder, int n) {
  std::string id = std::to_string(n);
  std::string task = R"("tool_name":"Task","tool_use_id":"toolu_crew_)" + id +
                     R"(","tool_input":{"subagent_type":"general-purpose","description":"Survey part )" + id + R"("})";
  std::string agent = R"("agent_id":"agent-crew-)" + id + R"(","agent_type":"general-purpose")";
  at_rest::hook(home, "crew", folder, R"("hook_event_name":"PreToolUse",)" + task);
  at_rest::hook(home, "crew", folder, R"("hook_event_name":"SubagentStart",)" + agent);
  at_rest::hook(home, "crew", folder,
                R"("hook_event_name":"PostToolUse",)" + task + R"(,"tool_response":{"agentId":"agent-crew-)" + id +
                    R"(","isAsync":true,"status":"async_launched"})");
  at_rest::hook(home, "crew", folder, R"("hook_event_name":"SubagentStop",)" + agent);
}

}  // namespace

int main(int, char** argv) {
  glimmets::bench::ensure_display(argv);
  fs::path home = at_rest::make_home("resting", "resting.sock");
  for (const char* folder : {"idle", "nap", "crew", "right"}) fs::create_directories(home / folder);
  at_rest::show_on_second_monitor(home, home / "right");
  std::ofstream(home / "crew" / ".glimmets.json") << R"({"glimmet":{"character":"shiba"}})";

  at_rest::Desktop desktop = at_rest::start_desktop(home, "resting.sock");
  for (const char* session : {"idle", "nap", "crew", "right"}) {
    at_rest::hook(home, session, home / session, R"("hook_event_name":"SessionStart")");
  }
  at_rest::hook(home, "nap", home / "nap", R"("hook_event_name":"UserPromptSubmit","prompt":"tidy up")");
  at_rest::hook(home, "nap", home / "nap", R"("hook_event_name":"Stop")");
  auto napped = std::chrono::steady_clock::now() + kUntilNapPlayedOut;
  at_rest::hook(home, "crew", home / "crew", R"("hook_event_name":"UserPromptSubmit","prompt":"survey the parts")");
  for (int n = 1; n <= 2; ++n) done_subagent(home, home / "crew", n);
  at_rest::hook(home, "crew", home / "crew",
                R"("hook_event_name":"Notification","notification_type":"permission_prompt",)"
                R"("message":"Claude needs your permission to use Bash")");
  at_rest::wait_for_both_overlays(desktop);
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the pages load and settle
  std::this_thread::sleep_until(napped);

  std::printf("resting_cpu %.2f percent\n", at_rest::measure_and_end(desktop, home));
  return 0;
}
