// The desktop app at rest: the real app, started with a home of its own on an X server
// with two monitors and a tray host, two idle glimmets brought by real hook runs, one
// on each monitor, so two overlays are open; the pointer stays still. Figure: the CPU
// time of the app's process and all its web engine processes over 30 s, in percent
// of one core.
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
#include <map>
#include <sstream>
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

}  // namespace

int main(int, char** argv) {
  glimmets::bench::ensure_display(argv);
  char pattern[] = "/tmp/glimmets-idle-XXXXXX";
  fs::path home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("GLIMMETS_SOCKET", "idle.sock", 1);
  fs::create_directories(home / "left");
  fs::create_directories(home / "right");
  // The right-hand folder's glimmets go to the second monitor, 1280x1024 at 1920,0.
  fs::create_directories(home / ".config/dev.vantrel.glimmmets");
  std::ofstream(home / ".config/dev.vantrel.glimmmets/prefs.json")
      << R"({"screen":null,"screens":{")" << (home / "right").string()
      << R"(":{"name":"DUMMY1","token":"DUMMY1","width":1280,"height":1024,"x":1920,"y":0}},"paranoid":false})";

  pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--height", "24", "--widthtype", "request"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  fs::path log = home / "app.log";
  pid_t app = spawn({GLIMMETS_EXECUTABLE}, "/dev/null", log.string());
  if (!wait_for([&] { return fs::exists(home / ".glimmets/idle.sock"); }, std::chrono::seconds(30))) {
    give_up("the app never listened", log);
  }
  for (const char* side : {"left", "right"}) {
    fs::path event = home / (std::string(side) + ".json");
    std::ofstream(event) << R"({"hook_event_name":"SessionStart","session_id":")" << side << R"(","cwd":")"
                         << (home / side).string() << R"("})";
    pid_t hook = spawn({GLIMMETS_EXECUTABLE, "hook", "--config-dir", (home / ".claude").string()}, event.string());
    ::waitpid(hook, nullptr, 0);
  }
  std::string search = "xdotool search --onlyvisible --pid " + std::to_string(app) + " --name '^Glimmmets$'";
  // Each overlay along the bottom of its monitor (no panels here, so the cap: 0.8 of the height).
  std::string geometries = "for w in $(" + search + "); do xdotool getwindowgeometry $w; done";
  auto both_open = [&] {
    std::string found = glimmets::testing::command_output(geometries);
    return found.find("Position: 0,216 (screen: 0)\n  Geometry: 1920x864") != std::string::npos &&
           found.find("Position: 1920,205 (screen: 0)\n  Geometry: 1280x819") != std::string::npos;
  };
  if (!wait_for(both_open, std::chrono::seconds(30))) {
    give_up("the two overlays did not open", log);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the pages load and settle

  long long before = glimmets::bench::cpu_ticks_under(app);
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  long long used = glimmets::bench::cpu_ticks_under(app) - before;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::kill(-app, SIGKILL);
  ::kill(-tray, SIGKILL);
  ::waitpid(app, nullptr, 0);
  ::waitpid(tray, nullptr, 0);
  fs::remove_all(home);
  double percent = 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  std::printf("idle_cpu %.2f percent\n", percent);
  return 0;
}
