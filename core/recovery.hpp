#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions.hpp"
#include "core/transcripts.hpp"

// Rebuilds a session the app did not see start from the agent's own files: the
// live-session file Claude Code keeps per running process, the session's transcript
// and the meta files of its subagents. Pure readers: nothing here writes, keeps state
// or takes a lock, and nothing fails; what cannot be read is missing from the result.
namespace glimmets {

// One live-session file ("sessions" folder of a configuration folder).
struct LiveSession {
  std::uint32_t pid = 0;
  std::string sessionId;  // not empty, only ASCII letters, digits, "-" and "_"
  std::string cwd;
  std::optional<std::uint64_t> startedAtMs;
  bool busy = false;  // in the middle of a turn

  bool operator==(const LiveSession&) const = default;
};

// One "agent-<id>.meta.json" in the "subagents" folder beside a transcript.
struct SubagentMeta {
  std::string agentId;  // never empty
  std::string agentType = "general-purpose";
  std::optional<std::string> description;
  std::string toolUseId;  // never empty
  bool background = true;
  std::uint64_t spawnDepth = 1;
  std::optional<std::string> model;
  std::uint64_t launchedAtMs = 0;  // the file's modification time
  std::optional<Reading> reading;

  bool operator==(const SubagentMeta&) const = default;
};

struct RecoveredSubagent {
  std::string agentId;
  std::string toolUseId;
  std::string subagentType;
  std::optional<std::string> task;  // trimmed description, at most 48 characters
  std::uint64_t launchedAtMs = 0;
  bool background = true;
  ModelFamily family = ModelFamily::sonnet;
  std::optional<Reading> reading;

  bool operator==(const RecoveredSubagent&) const = default;
};

struct RecoveredSession {
  std::string sessionId;
  std::string cwd;
  std::string configDir;
  std::optional<std::uint32_t> pid;            // none for pid 0
  std::optional<std::string> transcriptPath;  // only a valid UTF-8 path
  bool working = false;
  bool waitingOnBackground = false;  // busy with background agents still pending
  std::optional<Reading> reading;
  std::vector<RecoveredSubagent> subagents;  // launch order

  bool operator==(const RecoveredSession&) const = default;
};

// A line of the transcript scan longer than this is cut there.
inline constexpr size_t kScanLineLimit = 4'194'304;
// Live-session and meta files are a few hundred bytes; anything past this is not one.
inline constexpr std::uint64_t kAgentFileLimit = 1'048'576;

// Absent when the text is not a JSON object or breaks a rule of a required field.
std::optional<LiveSession> read_live_session(std::string_view text);

// The qualifying meta files of a subagents folder, in the folder's order; files that
// do not qualify are skipped and an unreadable folder gives none.
std::vector<SubagentMeta> read_subagent_meta(const std::filesystem::path& folder);

// The text of a small agent file whose path came from outside: opened without
// waiting, read only when it is a regular file of at most `limit` bytes, never past
// the size it had when opened. None on any failure.
std::optional<std::string> read_agent_file(const std::filesystem::path& path,
                                           std::uint64_t limit = kAgentFileLimit);

RecoveredSession recover_from_transcript(const LiveSession& live, std::string_view config_dir,
                                         const std::optional<std::string>& transcript_path);

// "<transcript without .jsonl>/subagents/agent-<id>.jsonl"; none unless the transcript
// ends in ".jsonl" and the agent id is plain.
std::optional<std::string> subagent_transcript_path(std::string_view transcript_path,
                                                    std::string_view agent_id);

}  // namespace glimmets
