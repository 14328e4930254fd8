// The settings watcher beside a busy home folder: a project under a scratch home, with a
// session in it, so that the home folder is watched; another process churns thousands of
// files a second there (a log appended to, files made, renamed and removed, as session
// logs, shell histories and editors do). Every two seconds the project's .glimmets.json
// is saved as editors save it. Figures: each edit's delay until a snapshot carries it, and
// last the CPU time of the watcher's threads over the edits, in percent of one core.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_watcher.hpp"
#include "app/snapshot.hpp"
#include "app/state.hpp"

namespace {

using namespace glimmets;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kEdits = 10;
constexpr auto kEditEvery = 2s;
constexpr auto kGiveUp = 10s;          // an edit not taken by then counts as this late
constexpr int kChurnRoundsPerMs = 2;   // each round: a file made, renamed, removed; a line appended

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The churn, in a process of its own so that its CPU is not the watcher's.
[[noreturn]] void churn(const fs::path& home) {
  auto next = Clock::now();
  for (long round = 0;; ++round) {
    for (int i = 0; i < kChurnRoundsPerMs; ++i) {
      std::ofstream(home / "session.log", std::ios::app) << "line " << round << '\n';
      fs::path made = home / fmt::format("tmp-{}", round % 16);
      write_file(made, "x");
      fs::rename(made, home / fmt::format("tmp-{}.done", round % 16));
      fs::remove(home / fmt::format("tmp-{}.done", round % 16));
    }
    next += 1ms;
    std::this_thread::sleep_until(next);
  }
}

// CPU time, in seconds, of this process's threads with these names.
double watcher_cpu_seconds() {
  double ticks = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "glimmets-notify" && name != "glimmets-watch") continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    std::vector<std::string> all;
    while (fields >> field) all.push_back(field);
    if (all.size() > 12) ticks += std::stod(all[11]) + std::stod(all[12]);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main() {
  char scratch[] = "/tmp/glimmets-churn-XXXXXX";
  if (!::mkdtemp(scratch)) return 1;
  const fs::path home = scratch;
  const fs::path project = home / "work" / "app";
  fs::create_directories(project);
  write_file(project / ".glimmets.json", R"({"glimmet":{"color":"#000000"}})");

  AppState state = make_app_state(home.string(), std::nullopt);
  std::mutex mutex;
  std::condition_variable seen;
  std::string color;  // of the last snapshot
  {
    auto sessions = lock_sessions(*state.sessions);
    const std::string setup = (home / ".claude").string();
    note_config_dir(*sessions, setup);
    Glimmet& g = glimmet_entry(*sessions, "s1");
    g.sessionId = "s1";
    g.configDir = setup;
    g.cwd = project.string();
    build_snapshot(*sessions, *state.registry);
    state.registry->lock_quietly()->projects = {{project.string(), setup}};
  }
  SettingsWatcher watcher;
  watcher.reload.registry = state.registry;
  watcher.reload.sessions = state.sessions;
  watcher.reload.broadcast = [&](Snapshot snapshot) {
    std::lock_guard lock(mutex);
    if (!snapshot.views.empty()) color = snapshot.views[0].appearance.color;
    seen.notify_all();
  };
  std::thread([watcher]() mutable {
    ::pthread_setname_np(::pthread_self(), "glimmets-watch");
    watch_settings_folders(std::move(watcher));
  }).detach();

  pid_t churner = ::fork();
  if (churner == 0) churn(home);
  std::this_thread::sleep_for(3s);  // the watcher's first look, and the churn under way

  std::vector<double> delays;
  double cpu_before = watcher_cpu_seconds();
  auto began = Clock::now();
  for (int i = 1; i <= kEdits; ++i) {
    std::string wanted = fmt::format("#0000{:02}", i);
    auto edited = Clock::now();
    write_file(project / ".glimmets.json.tmp", fmt::format(R"({{"glimmet":{{"color":"{}"}}}})", wanted));
    fs::rename(project / ".glimmets.json.tmp", project / ".glimmets.json");
    {
      std::unique_lock lock(mutex);
      seen.wait_for(lock, kGiveUp, [&] { return color == wanted; });
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - edited).count();
    delays.push_back(ms);
    std::printf("edit %d taken after %.0f ms%s\n", i, ms, ms >= 1000.0 * kGiveUp.count() ? " (not taken)" : "");
    std::this_thread::sleep_until(edited + kEditEvery);
  }
  double cpu = watcher_cpu_seconds() - cpu_before;
  double wall = std::chrono::duration<double>(Clock::now() - began).count();

  ::kill(churner, SIGKILL);
  ::waitpid(churner, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  std::sort(delays.begin(), delays.end());
  std::printf("edit delay: median %.0f ms, longest %.0f ms over %d edits (goal: under 2000 ms)\n",
              delays[delays.size() / 2], delays.back(), kEdits);
  std::printf("settings_watch_churn %.2f percent\n", 100.0 * cpu / wall);
  std::fflush(stdout);
  ::_exit(0);  // the watcher's thread never ends
}
