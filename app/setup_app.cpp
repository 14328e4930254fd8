/*
 * Runs the app's one-time setup on the main thread. load_app_files fills the registry, sessions
 * and prefs from the config folder. open_socket then listens and starts the readings worker and
 * the line loop, joined by a reading channel. If another instance already listens, this one asks
 * it to show its settings window, quits, and the setup stops without error. Otherwise the state
 * threads, the accessory policy, the overlay loop and the tray follow in that order, and the first
 * failing part ends the setup with its error.
 */
#include "app/setup_app.hpp"

#include <pthread.h>

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "app/overlay_windows.hpp"
#include "app/tray.hpp"
#include "core/diag.hpp"
#include "core/safe_files.hpp"
#include "ipc/socket.hpp"
#include "platform/app_dirs.hpp"
#include "setups/added.hpp"
#include "setups/prefs.hpp"

namespace glimmets {
namespace {

// An empty part counts as success, so a SetupParts that leaves a part out simply skips that step.
Result<void> run_part(const std::function<Result<void>()>& part) { return part ? part() : Result<void>{}; }

// A second start: the app that listens shows its settings window, and this one goes.
Result<void> hand_over(const Shell& shell, const std::string& id) {
  // When the running app cannot be reached, its error is returned and quit is not called.
  if (auto shown = show_running_app(id); !shown) return shown;
  if (shell.quit) shell.quit(0);
  return {};
}

// Listening, then the readings worker and the line loop; a socket that cannot listen
// is no failure of the setup. Answers whether this app goes on: not when another one
// runs.
Result<bool> open_socket(const Shell& shell, const AppState& state, const SetupParts& parts) {
  std::string id = parts.socket_id.empty() ? socket_id() : parts.socket_id;
  auto listener = open_listener(id);
  // Only an error whose message equals kAnotherAppListens means a second start. Any other listen
  // failure is logged below, and the app goes on without the socket.
  if (!listener && listener.error().message == kAnotherAppListens) {
    if (auto handed = hand_over(shell, id); !handed) return std::unexpected(handed.error());
    // False tells setup_app to stop without error; the shell's quit may already have ended the
    // process.
    return false;
  }
  if (!listener) {
    log("cannot listen on {}: {}", id, listener.error().message);
    return true;
  }
  // The receiver goes to the readings worker and the sender into the line context, so the line
  // handler can offer tallies to that worker.
  ReadingChannel channel = make_reading_channel();
  if (parts.start_readings) {
    if (auto started = parts.start_readings(std::move(channel.receiver)); !started) {
      return std::unexpected(started.error());
    }
  }
  // A snapshot step is built only when a broadcast was supplied; otherwise the context gets an
  // empty one.
  LineContext context{*state.sessions, *state.waiting, std::move(channel.sender),
                      parts.broadcast ? snapshot_step(state.registry, parts.broadcast) : SnapshotStep(),
                      parts.show_settings};
  if (!parts.start_line_loop) return true;
  if (auto started = parts.start_line_loop(std::move(*listener), std::move(context)); !started) {
    return std::unexpected(started.error());
  }
  return true;
}

}  // namespace

// The name is captured as a pointer, so it must stay valid for the thread's whole life; the
// callers pass literals. std::thread throws std::system_error when no thread can start, and that
// becomes the returned error.
Result<void> start_detached(const char* name, std::move_only_function<void()> body) {
  try {
    std::thread([name, body = std::move(body)]() mutable {
      ::pthread_setname_np(::pthread_self(), name);
      body();
    }).detach();
  } catch (const std::system_error& error) {
    return fail(fmt::format("cannot start {}: {}", name, os_error_text(error.code())));
  }
  return {};
}

Result<void> show_running_app(const std::string& id) {
  if (auto shown = show_running_settings(id); !shown) {
    return fail(fmt::format("{} on {} but did not show its settings window: {}", kAnotherAppListens, id,
                            shown.error().message));
  }
  log("another Glimmets instance is running; it shows its settings window");
  return {};
}

SetupParts standard_setup_parts(const Shell& shell, const AppState& state, std::function<void(Snapshot)> broadcast) {
  SetupParts parts;
  parts.broadcast = std::move(broadcast);
  parts.start_line_loop = [](SocketListener listener, LineContext context) {
    return start_detached("glimmets-lines", [listener = std::move(listener), context = std::move(context)]() mutable {
      run_line_loop(line_handler_for(std::move(context)), std::move(listener));
    });
  };
  // The shell is captured by reference and must outlive the detached thread.
  parts.start_overlay_loop = [&shell, state] {
    return start_detached("glimmets-shelf", [&shell, state] { run_overlay_loop(shell, state); });
  };
  // As the tray's "Settings…" does; the answer goes once the window is there, so a
  // main thread that is stuck leaves the later start unanswered.
  parts.show_settings = [&shell, state](UniqueFd connection) {
    // Without post, the connection is dropped unanswered.
    if (!shell.post) return;
    // The descriptor is held in a shared_ptr so that the posted task stays copyable, as
    // std::function requires, with one owner of the descriptor.
    auto held = std::make_shared<UniqueFd>(std::move(connection));
    shell.post([&shell, state, held] {
      on_tray_menu_event(shell, state, "settings");
      // Answers only when the settings window exists after the tray action; a send failure is
      // ignored.
      if (shell.has_window && shell.has_window("settings")) (void)send_line(held->get(), kShownLine);
    });
  };
  return parts;
}

void load_app_files(const Shell& shell, const AppState& state) {
  std::optional<std::filesystem::path> folder = app_config_dir();
  if (folder) {
    // The registry lock covers only the folder creation and config_dir. A path that cannot be made
    // canonical is stored as given.
    auto registry = lock_registry(*state.registry);
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) log("cannot create the app's config folder {}: {}", folder->string(), os_error_text(error));
    registry->config_dir = canonical_path(folder->string()).value_or(folder->string());
  }
  if (!folder) return;

  // The temporary lock is held through the whole load_added call.
  load_added(*lock_registry(*state.registry), *folder / "added.json");

  std::vector<Monitor> monitors = shell.monitors ? shell.monitors() : std::vector<Monitor>{};
  Prefs prefs = load_prefs(*folder / "prefs.json", describe_monitors(monitors));
  // paranoid is copied into the sessions before the prefs are moved into their record.
  lock_sessions(*state.sessions)->paranoid = prefs.paranoid;
  *lock_prefs(*state.prefs) = std::move(prefs);
}

Result<void> setup_app(const Shell& shell, const AppState& state, SetupParts parts) {
  load_app_files(shell, state);
  auto opened = open_socket(shell, state, parts);
  if (!opened) return std::unexpected(opened.error());
  // False means another app took over, so the setup ends successfully with nothing more started.
  if (!*opened) return {};
  if (auto started = run_part(parts.start_state_threads); !started) return started;
  // The accessory policy comes after the state threads and before the overlay loop.
  if (shell.accessory_policy) shell.accessory_policy();
  if (auto started = run_part(parts.start_overlay_loop); !started) return started;
  return run_part(parts.build_tray);
}

}  // namespace glimmets
