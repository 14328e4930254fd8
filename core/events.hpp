#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/envelope.hpp"
#include "core/json_fwd.hpp"
#include "core/sessions.hpp"

// Applies the agents' hook events to the session registry. Runs under the sessions
// lock; the envelope's "receivedAtMs" is the only clock.
namespace glimmets {

struct Ingested {
  bool changed = false;  // anything the pages can see
  std::optional<std::uint64_t> openedAsk;  // the id of the ask the event opened and queued
};

// An event it cannot use changes nothing and opens no ask.
Ingested ingest_event(Sessions& sessions, const Envelope& envelope);

// The agent's process, whichever the agent (named after Claude Code's variable): the
// "CLAUDE_PID" terminal variable, else the hook's nearest ancestor that is not a shell.
// The agents run our hook command through "sh -c", and a shell that forks it (dash
// does) ends with the hook: a glimmet tied to it would leave while its agent lives.
std::optional<std::uint32_t> claude_pid(const Envelope& envelope);

// A shell by its process name, as the process table reports it.
bool is_shell_process(std::string_view name);

struct TaskNotification {
  std::optional<std::string> taskId;
  std::optional<std::string> toolUseId;

  bool operator==(const TaskNotification&) const = default;
};

// A prompt the agent made up to report a background task's end.
std::optional<TaskNotification> read_task_notification(std::string_view prompt);

// A Stop event's "background_tasks"; none when any part of it cannot be read.
std::optional<std::vector<BackgroundTask>> read_background_tasks(const Json* value);

}  // namespace glimmets
