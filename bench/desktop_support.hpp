#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <spawn.h>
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

#include "tests/support/command_output.hpp"

extern char** environ;

// The desktop benchmarks run the built app, its module and pages on an X server of their
// own (tests/desktop/with-display.sh).
namespace glimmets::bench {

// Starts a program in a process group of its own, so that it can be ended whole.
inline pid_t spawn(std::vector<std::string> argv, const std::string& in = "/dev/null", const std::string& err = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, killed whole
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

[[noreturn]] inline void give_up(const char* why, const std::filesystem::path& log) {
  std::fprintf(stderr, "%s; the app said:\n%s\n", why, glimmets::testing::command_output("cat " + log.string()).c_str());
  std::_Exit(1);
}

// Runs this program again under an X server of its own unless it already has one.
inline void ensure_display(char** argv) {
  if (std::getenv("GLIMMETS_BENCH_DISPLAY") != nullptr) return;
  ::setenv("GLIMMETS_BENCH_DISPLAY", "1", 1);
  char script[] = GLIMMETS_WITH_DISPLAY;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> args = {script, self.data()};
  for (char** arg = argv + 1; *arg != nullptr; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  ::execv(script, args.data());
  std::perror("cannot start an X server for the benchmark");
  std::_Exit(1);
}

// utime + stime of `root` and every process below it (the web engine's among them), in
// clock ticks.
inline long long cpu_ticks_under(pid_t root) {
  namespace fs = std::filesystem;
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long long> ticks;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;) rest.push_back(field);
    if (rest.size() < 13) continue;
    parent[pid] = std::atoi(rest[1].c_str());
    ticks[pid] = std::atoll(rest[11].c_str()) + std::atoll(rest[12].c_str());
  }
  long long total = 0;
  for (const auto& [pid, used] : ticks) {
    for (pid_t at = pid; at > 1; at = parent.count(at) ? parent[at] : 0) {
      if (at == root) {
        total += used;
        break;
      }
    }
  }
  return total;
}

// The at-rest benchmarks: the app started from its executable with a home of its own on an X
// server with two monitors and a tray host; glimmets brought by real hook runs.
namespace at_rest {

namespace fs = std::filesystem;

// The second monitor of tests/desktop/with-display.sh.
constexpr const char* kSecondMonitor = R"({"name":"DUMMY1","token":"DUMMY1","width":1280,"height":1024,"x":1920,"y":0})";
constexpr int kSeconds = 30;
// Hang guards: a machine busy with other work may take long to start the app and its pages.
constexpr auto kStartLimit = std::chrono::seconds(90);

// A home of its own in which the app and its hooks meet at the socket `socket`.
inline fs::path make_home(const std::string& name, const std::string& socket) {
  std::string pattern = "/tmp/glimmets-" + name + "-XXXXXX";
  fs::path home = ::mkdtemp(pattern.data());
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("GLIMMETS_SOCKET", socket.c_str(), 1);
  return home;
}

// The glimmets of `folder` go to the second monitor.
inline void show_on_second_monitor(const fs::path& home, const fs::path& folder) {
  fs::create_directories(home / ".config/dev.vantrel.glimmmets");
  std::ofstream(home / ".config/dev.vantrel.glimmmets/prefs.json")
      << R"({"screen":null,"screens":{")" << folder.string() << R"(":)" << kSecondMonitor << R"(},"paranoid":false})";
}

// One hook run, as Claude Code starts it; `fields` follow the session id and the folder.
inline void hook(const fs::path& home, const std::string& session, const fs::path& folder, const std::string& fields) {
  fs::path event = home / "event.json";
  std::ofstream(event) << R"({"session_id":")" << session << R"(","cwd":")" << folder.string() << R"(",)" << fields
                       << "}";
  pid_t run = spawn({GLIMMETS_EXECUTABLE, "hook", "--config-dir", (home / ".claude").string()}, event.string());
  ::waitpid(run, nullptr, 0);
}

// The tray host and the app, started once the tray is up; answers when the app listens.
struct Desktop {
  pid_t tray = -1;
  pid_t app = -1;
  fs::path log;
};

inline Desktop start_desktop(const fs::path& home, const std::string& socket) {
  Desktop desktop;
  desktop.tray = spawn({"trayer", "--edge", "top", "--align", "right", "--height", "24", "--widthtype", "request"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  desktop.log = home / "app.log";
  desktop.app = spawn({GLIMMETS_EXECUTABLE}, "/dev/null", desktop.log.string());
  if (!wait_for([&] { return fs::exists(home / ".glimmets" / socket); }, kStartLimit)) {
    give_up("the app never listened", desktop.log);
  }
  return desktop;
}

// Each overlay along the bottom of its monitor (no panels here, so the cap: 0.8 of the height).
inline void wait_for_both_overlays(const Desktop& desktop) {
  std::string search = "xdotool search --onlyvisible --pid " + std::to_string(desktop.app) + " --name '^Glimmmets$'";
  std::string geometries = "for w in $(" + search + "); do xdotool getwindowgeometry $w; done";
  auto both_open = [&] {
    std::string found = glimmets::testing::command_output(geometries);
    return found.find("Position: 0,216 (screen: 0)\n  Geometry: 1920x864") != std::string::npos &&
           found.find("Position: 1920,205 (screen: 0)\n  Geometry: 1280x819") != std::string::npos;
  };
  if (!wait_for(both_open, kStartLimit)) give_up("the two overlays did not open", desktop.log);
}

// The CPU time of the app's process and all its web engine processes over kSeconds, in
// percent of one core; then the desktop and the home go. GLIMMETS_BENCH_SHOT names a
// screenshot of the desktop taken at the end.
inline double measure_and_end(const Desktop& desktop, const fs::path& home) {
  long long before = cpu_ticks_under(desktop.app);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  long long used = cpu_ticks_under(desktop.app) - before;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (const char* shot = std::getenv("GLIMMETS_BENCH_SHOT")) {
    std::system(("import -window root '" + std::string(shot) + "'").c_str());
  }
  for (pid_t child : {desktop.app, desktop.tray}) {
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  fs::remove_all(home);
  return 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

}  // namespace at_rest

namespace app_runs {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] inline void give_up(const std::string& why) {
  std::fprintf(stderr, "desktop benchmark: %s\n", why.c_str());
  std::exit(1);
}

// Starts a program in a process group of its own with the given environment added;
// its standard output is `out` (or inherited), its standard input `in` (or /dev/null).
inline pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int out, int in) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Sends one PreToolUse through the real hook command; it gives up quietly while the app
// is not listening yet.
inline void send_hook_event(const std::vector<std::string>& env, const fs::path& home) {
  std::string event = R"({"session_id":"bench-start","cwd":")" + home.string() +
                      R"(","hook_event_name":"PreToolUse","tool_name":"Bash",)"
                      R"("tool_input":{"command":"ls","description":"List"},"tool_use_id":"toolu_start"})";
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) give_up("no pipe");
  pid_t hook = spawn({GLIMMETS_EXECUTABLE, "hook", "--config-dir", (home / ".claude").string()}, env, -1, input[0]);
  ::close(input[0]);
  (void)::write(input[1], event.data(), event.size());
  ::close(input[1]);
  ::waitpid(hook, nullptr, 0);
}

// The app started with a home of its own; `wait_for` reads its standard output until a
// text shows, sending the hook event meanwhile so that a glimmet and its overlay appear.
struct StartedApp {
  fs::path home;
  std::vector<std::string> env;
  Clock::time_point started;
  pid_t pid = -1;
  int out = -1;
  std::string seen;

  StartedApp() {
    char pattern[] = "/tmp/glimmets-bench-app-XXXXXX";
    home = ::mkdtemp(pattern);
    fs::create_directories(home / ".claude");
    env = {"HOME=" + home.string(), "USER=bench", "XDG_CONFIG_HOME=", "GLIMMETS_SOCKET=bench-app.sock",
           "GLIMMETS_BENCH=1"};
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) give_up("no pipe");
    started = Clock::now();
    pid = spawn({GLIMMETS_EXECUTABLE}, env, pipe[1], -1);
    ::close(pipe[1]);
    out = pipe[0];
  }
  ~StartedApp() {
    ::close(out);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(home);
  }

  // Milliseconds from exec to the text.
  double wait_for(const std::string& text) {
    while (seen.find(text) == std::string::npos) {
      if (Clock::now() - started > std::chrono::seconds(60)) give_up("\"" + text + "\" never came");
      send_hook_event(env, home);
      pollfd ready{out, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      char buffer[4096];
      ssize_t got = ::read(out, buffer, sizeof buffer);
      if (got <= 0) give_up("the app ended before \"" + text + "\" came");
      seen.append(buffer, static_cast<size_t>(got));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  }
};

}  // namespace app_runs

}  // namespace glimmets::bench
