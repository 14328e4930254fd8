#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setups/agent_install.hpp"
#include "setups/files.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

// Registering the speech server with a Claude Code setup. Claude Code keeps its MCP
// servers in its own .claude.json, which we only read: the entry is added and removed
// by running the setup's `claude` command line. The permission rule that lets the
// "say" tool run without a prompt goes into settings.json, which we edit ourselves.
namespace glimmets {

// How long one run of `claude` or of the login shell may take.
inline constexpr std::chrono::milliseconds kClaudeDeadline{20000};

// The start time (seconds since the epoch) recorded for a process id when it was
// first seen alive; none when the id is not recorded.
using RecordedStart = std::function<std::optional<std::uint64_t>(std::uint32_t pid)>;

// Where the claude command is looked for, first hit wins: the processes of the
// sessions (trusted only while their start time is the recorded one), then the
// install places, then `command -v claude` in a login shell.
struct ClaudeLookup {
  std::vector<std::uint32_t> pids;
  RecordedStart recorded_start;
  std::vector<std::string> places;
  std::string shell;
  std::chrono::milliseconds deadline = kClaudeDeadline;
};

// The usual places under `home` and the system's, and $SHELL (else /bin/sh).
ClaudeLookup claude_lookup(std::vector<std::uint32_t> pids, RecordedStart recorded_start, std::string_view home);

// Error: "Couldn't find the claude command. Run a session in this setup once, then try again."
Result<std::string> find_claude_command(const ClaudeLookup& lookup);

// Whether an executable's path names Claude Code: ".../claude" or
// ".../claude/versions/<version>", ".exe" allowed after either.
bool is_claude_path(std::string_view path);

struct ClaudeSpeechTask {
  ClaudeLookup lookup;
  std::string home;
  std::string configDir;  // as find_setup answered it
  std::string program;    // may be empty
  std::string appDir;     // may be empty
  bool wanted = true;
};

// The only part of .claude.json we read. Anything unreadable reads as no servers.
struct ClaudeJson {
  Json mcpServers = Json::object();
};

// Whether the folder is the home folder's ".claude", compared after resolving links.
bool is_default_claude_folder(const std::string& config_dir, const std::string& home);

// .claude.json in the home folder for the default folder, else inside the folder.
ClaudeJson read_claude_json(const std::string& config_dir, const std::string& home);

// Refuses (refuse_link_out_of_clone) a link out of a clone at any name in the setup
// folder that connecting or disconnecting writes, itself or through the claude command:
// settings.json; the folders "backups" (claude's copies of .claude.json) and
// "telemetry" (the events claude could not send); .config.json, which claude writes in
// place of .claude.json when it is there, and its lock; the lock claude takes to
// refresh the setup's credentials; and, but for the default folder (whose .claude.json
// lies in the home folder), .claude.json and the lock claude takes beside it. Checked
// before any of them is read or claude runs.
Result<void> refuse_claude_speech_links(const std::string& config_dir, const std::string& home);

std::expected<ConnectionStatus, InstallError> claude_speech_status(const ClaudeJson& claude_json,
                                                                   const std::string& config_dir,
                                                                   std::string_view program,
                                                                   std::string_view app_dir);

// The arguments of `claude mcp remove`.
std::vector<std::string> claude_mcp_remove(std::string_view name);

// Runs `claude` with CLAUDE_CONFIG_DIR naming the folder, or unset for the default
// one. Errors: "Couldn't run claude: {}", "claude did not finish in time",
// "claude mcp failed: {}" with its standard error.
Result<void> run_claude(const std::string& claude, const std::string& config_dir, const std::string& home,
                        const std::vector<std::string>& args, std::chrono::milliseconds deadline);

// Connects or disconnects; answers the status afterwards or the first failure.
Result<ConnectionStatus> install_claude_speech(const ClaudeSpeechTask& task);

}  // namespace glimmets
