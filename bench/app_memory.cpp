// The desktop app's memory with one overlay and the settings window open: the
// proportional set size of the app's process and all the web engine's, in MB.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_support.hpp"

namespace {

// Every process by parent, from /proc.
std::multimap<int, int> children_by_parent() {
  std::multimap<int, int> children;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    children.emplace(parent, pid);
  }
  if (proc) ::closedir(proc);
  return children;
}

double pss_kb(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
  }
  return 0;
}

std::string command_line(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text.substr(0, 100);
}

double tree_pss_kb(int root, bool show) {
  auto children = children_by_parent();
  std::vector<int> pending = {root};
  double total = 0;
  while (!pending.empty()) {
    int pid = pending.back();
    pending.pop_back();
    double pss = pss_kb(pid);
    if (show) std::printf("%8.1f MB  %s\n", pss / 1024.0, command_line(pid).c_str());
    total += pss;
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return total;
}

}  // namespace

int main(int, char** argv) {
  using namespace glimmets::bench;
  ensure_display(argv);
  // Without a tray host the app opens its settings window at start; a hook event gives
  // it a glimmet and so one overlay.
  app_runs::StartedApp app;
  app.wait_for("[bench] overlay-");
  app.wait_for("[bench] settings");
  // Let the pages settle: first paints, fonts, the renderers' start-up garbage.
  ::usleep(5'000'000);
  double samples[3];
  for (double& sample : samples) {
    sample = tree_pss_kb(app.pid, &sample == samples) / 1024.0;
    ::usleep(500'000);
  }
  std::sort(std::begin(samples), std::end(samples));
  std::printf("app_memory %.1f MB\n", samples[1]);
  return 0;
}
