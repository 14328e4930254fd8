#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace glimmets {

// The coding agents whose sessions the app follows.
enum class AgentKind : std::uint8_t { claudeCode, codex, gemini };

// "claude-code", "codex" or "gemini".
std::string_view agent_name(AgentKind kind);
std::optional<AgentKind> agent_from_name(std::string_view name);

}  // namespace glimmets
