#include "ipc/hook.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/asks.hpp"
#include "core/events.hpp"
#include "core/say_tool.hpp"
#include "core/text.hpp"
#include "ipc/socket.hpp"
#include "platform/process_table.hpp"

namespace glimmets {
namespace {

// String limits per top-level event key, in characters.
constexpr size_t kPromptChars = 1024;
constexpr size_t kToolChars = kToolInputChars;
constexpr size_t kOtherChars = 4096;

// A permission request waits for the user up to a minute short of a day; the answer
// is one line of at most this many bytes.
constexpr int kReplyWaitSeconds = 86340;
constexpr size_t kMaxReplyBytes = 65536;

// A Gemini PreCompress becomes PreCompact only with this trigger (see compresses).
constexpr std::string_view kGeminiCompress = "PreCompress";
constexpr std::string_view kGeminiManualCompress = "manual";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kGeminiEvents{{
    {"BeforeTool", "PreToolUse"},
    {"AfterTool", "PostToolUse"},
    {"BeforeAgent", "UserPromptSubmit"},
    {"AfterAgent", "Stop"},
    {kGeminiCompress, "PreCompact"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kGeminiTools{{
    {"edit", "Edit"},
    {"replace", "Edit"},
    {"glob", "Glob"},
    {"grep", "Grep"},
    {"grep_search", "Grep"},
    {"search_file_content", "Grep"},
    {"read_file", "Read"},
    {"read_many_files", "Read"},
    {"write_file", "Write"},
    {"web_fetch", "WebFetch"},
    {"google_web_search", "WebSearch"},
    {"run_shell_command", "Bash"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kCodexTools{{
    {"shell", "Bash"},
    {"local_shell", "Bash"},
    {"exec_command", "Bash"},
    {"unified_exec", "Bash"},
    {"apply_patch", "Edit"},
    {"web_search", "WebSearch"},
    {"view_image", "Read"},
}};

// Looked up in this order; the envelope sorts them by name.
constexpr std::array<std::string_view, 8> kTermVariables{
    "CLAUDE_PID",       "CLAUDE_CONFIG_DIR", "TERM_PROGRAM",    "TERM_SESSION_ID",
    "ITERM_SESSION_ID", "WT_SESSION",        "KITTY_WINDOW_ID", "TMUX",
};

template <size_t N>
std::optional<std::string_view> look_up(
    const std::array<std::pair<std::string_view, std::string_view>, N>& table,
    std::string_view name) {
  for (const auto& [from, to] : table) {
    if (from == name) return to;
  }
  return std::nullopt;
}

// Sets a key where it stands, or appends it when the object does not have it.
void set_key(Json& object, std::string_view key, Json value) {
  object[std::string(key)] = std::move(value);
}

std::string string_or_empty(const Json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text != nullptr ? *text : std::string();
}

void normalise_codex(Json& event) {
  if (const std::string* tool = string_member(event, "tool_name")) {
    // Codex spells server names with every non-alphanumeric character as "_".
    std::string spelled(kSpeechServer);
    for (char& c : spelled) {
      if (!is_ascii_alnum(c)) c = '_';
    }
    std::string prefix = fmt::format("mcp__{}__", spelled);
    if (auto name = look_up(kCodexTools, *tool)) {
      set_key(event, "tool_name", *name);
    } else if (tool->starts_with(prefix)) {
      set_key(event, "tool_name", fmt::format("mcp__{}__{}", kSpeechServer, tool->substr(prefix.size())));
    }
  }
  // Codex cannot be answered through a hook: its permission prompt is only a notice.
  if (string_or_empty(event, "hook_event_name") == "PermissionRequest") {
    std::string tool = string_or_empty(event, "tool_name");
    remove_key(event, "tool_name");
    remove_key(event, "tool_input");
    set_key(event, "hook_event_name", "Notification");
    set_key(event, "notification_type", "permission_prompt");
    set_key(event, "message", fmt::format("Codex needs your permission to use {}", tool));
  }
}

// Gemini CLI fires PreCompress with the trigger "auto" before every check of the
// prompt's size, whether or not it then compresses; only the /compress command
// ("manual") surely does. Any other stays PreCompress, a kind the app does not show.
bool compresses(const Json& event) { return string_or_empty(event, "trigger") == kGeminiManualCompress; }

void normalise_gemini(Json& event) {
  if (const std::string* name = string_member(event, "hook_event_name")) {
    auto claude = look_up(kGeminiEvents, *name);
    if (claude && (*name != kGeminiCompress || compresses(event))) set_key(event, "hook_event_name", *claude);
  }
  if (const std::string* tool = string_member(event, "tool_name")) {
    if (auto claude = look_up(kGeminiTools, *tool)) {
      set_key(event, "tool_name", *claude);
    } else {
      const Json* context = member(event, "mcp_context");
      const std::string* server = context != nullptr ? string_member(*context, "server_name") : nullptr;
      if (server != nullptr && !server->empty()) {
        const std::string* inner = string_member(*context, "tool_name");
        std::string_view name = inner != nullptr && !inner->empty() ? *inner : *tool;
        std::string prefix = fmt::format("mcp_{}_", *server);
        if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
        set_key(event, "tool_name", fmt::format("mcp__{}__{}", *server, name));
      } else if (std::string prefix = fmt::format("mcp_{}_", kSpeechServer); tool->starts_with(prefix)) {
        set_key(event, "tool_name", fmt::format("mcp__{}__{}", kSpeechServer, tool->substr(prefix.size())));
      }
    }
  }
  if (auto input = event.find("tool_input"); input != event.end() && input->is_object()) {
    if (!input->contains("file_path")) {
      if (auto absolute = input->find("absolute_path"); absolute != input->end()) {
        Json copy = *absolute;
        (*input)["file_path"] = std::move(copy);
      }
    }
  }
  if (string_or_empty(event, "notification_type") == "ToolPermission") {
    set_key(event, "notification_type", "permission_prompt");
  }
}

size_t limit_for(std::string_view key) {
  if (key == "prompt") return kPromptChars;
  if (key == "tool_input" || key == "tool_response") return kToolChars;
  return kOtherChars;
}

// One line from the app: up to the first "\n", the end of the stream or the limit.
std::optional<std::string> read_reply_line(int fd) {
  std::string line;
  char buffer[4096];
  while (line.size() < kMaxReplyBytes) {
    size_t room = std::min(sizeof buffer, kMaxReplyBytes - line.size());
    ssize_t got = ::recv(fd, buffer, room, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(got));
    size_t end = chunk.find('\n');
    if (end != std::string_view::npos) {
      line.append(chunk.substr(0, end + 1));
      break;
    }
    line.append(chunk);
  }
  if (!is_valid_utf8(line)) return std::nullopt;
  return line;
}

std::optional<std::string> wait_for_decision(int fd, std::string_view input) {
  timeval limit{kReplyWaitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);  // else wait unbounded
  auto line = read_reply_line(fd);
  if (!line) return std::nullopt;
  // The decision is judged on the call exactly as the agent sent it.
  auto event = parse_json(input);
  if (!event) return std::nullopt;
  auto reply = read_reply(*line);
  if (!reply) return std::nullopt;
  auto decision = hook_output(*event, *reply);
  if (!decision) return std::nullopt;
  return write_compact(*decision);
}

}  // namespace

void truncate_strings(Json& value, size_t limit) {
  // An explicit stack: values built in code are not bound by the parser's depth limit.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* at = pending.back();
    pending.pop_back();
    if (at->is_string()) {
      auto& text = at->get_ref<std::string&>();
      if (text.size() > limit) text.resize(char_prefix_bytes(text, limit));
    } else if (at->is_structured()) {
      for (auto& element : *at) pending.push_back(&element);
    }
  }
}

Environment select_term_env(const Environment& environment) {
  Environment selected;
  for (std::string_view name : kTermVariables) {
    if (auto found = environment.find(std::string(name)); found != environment.end()) {
      selected.insert(*found);
    }
  }
  return selected;
}

void normalise_event(Json& event, AgentKind agent) {
  switch (agent) {
    case AgentKind::claudeCode: break;
    case AgentKind::codex: normalise_codex(event); break;
    case AgentKind::gemini: normalise_gemini(event); break;
  }
}

std::string settle_config_dir(std::string_view option, AgentKind agent,
                              const Environment& environment) {
  if (!option.empty()) return to_valid_utf8(option);
  auto variable = [&](const char* name) -> const std::string* {
    auto found = environment.find(name);
    return found != environment.end() ? &found->second : nullptr;
  };
  const char* own = agent == AgentKind::claudeCode ? "CLAUDE_CONFIG_DIR"
                    : agent == AgentKind::codex    ? "CODEX_HOME"
                                                   : nullptr;
  if (own != nullptr) {
    if (const std::string* value = variable(own); value != nullptr && !value->empty()) return *value;
  }
  const char* folder = agent == AgentKind::claudeCode ? ".claude"
                       : agent == AgentKind::codex    ? ".codex"
                                                      : ".gemini";
  const std::string* base = variable("HOME");
  if (base == nullptr) base = variable("USERPROFILE");
  std::filesystem::path joined = std::filesystem::path(base != nullptr ? *base : "") / folder;
  return to_valid_utf8(joined.string());
}

void attach_check(Json& event) {
  remove_key(event, "glimmets_check");
  std::string name = string_or_empty(event, "hook_event_name");
  std::string tool = string_or_empty(event, "tool_name");
  // A Bash call's danger mark must survive the cut of its command, so the app gets
  // the judgement of the whole command with every Bash PreToolUse too.
  if (name == "PermissionRequest" || (name == "PreToolUse" && tool == "Bash")) {
    const Json* input = member(event, "tool_input");
    Json check = ask_check_json(check_ask(tool, input != nullptr ? *input : Json()));
    event["glimmets_check"] = std::move(check);
  }
}

void trim_event(Json& event) {
  remove_key(event, "last_assistant_message");
  remove_key(event, "permission_suggestions");
  std::string tool = string_or_empty(event, "tool_name");
  if (tool != "Task" && tool != "Agent") remove_key(event, "tool_response");
  // Whether what the ask draws is whole is known only here: a text of exactly the limit may
  // be whole. It is made twice only for a checked call whose keys the cut reaches.
  auto shown = [&] {
    const Json* input = member(event, "tool_input");
    const Json& given = input != nullptr ? *input : Json();
    return std::pair(call_text(tool, given, string_or_empty(event, "cwd")), read_questions(tool, given));
  };
  auto cut_reaches = [&] {
    return std::ranges::any_of(std::array<std::string_view, 3>{"tool_name", "tool_input", "cwd"}, [&](auto key) {
      const Json* value = member(event, key);
      return value != nullptr && !strings_within(*value, limit_for(key));
    });
  };
  const Json* check = member(event, "glimmets_check");
  std::optional<decltype(shown())> whole;
  if (check != nullptr && check->is_object() && cut_reaches()) whole = shown();
  for (auto& item : event.items()) truncate_strings(item.value(), limit_for(item.key()));
  if (whole && shown() != *whole) event["glimmets_check"]["cut"] = true;
}

std::vector<ProcInfo> ancestry(std::uint32_t pid) {
  std::vector<ProcInfo> chain;
  auto current = read_process(pid);
  if (!current) return chain;
  const ProcInfo self{current->pid, to_valid_utf8(current->name)};
  bool past_shells = false;  // a process that may be the agent is in the chain: all above it counts
  while (chain.size() < kMaxAncestors) {
    if (current->parent == 0 || current->parent == current->pid) break;
    auto parent = read_process(current->parent);
    // A child starts in its parent's session and leaves it only to lead one of its own, so
    // one that leads none and sits in another session than its parent's was adopted: its
    // parent died. Below the agent, that parent was the agent, and whoever took the hook
    // or its shell in (pid 1, a subreaper) never ran it.
    bool adopted = !parent || (current->session != current->pid && parent->session != current->session);
    if (adopted && !past_shells) {
      // The agent that ran the hook is gone: the glimmet goes with the hook.
      if (chain.empty()) chain.push_back(self);
      break;
    }
    if (!parent) break;
    chain.push_back(ProcInfo{parent->pid, to_valid_utf8(parent->name)});
    past_shells = past_shells || !is_shell_process(chain.back().name);
    current = std::move(parent);
  }
  return chain;
}

std::optional<std::string> run_hook(std::string_view input, const HookOptions& options,
                                    const Environment& environment, std::string_view socket_id,
                                    std::uint64_t now_ms) {
  auto connection = connect_socket(socket_id);
  if (!connection) return std::nullopt;

  Envelope envelope;
  envelope.pids = ancestry(static_cast<std::uint32_t>(::getpid()));

  auto parsed = parse_json(input);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json& event = *parsed;
  normalise_event(event, options.agent);

  for (auto& [name, value] : select_term_env(environment)) envelope.termEnv.emplace_back(name, value);
  envelope.agent = options.agent;
  envelope.configDir = settle_config_dir(options.config_dir, options.agent, environment);
  envelope.receivedAtMs = now_ms;
  attach_check(event);
  trim_event(event);
  bool waits = string_or_empty(event, "hook_event_name") == "PermissionRequest";
  envelope.event = std::move(event);

  if (!send_line(connection->get(), write_envelope_line(envelope))) return std::nullopt;
  if (!waits) return std::nullopt;
  return wait_for_decision(connection->get(), input);
}

}  // namespace glimmets
