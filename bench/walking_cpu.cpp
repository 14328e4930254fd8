// The desktop app at work: the real app, started with a home of its own on an X server
// with two monitors, a tray host and a compositing manager; eight glimmets at work, four
// on each monitor, walking with their bubbles up, kept busy by real hook runs (a tool
// starting and ending for one of them about every 0.4 s). Figure: the CPU time of the
// app's process and all its web engine processes over 30 s, in percent of one core.
// The hook processes are not the app's and are not counted.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_support.hpp"
#include "tests/support/command_output.hpp"

namespace {

namespace fs = std::filesystem;
using glimmets::bench::give_up;
using glimmets::bench::spawn;
using glimmets::bench::wait_for;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 30;
constexpr int kGlimmets = 8;
// Each glimmet gets a new tool call about every 3.2 s, so its bubble changes and it
// keeps working; the calls go round the glimmets in turn.
constexpr auto kCallGap = std::chrono::milliseconds(400);

std::string folder_of(const fs::path& home, int i) { return (home / ("work-" + std::to_string(i))).string(); }

// One hook run, as Claude Code starts it.
void hook(const fs::path& home, int i, const std::string& rest) {
  fs::path event = home / "event.json";
  std::ofstream(event) << R"({"session_id":"walk-)" << i << R"(","cwd":")" << folder_of(home, i) << R"(",)" << rest
                       << "}";
  pid_t run = spawn({GLIMMETS_EXECUTABLE, "hook", "--config-dir", (home / ".claude").string()}, event.string());
  ::waitpid(run, nullptr, 0);
}

void tool_call(const fs::path& home, int i, int n) {
  std::string id = "toolu_walk_" + std::to_string(i) + "_" + std::to_string(n);
  std::string input = R"("tool_name":"Bash","tool_use_id":")" + id + R"(","tool_input":{"command":"make test TARGET=part-)" +
                      std::to_string(n) + R"(","description":"Run the tests"})";
  hook(home, i, R"("hook_event_name":"PreToolUse",)" + input);
  hook(home, i, R"("hook_event_name":"PostToolUse",)" + input + R"(,"tool_response":{"stdout":"ok"})");
}

}  // namespace

int main(int, char** argv) {
  glimmets::bench::ensure_display(argv);
  char pattern[] = "/tmp/glimmets-walking-XXXXXX";
  fs::path home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("GLIMMETS_SOCKET", "walking.sock", 1);
  // The odd folders' glimmets go to the second monitor, 1280x1024 at 1920,0.
  std::string screens;
  for (int i = 0; i < kGlimmets; ++i) {
    fs::create_directories(folder_of(home, i));
    if (i % 2 == 1) {
      screens += (screens.empty() ? "\"" : ",\"") + folder_of(home, i) +
                 R"(":{"name":"DUMMY1","token":"DUMMY1","width":1280,"height":1024,"x":1920,"y":0})";
    }
  }
  fs::create_directories(home / ".config/dev.vantrel.glimmmets");
  std::ofstream(home / ".config/dev.vantrel.glimmmets/prefs.json")
      << R"({"screen":null,"screens":{)" << screens << R"(},"paranoid":false})";

  // Without a compositing manager the overlays would be drawn opaque.
  pid_t compositor = spawn({"xcompmgr"});
  pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--height", "24", "--widthtype", "request"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  fs::path log = home / "app.log";
  pid_t app = spawn({GLIMMETS_EXECUTABLE}, "/dev/null", log.string());
  if (!wait_for([&] { return fs::exists(home / ".glimmets/walking.sock"); }, std::chrono::seconds(30))) {
    give_up("the app never listened", log);
  }
  for (int i = 0; i < kGlimmets; ++i) {
    hook(home, i, R"("hook_event_name":"SessionStart","source":"startup")");
    hook(home, i, R"("hook_event_name":"UserPromptSubmit","prompt":"make the tests pass")");
    tool_call(home, i, 0);
  }
  std::string search = "xdotool search --onlyvisible --pid " + std::to_string(app) + " --name '^Glimmmets$'";
  std::string geometries = "for w in $(" + search + "); do xdotool getwindowgeometry $w; done";
  auto both_open = [&] {
    std::string found = glimmets::testing::command_output(geometries);
    return found.find("Position: 0,") != std::string::npos && found.find("Position: 1920,") != std::string::npos;
  };
  if (!wait_for(both_open, std::chrono::seconds(30))) give_up("the two overlays did not open", log);
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the pages load and settle into walking

  long long before = glimmets::bench::cpu_ticks_under(app);
  auto start = Clock::now();
  for (int n = 1; Clock::now() - start < std::chrono::seconds(kSeconds); ++n) {
    tool_call(home, n % kGlimmets, n);
    std::this_thread::sleep_until(start + n * kCallGap);
  }
  long long used = glimmets::bench::cpu_ticks_under(app) - before;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (const char* shot = std::getenv("GLIMMETS_BENCH_SHOT")) {
    std::system(("import -window root '" + std::string(shot) + "'").c_str());
  }
  for (pid_t child : {app, tray, compositor}) {
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  fs::remove_all(home);
  double percent = 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  std::printf("walking_cpu %.2f percent\n", percent);
  return 0;
}
