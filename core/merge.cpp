/*
 * Turns the due-marks on glimmets and their subagents into work lists, clearing each mark as it is
 * taken, and folds readings and rebuilt sessions back into the registry. The takes only read and
 * clear flags. The applies copy a reading's model and context tokens in and answer whether
 * anything a view derives from them could differ. merge_recovered adds or tops up a glimmet, its
 * subagents and its waiting state, then compares view snapshots taken before and after.
 */
#include "core/merge.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/glimmets.hpp"
#include "core/views.hpp"

namespace glimmets {
namespace {

// What a view derives from a model: its family, else the model's own text.
struct ModelFace {
  std::optional<ModelFamily> family;
  std::optional<std::string> other_model;
  std::uint64_t context_limit = 0;

  bool operator==(const ModelFace&) const = default;
};

// No model gives no face, so a glimmet without one compares unequal to any glimmet with a model;
// the limit depends on the peak, so a raised peak alone can change the face.
std::optional<ModelFace> model_face(const std::optional<std::string>& model, std::uint64_t peak) {
  if (!model) return std::nullopt;
  ModelFace face;
  face.family = model_family(*model);
  if (!face.family) face.other_model = *model;
  face.context_limit = context_limit(model, peak);
  return face;
}

// Another agent still runs for the session: background work it counted, or a
// subagent whose files are still out.
bool agents_still_out(const RecoveredSession& recovered) {
  return recovered.waitingOnBackground || !recovered.subagents.empty();
}

}  // namespace

std::vector<FreshSession> take_fresh_sessions(Sessions& sessions) {
  std::vector<FreshSession> fresh;
  for (auto& [id, g] : sessions.glimmets) {
    // The mark is cleared even when there is no transcript path, so such a session is dropped
    // rather than offered again at the next take.
    bool due = std::exchange(g.needsRecovery, false);
    if (!due || !g.transcriptPath) continue;
    LiveSession live;
    live.pid = g.pid.value_or(0);
    live.sessionId = g.sessionId;
    live.cwd = g.cwd;
    live.busy = true;
    fresh.push_back({std::move(live), g.configDir, *g.transcriptPath});
  }
  return fresh;
}

std::vector<DueReading> take_reading_due(Sessions& sessions) {
  std::vector<DueReading> due;
  for (auto& [id, g] : sessions.glimmets) {
    if (std::exchange(g.readingDue, false) && g.transcriptPath) due.push_back({id, *g.transcriptPath});
  }
  return due;
}

std::vector<DueSubagentReading> take_subagent_transcripts(Sessions& sessions) {
  std::vector<DueSubagentReading> due;
  for (auto& [id, g] : sessions.glimmets) {
    for (Subagent& s : g.subagents) {
      // The mark is cleared first, so a subagent without an id, or whose session has no transcript
      // path, is not offered again.
      if (!std::exchange(s.readingDue, false) || !s.agentId || !g.transcriptPath) continue;
      if (auto path = subagent_transcript_path(*g.transcriptPath, *s.agentId)) {
        due.push_back({id, *s.agentId, std::move(*path)});
      }
    }
  }
  return due;
}

bool apply_reading(Sessions& sessions, const std::string& session_id, const Reading& reading) {
  auto found = sessions.glimmets.find(session_id);
  if (found == sessions.glimmets.end()) return false;
  Glimmet& g = found->second;
  // Taken before the model is replaced and the peak raised, so a change in family, model text or
  // limit shows in the comparison at the end.
  const std::optional<ModelFace> before = model_face(g.model, g.peakContext);
  // The reading's model replaces the old one even when the reading has none.
  g.model = reading.model;
  if (reading.contextTokens) {
    // The peak never falls: with a peak of 150000 and a reading of 120000 it stays 150000 while
    // the tokens drop to 120000.
    g.peakContext = std::max(g.peakContext, *reading.contextTokens);
    if (g.contextTokens != reading.contextTokens) {
      g.contextTokens = reading.contextTokens;
      return true;
    }
  }
  return before != model_face(g.model, g.peakContext);
}

bool apply_subagent_reading(Subagents& subagents, std::string_view agent_id, const Reading& reading) {
  auto found = std::ranges::find_if(subagents, [&](const Subagent& s) { return s.agentId == agent_id; });
  if (found == subagents.end()) return false;
  Subagent& s = *found;
  const bool had_model = s.model.has_value();
  const std::uint64_t limit_before = had_model ? context_limit(s.model, s.peakContext) : 0;
  const std::optional<std::uint64_t> tokens_before = s.contextTokens;
  s.model = reading.model;
  if (reading.contextTokens) {
    s.contextTokens = reading.contextTokens;
    s.peakContext = std::max(s.peakContext, *reading.contextTokens);
  }
  // A subagent that had no model before answers true whatever the reading held.
  return s.contextTokens != tokens_before || !had_model || context_limit(s.model, s.peakContext) != limit_before;
}

bool merge_recovered(Sessions& sessions, const RecoveredSession& recovered, std::uint64_t now_ms) {
  // The snapshot comes before any change below, so the final comparison covers the new entry, its
  // subagents and the reading alike.
  const ViewsBefore before = views_before(sessions, recovered.sessionId);
  note_config_dir(sessions, recovered.configDir);

  auto found = sessions.glimmets.find(recovered.sessionId);
  if (found != sessions.glimmets.end()) {
    // A known glimmet keeps its state; only a missing pid is filled in.
    if (!found->second.pid) found->second.pid = recovered.pid;
  } else {
    Glimmet& g = glimmet_entry(sessions, recovered.sessionId);
    g.configDir = recovered.configDir;
    g.cwd = recovered.cwd;
    if (recovered.working) {
      become_working(g);
    } else {
      // A session between turns: shown done, but without a fresh-done nudge.
      g.state = GlimmetState::done;
      g.doneAtMs = now_ms;
      g.hushed = true;
    }
    g.pid = recovered.pid;
    found = sessions.glimmets.find(recovered.sessionId);
  }
  Glimmet& g = found->second;

  if (!g.transcriptPath && recovered.transcriptPath) {
    g.transcriptPath = recovered.transcriptPath;
    // Marks the transcript so the next take_reading_due hands it out.
    g.readingDue = true;
  }

  for (const RecoveredSubagent& r : recovered.subagents) {
    SubagentSeed seed;
    seed.agentId = r.agentId;
    seed.toolUseId = r.toolUseId;
    seed.subagentType = r.subagentType;
    seed.task = r.task;
    seed.launchedAtMs = r.launchedAtMs;
    seed.isAsync = r.background;
    seed.family = r.family;
    upsert_subagent(g.subagents, seed);
    // Applied after the upsert, since apply_subagent_reading finds the subagent by its id and
    // drops the reading when there is none.
    if (r.reading) apply_subagent_reading(g.subagents, r.agentId, *r.reading);
  }

  // Only a working glimmet with no bubble that is not already waiting starts waiting;
  // backgroundCrew is set when no subagents are listed, so the wait is on background work alone.
  if (agents_still_out(recovered) && g.state == GlimmetState::working && !g.bubble && !g.waitingOnSubagents) {
    g.waitingOnSubagents = true;
    g.backgroundCrew = g.subagents.empty();
    g.waitingSeed = seed_for(g.sessionId, now_ms);
  }

  // Its answer is not needed: views_changed compares against the snapshot.
  if (recovered.reading) apply_reading(sessions, recovered.sessionId, *recovered.reading);

  return views_changed(before, sessions);
}

}  // namespace glimmets
