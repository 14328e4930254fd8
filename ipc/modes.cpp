#include "ipc/modes.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/clock.hpp"
#include "core/diag.hpp"
#include "core/text.hpp"
#include "ipc/hook.hpp"
#include "ipc/mcp.hpp"
#include "ipc/socket.hpp"
#include "platform/process_table.hpp"

extern char** environ;

namespace glimmets {
namespace {

// The agent's terminal must never see a fault of ours, and the agent must never see
// anything but a clean exit.
[[noreturn]] void exit_silently() { std::_Exit(0); }

void quiet_faults() {
  std::set_terminate(exit_silently);
  // A client that went away must not kill us mid-write.
  std::signal(SIGPIPE, SIG_IGN);
}

void write_output(std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(STDOUT_FILENO, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<size_t>(wrote));
  }
}

int hook_mode(std::span<const std::string> options) {
  HookOptions hook;
  hook.config_dir = option_value(options, "--config-dir");
  std::string agent = option_value(options, "--agent");
  hook.agent = agent == "codex" ? AgentKind::codex : agent == "gemini" ? AgentKind::gemini
                                                                       : AgentKind::claudeCode;
  quiet_faults();
  try {
    auto input = read_input(STDIN_FILENO, kMaxHookInput);
    if (!input || !is_valid_utf8(*input)) return 0;
    Environment environment = utf8_environment();
    std::string id = socket_id();
    auto output = run_hook(*input, hook, environment, id, wall_clock_ms());
    if (output) write_output(*output + "\n");
  } catch (...) {
  }
  return 0;
}

int mcp_mode(std::span<const std::string> options) {
  // Read for the command line's sake; the server behaves the same without them.
  (void)option_value(options, "--config-dir");
  (void)option_value(options, "--app-dir");
  quiet_faults();
  try {
    run_mcp_server(STDIN_FILENO, STDOUT_FILENO);
  } catch (...) {
  }
  return 0;
}

// The desktop lives in a module beside the executable, loaded only here, so that the
// hook and MCP modes never pay for the toolkit.
int app_mode(int argc, char** argv) {
  auto self = own_executable();
  std::string module = std::filesystem::path(self ? *self : argv[0]).parent_path() / kDesktopModule;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    log("cannot start the desktop app: {}", why != nullptr ? why : module);
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "glimmets_desktop_main"));
  if (entry == nullptr) {
    log("cannot start the desktop app: {} has no entry point", module);
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

std::string option_value(std::span<const std::string> arguments, std::string_view name) {
  std::string value;
  std::string prefix = std::string(name) + "=";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == name) {
      value = i + 1 < arguments.size() ? arguments[++i] : std::string();
    } else if (arguments[i].starts_with(prefix)) {
      value = arguments[i].substr(prefix.size());
    }
  }
  return value;
}

Environment utf8_environment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = text.substr(0, equals);
    std::string_view value = text.substr(equals + 1);
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) continue;
    environment.emplace(name, value);  // the first of a repeated name wins, as with getenv
  }
  return environment;
}

std::optional<std::string> read_input(int fd, size_t limit) {
  // Events are mostly a few KiB: a small buffer keeps the hook's fresh pages few.
  std::string input;
  char buffer[16384];
  while (input.size() < limit) {
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - input.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    input.append(buffer, static_cast<size_t>(got));
  }
  return input;
}

int run_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  std::string_view mode = arguments.empty() ? "" : std::string_view(arguments[0]);
  std::span<const std::string> options = arguments.empty()
                                             ? std::span<const std::string>()
                                             : std::span<const std::string>(arguments).subspan(1);
  if (mode == "hook") return hook_mode(options);
  if (mode == "mcp") return mcp_mode(options);
  return app_mode(argc, argv);
}

}  // namespace glimmets
