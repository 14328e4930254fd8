#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "setups/files.hpp"
#include "setups/setups.hpp"
#include "core/agent_kind.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json_fwd.hpp"

// Putting this program's hook command into an agent setup's configuration, taking it
// out again, and judging whether what is there is ours and complete. Everything in
// the user's file that is not ours keeps its place; our entries are recognised by
// the program they run.
namespace glimmets {

// The state of a setup's hooks (or of its speech server), sent as its word.
enum class ConnectionStatus : std::uint8_t { notConnected, connected, needsRepair, foreign };

std::string_view status_word(ConnectionStatus status);

// The Claude Code events that get our hook, in the order they are written.
inline constexpr std::array<std::string_view, 11> claude_hook_events = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest",
    "PostToolUse",  "Notification",     "SubagentStart", "SubagentStop",
    "PreCompact",   "Stop",             "SessionEnd"};

// Everything that differs between the Codex CLI and Gemini CLI hook files.
struct AgentHooks {
  AgentKind agent;
  std::string_view file;                          // in the setup folder
  std::span<const std::string_view> events;       // in the order they are written
  std::span<const std::string_view> matched;      // events whose group has a matcher
  std::string_view matcher;
  std::uint32_t (*timeout)(std::string_view event);
  bool command_windows;                           // whether entries carry "commandWindows"
};

std::uint32_t codex_timeout(std::string_view event);
std::uint32_t gemini_timeout(std::string_view event);

extern const AgentHooks codex_hooks;
extern const AgentHooks gemini_hooks;

// Claude Code: removes our entries from every group of one event's array, dropping
// groups left (or found) with an empty "hooks" array. Answers how many were removed.
std::size_t remove_own_claude_groups(Json& groups, std::string_view program);

// Claude Code: whether settings.json in `folder` holds a matching entry of `program`
// for every event.
std::expected<ConnectionStatus, InstallError> claude_hooks_status(const std::string& folder,
                                                                  std::string_view program);

// "'{}'" with every ' written as '\'' — one word for a POSIX shell.
std::string shell_quote(std::string_view text);
// "\"{}\"" around the text, as cmd.exe reads a path.
std::string windows_quote(std::string_view text);

// "{program} hook --agent {agent} --config-dir {folder}" with both paths quoted.
std::string hook_command_line(AgentKind agent, std::string_view program, std::string_view folder,
                              std::string (*quote)(std::string_view));

// Our group for one event of a Codex or Gemini hook file.
Json agent_hook_group(const AgentHooks& table, std::string_view program, std::string_view folder,
                      std::string_view event);

// Whether a Codex or Gemini entry's command line runs this program's hook mode.
bool is_own_agent_entry(const Json& entry, std::string_view program);

// As remove_own_claude_groups, for Codex and Gemini entries.
std::size_t remove_own_groups(Json& groups, std::string_view program);

Result<ConnectionStatus> agent_hooks_status(const AgentHooks& table, const std::string& folder,
                                            std::string_view program);

// The hook status of a setup of any agent; errors are the sentences the user sees.
Result<ConnectionStatus> hooks_status(const std::string& folder, std::string_view program);

// Installs `program`'s hooks in the setup `folder` (already found) and answers the
// new status. Refuses an empty program path and a temporary copy before touching
// anything.
Result<ConnectionStatus> connect_hooks(const std::string& folder, std::string_view program);

// Removes the entries that run `removal_program` (or any program under our names) and
// answers the new status judged against `status_program`.
Result<ConnectionStatus> disconnect_hooks(const std::string& folder, std::string_view removal_program,
                                          std::string_view status_program);

// The command bodies: find the setup, then connect or disconnect it with this
// program's own path.
Result<ConnectionStatus> connect_setup(Guarded<Registry>& registry, std::string_view config_dir);
Result<ConnectionStatus> disconnect_setup(Guarded<Registry>& registry, std::string_view config_dir);

// A status as its JSON word, or the error sentence as the command's error.
Result<Json> answer_install(const Result<ConnectionStatus>& result);

}  // namespace glimmets
