/*
 * Turns each hook event carried by an envelope into changes to the per-session glimmet state.
 * ingest_event reads the event, takes an ask id for permission requests and snapshots the views,
 * then sends a subagent's own tool calls to apply_subagent_tool_use and everything else through
 * name_agent and apply_kind to one handler per event kind. The handlers share the glimmet's state,
 * its asks and subagents, and its bubble, nextBubble and holdUntilMs: a speech line holds the
 * bubble for a minute while later plain tool lines queue in nextBubble. After the handler,
 * ingest_event decides whether the visible line changed enough to count as news and reports
 * whether views changed and which ask, if any, was opened.
 */
#include "core/events.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "core/ambient.hpp"
#include "core/ask_queue.hpp"
#include "core/asks.hpp"
#include "core/bubbles.hpp"
#include "core/glimmets.hpp"
#include "core/subagents.hpp"
#include "core/text.hpp"
#include "core/views.hpp"

namespace glimmets {

namespace {

// A speech line keeps the bubble this long; plain tool lines arriving meanwhile wait in
// nextBubble, while dangerous ones replace it at once.
constexpr std::uint64_t kSpeechHoldMs = 60000;
// A shown line counts as news at most this often, so a busy agent does not keep
// re-announcing itself.
constexpr std::uint64_t kNoticeQuietMs = 15000;
// Task descriptions shown for a launched subagent are cut to this many characters.
constexpr size_t kTaskChars = 48;
constexpr std::string_view kTaskNotificationTag = "<task-notification>";

enum class Kind : std::uint8_t {
  sessionStart,
  userPromptSubmit,
  preToolUse,
  postToolUse,
  notification,
  permissionRequest,
  subagentStart,
  subagentStop,
  preCompact,
  stop,
  sessionEnd,
  other,
};

// Matching is exact and case-sensitive; any other name becomes other, which creates no glimmet and
// whose handler does nothing.
Kind kind_of(std::string_view name) {
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"SessionStart", Kind::sessionStart},
      {"UserPromptSubmit", Kind::userPromptSubmit},
      {"PreToolUse", Kind::preToolUse},
      {"PostToolUse", Kind::postToolUse},
      {"Notification", Kind::notification},
      {"PermissionRequest", Kind::permissionRequest},
      {"SubagentStart", Kind::subagentStart},
      {"SubagentStop", Kind::subagentStop},
      {"PreCompact", Kind::preCompact},
      {"Stop", Kind::stop},
      {"SessionEnd", Kind::sessionEnd},
  };
  for (const auto& [text, kind] : kKinds) {
    if (text == name) return kind;
  }
  return Kind::other;
}

// A static null lets json_or_null return a reference that outlives the call.
const Json& null_json() {
  static const Json null_value;
  return null_value;
}

std::string_view text_or_empty(const Json& event, std::string_view key) {
  const std::string* value = string_member(event, key);
  return value ? std::string_view(*value) : std::string_view();
}

const Json& json_or_null(const Json& event, std::string_view key) {
  const Json* value = member(event, key);
  return value ? *value : null_json();
}

// The event as ingestion reads it; texts point into the envelope's event.
struct HookEvent {
  Kind kind = Kind::other;
  // Points into the envelope's event, as do the string views below, so a HookEvent must not
  // outlive that envelope.
  const Json* json = nullptr;
  std::string session_id;
  std::string_view cwd;
  std::optional<std::string> transcript_path;
  std::optional<std::string> agent_id;  // for SubagentStart and SubagentStop, their own
  std::optional<std::string> agent_type;
  std::string_view tool_name;
  std::string_view tool_use_id;
};

// The event is ignored for a non-object, a missing session_id or hook_event_name, a tool event
// without tool_name, or a subagent start or stop without agent_id.
std::optional<HookEvent> read_hook_event(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  const std::string* session_id = string_member(event, "session_id");
  const std::string* name = string_member(event, "hook_event_name");
  if (session_id == nullptr || name == nullptr) return std::nullopt;
  HookEvent read;
  read.kind = kind_of(*name);
  read.json = &event;
  read.session_id = *session_id;
  read.cwd = text_or_empty(event, "cwd");
  read.transcript_path = optional_string(event, "transcript_path");
  read.agent_id = optional_string(event, "agent_id");
  // agent_type is read only alongside an agent_id.
  if (read.agent_id) read.agent_type = optional_string(event, "agent_type");
  switch (read.kind) {
    case Kind::preToolUse:
    case Kind::postToolUse:
    case Kind::permissionRequest: {
      const std::string* tool = string_member(event, "tool_name");
      if (tool == nullptr) return std::nullopt;
      read.tool_name = *tool;
      read.tool_use_id = text_or_empty(event, "tool_use_id");
      break;
    }
    case Kind::subagentStart:
    case Kind::subagentStop:
      // Checked here so that apply_kind and on_subagent_stop can dereference agent_id without
      // testing it.
      if (!read.agent_id) return std::nullopt;
      break;
    default:
      break;
  }
  return read;
}

bool is_task_tool(std::string_view tool_name) { return tool_name == "Task" || tool_name == "Agent"; }

// The hook judged the untrimmed call: what reached us may have been cut, even before the
// command's dangerous part.
AskCheck hook_check(const Json& event) {
  const Json* check = member(event, "glimmets_check");
  if (check == nullptr) return AskCheck{};
  // An absent or unreadable check gives the default AskCheck.
  return read_ask_check(*check).value_or(AskCheck{});
}

ToolBubble event_tool_bubble(const HookEvent& e, std::string_view cwd) {
  const Json& input = json_or_null(*e.json, "tool_input");
  ToolBubble bubble = tool_bubble(e.tool_name, input, cwd);
  AskCheck check = hook_check(*e.json);
  // When the local reading of a Bash call sees no danger but the hook did, the bubble is rebuilt
  // to carry the hook's verdict, since the text here may have been cut before the dangerous part.
  if (e.tool_name == "Bash" && !bubble.danger && check.danger) {
    bubble = ToolBubble{summarize_tool_use(e.tool_name, input, cwd, true), true, false};
  }
  if (check.cut) bubble.text = with_cut_mark(std::move(bubble.text));
  return bubble;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // E.g. max − 10 plus 60000 gives max rather than wrapping to a deadline already past.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool lines_differ(const std::optional<ToolBubble>& a, const std::optional<ToolBubble>& b) {
  if (a.has_value() != b.has_value()) return true;
  // Two empty lines are equal; otherwise the bubbles are compared field by field.
  return a && *a != *b;
}

// Before the glimmet turns needsYou, the bubble it had is kept for afterwards.
void save_bubble_for_asks(Glimmet& g) {
  // Skipped when already needsYou, so a second ask does not save the first ask's text as the
  // bubble to restore.
  if (g.state != GlimmetState::needsYou) g.savedBubble = g.bubble;
}

void launch_task_subagent(Glimmet& g, const HookEvent& e, std::uint64_t now) {
  const Json& input = json_or_null(*e.json, "tool_input");
  const std::string* type = string_member(input, "subagent_type");
  std::optional<std::string> task;
  if (const std::string* description = string_member(input, "description")) {
    std::string_view trimmed = trim(*description);
    // A blank description gives no task text; a long one is cut to kTaskChars characters.
    if (!trimmed.empty()) task = cut_chars(trimmed, kTaskChars);
  }
  ModelFamily family = subagent_family(optional_string(input, "model"), g.model);
  // A call without subagent_type launches a "general-purpose" subagent.
  add_task_subagent(g.subagents, e.tool_use_id, type ? std::string_view(*type) : "general-purpose", family,
                    std::move(task), now);
}

void strip_compaction_marker(std::optional<ToolBubble>& bubble) {
  if (bubble && is_compaction_marker(*bubble)) bubble.reset();
}

void on_session_start(Glimmet& g, const HookEvent& e) {
  // After a compaction the marker is cleared from both the shown and the queued bubble.
  if (text_or_empty(*e.json, "source") == "compact") {
    strip_compaction_marker(g.bubble);
    strip_compaction_marker(g.nextBubble);
  }
  // A session starting again after its end brings a leaving glimmet back to idle with a clean
  // bubble and no timers.
  if (g.state == GlimmetState::leaving && g.ended) {
    g.state = GlimmetState::idle;
    g.leaveAtMs.reset();
    g.ended = false;
    g.doneAtMs.reset();
    g.bubble.reset();
  }
  if (auto model = optional_string(*e.json, "model")) g.model = std::move(model);
}

void on_prompt(Glimmet& g, const HookEvent& e) {
  // A prompt opening with a task notification is a background task reporting back: only the
  // matching subagent is removed, asks and bubbles stay, and the glimmet wakes only when it is
  // neither asking nor leaving.
  if (auto notification = read_task_notification(text_or_empty(*e.json, "prompt"))) {
    bool removed = remove_subagent(g.subagents, notification->taskId, notification->toolUseId);
    if (removed && g.state != GlimmetState::needsYou && g.state != GlimmetState::leaving) become_working(g);
    return;
  }
  // A real prompt starts a fresh turn: asks, finished subagents and every bubble and hold are
  // cleared.
  g.asks.clear();
  std::erase_if(g.subagents, [](const Subagent& s) { return s.done; });
  become_working(g);
  g.bubble.reset();
  g.holdUntilMs.reset();
  g.nextBubble.reset();
  g.waitingOnSubagents = false;
  g.backgroundCrew = false;
}

void on_pre_tool_use(Glimmet& g, const HookEvent& e, std::uint64_t now) {
  if (g.state == GlimmetState::leaving) return;
  // While an ask is open the tool call must not replace the ask's bubble, though a Task call still
  // launches its subagent below.
  bool asking = g.state == GlimmetState::needsYou && (!g.asks.empty() || g.askAgentId.has_value());
  if (!asking) {
    become_working(g);
    g.waitingOnSubagents = false;
    g.backgroundCrew = false;
    ToolBubble b = event_tool_bubble(e, g.cwd);
    if (b.speech) {
      g.holdUntilMs = saturating_add(now, kSpeechHoldMs);
      g.nextBubble.reset();
      g.bubble = std::move(b);
    } else if (!b.danger && g.holdUntilMs && now < *g.holdUntilMs) {
      g.nextBubble = std::move(b);
    } else {
      g.holdUntilMs.reset();
      g.nextBubble.reset();
      g.bubble = std::move(b);
    }
  }
  if (is_task_tool(e.tool_name)) launch_task_subagent(g, e, now);
}

void on_post_tool_use(Glimmet& g, const HookEvent& e) {
  // std::nullopt selects the asks of the main agent rather than of a subagent.
  resolve_tool_asks(g, std::nullopt, e.tool_name);
  if (is_task_tool(e.tool_name)) {
    finish_task_subagent(g.subagents, e.tool_use_id, json_or_null(*e.json, "tool_response"));
  }
}

void on_notification(Glimmet& g, const HookEvent& e, std::uint64_t now) {
  std::string_view type = text_or_empty(*e.json, "notification_type");
  if (type == "idle_prompt") {
    // idle_prompt marks done only a working glimmet with no subagent still running.
    bool running = std::ranges::any_of(g.subagents, [](const Subagent& s) { return !s.done; });
    if (g.state == GlimmetState::working && !running) become_done(g, now);
  } else if (type == "permission_prompt") {
    // Ignored while asks exist, since the permission request already shows them.
    if (g.state == GlimmetState::leaving || !g.asks.empty()) return;
    save_bubble_for_asks(g);
    g.nextBubble.reset();
    g.askAgentId = e.agent_id;
    g.state = GlimmetState::needsYou;
    g.bubble = ToolBubble{std::string(text_or_empty(*e.json, "message")), false, false};
    g.doneAtMs.reset();
  }
}

// A string the hook cut reaches us at the cut's full length, and only those of a cut ask
// are marked. Answers whether it was.
bool mark_if_cut(std::string& text) {
  if (char_count(text) != kToolInputChars) return false;
  text = with_cut_mark(std::move(text));
  return true;
}

// The questions of an ask that the hook cut: each text that lost something ends with the
// cut mark, and its question knows. Should none show where, every question tells of it.
void mark_cut_questions(std::vector<Question>& questions) {
  bool any = false;
  for (Question& q : questions) {
    // mark_if_cut stays on the left of each "||" so every text gets its mark; with q.cut first,
    // the first true would skip marking the rest.
    q.cut = mark_if_cut(q.question);
    q.cut = mark_if_cut(q.header) || q.cut;
    for (QuestionOption& option : q.options) {
      q.cut = mark_if_cut(option.label) || q.cut;
      if (option.description) q.cut = mark_if_cut(*option.description) || q.cut;
    }
    any = any || q.cut;
  }
  // No text reached the cut length, so the cut fell somewhere unseen and every question is
  // flagged.
  if (!any) {
    for (Question& q : questions) q.cut = true;
  }
}

void on_permission_request(Glimmet& g, const HookEvent& e, std::uint64_t ask_id) {
  if (g.state == GlimmetState::leaving) return;
  const Json& input = json_or_null(*e.json, "tool_input");
  AskCheck check = hook_check(*e.json);
  ToolBubble shown = ask_text(e.tool_name, input, g.cwd);
  Ask ask;
  ask.id = ask_id;
  ask.tool = std::string(e.tool_name);
  ask.questions = read_questions(e.tool_name, input);
  if (check.cut) mark_cut_questions(ask.questions);
  // With questions, the ask text is the first question, already marked; otherwise it is the tool
  // summary, marked here when cut.
  if (!ask.questions.empty()) {
    ask.text = ask.questions.front().question;
  } else {
    ask.text = check.cut ? with_cut_mark(std::move(shown.text)) : std::move(shown.text);
  }
  // Dangerous when either the local reading or the hook's check says so.
  ask.danger = shown.danger || check.danger;
  ask.speech = shown.speech;
  ask.allowable = check.allowable;
  ask.cut = check.cut;
  ask.agentId = e.agent_id;
  save_bubble_for_asks(g);
  g.state = GlimmetState::needsYou;
  g.doneAtMs.reset();
  g.asks.push_back(std::move(ask));
  // The ask goes to the end of the list, where ingest_event looks for it.
  show_first_ask(g);
}

void on_subagent_stop(Glimmet& g, const HookEvent& e) {
  // The subagent's asks are dropped before it is stopped.
  drop_agent_asks(g, e.agent_id);
  stop_subagent(g.subagents, *e.agent_id);
}

void on_pre_compact(Glimmet& g, std::uint64_t now) {
  // No compaction marker while asking, leaving or gone.
  if (g.state == GlimmetState::needsYou || g.state == GlimmetState::leaving || g.state == GlimmetState::gone) {
    return;
  }
  g.compactingSeed = seed_for(g.sessionId, now);
  // Like a plain tool line, the marker waits behind a speech hold.
  if (g.holdUntilMs && now < *g.holdUntilMs) {
    g.nextBubble = compaction_marker();
  } else {
    g.bubble = compaction_marker();
  }
}

void on_stop(Glimmet& g, const HookEvent& e, std::uint64_t now) {
  if (g.state == GlimmetState::leaving) return;
  // A gone glimmet only loses its subagents.
  if (g.state == GlimmetState::gone) {
    g.subagents.clear();
    return;
  }
  // Subagents whose Task call never returned are dropped before the background list settles the
  // rest.
  std::erase_if(g.subagents, [](const Subagent& s) { return !s.taskReturned; });
  auto tasks = read_background_tasks(member(*e.json, "background_tasks"));
  if (tasks) settle_background_subagents(g.subagents, *tasks);
  // The turn is out when a subagent is still running or async, or the stop lists a background
  // subagent; otherwise the glimmet is done.
  bool out = std::ranges::any_of(g.subagents, [](const Subagent& s) { return !s.done || s.isAsync; }) ||
             (tasks && std::ranges::any_of(*tasks, [](const BackgroundTask& t) { return t.type == "subagent"; }));
  if (!out) {
    become_done(g, now);
    return;
  }
  // The main agent has stopped, so its asks go; any subagent asks remain and keep the glimmet
  // needsYou.
  drop_main_asks(g);
  if (g.asks.empty()) become_working(g);
  g.holdUntilMs.reset();
  g.nextBubble.reset();
  g.waitingOnSubagents = true;
  g.backgroundCrew = tasks && has_unknown_background_agent(g.subagents, *tasks);
  g.waitingSeed = seed_for(g.sessionId, now);
}

void apply_kind(Glimmet& g, const HookEvent& e, std::uint64_t now, std::uint64_t ask_id) {
  switch (e.kind) {
    case Kind::sessionStart: on_session_start(g, e); break;
    case Kind::userPromptSubmit: on_prompt(g, e); break;
    case Kind::preToolUse: on_pre_tool_use(g, e, now); break;
    case Kind::postToolUse: on_post_tool_use(g, e); break;
    case Kind::notification: on_notification(g, e, now); break;
    case Kind::permissionRequest: on_permission_request(g, e, ask_id); break;
    // A missing agent_type binds with an empty type.
    case Kind::subagentStart: bind_subagent(g.subagents, *e.agent_id, e.agent_type.value_or("")); break;
    case Kind::subagentStop: on_subagent_stop(g, e); break;
    case Kind::preCompact: on_pre_compact(g, now); break;
    case Kind::stop: on_stop(g, e, now); break;
    case Kind::sessionEnd: start_leaving(g, now, true); break;
    case Kind::other: break;
  }
}

// Ties the glimmet to the process the event names, with what was above that process.
// When the agent dies as a hook starts, the hook's chain is adopted by a process above
// the agent (pid 1, a subreaper): the glimmet stays with the agent, which has ended.
void name_agent(Glimmet& g, const Envelope& envelope) {
  auto pid = claude_pid(envelope);
  if (!pid) return;
  // A new pid found among the known pid's ancestors means the hook was adopted after the agent
  // ended, so the old pid stays; e.g. pid 500 with ancestors [400, 1] ignores an event naming 1.
  if (g.pid && *pid != *g.pid && std::ranges::find(g.pidAncestors, *pid) != g.pidAncestors.end()) return;
  g.pid = pid;
  g.pidAncestors.clear();
  auto named = std::ranges::find(envelope.pids, *pid, &ProcInfo::pid);
  if (named == envelope.pids.end()) return;
  // envelope.pids lists the parent first, so the entries after the named pid are its ancestors,
  // nearest first.
  for (auto above = std::next(named); above != envelope.pids.end(); ++above) g.pidAncestors.push_back(above->pid);
}

// A subagent's own tool call: it shows in the subagent's bubble, and the glimmet is
// created for it when the session was not heard of before.
void apply_subagent_tool_use(Sessions& sessions, const Envelope& envelope, const HookEvent& e) {
  std::uint64_t now = envelope.receivedAtMs;
  auto found = sessions.glimmets.find(e.session_id);
  if (found == sessions.glimmets.end()) {
    // A finished tool call for an unknown session creates nothing.
    if (e.kind == Kind::postToolUse) return;
    note_config_dir(sessions, envelope.configDir);
    Glimmet& g = glimmet_entry(sessions, e.session_id);
    g.configDir = envelope.configDir;
    g.cwd = std::string(e.cwd);
    name_agent(g, envelope);
    become_working(g);
    // The subagent is seeded as async and launched now, and needsRecovery is set when a transcript
    // path is known.
    SubagentSeed seed;
    seed.agentId = *e.agent_id;
    seed.subagentType = e.agent_type.value_or("general-purpose");
    seed.launchedAtMs = now;
    seed.isAsync = true;
    upsert_subagent(g.subagents, seed);
    g.needsRecovery = e.transcript_path.has_value();
    // The iterator is looked up again because the map was changed when the entry was created.
    found = sessions.glimmets.find(e.session_id);
  }
  Glimmet& g = found->second;
  g.lastEventAtMs = now;
  auto subagent = std::ranges::find_if(g.subagents, [&](const Subagent& s) { return s.agentId == e.agent_id; });
  if (subagent != g.subagents.end()) subagent->readingDue = true;
  if (e.transcript_path) g.transcriptPath = e.transcript_path;
  if (e.kind == Kind::postToolUse) {
    resolve_tool_asks(g, e.agent_id, e.tool_name);
  } else if (!is_say_tool(e.tool_name) && subagent != g.subagents.end()) {
    ToolBubble b = event_tool_bubble(e, g.cwd);
    subagent->bubble = std::move(b.text);
    subagent->bubbleDanger = b.danger;
  }
}

// For a session not heard of before, subagent events, PreCompact, SessionEnd and unknown kinds are
// dropped without creating a glimmet.
bool creates_glimmet(Kind kind) {
  switch (kind) {
    case Kind::subagentStart:
    case Kind::subagentStop:
    case Kind::preCompact:
    case Kind::sessionEnd:
    case Kind::other:
      return false;
    default:
      return true;
  }
}

// The trimmed text between the first "<name>" and the first "</name>" after it.
std::optional<std::string> tag_text(std::string_view text, std::string_view name) {
  // E.g. "<task-id> a1 </task-id>" gives "a1"; a missing close tag or a blank inside gives
  // nothing.
  std::string open = "<" + std::string(name) + ">";
  std::string close = "</" + std::string(name) + ">";
  size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view inner = trim(text.substr(start, end - start));
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

// A decimal unsigned 32-bit number, trimmed, with an optional leading "+".
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  text = trim(text);
  // E.g. " +4242 " gives 4242; "42x", "-1" or a value above 4294967295 gives nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

bool is_shell_process(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kShells = {
      "sh",  "dash", "bash", "rbash", "zsh",  "ksh",  "ksh93", "mksh",
      "oksh", "ash", "busybox", "yash", "fish", "csh", "tcsh"};
  return std::ranges::find(kShells, name) != kShells.end();
}

// A parsable CLAUDE_PID wins; an unparsable one falls through to the process chain. There the
// first non-shell entry is taken, e.g. [bash, node, login] gives node's pid.
std::optional<std::uint32_t> claude_pid(const Envelope& envelope) {
  for (const auto& [name, value] : envelope.termEnv) {
    if (name != "CLAUDE_PID") continue;
    if (auto pid = parse_pid(value)) return pid;
    break;
  }
  if (envelope.pids.empty()) return std::nullopt;
  auto agent = std::ranges::find_if(envelope.pids, [](const ProcInfo& proc) { return !is_shell_process(proc.name); });
  // Shells all the way up: none of them is known to end with the hook.
  return agent != envelope.pids.end() ? agent->pid : envelope.pids.front().pid;
}

std::optional<TaskNotification> read_task_notification(std::string_view prompt) {
  // Leading whitespace may come before the tag, and either id may be missing.
  if (!trim_start(prompt).starts_with(kTaskNotificationTag)) return std::nullopt;
  return TaskNotification{tag_text(prompt, "task-id"), tag_text(prompt, "tool-use-id")};
}

std::optional<std::vector<BackgroundTask>> read_background_tasks(const Json* value) {
  // An absent or non-array value gives nothing, which on_stop treats as no task list.
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<BackgroundTask> tasks;
  tasks.reserve(value->size());
  for (const Json& entry : *value) {
    BackgroundTask task;
    std::string* fields[] = {&task.id, &task.type, &task.status};
    if (entry.is_object()) {
      constexpr std::string_view kNames[] = {"id", "type", "status"};
      // An object may omit fields, which stay empty, but any non-string field rejects the whole
      // list.
      for (size_t i = 0; i < 3; ++i) {
        const Json* field = member(entry, kNames[i]);
        if (field == nullptr) continue;
        if (!field->is_string()) return std::nullopt;
        *fields[i] = field->get<std::string>();
      }
    } else if (entry.is_array() && entry.size() == 3) {
      // An array entry must be exactly three strings in id, type, status order.
      for (size_t i = 0; i < 3; ++i) {
        if (!entry[i].is_string()) return std::nullopt;
        *fields[i] = entry[i].get<std::string>();
      }
    } else {
      return std::nullopt;
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

Ingested ingest_event(Sessions& sessions, const Envelope& envelope) {
  auto read = read_hook_event(envelope.event);
  if (!read) return {};
  HookEvent& e = *read;
  std::uint64_t now = envelope.receivedAtMs;
  // The id is used up even when the ask is then dropped.
  std::uint64_t ask_id = e.kind == Kind::permissionRequest ? ++sessions.askCount : 0;

  // The snapshot taken before any change lets views_changed report what this event altered.
  ViewsBefore before = views_before(sessions, e.session_id);

  // A subagent's own tool calls bypass apply_kind and never touch the glimmet's own bubble.
  bool subagent_tool_use = (e.kind == Kind::preToolUse || e.kind == Kind::postToolUse) && e.agent_id;
  if (subagent_tool_use) {
    apply_subagent_tool_use(sessions, envelope, e);
    return {views_changed(before, sessions), std::nullopt};
  }
  auto found = sessions.glimmets.find(e.session_id);
  if (found == sessions.glimmets.end()) {
    if (!creates_glimmet(e.kind)) return {};
  } else if (e.kind == Kind::sessionEnd && found->second.state == GlimmetState::gone) {
    remove_glimmet_entry(sessions, e.session_id);
    return {views_changed(before, sessions), std::nullopt};
  }

  note_config_dir(sessions, envelope.configDir);
  Glimmet& g = found != sessions.glimmets.end() ? found->second : glimmet_entry(sessions, e.session_id);
  g.configDir = envelope.configDir;
  // An event without cwd keeps the last known one.
  if (!e.cwd.empty()) g.cwd = std::string(e.cwd);
  name_agent(g, envelope);
  if (e.transcript_path) g.transcriptPath = e.transcript_path;
  auto line_before = bubble_line(g);
  g.lastEventAtMs = now;

  apply_kind(g, e, now, ask_id);

  // E.g. noticed at 10000 and now 20000: 10000 < 15000, so quiet; at 25000 a changed line sets
  // noticedAtMs to 25000. A clock running backwards counts as no time passed.
  bool quiet = g.noticedAtMs && (now > *g.noticedAtMs ? now - *g.noticedAtMs : 0) < kNoticeQuietMs;
  if (!quiet && lines_differ(line_before, bubble_line(g))) g.noticedAtMs = now;
  // Every event makes a transcript reading due once a path is known.
  g.readingDue = g.transcriptPath.has_value();

  Ingested ingested{views_changed(before, sessions), std::nullopt};
  // A new ask goes last; a leaving glimmet takes none, though the id is used up.
  if (ask_id != 0 && !g.asks.empty() && g.asks.back().id == ask_id) ingested.openedAsk = ask_id;
  return ingested;
}

}  // namespace glimmets
