/*
 * Applies one hook line to the shared sessions in two locked phases with file work in between. The
 * first phase ingests the envelope, files the connection of an opened ask, decides whether to
 * offer the readings worker a request, and takes the lists of due transcript tails, subagent
 * transcripts and fresh sessions. With no lock held, those tails are then read and fresh sessions
 * rebuilt from their live-session files and transcripts. The second phase locks again, applies
 * every result that still has a session, and builds the snapshot whose broadcast runs after
 * release.
 */
#include "app/line_handler.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/diag.hpp"
#include "core/envelope.hpp"
#include "core/events.hpp"
#include "core/merge.hpp"
#include "core/recovery.hpp"
#include "core/transcripts.hpp"
#include "core/views.hpp"

namespace glimmets {
namespace {

// A rebuilt session, or none when its live-session file shows it belongs elsewhere.
struct Recovery {
  std::string session_id;
  // Empty means the session is to be removed if it is still present when the second phase looks it
  // up.
  std::optional<RecoveredSession> recovered;
};

// A subagent transcript's tail, keyed by session and agent so it can be applied once the sessions
// lock is taken again.
struct SubagentReading {
  std::string session_id;
  std::string agent_id;
  Reading reading;
};

// True when at least one glimmet is working; only then is the readings worker offered anything.
bool any_working(const Sessions& sessions) {
  return std::ranges::any_of(sessions.glimmets, [](const auto& entry) {
    return entry.second.state == GlimmetState::working;
  });
}

// The same folders and order as the plain views, built straight from the glimmets:
// a whole list of views costs far more than the rest of a line's handling.
ReadingRequest reading_request(const Sessions& sessions) {
  // References avoid copying each glimmet, and they stay valid only while the caller keeps the
  // sessions lock.
  std::vector<std::reference_wrapper<const Glimmet>> ordered;
  ordered.reserve(sessions.glimmets.size());
  for (const auto& [id, glimmet] : sessions.glimmets) ordered.emplace_back(glimmet);
  sort_by_creation(ordered);
  ReadingRequest request;
  request.reserve(ordered.size());
  for (const Glimmet& glimmet : ordered) {
    // Each entry pairs a glimmet's working folder with whether it works, in creation order.
    request.push_back({glimmet.cwd, glimmet.state == GlimmetState::working});
  }
  return request;
}

// Runs with no lock held. A nonzero pid names the agent's live-session file under
// configDir/sessions, e.g. pid 4321 gives sessions/4321.json; a pid of 0, or a file that is
// missing or unreadable, leaves the fresh session's own start time and goes straight to the
// transcript.
Recovery recover_fresh(const FreshSession& fresh) {
  LiveSession live = fresh.live;
  if (live.pid != 0) {
    auto file = std::filesystem::path(fresh.configDir) / "sessions" / fmt::format("{}.json", live.pid);
    if (auto text = read_agent_file(file)) {
      if (auto listed = read_live_session(*text)) {
        // The agent's process runs another session now: this one is not live and goes.
        if (listed->sessionId != live.sessionId) return {live.sessionId, std::nullopt};
        // The start time the live-session file lists replaces the one the fresh session carried,
        // before the transcript rebuild.
        live.startedAtMs = listed->startedAtMs;
      }
    }
  }
  return {live.sessionId, recover_from_transcript(live, fresh.configDir, fresh.transcriptPath)};
}

}  // namespace

// The sessions lock is held only for in-memory steps; the worker offer, the transcript reads and
// the broadcast all run between or after the locked phases, so slow files never hold up other
// hooks.
void handle_hook_line(LineContext& context, HookLine line) {
  // No hook's: a later start of the app asks for the settings window.
  if (line.line == kShowSettingsLine) {
    if (context.show_settings) context.show_settings(std::move(line.connection));
    return;
  }
  auto envelope = read_envelope_line(line.line);
  if (!envelope) {
    // The error's sentence only: the line may carry anything the agent saw.
    log("dropped line: {}", envelope_error_text(envelope.error()));
    return;
  }

  bool changed = false;
  bool working = false;
  // Starts as busy, so that unless the worker is asked no request is built or offered.
  ReadingWorker worker = ReadingWorker::busy;
  std::optional<ReadingRequest> request;
  std::vector<DueReading> due;
  std::vector<DueSubagentReading> subagents_due;
  std::vector<FreshSession> fresh;
  {
    auto sessions = lock_sessions(context.sessions);
    Ingested ingested = ingest_event(*sessions, *envelope);
    changed = ingested.changed;
    // Only an ask keeps its connection. It is filed while the sessions lock is still held, so the
    // lock order here is sessions first, then waiting.
    if (ingested.openedAsk) {
      auto table = lock_waiting(context.waiting);
      file_waiting(*table, *ingested.openedAsk, std::move(line.connection));
    }
    prune_waiting_hooks(*sessions, context.waiting);

    // The worker state is read under the lock but the offer comes later without it; if the worker
    // changed meanwhile, offer answers busy or gone and the request is dropped.
    worker = context.readings.worker();
    if (worker != ReadingWorker::busy) {
      working = any_working(*sessions);
      // A request is built only when the worker is waiting and some glimmet works, since building
      // one sorts every glimmet.
      if (working && worker == ReadingWorker::waiting) request = reading_request(*sessions);
    }

    due = take_reading_due(*sessions);
    subagents_due = take_subagent_transcripts(*sessions);
    fresh = take_fresh_sessions(*sessions);
  }

  if (working) {
    if (request) worker = context.readings.offer(std::move(*request));
    // Gone is only logged: the rest of the line's handling still goes on.
    if (worker == ReadingWorker::gone) log("readings worker is gone; branch tallies have stopped");
  }

  std::vector<std::pair<std::string, Reading>> readings;
  for (const DueReading& d : due) {
    // A tail that cannot be read yields nothing, and that session is simply not updated this time.
    if (auto reading = read_transcript_tail(d.transcriptPath, session_line_reading)) {
      readings.emplace_back(d.sessionId, std::move(*reading));
    }
  }
  std::vector<SubagentReading> subagent_readings;
  for (const DueSubagentReading& d : subagents_due) {
    if (auto reading = read_transcript_tail(d.transcriptPath, subagent_line_reading)) {
      subagent_readings.push_back({d.sessionId, d.agentId, std::move(*reading)});
    }
  }
  std::vector<Recovery> recoveries;
  recoveries.reserve(fresh.size());
  for (const FreshSession& f : fresh) recoveries.push_back(recover_fresh(f));

  // Nothing to apply: no second lock is taken and no snapshot is built or broadcast.
  if (!changed && readings.empty() && subagent_readings.empty() && recoveries.empty()) return;

  std::function<void()> broadcast;
  {
    // Other threads may have changed the sessions meanwhile: everything is looked up again.
    auto sessions = lock_sessions(context.sessions);
    for (const Recovery& r : recoveries) {
      // The removal happens only if the id is still present, so an id another thread already
      // removed changes nothing.
      if (!r.recovered) {
        if (sessions->glimmets.contains(r.session_id)) {
          remove_glimmet_entry(*sessions, r.session_id);
          changed = true;
        }
      } else {
        // The wall clock is read under the lock, once for each merged recovery.
        changed |= merge_recovered(*sessions, *r.recovered, wall_clock_ms());
      }
    }
    for (const auto& [session_id, reading] : readings) {
      changed |= apply_reading(*sessions, session_id, reading);
    }
    for (const SubagentReading& r : subagent_readings) {
      auto found = sessions->glimmets.find(r.session_id);
      // A reading for a session removed meanwhile is dropped.
      if (found == sessions->glimmets.end()) continue;
      changed |= apply_subagent_reading(found->second.subagents, r.agent_id, r.reading);
    }
    // The snapshot is built under the lock, but its broadcast runs after release, so sending to
    // the windows never holds the sessions lock.
    if (changed && context.snapshot) broadcast = context.snapshot(*sessions);
  }
  if (broadcast) broadcast();
}

LineHandler line_handler_for(LineContext context) {
  // The context moves into a shared_ptr, so every copy of the returned handler uses the same
  // context, including one ReadingSender.
  auto shared = std::make_shared<LineContext>(std::move(context));
  return [shared](HookLine line) { handle_hook_line(*shared, std::move(line)); };
}

}  // namespace glimmets
