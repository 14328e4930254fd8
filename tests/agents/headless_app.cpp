// The desktop app without a desktop, for the end-to-end tests: the same run_app,
// commands, setup step and threads as the real app, with a shell whose main thread is
// a task queue, one 1920x1080 screen, windows that are only names and a tray of none. Commands come
// in on standard input, one JSON object per line: {"id", "label", "command", "args"};
// standard output carries "answer <id> <ok> <json>" and "event <label> <name> <json>"
// lines. Started as "hook" or "mcp" it is the executable's own hook and MCP server.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "commands/desktop_app.hpp"
#include "ipc/modes.hpp"

namespace glimmets {
namespace {

// Holds what the main thread's task loop, the stdin reader thread and the app's own threads share.
// `mutex` guards tasks, windows and generations, while `out_mutex` only keeps stdout lines whole.
struct Loop {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  // The Loop is a static in main and is built on the main thread, so this records that thread's id
  // for on_main_thread.
  std::thread::id main_thread = std::this_thread::get_id();
  std::set<std::string> windows;
  // Records each label's generation so that destroying an earlier window, whose label was reopened
  // since, leaves the new one open.
  std::map<std::string, std::uint64_t> generations;  // of the windows, by label
  CommandHandler handler;
  std::mutex out_mutex;

  // The line, its newline and the flush all happen under one lock, so lines from different threads
  // never mix and the test reads each line as soon as it is printed.
  void print(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // The task is queued under the lock, and the waiting loop is woken after the lock is released.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    ready.notify_one();
  }
  bool has(const std::string& label) {
    std::lock_guard lock(mutex);
    return windows.contains(label);
  }
  // Never returns. The process ends only through `_Exit`, when setup fails or the test closes
  // standard input.
  [[noreturn]] void run() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        // Tasks run one at a time in the order they were posted. Each runs outside the lock, so a
        // task can post more tasks.
        ready.wait(lock, [&] { return !tasks.empty(); });
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

Shell headless_shell(Loop& loop) {
  Shell shell;
  shell.on_main_thread = [&loop] { return std::this_thread::get_id() == loop.main_thread; };
  shell.post = [&loop](std::function<void()> task) { loop.post(std::move(task)); };
  // An event for a label with no open window is dropped silently, and the call still succeeds.
  shell.emit_to = [&loop](const std::string& label, const std::string& event, const std::string& payload) -> Result<void> {
    if (loop.has(label)) loop.print("event " + label + " " + event + " " + payload);
    return {};
  };
  shell.emit_all = [&loop](const std::string& event, const std::string& payload) -> Result<void> {
    std::set<std::string> labels;
    {
      std::lock_guard lock(loop.mutex);
      // The labels are copied under the lock and printed after it, so printing never holds
      // `mutex`.
      labels = loop.windows;
    }
    for (const auto& label : labels) loop.print("event " + label + " " + event + " " + payload);
    return {};
  };
  shell.has_window = [&loop](const std::string& label) { return loop.has(label); };
  shell.open_window = [&loop](const WindowSpec& spec) -> Result<void> {
    {
      std::lock_guard lock(loop.mutex);
      // A second open with a label already in use fails and leaves the first window's generation
      // as it was.
      if (!loop.windows.insert(spec.label).second) return fail("a window labelled " + spec.label + " is open already");
      loop.generations[spec.label] = spec.generation;
    }
    loop.print("open " + spec.label);
    return {};
  };
  shell.destroy_window = [&loop](const std::string& label, std::optional<std::uint64_t> generation) {
    std::lock_guard lock(loop.mutex);
    if (generation && loop.generations[label] != *generation) return;
    loop.windows.erase(label);
  };
  shell.show_window = [](const std::string&) {};
  shell.hide_window = [](const std::string&) {};
  shell.ignore_cursor = [](const std::string&, bool) {};
  shell.set_window_size = [](const std::string&, std::uint32_t, std::uint32_t) {};
  shell.set_window_position = [](const std::string&, std::int32_t, std::int32_t) {};
  // One primary 1920x1080 screen, whose work area is the whole screen.
  shell.monitors = [] {
    Monitor screen;
    screen.name = "HEADLESS-1";
    screen.width = screen.work_width = 1920;
    screen.height = screen.work_height = 1080;
    screen.primary = true;
    return std::vector<Monitor>{screen};
  };
  shell.cursor_position = []() -> std::optional<Point> { return std::nullopt; };
  shell.make_tray = [](const TraySpec&, std::function<void(const std::string&)>) -> Result<void> { return {}; };
  shell.set_tray_check = [](const std::string&, bool) {};
  shell.build_context = []() -> Result<void> { return {}; };
  // Keeps the command handler that the reader's tasks call later.
  shell.build_app = [&loop](CommandHandler handler) -> Result<void> {
    loop.handler = std::move(handler);
    return {};
  };
  shell.run = [&loop](SetupStep setup) {
    {
      std::lock_guard lock(loop.mutex);
      // "settings" counts as open before setup runs, so events sent to it are printed and commands
      // can use its label.
      loop.windows.insert("settings");
    }
    if (auto done = setup(); !done) {
      loop.print("setup-failed " + done.error().message);
      // `_Exit` ends the process at once with status 1, without running static destructors.
      std::_Exit(1);
    }
    loop.print("ready");
    // Each input line is parsed and handled inside a posted task, so commands always run on the
    // main thread. The answer callback may be called from any thread, because print takes
    // `out_mutex`.
    std::thread([&loop] {
      std::string line;
      while (std::getline(std::cin, line)) {
        loop.post([&loop, line] {
          Json call = Json::parse(line);
          int id = call.at("id").get<int>();
          loop.handler(call.at("label").get<std::string>(), call.at("command").get<std::string>(),
                       call.value("args", Json::object()), [&loop, id](Result<Json> answer) {
                         // For example, a failed command prints "answer 4 error \"<message>\"".
                         Json payload = answer ? *answer : Json(answer.error().message);
                         loop.print("answer " + std::to_string(id) + (answer ? " ok " : " error ") +
                                    write_compact(payload));
                       });
        });
      }
      std::_Exit(0);  // the test closed our input: quit
    }).detach();
    loop.run();
  };
  return shell;
}

}  // namespace
}  // namespace glimmets

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // Started as "hook" or "mcp", the same executable serves as the agents' hook or MCP server and
  // never builds the shell.
  if (mode == "hook" || mode == "mcp") return glimmets::run_main(argc, argv);
  // Both are static, so the lambdas' references to loop stay valid for the detached reader thread,
  // and the Loop records the main thread's id when built.
  static glimmets::Loop loop;
  static glimmets::Shell shell = glimmets::headless_shell(loop);
  glimmets::run_app(shell, glimmets::desktop_app_parts(shell));
}
