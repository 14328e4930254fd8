#include "core/ask_queue.hpp"

#include <algorithm>
#include <utility>

#include "core/glimmets.hpp"

namespace glimmets {
namespace {

// Back to working with the bubble saved when the glimmet turned needsYou.
void resume_after_asks(Glimmet& glimmet) {
  auto saved = std::move(glimmet.savedBubble);
  become_working(glimmet);
  glimmet.bubble = std::move(saved);
}

// After asks were taken out of the queue: show the next one, or leave needsYou.
void after_asks_removed(Glimmet& glimmet) {
  if (!glimmet.asks.empty()) {
    show_first_ask(glimmet);
  } else if (glimmet.state == GlimmetState::needsYou) {
    resume_after_asks(glimmet);
  }
}

template <class Pred>
bool erase_asks(Glimmet& glimmet, Pred pred) {
  return std::erase_if(glimmet.asks, pred) > 0;
}

}  // namespace

void show_first_ask(Glimmet& glimmet) {
  if (glimmet.asks.empty()) return;
  const Ask& first = glimmet.asks.front();
  glimmet.nextBubble.reset();
  glimmet.askAgentId = first.agentId;
  glimmet.bubble = ToolBubble{first.text, first.danger, first.speech};
}

void resolve_tool_asks(Glimmet& glimmet, const std::optional<std::string>& agent_id,
                       std::string_view tool_name) {
  bool removed = erase_asks(glimmet, [&](const Ask& ask) {
    return ask.tool == tool_name && ask.agentId == agent_id;
  });
  if (removed) after_asks_removed(glimmet);
  // A permission notice of this agent ends when its tool call completes.
  if (glimmet.state == GlimmetState::needsYou && glimmet.asks.empty() && glimmet.askAgentId == agent_id) {
    resume_after_asks(glimmet);
  }
}

void drop_agent_asks(Glimmet& glimmet, const std::optional<std::string>& agent_id) {
  if (erase_asks(glimmet, [&](const Ask& ask) { return ask.agentId == agent_id; })) after_asks_removed(glimmet);
}

void drop_main_asks(Glimmet& glimmet) { drop_agent_asks(glimmet, std::nullopt); }

bool remove_ask(Sessions& sessions, std::uint64_t ask_id) {
  for (auto& [id, glimmet] : sessions.glimmets) {
    if (erase_asks(glimmet, [&](const Ask& ask) { return ask.id == ask_id; })) {
      after_asks_removed(glimmet);
      return true;
    }
  }
  return false;
}

std::set<std::uint64_t> open_ask_ids(const Sessions& sessions) {
  std::set<std::uint64_t> ids;
  for (const auto& [id, glimmet] : sessions.glimmets) {
    for (const Ask& ask : glimmet.asks) ids.insert(ask.id);
  }
  return ids;
}

}  // namespace glimmets
