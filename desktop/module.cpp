// The desktop app's entry, loaded by the executable only in app mode so that the hook
// and MCP modes never load Qt.
#include <cstdlib>

#include "app/tray.hpp"
#include "commands/dispatcher.hpp"
#include "core/diag.hpp"
#include "desktop/desktop_shell.hpp"
#include "core/json.hpp"

namespace glimmets {
namespace {

// Pages may call commands before the app's own start-up exists; until then every
// command goes through the dispatcher's table with the bodies built so far.
Result<Json> answer_now(const Dispatcher& dispatcher, const std::string& label, const std::string& command,
                        const Json& args) {
  std::optional<CommandAnswer> answer;
  CommandCall call{command, label, args.is_binary() ? std::string() : write_compact(args)};
  call.args_are_bytes = args.is_binary();
  dispatch(dispatcher, call, [&](CommandAnswer result) { answer = std::move(result); });
  if (!answer) return fail(fmt::format("the command {} did not answer", command));
  return std::move(*answer);
}

int run_desktop(int& argc, char** argv) {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    log("there is no display to show the app on (DISPLAY is not set)");
    return 1;
  }
  static PageStore pages;
  static Shell shell = make_desktop_shell(argc, argv, pages);
  auto context = shell.build_context();
  if (!context) {
    log("{}", context.error().message);
    return 1;
  }
  static const Dispatcher dispatcher = base_dispatcher();
  auto built = shell.build_app([](const std::string& label, const std::string& command, const Json& args) {
    return answer_now(dispatcher, label, command, args);
  });
  if (!built) {
    log("{}", built.error().message);
    return 1;
  }
  pages = embedded_page_store();
  static AppState state = make_app_state(read_home_folder(), read_claude_config_dir());
  static auto hidden = std::make_shared<OverlaysHidden>(false);
  shell.run([] { return build_tray(shell, state, hidden); });
  return 0;
}

}  // namespace
}  // namespace glimmets

extern "C" __attribute__((visibility("default"))) int glimmets_desktop_main(int argc, char** argv) {
  static int arg_count = argc;
  return glimmets::run_desktop(arg_count, argv);
}
