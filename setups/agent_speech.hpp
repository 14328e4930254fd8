#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setups/agent_install.hpp"
#include "core/say_tool.hpp"
#include "core/error.hpp"

// Registering the speech server with Codex CLI (config.toml "mcp_servers") and
// Gemini CLI (settings.json "mcpServers") by editing their files ourselves, and
// telling the state of that entry.
namespace glimmets {

// The speech server's arguments: "mcp", "--config-dir", the setup folder, "--app-dir",
// the app's config folder. Invalid UTF-8 in the paths becomes U+FFFD.
std::vector<std::string> mcp_server_args(std::string_view config_dir, std::string_view app_dir);

struct AgentSpeechTask {
  AgentKind agent = AgentKind::codex;  // Codex CLI or Gemini CLI
  std::string configDir;               // as find_setup answered it
  std::string program;                 // may be empty
  std::string appDir;                  // may be empty
  bool wanted = true;                  // true connects, false disconnects
};

// Refuses the file the speech entry lives in when it is a link out of a clone
// (refuse_link_out_of_clone).
Result<void> refuse_agent_speech_link(AgentKind agent, const std::string& config_dir);

// Refuses as refuse_agent_speech_link before the file is read.
Result<ConnectionStatus> agent_speech_status(AgentKind agent, const std::string& config_dir,
                                             std::string_view program, std::string_view app_dir);

// Connects or disconnects, holding the file's write lock from the status check to
// the write, and answers the status afterwards.
Result<ConnectionStatus> install_agent_speech(const AgentSpeechTask& task);

}  // namespace glimmets
