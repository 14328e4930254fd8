#include "app/setup_app.hpp"

#include <pthread.h>

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "app/overlay_windows.hpp"
#include "core/diag.hpp"
#include "core/safe_files.hpp"
#include "ipc/socket.hpp"
#include "platform/app_dirs.hpp"
#include "setups/added.hpp"
#include "setups/prefs.hpp"

namespace glimmets {
namespace {

Result<void> run_part(const std::function<Result<void>()>& part) { return part ? part() : Result<void>{}; }

// Listening, then the readings worker and the line loop; a socket that cannot listen
// is no failure of the setup.
Result<void> open_socket(const AppState& state, const SetupParts& parts) {
  std::string id = parts.socket_id.empty() ? socket_id() : parts.socket_id;
  auto listener = open_listener(id);
  if (!listener) {
    log("cannot listen on {}: {}", id, listener.error().message);
    return {};
  }
  ReadingChannel channel = make_reading_channel();
  if (parts.start_readings) {
    if (auto started = parts.start_readings(std::move(channel.receiver)); !started) return started;
  }
  LineContext context{*state.sessions, *state.waiting, std::move(channel.sender),
                      parts.broadcast ? snapshot_step(state.registry, parts.broadcast) : SnapshotStep()};
  if (!parts.start_line_loop) return {};
  return parts.start_line_loop(std::move(*listener), std::move(context));
}

}  // namespace

Result<void> start_detached(const char* name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      ::pthread_setname_np(::pthread_self(), name);
      body();
    }).detach();
  } catch (const std::system_error& error) {
    return fail(fmt::format("cannot start {}: {}", name, os_error_text(error.code())));
  }
  return {};
}

SetupParts standard_setup_parts(const Shell& shell, const AppState& state, std::function<void(Snapshot)> broadcast) {
  SetupParts parts;
  parts.broadcast = std::move(broadcast);
  parts.start_line_loop = [](SocketListener listener, LineContext context) {
    return start_detached("glimmets-lines", [listener = std::make_shared<SocketListener>(std::move(listener)),
                                             context = std::move(context)]() mutable {
      run_line_loop(line_handler_for(std::move(context)), std::move(*listener));
    });
  };
  parts.start_overlay_loop = [&shell, state] {
    return start_detached("glimmets-shelf", [&shell, state] { run_overlay_loop(shell, state); });
  };
  return parts;
}

void load_app_files(const Shell& shell, const AppState& state) {
  std::optional<std::filesystem::path> folder = app_config_dir();
  if (folder) {
    auto registry = lock_registry(*state.registry);
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) log("cannot create the app's config folder {}: {}", folder->string(), os_error_text(error));
    registry->config_dir = canonical_path(folder->string()).value_or(folder->string());
  }
  if (!folder) return;

  load_added(*lock_registry(*state.registry), *folder / "added.json");

  std::vector<Monitor> monitors = shell.monitors ? shell.monitors() : std::vector<Monitor>{};
  Prefs prefs = load_prefs(*folder / "prefs.json", describe_monitors(monitors));
  lock_sessions(*state.sessions)->paranoid = prefs.paranoid;
  *lock_prefs(*state.prefs) = std::move(prefs);
}

Result<void> setup_app(const Shell& shell, const AppState& state, SetupParts parts) {
  load_app_files(shell, state);
  if (auto opened = open_socket(state, parts); !opened) return opened;
  if (auto started = run_part(parts.start_state_threads); !started) return started;
  if (shell.accessory_policy) shell.accessory_policy();
  if (auto started = run_part(parts.start_overlay_loop); !started) return started;
  return run_part(parts.build_tray);
}

}  // namespace glimmets
