// The desktop app's entry, loaded by the executable only in app mode so that the hook
// and MCP modes never load Qt.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/run_app.hpp"
#include "app/setup_app.hpp"
#include "commands/desktop_app.hpp"
#include "core/diag.hpp"
#include "desktop/desktop_shell.hpp"
#include "ipc/socket.hpp"

namespace glimmets {
namespace {

int run_desktop(int& argc, char** argv) {
  bool no_sandbox = std::any_of(argv + std::min(argc, 1), argv + argc,
                                [](const char* argument) { return std::string_view(argument) == "--no-sandbox"; });
  auto sandbox = pages_sandbox(::geteuid() == 0, no_sandbox, std::getenv("QTWEBENGINE_DISABLE_SANDBOX"),
                               std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"));
  if (!sandbox) {
    // A later start only has the running app show its settings window: it draws no page.
    if (std::string id = socket_id(); connect_socket(id)) {
      auto shown = show_running_app(id);
      if (!shown) log("{}", shown.error().message);
      return shown ? 0 : 1;
    }
    log("{}", sandbox.error().message);
    return 1;
  }
  if (auto x = use_x_server(); !x) {
    log("{}", x.error().message);
    return 1;
  }
  if (no_sandbox) add_engine_flag("--no-sandbox");
  // Made once and never destroyed: detached threads use them until the process ends.
  static PageStore pages = embedded_page_store();
  static Shell shell = make_desktop_shell(argc, argv, pages, *sandbox);
  run_app(shell, desktop_app_parts(shell));
}

}  // namespace
}  // namespace glimmets

// The executable carries a C++ runtime of its own: nothing C++ crosses this entry, an
// exception included.
extern "C" __attribute__((visibility("default"))) int glimmets_desktop_main(int argc, char** argv) noexcept {
  static int arg_count = argc;
  return glimmets::run_desktop(arg_count, argv);
}
