#pragma once

#include <QApplication>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "desktop/desktop_shell.hpp"
#include "core/json.hpp"

// The desktop benchmarks run the desktop shell with the embedded pages on an X server of
// their own (tests/desktop/with-display.sh), as the app does.
namespace glimmets::bench {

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

// The desktop shell with the embedded pages, answering as an app without sessions;
// `connected` hears the label of each window whose page made its first call.
struct DesktopBench {
  PageStore pages;
  Shell shell;
  std::set<std::string> connected;

  DesktopBench(int& argc, char** argv, std::function<void(const std::string&)> on_connect = {}) {
    shell = make_desktop_shell(argc, argv, pages);
    if (!shell.build_context() ||
        !shell.build_app([this, on_connect](const std::string& label, const std::string& command,
                                            const Json&) -> Result<Json> {
          if (connected.insert(label).second && on_connect) on_connect(label);
          // An empty shelf: what the app shows before any session starts.
          if (command == "get_snapshot") return Json::parse(R"({"glimmets":[]})");
          return Json(nullptr);
        })) {
      std::fprintf(stderr, "cannot start the desktop shell\n");
      std::_Exit(1);
    }
    pages = embedded_page_store();
  }

  void open(const WindowSpec& spec) {
    if (auto opened = shell.open_window(spec); !opened) {
      std::fprintf(stderr, "cannot open %s: %s\n", spec.label.c_str(), opened.error().message.c_str());
      std::_Exit(1);
    }
  }

  // Processes events until `done` or the time is up; answers whether `done` came.
  static bool wait_until(const std::function<bool()>& done, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return true;
  }
};

inline WindowSpec bench_overlay() {
  return WindowSpec{.label = "overlay-0", .route = "/overlay", .title = "Glimmmets", .width = 1920,
                    .height = 300, .x = 0.0, .y = 780.0, .overlay = true, .resizable = false};
}

inline WindowSpec bench_settings() {
  return WindowSpec{.label = "settings", .route = "/settings", .title = "Glimmmets", .width = 1120,
                    .height = 780};
}

}  // namespace glimmets::bench
