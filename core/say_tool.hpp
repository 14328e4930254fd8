#pragma once

#include <string_view>

// The app's MCP server as the agents know it: the name it introduces itself by and
// is registered under, and its one tool "say".
namespace glimmets {

inline constexpr std::string_view kSpeechServer = "glimmets-overlay";
// The name an older install registered the server under.
inline constexpr std::string_view kOldSpeechServer = "glimmets";

// A call of the say tool, under the server's name or its older name.
inline bool is_say_tool(std::string_view tool_name) {
  constexpr std::string_view prefix = "mcp__";
  constexpr std::string_view suffix = "__say";
  if (!tool_name.starts_with(prefix) || !tool_name.ends_with(suffix)) return false;
  if (tool_name.size() < prefix.size() + suffix.size()) return false;
  std::string_view server = tool_name.substr(prefix.size(), tool_name.size() - prefix.size() - suffix.size());
  return server == kSpeechServer || server == kOldSpeechServer;
}

}  // namespace glimmets
