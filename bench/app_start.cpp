// How long the desktop app takes from exec to the first overlay page's core
// connection (its first command), in ms: the median of a few fresh starts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "desktop_support.hpp"

namespace {

// The started copy: the shell, one overlay, and a line on the pipe once its page calls.
int child(int argc, char** argv) {
  using namespace glimmets::bench;
  static int qt_argc = 1;
  DesktopBench desktop(qt_argc, argv, [](const std::string& label) {
    if (label == "overlay-0") {
      (void)::write(STDOUT_FILENO, "connected\n", 10);
      std::_Exit(0);
    }
  });
  (void)argc;
  desktop.open(bench_overlay());
  DesktopBench::wait_until([] { return false; }, 60000);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace glimmets::bench;
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);
  ensure_display(argv);
  std::vector<double> runs;
  for (int run = 0; run < 7; ++run) {
    int out[2];
    if (::pipe(out) != 0) return 1;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      char flag[] = "--child";
      char* args[] = {const_cast<char*>("/proc/self/exe"), flag, nullptr};
      ::execv(args[0], args);
      ::_exit(127);
    }
    ::close(out[1]);
    char line[16] = {};
    ssize_t got = ::read(out[0], line, sizeof line);
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ::close(out[0]);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (got <= 0) {
      std::fprintf(stderr, "the overlay page never connected\n");
      return 1;
    }
    std::printf("run %d: %.1f ms\n", run + 1, took);
    if (run > 0) runs.push_back(took);  // the first warms the file cache
  }
  std::sort(runs.begin(), runs.end());
  std::printf("app_start %.1f ms\n", runs[runs.size() / 2]);
  return 0;
}
