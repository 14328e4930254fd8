#include "core/glimmets.hpp"

#include <algorithm>
#include <utility>

namespace glimmets {

namespace {

// After asks were taken out of the queue: show the next one, or leave needsYou.
void after_asks_removed(Glimmet& glimmet) {
  if (!glimmet.asks.empty()) {
    show_first_ask(glimmet);
  } else if (glimmet.state == GlimmetState::needsYou) {
    resume_after_asks(glimmet);
  }
}

// What a turn leaves behind once it is over: the crew, the asks and bubbles to come.
void end_turn(Glimmet& glimmet) {
  glimmet.subagents.clear();
  glimmet.holdUntilMs.reset();
  glimmet.nextBubble.reset();
  glimmet.asks.clear();
  glimmet.askAgentId.reset();
  glimmet.savedBubble.reset();
  glimmet.waitingOnSubagents = false;
  glimmet.backgroundCrew = false;
}

template <class Pred>
bool erase_asks(Glimmet& glimmet, Pred pred) {
  return std::erase_if(glimmet.asks, pred) > 0;
}

}  // namespace

void become_working(Glimmet& glimmet) {
  glimmet.state = GlimmetState::working;
  glimmet.doneAtMs.reset();
  glimmet.leaveAtMs.reset();
  glimmet.askAgentId.reset();
  glimmet.savedBubble.reset();
  glimmet.hushed = false;
  glimmet.ended = false;
}

void become_done(Glimmet& glimmet, std::uint64_t nowMs) {
  if (glimmet.state == GlimmetState::leaving) return;
  end_turn(glimmet);
  glimmet.state = GlimmetState::done;
  glimmet.doneAtMs = nowMs;
  glimmet.hushed = false;
  if (glimmet.bubble && !glimmet.bubble->speech) glimmet.bubble.reset();
}

void start_leaving(Glimmet& glimmet, std::uint64_t nowMs, bool ended) {
  end_turn(glimmet);
  glimmet.state = GlimmetState::leaving;
  glimmet.doneAtMs.reset();
  glimmet.hushed = false;
  glimmet.leaveAtMs = nowMs;
  glimmet.ended = ended;
  glimmet.bubble.reset();
}

void show_first_ask(Glimmet& glimmet) {
  if (glimmet.asks.empty()) return;
  const Ask& first = glimmet.asks.front();
  glimmet.nextBubble.reset();
  glimmet.askAgentId = first.agentId;
  glimmet.bubble = ToolBubble{first.text, first.danger, first.speech};
}

void resume_after_asks(Glimmet& glimmet) {
  auto saved = std::move(glimmet.savedBubble);
  become_working(glimmet);
  glimmet.bubble = std::move(saved);
}

void resolve_tool_asks(Glimmet& glimmet, const std::optional<std::string>& agentId,
                       std::string_view toolName) {
  bool removed = erase_asks(glimmet, [&](const Ask& ask) {
    return ask.tool == toolName && ask.agentId == agentId;
  });
  if (removed) after_asks_removed(glimmet);
  // A permission notice of this agent ends when its tool call completes.
  if (glimmet.state == GlimmetState::needsYou && glimmet.asks.empty() && glimmet.askAgentId == agentId) {
    resume_after_asks(glimmet);
  }
}

void drop_agent_asks(Glimmet& glimmet, const std::optional<std::string>& agentId) {
  if (erase_asks(glimmet, [&](const Ask& ask) { return ask.agentId == agentId; })) after_asks_removed(glimmet);
}

void drop_main_asks(Glimmet& glimmet) { drop_agent_asks(glimmet, std::nullopt); }

bool remove_ask(Sessions& sessions, std::uint64_t askId) {
  for (auto& [id, glimmet] : sessions.glimmets) {
    if (erase_asks(glimmet, [&](const Ask& ask) { return ask.id == askId; })) {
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

bool hush_done(Sessions& sessions, const std::string& sessionId) {
  auto found = sessions.glimmets.find(sessionId);
  if (found == sessions.glimmets.end()) return false;
  Glimmet& glimmet = found->second;
  if (glimmet.state != GlimmetState::done || glimmet.hushed) return false;
  glimmet.hushed = true;
  return true;
}

}  // namespace glimmets
