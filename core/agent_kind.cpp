/*
 * Maps each AgentKind to its name and back.
 */
#include "core/agent_kind.hpp"

namespace glimmets {

std::string_view agent_name(AgentKind kind) {
  switch (kind) {
    case AgentKind::claudeCode: return "claude-code";
    case AgentKind::codex: return "codex";
    case AgentKind::gemini: return "gemini";
  }
  // A value outside the three enumerators falls back to the first name.
  return "claude-code";
}

std::optional<AgentKind> agent_from_name(std::string_view name) {
  // Exact, case-sensitive match against the three names; anything else gives nullopt.
  for (AgentKind kind : {AgentKind::claudeCode, AgentKind::codex, AgentKind::gemini}) {
    if (agent_name(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace glimmets
