#pragma once

#include <functional>

#include "app/settings_watcher.hpp"
#include "app/ticker.hpp"
#include "app/shell.hpp"
#include "app/snapshot.hpp"
#include "app/state.hpp"

// The desktop app: the shared records, the shell's start-up, and the threads that
// keep the session state moving.
namespace glimmets {

// The context thread's stack.
inline constexpr size_t kContextStackBytes = 8'388'608;

// What run_app gets from the parts built elsewhere, each made once the records exist.
struct AppParts {
  // How a snapshot reaches the pages; called with no lock held, on any thread.
  std::function<std::function<void(Snapshot)>(const AppState&)> broadcast;
  // The commands of the pages.
  std::function<CommandHandler(const AppState&)> commands;
  // The setup step, run on the main thread once the event loop has started; it is
  // handed the broadcast made above.
  std::function<Result<void>(const AppState&, std::function<void(Snapshot)>)> setup;
};

// Creates the records from HOME (else USERPROFILE) and CLAUDE_CONFIG_DIR, builds the
// shell's context on a thread with an 8 MiB stack, builds the app and hands the main
// thread to the shell's event loop. Never returns; the records are never torn down.
[[noreturn]] void run_app(Shell& shell, AppParts parts);

// Cadences of the threads below; tests make them short.
struct StateCadences {
  std::chrono::milliseconds tick = kTickPause;
  std::chrono::milliseconds settings_look = kSettingsLookPause;
  std::chrono::milliseconds settings_debounce = kSettingsDebounce;
};

// Starts, detached and in this order, the start-up recovery ("glimmets-startup"),
// the ticker ("glimmets-tick") and the settings watcher ("glimmets-watch").
// `settings_changed` emits "settings-changed" with null to every window.
Result<void> start_state_threads(const AppState& state, std::function<void(Snapshot)> broadcast,
                                 std::function<Result<void>()> settings_changed, StateCadences cadences = {});

// Ends the process now, after flushing the standard streams. No destructor of a
// static or shared record runs, since threads that are never joined still use them.
[[noreturn]] void end_process(int status);

}  // namespace glimmets
