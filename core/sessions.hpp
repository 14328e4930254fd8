#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The session registry's records: one glimmet per live agent session. Everything
// here is plain data changed under the sessions lock; nothing reads a clock or a file.
namespace glimmets {

enum class GlimmetState : std::uint8_t { idle, working, needsYou, done, leaving, gone };

std::string_view state_name(GlimmetState state);

enum class ModelFamily : std::uint8_t { haiku, sonnet, opus, fable };

std::string_view family_name(ModelFamily family);

// One bubble line. At most one of the two flags is set.
struct ToolBubble {
  std::string text;
  bool danger = false;  // shows a shell command judged dangerous
  bool speech = false;  // something the agent chose to say, or an ambient line; may carry markup

  bool operator==(const ToolBubble&) const = default;
};

// Picks ambient lines: hash of the session id and start time, advanced in steps by the ticker.
struct LineSeed {
  std::uint64_t hash = 0;
  std::uint64_t startMs = 0;
  std::uint64_t step = 0;

  bool operator==(const LineSeed&) const = default;
};

struct QuestionOption {
  std::string label;
  std::optional<std::string> description;

  bool operator==(const QuestionOption&) const = default;
};

struct Question {
  std::string question;
  std::string header;
  std::vector<QuestionOption> options;
  bool multiSelect = false;
  bool cut = false;  // the hook cut one of its texts on its way; that text ends with the cut mark

  bool operator==(const Question&) const = default;
};

// One open permission ask or question.
struct Ask {
  std::uint64_t id = 0;
  std::string tool;
  std::string text;
  bool danger = false;
  bool speech = false;
  bool allowable = false;
  bool cut = false;                    // the hook cut its text on its way; it ends with the cut mark
  std::vector<Question> questions;     // AskUserQuestion only
  std::optional<std::string> agentId;  // the asking subagent; none for the main agent

  bool operator==(const Ask&) const = default;
};

// One subagent a session started, shown beside its glimmet.
struct Subagent {
  std::string toolUseId;  // empty when first seen through its own events
  std::optional<std::string> agentId;
  std::string subagentType = "general-purpose";
  ModelFamily family = ModelFamily::sonnet;
  std::optional<std::string> task;  // trimmed description, at most 48 characters
  std::optional<std::string> bubble;
  bool bubbleDanger = false;
  bool done = false;
  bool taskReturned = false;
  bool isAsync = false;
  std::uint64_t launchedAtMs = 0;
  std::optional<std::string> model;
  std::optional<std::uint64_t> contextTokens;
  std::uint64_t peakContext = 0;
  bool readingDue = false;

  bool operator==(const Subagent&) const = default;
};

// One entry of a Stop event's "background_tasks".
struct BackgroundTask {
  std::string id;
  std::string type;
  std::string status;

  bool operator==(const BackgroundTask&) const = default;
};

// One session's glimmet.
struct Glimmet {
  std::string sessionId;
  std::string configDir;
  std::string cwd;
  GlimmetState state = GlimmetState::idle;
  std::optional<ToolBubble> bubble;
  std::optional<std::uint64_t> holdUntilMs;
  std::optional<ToolBubble> nextBubble;
  std::optional<ToolBubble> savedBubble;
  std::optional<std::string> askAgentId;
  std::optional<std::uint64_t> noticedAtMs;
  std::optional<std::uint64_t> doneAtMs;
  std::optional<std::uint64_t> leaveAtMs;
  bool ended = false;
  bool hushed = false;
  std::vector<Ask> asks;  // oldest first; the first is shown
  std::vector<Subagent> subagents;
  std::optional<std::string> model;
  std::optional<std::uint64_t> contextTokens;
  std::uint64_t peakContext = 0;
  std::optional<std::string> transcriptPath;
  std::optional<std::uint32_t> pid;
  // The processes above `pid` when an event named it, nearest first: one of them named
  // later only took in a hook whose agent had ended.
  std::vector<std::uint32_t> pidAncestors;
  // When a liveness check first found the glimmet without a process id; 0: not yet.
  std::uint64_t noPidSinceMs = 0;
  std::uint64_t creation = 0;
  std::uint64_t lastEventAtMs = 0;
  std::uint32_t linesAdded = 0;
  std::uint32_t linesRemoved = 0;
  LineSeed waitingSeed;
  LineSeed compactingSeed;
  bool waitingOnSubagents = false;
  bool backgroundCrew = false;
  bool readingDue = false;
  bool needsRecovery = false;

  bool operator==(const Glimmet&) const = default;
};

// The registry of live sessions, owned by the app behind the sessions lock.
struct Sessions {
  std::vector<std::string> configDirs;  // first-seen order, no empty text, no duplicate
  std::map<std::string, Glimmet> glimmets;  // by session id, byte order
  std::uint64_t createdCount = 0;
  std::uint64_t askCount = 0;
  // Counts snapshots as they are built under the lock: a page never gets an older
  // snapshot after a newer one.
  std::uint64_t snapshotCount = 0;
  bool paranoid = false;
};

void note_config_dir(Sessions& sessions, std::string_view folder);

// The glimmet of that id, inserted with the defaults and the next creation number
// when there is none.
Glimmet& glimmet_entry(Sessions& sessions, const std::string& session_id);

void remove_glimmet_entry(Sessions& sessions, const std::string& session_id);

// SipHash-1-3 (zero keys) over the text, the byte 0xFF and the time as 8 little-endian bytes.
LineSeed seed_for(std::string_view text, std::uint64_t time_ms);

}  // namespace glimmets
