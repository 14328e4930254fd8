// From a hook line to the overlay page: `glimmmets hook` is fed a PreToolUse event
// whose command is new each time, and the clock stops when the app hands the overlay
// window the snapshot whose bubble shows that command. The app is the real one with
// its desktop shell swapped for the headless one of the end-to-end tests, so the
// figure covers the hook, the socket, the line loop, the snapshot and the broadcast,
// not the web view's own delivery. The clock starts when the hook's input is
// complete (the bench closes it), so the hook's process start is left out.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmEvents = 20;
constexpr int kEvents = 200;

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "event_to_page: %s\n", why.c_str());
  std::exit(1);
}

struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool read_output) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) give_up("no pipes");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, read_output ? out[1] : ::open("/dev/null", O_WRONLY | O_CLOEXEC), 1);
  std::vector<char*> args, vars;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  vars.push_back(nullptr);
  Child child;
  if (::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), vars.data()) != 0) give_up("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  child.input = in[1];
  if (read_output) {
    child.output = out[0];
  } else {
    ::close(out[0]);
  }
  return child;
}

// Lines of the app's output, read as they come.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd) {}
  // The next line, or none when nothing came within the limit.
  std::optional<std::string> next(int limit_ms) {
    while (true) {
      if (size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, limit_ms) <= 0) return std::nullopt;
      char buffer[65536];
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

std::string event_for(int n, const std::string& cwd) {
  glimmets::Json event = glimmets::Json::object();
  event["session_id"] = "bench-session";
  event["cwd"] = cwd;
  event["hook_event_name"] = "PreToolUse";
  event["tool_name"] = "Bash";
  event["tool_input"] = {{"command", "echo glimmets-bench-" + std::to_string(n)}, {"description", "Count"}};
  event["tool_use_id"] = "toolu_bench_" + std::to_string(n);
  return glimmets::write_compact(event);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/glimmets-bench-page-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / ".claude");
  const std::vector<std::string> env = {"HOME=" + root.string(), "USER=bench", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

  Child app = spawn({GLIMMETS_HEADLESS}, env, true);
  Lines lines(app.output);
  for (auto line = lines.next(20000); line != "ready"; line = lines.next(20000)) {
    if (!line) give_up("the app did not start");
  }

  std::vector<double> ms;
  for (int n = 0; n < kWarmEvents + kEvents; ++n) {
    Child hook = spawn({GLIMMETS_EXECUTABLE, "hook", "--config-dir", (root / ".claude").string()}, env, false);
    std::string input = event_for(n, root.string());
    if (::write(hook.input, input.data(), input.size()) != static_cast<ssize_t>(input.size())) give_up("short write");
    std::string marker = "glimmets-bench-" + std::to_string(n) + "\"";
    Clock::time_point start = Clock::now();
    ::close(hook.input);
    while (true) {
      auto line = lines.next(10000);
      if (!line) give_up("no snapshot showed event " + std::to_string(n));
      if (line->starts_with("event overlay-") && line->find(marker) != std::string::npos) break;
    }
    double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::waitpid(hook.pid, nullptr, 0);
    if (n >= kWarmEvents) ms.push_back(took);
  }
  ::close(app.input);
  ::kill(app.pid, SIGKILL);
  ::waitpid(app.pid, nullptr, 0);
  fs::remove_all(root);

  std::sort(ms.begin(), ms.end());
  double median = (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  double p99 = ms[static_cast<size_t>(0.99 * static_cast<double>(ms.size() - 1))];
  std::printf("events %zu, fastest %.3f ms, 99th percentile %.3f ms, slowest %.3f ms\n", ms.size(), ms.front(), p99,
              ms.back());
  std::printf("event_to_page %.3f ms\n", median);
  return 0;
}
