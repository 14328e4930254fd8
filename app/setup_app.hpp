#pragma once

#include <functional>
#include <string>

#include "app/line_handler.hpp"
#include "app/readings_channel.hpp"
#include "app/shell.hpp"
#include "app/snapshot.hpp"
#include "app/state.hpp"
#include "core/error.hpp"
#include "ipc/listener.hpp"

// The desktop app's one-time setup, run on the main thread once the event loop has
// started: the app's own files into the shared records, the hook socket, every
// long-running thread, and last the tray. The order is fixed: the records are loaded
// before any thread that reads them starts, and the line loop starts only when the
// socket listens.
namespace glimmets {

// What the setup starts. Each `start_` part starts its thread detached and answers
// only whether the thread could be started; an empty part starts nothing.
struct SetupParts {
  std::function<void(Snapshot)> broadcast;  // how the line loop's snapshots reach the pages
  std::function<Result<void>(ReadingReceiver)> start_readings;
  std::function<Result<void>(SocketListener, LineContext)> start_line_loop;
  // The start-up recovery, the ticker and the settings watcher, in that order.
  std::function<Result<void>()> start_state_threads;
  std::function<Result<void>()> start_overlay_loop;
  std::function<Result<void>()> build_tray;
  // Shows the settings window for a later start of the app and answers it on the
  // connection; empty: the connection is closed unanswered.
  std::function<void(UniqueFd)> show_settings;
  std::string socket_id;  // empty: the socket id of this user
};

// The line loop ("glimmets-lines") and the overlay loop ("glimmets-shelf") on threads
// of their own; the shell and the records must live as long as the process.
SetupParts standard_setup_parts(const Shell& shell, const AppState& state, std::function<void(Snapshot)> broadcast);

// The setup's first part, the app's own files: its config folder, added.json and
// prefs.json (stored screen choices migrated to today's screens). Failures are logged
// and passed over.
void load_app_files(const Shell& shell, const AppState& state);

// The whole setup. Only a thread that cannot be started or the tray makes it fail;
// a socket that cannot listen is logged and the app runs without hook events. When
// another app listens on the socket, that app is asked to show its settings window
// and this one ends (with the shell's quit) instead of drawing a second shelf; the
// setup fails when the running app does not answer.
Result<void> setup_app(const Shell& shell, const AppState& state, SetupParts parts);

// Starts `body` on a detached thread, its system name set to `name`.
Result<void> start_detached(const char* name, std::move_only_function<void()> body);

// A later start while another app listens on socket `id`: that app shows its settings
// window, and the log says so; the error says why it did not.
Result<void> show_running_app(const std::string& id);

}  // namespace glimmets
