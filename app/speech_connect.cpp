/*
 * Handles a request to connect or disconnect a setup's speech. connect_speech_task finds the setup
 * and the app's config folder on the caller's thread, then builds a task for the setup's agent
 * kind. run_speech_task runs that task on a detached thread, which passes the outcome, converted
 * by answer_install, to the answer callback.
 */
#include "app/speech_connect.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "core/json.hpp"
#include "setups/agent_install.hpp"
#include "setups/agent_speech.hpp"
#include "setups/program.hpp"
#include "core/views.hpp"
#include "platform/app_dirs.hpp"

namespace glimmets {
namespace {

std::string not_finished(std::string_view why) {
  return fmt::format("the speech connect task did not finish: {}", why);
}

// HOME as it is set, else USERPROFILE, else empty.
std::string home_folder() {
  // HOME is checked before USERPROFILE; a variable set to an empty value still wins, since getenv
  // returns it.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) return value;
  }
  return {};
}

std::vector<std::uint32_t> claude_pids(SharedSessions& shared) {
  std::vector<std::uint32_t> pids;
  // The sessions lock is held only while the views' pids are copied out, before any task thread
  // starts.
  auto sessions = lock_sessions(shared);
  for (const GlimmetView& view : plain_views(*sessions)) {
    if (view.claudePid) pids.push_back(*view.claudePid);
  }
  return pids;
}

}  // namespace

void run_speech_task(std::function<Result<ConnectionStatus>()> work, SpeechAnswer answer) {
  // The body is moved into the thread, so the answer sits behind a shared_ptr that the catch below
  // can still call if the thread fails to start.
  auto shared_answer = std::make_shared<SpeechAnswer>(std::move(answer));
  auto body = [work = std::move(work), shared_answer] {
    Result<Json> outcome = fail(not_finished("it ended without an answer"));
    try {
      outcome = answer_install(work());
    } catch (const std::exception& error) {
      outcome = fail(not_finished(error.what()));
    } catch (...) {
      outcome = fail(not_finished("an unknown fault"));
    }
    (*shared_answer)(std::move(outcome));
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& error) {
    (*shared_answer)(fail(not_finished(error.what())));
  }
}

void connect_speech_task(const SpeechConnectArgs& args, const SpeechConnectContext& context, SpeechAnswer answer) {
  std::string home = home_folder();
  std::string program = hook_executable();
  auto folder = find_setup(context.registry, args.configDir);
  if (!folder) return answer(std::unexpected(folder.error()));
  auto app_dir = app_config_dir();
  std::string app = app_dir ? app_dir->string() : std::string();
  // Only a connect needs the app folder; a disconnect goes on with an empty one.
  if (app.empty() && args.wanted) return answer(fail("Couldn't work out the app's config folder, which speech needs."));

  AgentKind kind = agent_kind_of(*folder);
  if (kind != AgentKind::claudeCode) {
    AgentSpeechTask task{kind, *folder, program, app, args.wanted};
    return run_speech_task([task] { return install_agent_speech(task); }, std::move(answer));
  }
  // The pids are gathered here on the caller's thread, and the whole task is copied into the
  // lambda, so the thread works only on its own copy.
  ClaudeSpeechTask task{claude_lookup(claude_pids(context.sessions), context.recorded_start, home), home, *folder,
                        program, app, args.wanted};
  task.lookup.deadline = context.deadline;
  run_speech_task([task] { return install_claude_speech(task); }, std::move(answer));
}

}  // namespace glimmets
