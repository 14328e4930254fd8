#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/recovery.hpp"
#include "core/sessions.hpp"
#include "core/subagents.hpp"
#include "core/transcripts.hpp"

// File work leaves the registry by flags: events mark what is due under the sessions
// lock, the takes below hand it out and clear the marks, the caller reads the agents'
// files with no lock held, and the results come back through the applies and the
// merge, under the lock again. Everything here runs with the sessions lock held.
namespace glimmets {

// A session first heard of through one of its subagents, to be rebuilt.
struct FreshSession {
  LiveSession live;
  std::string configDir;
  std::string transcriptPath;

  bool operator==(const FreshSession&) const = default;
};

struct DueReading {
  std::string sessionId;
  std::string transcriptPath;

  bool operator==(const DueReading&) const = default;
};

struct DueSubagentReading {
  std::string sessionId;
  std::string agentId;
  std::string transcriptPath;

  bool operator==(const DueSubagentReading&) const = default;
};

std::vector<FreshSession> take_fresh_sessions(Sessions& sessions);
std::vector<DueReading> take_reading_due(Sessions& sessions);
std::vector<DueSubagentReading> take_subagent_transcripts(Sessions& sessions);

// Both answer whether the view may have changed; a reading for a glimmet or subagent
// that is gone by now is dropped and answers false.
bool apply_reading(Sessions& sessions, const std::string& session_id, const Reading& reading);
bool apply_subagent_reading(Subagents& subagents, std::string_view agent_id, const Reading& reading);

// Folds a rebuilt session into the registry; a glimmet the app already knows keeps
// its state, folders and bubble. Answers whether the plain views changed.
bool merge_recovered(Sessions& sessions, const RecoveredSession& recovered, std::uint64_t now_ms);

}  // namespace glimmets
