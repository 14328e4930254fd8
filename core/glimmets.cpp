/*
 * Moves a glimmet between working, done and leaving, each move resetting what the new state must
 * not carry. end_turn clears a turn's crew, asks, pending bubbles and waiting flags, and both
 * become_done and start_leaving run it; become_working does not, so a turn's subagents and asks
 * stay. hush_done hushes a done glimmet once, answering whether anything changed.
 */
#include "core/glimmets.hpp"

#include <utility>

namespace glimmets {

namespace {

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

void become_done(Glimmet& glimmet, std::uint64_t now_ms) {
  // Nothing changes once leaving, so a later finish cannot undo a departure.
  if (glimmet.state == GlimmetState::leaving) return;
  end_turn(glimmet);
  glimmet.state = GlimmetState::done;
  glimmet.doneAtMs = now_ms;
  glimmet.hushed = false;
  // A bubble without speech goes; one with speech stays on the done glimmet.
  if (glimmet.bubble && !glimmet.bubble->speech) glimmet.bubble.reset();
}

void start_leaving(Glimmet& glimmet, std::uint64_t now_ms, bool ended) {
  end_turn(glimmet);
  glimmet.state = GlimmetState::leaving;
  glimmet.doneAtMs.reset();
  glimmet.hushed = false;
  glimmet.leaveAtMs = now_ms;
  glimmet.ended = ended;
  glimmet.bubble.reset();
}

bool hush_done(Sessions& sessions, const std::string& session_id) {
  auto found = sessions.glimmets.find(session_id);
  if (found == sessions.glimmets.end()) return false;
  Glimmet& glimmet = found->second;
  if (glimmet.state != GlimmetState::done || glimmet.hushed) return false;
  glimmet.hushed = true;
  return true;
}

}  // namespace glimmets
