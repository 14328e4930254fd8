#pragma once

#include <cstdint>
#include <expected>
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

// Claude Code: whether settings.json in `folder` holds a matching entry of `program`
// for every event.
std::expected<ConnectionStatus, InstallError> claude_hooks_status(const std::string& folder,
                                                                  std::string_view program);

// "'{}'" with every ' written as '\'' — one word for a POSIX shell.
std::string shell_quote(std::string_view text);
// shell_quote, with every $ written as '"$"': Gemini CLI puts an environment value in
// for "$NAME" or "${NAME}" anywhere in its settings before a shell reads the command,
// and "$" followed by a quote is no such name.
std::string gemini_shell_quote(std::string_view text);
// "\"{}\"" around the text, as cmd.exe reads a path.
std::string windows_quote(std::string_view text);

// "{program} hook --agent {agent} --config-dir {folder}" with both paths quoted.
std::string hook_command_line(AgentKind agent, std::string_view program, std::string_view folder,
                              std::string (*quote)(std::string_view));

// Whether a Codex or Gemini entry's command line runs this program's hook mode.
bool is_own_agent_entry(const Json& entry, std::string_view program);

// The hook status of a setup of any agent; errors are the sentences the user sees. A
// hook file that is a link out of a clone is refused (refuse_link_out_of_clone), not read.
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
