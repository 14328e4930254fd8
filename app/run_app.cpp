/*
 * Starts the desktop app and the threads that keep session state moving. run_app makes the shared
 * records once and turns the supplied parts into a broadcast, a command handler and a setup step.
 * It then builds the shell's context on a thread with a large stack, builds the app and hands the
 * main thread to the shell's loop. start_state_threads launches three detached threads that share
 * those records and the broadcast. end_process leaves through _exit, so no destructor runs under
 * threads that are never joined.
 */
#include "app/run_app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "app/setup_app.hpp"
#include "app/startup_recovery.hpp"
#include "app/ticker.hpp"
#include "core/diag.hpp"
#include "core/safe_files.hpp"

namespace glimmets {
namespace {

// Stdout is flushed first so that pending normal output comes before the message on stderr; abort
// then ends the process without running static destructors.
[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Carries the build into the pthread and its outcome back; result stays empty until the thread
// writes it, and pthread_join orders that write before the read.
struct ContextJob {
  std::function<Result<void>()> build;
  std::optional<Result<void>> result;
};

// Catches every exception so that none crosses the C thread entry. An empty build counts as
// success.
void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->result = job->build ? job->build() : Result<void>{};
  } catch (const std::exception& error) {
    job->result = fail(error.what());
  } catch (...) {
    job->result = fail("an unknown failure");
  }
  return nullptr;
}

// Runs the shell's context build on a thread with the large stack and waits for it.
Result<void> build_context_on_big_stack(const Shell& shell) {
  // The job lives on this frame; the join below keeps the frame alive until the thread has
  // finished with it.
  ContextJob job{shell.build_context, std::nullopt};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  int error = ::pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  // If setting the stack size fails, no thread is created and the error code goes on to the fatal
  // below.
  if (error == 0) error = ::pthread_create(&thread, &attributes, build_context, &job);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(error));
  ::pthread_join(thread, nullptr);
  // After the join, result is always set, because build_context assigns it on every path.
  return *job.result;
}

}  // namespace

void run_app(Shell& shell, AppParts parts) {
  // Created once and never destroyed: detached threads use them until the process ends.
  const auto* state = new AppState(make_app_state(read_home_folder(), read_claude_config_dir()));
  // An empty part gives an empty broadcast or handler. The setup step is handed the same
  // broadcast.
  auto broadcast = parts.broadcast ? parts.broadcast(*state) : std::function<void(Snapshot)>();
  CommandHandler commands = parts.commands ? parts.commands(*state) : CommandHandler();
  SetupStep setup = [state, broadcast, setup = std::move(parts.setup)]() -> Result<void> {
    return setup ? setup(*state, broadcast) : Result<void>{};
  };

  if (auto built = build_context_on_big_stack(shell); !built) {
    std::fprintf(stderr, "building the app context failed: %s\n", built.error().message.c_str());
    std::fflush(stderr);
    // A failed build ends with status 101 through end_process, not abort.
    end_process(101);
  }
  if (shell.build_app) {
    // A shell without build_app skips this step; a failing build aborts.
    if (auto app = shell.build_app(std::move(commands)); !app) fatal("error while running the app: " + app.error().message);
  }
  if (!shell.run) fatal("error while running the app: the shell has no event loop");
  shell.run(std::move(setup));
  // The loop only ends by ending the process; should a shell return, end it here.
  end_process(0);
}

Result<void> start_state_threads(const AppState& state, std::function<void(Snapshot)> broadcast,
                                 std::function<Result<void>()> settings_changed, StateCadences cadences) {
  // A failed start returns its error at once, and threads already started keep running.
  StartupRecovery recovery = make_startup_recovery(state, broadcast);
  if (auto started = start_detached("glimmets-startup",
                                    [recovery = std::move(recovery)]() mutable { recover_live_sessions(std::move(recovery)); });
      !started) {
    return started;
  }

  Ticker ticker = make_ticker(state, broadcast);
  ticker.pause = cadences.tick;
  if (auto started = start_detached("glimmets-tick", [ticker = std::move(ticker)]() mutable { run_ticker(std::move(ticker)); });
      !started) {
    return started;
  }

  SettingsWatcher watcher;
  // The broadcast is moved only here, after the recovery and the ticker were made from it.
  watcher.reload = SettingsReload{state.registry, state.sessions, std::move(broadcast), std::move(settings_changed)};
  watcher.pause = cadences.settings_look;
  watcher.debounce = cadences.settings_debounce;
  return start_detached("glimmets-watch",
                        [watcher = std::move(watcher)]() mutable { watch_settings_folders(std::move(watcher)); });
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  // Flushes the C++ streams and every C stream, since _exit skips the flushing that exit would do.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace glimmets
