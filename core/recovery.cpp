/*
 * Turns the agent's own files into a RecoveredSession. read_live_session parses one live-session
 * file. recover_from_transcript copies its fields and reads the transcript's tail; only while the
 * session is busy does it also list the subagent meta files and scan the whole transcript once.
 * The scan collects the task ids named by task notifications, the tool_use_ids answered by tool
 * results, and the latest pending background count, which each typed prompt resets. still_out then
 * keeps the metas whose work shows no finishing sign and that launched no earlier than the
 * session, and each kept one gets its own transcript tail.
 */
#include "core/recovery.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include "core/json.hpp"
#include "core/safe_files.hpp"
#include "core/subagents.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;

// Every file read here is the agent's own, read as the agent reads it: a repeated
// key's last value wins (RepeatedKey::lastWins).

constexpr size_t kScanBufferBytes = 8192;
// Meta files are named "agent-<id>.meta.json". The id between these two parts becomes agentId, and
// "agent-<id>.jsonl" in the same folder is that subagent's transcript.
constexpr std::string_view kMetaPrefix = "agent-";
constexpr std::string_view kMetaSuffix = ".meta.json";
// Substring tests for scan_line. A line is parsed as JSON only when kTaskIdOpen or
// kTurnDurationWord appears in it, while kToolResultWord only gates a plain text search for
// kToolUseIdKey, which matches only the form with no space after the colon.
constexpr std::string_view kTaskIdOpen = "<task-id>";
constexpr std::string_view kTaskIdClose = "</task-id>";
constexpr std::string_view kToolResultWord = "\"tool_result\"";
constexpr std::string_view kToolUseIdKey = "\"tool_use_id\":\"";
// A user message whose content is plain text: a prompt the user typed.
constexpr std::string_view kTypedPrompt = "\"role\":\"user\",\"content\":\"";
constexpr std::string_view kTurnDurationWord = "\"turn_duration\"";

// The text of an agent file, with the modification time seen when it was opened; meta_from takes
// that time as the subagent's launch time.
struct AgentFile {
  std::string text;
  std::uint64_t modified_ms = 0;
};

// Follows a final link and reads at most `limit` bytes. Any failure gives none, including a file
// that is not regular or is larger than the limit, so callers simply skip that file.
std::optional<AgentFile> read_regular_file(const fs::path& path, std::uint64_t limit) {
  auto file = open_regular_file(path);
  if (!file) return std::nullopt;
  auto text = read_contents(*file, limit);
  if (!text) return std::nullopt;
  return AgentFile{std::move(*text), file->modified_ms()};
}

// A whole number that fits 32 bits; a larger one gives none rather than wrapping, so 4294967296 is
// rejected.
std::optional<std::uint32_t> small_count(const Json* value) {
  auto n = whole_number(value);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// An empty string counts as absent, so "toolUseId": "" rejects the whole meta file and an empty
// description or model stays none.
std::optional<std::string> non_empty_string(const Json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

// Only toolUseId is required; every other field keeps its SubagentMeta default when absent or
// empty. background stays true unless requestShape is exactly "foreground", so a missing or
// unknown shape counts as background. A spawnDepth that is not a whole number becomes 1.
std::optional<SubagentMeta> meta_from(std::string agent_id, const AgentFile& file) {
  auto parsed = parse_json(file.text, RepeatedKey::lastWins);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& json = *parsed;
  auto tool_use_id = non_empty_string(json, "toolUseId");
  if (!tool_use_id) return std::nullopt;
  SubagentMeta meta;
  meta.agentId = std::move(agent_id);
  meta.toolUseId = std::move(*tool_use_id);
  if (auto type = non_empty_string(json, "agentType")) meta.agentType = std::move(*type);
  meta.description = non_empty_string(json, "description");
  const std::string* shape = string_member(json, "requestShape");
  meta.background = shape == nullptr || *shape != "foreground";
  meta.spawnDepth = whole_number(member(json, "spawnDepth")).value_or(1);
  meta.model = non_empty_string(json, "model");
  meta.launchedAtMs = file.modified_ms;
  return meta;
}

// What a forward pass over the whole transcript tells about work still out.
struct TranscriptScan {
  // Ids taken from notification texts; a background subagent counts as finished when its agentId
  // is in this set.
  std::set<std::string, std::less<>> finished_tasks;
  // Ids from any line that mentions tool_result; a foreground subagent counts as finished when its
  // toolUseId is in this set.
  std::set<std::string, std::less<>> answered_tool_uses;
  // The count from the latest turn_duration line, set back to 0 by each later typed prompt.
  std::uint32_t pending_background = 0;
};

// Every "<task-id>…</task-id>" of a text that is a task notification.
void collect_task_ids(std::string_view text, std::set<std::string, std::less<>>& ids) {
  // Only text that starts with "<task-notification>", after any leading whitespace, counts, so a
  // task id quoted elsewhere in a message marks nothing finished.
  if (!trim_start(text).starts_with("<task-notification>")) return;
  size_t at = 0;
  while ((at = text.find(kTaskIdOpen, at)) != std::string_view::npos) {
    size_t start = at + kTaskIdOpen.size();
    size_t end = text.find(kTaskIdClose, start);
    // An opening tag with no close after it. Every later opening tag lacks a close too, so the
    // loop only runs out the remaining matches.
    if (end == std::string_view::npos) {
      at = start;
      continue;
    }
    // For example, "<task-id>a1</task-id>" adds "a1". An empty pair adds "", which matches no
    // agentId because those are never empty.
    ids.emplace(text.substr(start, end - start));
    at = end + kTaskIdClose.size();
  }
}

// The texts of a transcript line that may carry a task notification.
void collect_finished_tasks(std::string_view line, std::set<std::string, std::less<>>& ids) {
  // Three line shapes can carry a notification: a user message (its plain string content, or the
  // parts of type "text"), the prompt of a queued_command attachment, and the content of an
  // enqueue queue operation.
  auto parsed = parse_json(line, RepeatedKey::lastWins);
  if (!parsed || !parsed->is_object()) return;
  const Json& json = *parsed;
  const std::string* type = string_member(json, "type");
  if (type == nullptr) return;
  if (*type == "user") {
    const Json* message = member(json, "message");
    if (message == nullptr) return;
    const std::string* role = string_member(*message, "role");
    if (role == nullptr || *role != "user") return;
    const Json* content = member(*message, "content");
    if (content == nullptr) return;
    if (content->is_string()) {
      collect_task_ids(content->get_ref<const std::string&>(), ids);
    } else if (content->is_array()) {
      for (const Json& part : *content) {
        const std::string* kind = string_member(part, "type");
        const std::string* text = string_member(part, "text");
        if (kind != nullptr && *kind == "text" && text != nullptr) collect_task_ids(*text, ids);
      }
    }
  } else if (*type == "attachment") {
    const Json* attachment = member(json, "attachment");
    if (attachment == nullptr) return;
    const std::string* kind = string_member(*attachment, "type");
    const std::string* prompt = string_member(*attachment, "prompt");
    if (kind != nullptr && *kind == "queued_command" && prompt != nullptr) collect_task_ids(*prompt, ids);
  } else if (*type == "queue-operation") {
    const std::string* operation = string_member(json, "operation");
    const std::string* content = string_member(json, "content");
    if (operation != nullptr && *operation == "enqueue" && content != nullptr) collect_task_ids(*content, ids);
  }
}

// Invalid UTF-8 is replaced by a repaired copy before any search or parse; `repaired` keeps that
// copy alive while `line` views it.
void scan_line(std::string_view raw, TranscriptScan& scan) {
  std::string repaired;
  std::string_view line = raw;
  if (!is_valid_utf8(raw)) {
    repaired = to_valid_utf8(raw);
    line = repaired;
  }
  if (line.find(kTaskIdOpen) != std::string_view::npos) collect_finished_tasks(line, scan.finished_tasks);
  if (line.find(kToolResultWord) != std::string_view::npos) {
    size_t at = 0;
    // Takes every "tool_use_id":" on the line, with the id ending at the next quote. The search
    // resumes at that quote.
    while ((at = line.find(kToolUseIdKey, at)) != std::string_view::npos) {
      size_t start = at + kToolUseIdKey.size();
      size_t end = line.find('"', start);
      if (end == std::string_view::npos) break;
      scan.answered_tool_uses.emplace(line.substr(start, end - start));
      at = end;
    }
  }
  // A prompt the user typed starts a new turn, so a pending count from an earlier turn is dropped.
  if (line.find(kTypedPrompt) != std::string_view::npos) scan.pending_background = 0;
  if (line.find(kTurnDurationWord) != std::string_view::npos) {
    auto parsed = parse_json(line, RepeatedKey::lastWins);
    if (parsed && parsed->is_object()) {
      const std::string* subtype = string_member(*parsed, "subtype");
      // A count that is missing, not a whole number, or wider than 32 bits reads as 0.
      if (subtype != nullptr && *subtype == "turn_duration") {
        scan.pending_background = small_count(member(*parsed, "pendingBackgroundAgentCount")).value_or(0);
      }
    }
  }
}

// Reads the transcript once from its start, line by line, never past the size it had
// when opened; a read error ends the scan as if the file ended there.
TranscriptScan scan_transcript(const fs::path& path) {
  TranscriptScan scan;
  auto file = open_regular_file(path);
  // A missing or unopenable transcript gives an empty scan, which marks nothing finished.
  if (!file) return scan;
  // Reading stops at the size seen at open, so a transcript that is still being appended to cannot
  // keep the loop going.
  std::uint64_t left = file->size();
  char buffer[kScanBufferBytes];
  std::string line;
  bool cut = false;  // the line outgrew the limit; its rest is skipped
  bool pending = false;
  while (left > 0) {
    ssize_t got = ::read(file->fd(), buffer, static_cast<size_t>(std::min<std::uint64_t>(left, sizeof buffer)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    left -= static_cast<std::uint64_t>(got);
    std::string_view bytes(buffer, static_cast<size_t>(got));
    while (!bytes.empty()) {
      size_t feed = bytes.find('\n');
      std::string_view piece = bytes.substr(0, feed);
      // Once a line reaches kScanLineLimit bytes, the rest of it up to its newline is dropped. A
      // 5,000,000-byte line is therefore scanned as its first 4,194,304 bytes. `room` cannot
      // underflow because `line` never exceeds the limit.
      if (!cut) {
        size_t room = kScanLineLimit - line.size();
        line.append(piece.substr(0, room));
        cut = piece.size() > room;
      }
      pending = true;
      if (feed == std::string_view::npos) break;
      scan_line(line, scan);
      line.clear();
      cut = false;
      pending = false;
      bytes.remove_prefix(feed + 1);
    }
  }
  // Bytes taken since the last newline form a final line that ended without one, and it is scanned
  // here.
  if (pending) scan_line(line, scan);
  return scan;
}

// "<transcript without .jsonl>/subagents", where a session keeps its subagents' files.
std::optional<fs::path> subagents_folder(std::string_view transcript_path) {
  // For example, "/a/s.jsonl" gives "/a/s/subagents", while a path that does not end in ".jsonl"
  // gives none.
  constexpr std::string_view kSuffix = ".jsonl";
  if (!transcript_path.ends_with(kSuffix)) return std::nullopt;
  return fs::path(transcript_path.substr(0, transcript_path.size() - kSuffix.size())) / "subagents";
}

// A subagent is still out when it is not nested, shows no finishing sign, and launched at or after
// the session's start. A background subagent finishes by a notification naming its agentId, and a
// foreground one by a tool result answering its toolUseId.
bool still_out(const SubagentMeta& meta, const TranscriptScan& scan, std::uint64_t started_at_ms) {
  if (meta.spawnDepth >= 2) return false;  // nested subagents are not drawn
  bool finished = meta.background ? scan.finished_tasks.contains(meta.agentId)
                                  : scan.answered_tool_uses.contains(meta.toolUseId);
  return !finished && meta.launchedAtMs >= started_at_ms;
}

// Trims the description and shortens it with cut_chars to 48 characters; a blank description gives
// none.
std::optional<std::string> task_of(const std::optional<std::string>& description) {
  if (!description) return std::nullopt;
  std::string_view trimmed = trim(*description);
  if (trimmed.empty()) return std::nullopt;
  return cut_chars(trimmed, 48);
}

// Not empty, and only ASCII letters, digits, "-" and "_": safe to join into a path.
bool is_plain_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
  });
}
}  // namespace

// The id must be plain so that it cannot add separators or ".." to the joined path.
std::optional<std::string> subagent_transcript_path(std::string_view transcript_path, std::string_view agent_id) {
  auto folder = subagents_folder(transcript_path);
  if (!folder || !is_plain_id(agent_id)) return std::nullopt;
  return (*folder / (std::string(kMetaPrefix) + std::string(agent_id) + ".jsonl")).string();
}

std::optional<std::string> read_agent_file(const fs::path& path, std::uint64_t limit) {
  auto file = read_regular_file(path, limit);
  if (!file) return std::nullopt;
  return std::move(file->text);
}

// pid must be a whole number that fits 32 bits, and sessionId must be plain. cwd defaults to
// empty, startedAt may be absent, and only the status "busy" sets busy.
std::optional<LiveSession> read_live_session(std::string_view text) {
  auto parsed = parse_json(text, RepeatedKey::lastWins);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& json = *parsed;
  auto pid = small_count(member(json, "pid"));
  const std::string* session_id = string_member(json, "sessionId");
  if (!pid || session_id == nullptr || !is_plain_id(*session_id)) return std::nullopt;
  LiveSession live;
  live.pid = *pid;
  live.sessionId = *session_id;
  if (const std::string* cwd = string_member(json, "cwd")) live.cwd = *cwd;
  live.startedAtMs = whole_number(member(json, "startedAt"));
  const std::string* status = string_member(json, "status");
  live.busy = status != nullptr && *status == "busy";
  return live;
}

std::vector<SubagentMeta> read_subagent_meta(const fs::path& folder) {
  std::vector<SubagentMeta> metas;
  // The system would cut the name at a NUL and list some other folder, so such a path is treated
  // as unreadable.
  if (folder.native().find('\0') != std::string::npos) return metas;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return metas;
  // An error while advancing ends the listing; the metas found so far are still returned.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::string name = entries->path().filename().string();
    // The length test keeps the id length computed below from underflowing before the prefix and
    // suffix are checked.
    if (name.size() < kMetaPrefix.size() + kMetaSuffix.size() || !name.starts_with(kMetaPrefix) ||
        !name.ends_with(kMetaSuffix) || !is_valid_utf8(name)) {
      continue;
    }
    std::string agent_id = name.substr(kMetaPrefix.size(), name.size() - kMetaPrefix.size() - kMetaSuffix.size());
    // An empty id names no subagent: its transcript path could not be formed.
    if (!is_plain_id(agent_id)) continue;
    // Meta files larger than kAgentFileLimit, unreadable ones, and ones that are not regular files
    // are skipped.
    auto file = read_regular_file(entries->path(), kAgentFileLimit);
    if (!file) continue;
    if (auto meta = meta_from(std::move(agent_id), *file)) metas.push_back(std::move(*meta));
  }
  return metas;
}

RecoveredSession recover_from_transcript(const LiveSession& live, std::string_view config_dir,
                                         const std::optional<std::string>& transcript_path) {
  RecoveredSession out;
  out.sessionId = live.sessionId;
  out.cwd = live.cwd;
  out.configDir = config_dir;
  // A pid of 0 leaves pid as none.
  if (live.pid != 0) out.pid = live.pid;
  out.working = live.busy;
  if (!transcript_path) return out;

  // A path that is not valid UTF-8 is still read, but it is not reported and its subagents folder
  // is not listed.
  const bool utf8 = is_valid_utf8(*transcript_path);
  if (utf8) out.transcriptPath = *transcript_path;
  const fs::path path(*transcript_path);
  out.reading = read_transcript_tail(path, session_line_reading);
  // Between turns nothing is out: the scan and the metas could change nothing.
  if (!live.busy) return out;

  std::vector<SubagentMeta> metas;
  auto folder = subagents_folder(*transcript_path);
  if (utf8 && folder) {
    metas = read_subagent_meta(*folder);
    // A stable sort keeps folder order among equal modification times; out.subagents follows this
    // launch order.
    std::ranges::stable_sort(metas, {}, &SubagentMeta::launchedAtMs);
  }

  const TranscriptScan scan = scan_transcript(path);
  out.waitingOnBackground = scan.pending_background > 0;

  // Without a startedAt the start counts as 0, so every launch time passes still_out.
  const std::uint64_t started_at_ms = live.startedAtMs.value_or(0);
  std::optional<std::string> session_model;
  if (out.reading) session_model = out.reading->model;
  for (SubagentMeta& meta : metas) {
    if (!still_out(meta, scan, started_at_ms)) continue;
    // The subagent's own transcript tail is read only for the subagents that are still out.
    if (auto subagent_path = subagent_transcript_path(*transcript_path, meta.agentId)) {
      meta.reading = read_transcript_tail(*subagent_path, subagent_line_reading);
    }
    RecoveredSubagent recovered;
    recovered.agentId = meta.agentId;
    recovered.toolUseId = meta.toolUseId;
    recovered.subagentType = meta.agentType;
    recovered.task = task_of(meta.description);
    recovered.launchedAtMs = meta.launchedAtMs;
    recovered.background = meta.background;
    // The subagent's model comes from its transcript tail when that was read, otherwise from its
    // meta file; the session's model is passed alongside.
    recovered.family = subagent_family(meta.reading ? std::optional(meta.reading->model) : meta.model, session_model);
    recovered.reading = meta.reading;
    out.subagents.push_back(std::move(recovered));
  }
  return out;
}

}  // namespace glimmets
