#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/waiting.hpp"
#include "setups/speech_install.hpp"
#include "setups/setups.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json_fwd.hpp"

// The settings window's connect_speech command: connects or disconnects a setup's
// speech server. What it needs is gathered on the caller's thread; the registration
// itself (file edits and child processes, tens of seconds at worst) runs on a thread
// of its own, which hands over the answer when it is done.
namespace glimmets {

struct SpeechConnectArgs {
  std::string configDir;
  bool wanted = true;
};

struct SpeechConnectContext {
  SharedSessions& sessions;
  Guarded<Registry>& registry;
  RecordedStart recorded_start;  // the process-liveness record of agent pids
  std::chrono::milliseconds deadline = kClaudeDeadline;
};

// The status word as a JSON string, or the error sentence.
using SpeechAnswer = std::function<void(Result<Json>)>;

// Answers at once (on this thread) when the folder is no known setup or the app's
// config folder is unknown for a connect; otherwise later, from the task's thread.
void connect_speech_task(const SpeechConnectArgs& args, const SpeechConnectContext& context, SpeechAnswer answer);

// Runs `work` on a thread of its own and answers its outcome; a failure to start the
// thread or an exception inside it is answered as "the speech connect task did not
// finish: {}" rather than leaving the page waiting.
void run_speech_task(std::function<Result<ConnectionStatus>()> work, SpeechAnswer answer);

}  // namespace glimmets
