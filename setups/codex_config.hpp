#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

// Codex CLI's config.toml: reading one MCP server entry and changing that entry
// alone. Edits are spliced into the file's own text, so comments, order, blank lines
// and line ends elsewhere stay as they were; every edit is read back before it is
// handed out, and one that would change anything else is refused.
namespace glimmets {

inline constexpr std::string_view kCodexConfigFile = "config.toml";

// A server entry found under "mcp_servers".
struct TomlServer {
  bool well_formed = false;       // a table whose "command" is a string
  std::string command;
  std::vector<std::string> args;  // the string elements of "args"; others skipped
};

struct CodexServerLookup {
  bool servers_table = false;      // "mcp_servers" is a table, as a section or inline
  bool servers_inline = false;     // ... and it is written inline
  std::optional<TomlServer> entry; // the entry of that name, when there is one
};

// The text of config.toml in `folder`; a missing file reads as "". Error:
// "config.toml could not be read: {}".
Result<std::string> read_codex_config(const std::string& folder);

// Error: "config.toml is not valid TOML: {}".
Result<CodexServerLookup> find_codex_server(std::string_view text, std::string_view name);

// The text with "mcp_servers".<name> holding exactly `command` and `args`, written as
// a section of its own: an entry written as a section is replaced where it stands,
// sub-tables included; any other form of it is taken out and the section goes at the
// end. An inline "mcp_servers", or one that is not a table, is refused.
Result<std::string> put_codex_server(std::string_view text, std::string_view name, std::string_view command,
                                     std::span<const std::string> args);

// The text without "mcp_servers".<name>; none when there is no such entry. An
// emptied "mcp_servers" section stays.
Result<std::optional<std::string>> drop_codex_server(std::string_view text, std::string_view name);

}  // namespace glimmets
