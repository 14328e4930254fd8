/*
 * Writes, checks and removes this program's hook entries in an agent's settings file inside a
 * setup folder. The public entry points pick a table through agent_kind_of: codex_hooks or
 * gemini_hooks drive the generic agent path, and a null table selects the settings.json path of
 * connect_claude. Each entry point first refuses a hook file linked out of a clone, then edits
 * under a PathLock on that file: for every event it removes the own entries, appends a fresh group
 * and writes the file, then reads the status again. The status is notConnected when no own entry
 * is seen anywhere, connected when every event holds the expected entry, otherwise needsRepair.
 */
#include "setups/agent_install.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "core/json.hpp"
#include "setups/program.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

constexpr std::string_view kClaudeFile = "settings.json";
constexpr std::string_view kPermissionEvent = "PermissionRequest";
constexpr std::uint32_t kClaudePermissionTimeout = 86400;  // the user may answer much later
constexpr std::uint32_t kClaudeTimeout = 5;
// Groups for these three events get "matcher": "*" in claude_group; the other events get none.
constexpr std::array<std::string_view, 3> kClaudeMatchedEvents = {"PreToolUse", "PermissionRequest",
                                                                  "PostToolUse"};

constexpr std::array<std::string_view, 10> kCodexEvents = {
    "SessionStart",  "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse",
    "SubagentStart", "SubagentStop",     "PreCompact", "Stop",              "SessionEnd"};
constexpr std::array<std::string_view, 3> kCodexMatchedEvents = {"PreToolUse", "PermissionRequest",
                                                                 "PostToolUse"};
constexpr std::array<std::string_view, 8> kGeminiEvents = {
    "SessionStart", "BeforeAgent", "BeforeTool", "AfterTool",
    "Notification", "PreCompress", "AfterAgent", "SessionEnd"};
constexpr std::array<std::string_view, 2> kGeminiMatchedEvents = {"BeforeTool", "AfterTool"};

// The Claude Code events that get our hook, in the order they are written.
constexpr std::array<std::string_view, 11> claude_hook_events = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest",
    "PostToolUse",  "Notification",     "SubagentStart", "SubagentStop",
    "PreCompact",   "Stop",             "SessionEnd"};

// Everything that differs between the Codex CLI and Gemini CLI hook files.
struct AgentHooks {
  AgentKind agent;
  std::string_view file;                          // in the setup folder
  std::span<const std::string_view> events;       // in the order they are written
  std::span<const std::string_view> matched;      // events whose group has a matcher
  std::string_view matcher;
  // A function so that the timeout may vary by event: codex_timeout gives 3 for SessionEnd and 5
  // for the rest, and gemini_timeout gives 5000 for all.
  std::uint32_t (*timeout)(std::string_view event);
  bool command_windows;                           // whether entries carry "commandWindows"
};

std::uint32_t codex_timeout(std::string_view event) { return event == "SessionEnd" ? 3 : 5; }
std::uint32_t gemini_timeout(std::string_view) { return 5000; }

// Only codex_hooks writes "commandWindows". The two tables also differ in matcher text, "*"
// against ".*".
const AgentHooks codex_hooks{AgentKind::codex, "hooks.json", kCodexEvents, kCodexMatchedEvents, "*",
                             codex_timeout, true};
const AgentHooks gemini_hooks{AgentKind::gemini, "settings.json", kGeminiEvents, kGeminiMatchedEvents, ".*",
                              gemini_timeout, false};

constexpr std::string_view kHooksNotObject = "has a \"hooks\" value that is not an object";

template <class List>
bool contains(const List& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string hooks_not_array(std::string_view event) {
  return fmt::format("has a \"hooks.{}\" value that is not an array", event);
}

// The member, inserted at the end of the keys with `initial` when missing.
Json& member_or_insert(Json& object, std::string_view key, Json initial) {
  // get_ref needs an object; the callers pass the settings object or a "hooks" value they have
  // already checked with is_object.
  auto& map = object.get_ref<Json::object_t&>();
  auto found = map.find(key);
  if (found != map.end()) return found->second;
  return map.emplace(std::string(key), std::move(initial)).first->second;
}

// Answers null for a value that is not an object, so remove_entries and strip_hooks can probe
// groups of any shape.
Json* mutable_member(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto& map = object.get_ref<Json::object_t&>();
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// Removes the entries `is_own` accepts from every group; keeps a group only while its
// "hooks" array holds something. Groups of any other shape stay as they are.
template <class IsOwn>
std::size_t remove_entries(Json& groups, IsOwn is_own) {
  // Anything but an array is left untouched and counts 0 removals.
  if (!groups.is_array()) return 0;
  std::size_t removed = 0;
  // The survivors are rebuilt into a new array rather than erased in place. The moved-from
  // originals are discarded when `groups` is replaced at the end.
  Json kept = Json::array();
  for (Json& group : groups) {
    Json* hooks = mutable_member(group, "hooks");
    if (hooks == nullptr || !hooks->is_array()) {
      kept.push_back(std::move(group));
      continue;
    }
    Json remaining = Json::array();
    for (Json& entry : *hooks) {
      if (is_own(entry)) {
        ++removed;
      } else {
        remaining.push_back(std::move(entry));
      }
    }
    // A group whose "hooks" array ends up empty is dropped, including one that was already empty.
    // For example, [own, other] keeps the group with [other], while [own] drops the group; each
    // case counts one removal.
    if (remaining.empty()) continue;
    *hooks = std::move(remaining);
    kept.push_back(std::move(group));
  }
  groups = std::move(kept);
  return removed;
}

// Takes our entries out of every array under "hooks", dropping emptied keys. Answers
// how many entries went.
template <class RemoveGroups>
std::size_t strip_hooks(Json& hooks, RemoveGroups remove_groups) {
  // The keys are copied first because remove_key alters the object while items() would still be
  // iterating it.
  std::vector<std::string> keys;
  for (const auto& [key, value] : hooks.items()) keys.push_back(key);
  std::size_t removed = 0;
  for (const auto& key : keys) {
    Json* value = mutable_member(hooks, key);
    if (value == nullptr || !value->is_array()) continue;
    removed += remove_groups(*value);
    // An event array left empty, even one that was empty before, loses its key.
    if (value->empty()) remove_key(hooks, key);
  }
  return removed;
}

// Accepts an integer equal to `expected` whether it is stored signed or unsigned. A fraction such
// as 5.0 never matches.
bool is_non_negative_integer(const Json& value, std::uint64_t expected) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == expected;
  if (value.is_number_integer()) {
    auto signed_value = value.get<std::int64_t>();
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == expected;
  }
  return false;
}

// Equality of JSON values with objects compared regardless of key order and numbers
// by value within their kind (integers with integers, fractions with fractions).
bool same_value(const Json& a, const Json& b) {
  // Integers stored signed and unsigned compare by value: 5 signed against 5 unsigned are both
  // non-negative, so they are compared as uint64 and are equal. If exactly one side is negative,
  // the answer is false.
  if (a.is_number_integer() && b.is_number_integer()) {
    bool a_negative = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    bool b_negative = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (a_negative || b_negative) {
      return a_negative && b_negative && a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  // Past the integer case, differing types never match, so 5.0 against 5 is false.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const Json* other = member(b, key);
      if (other == nullptr || !same_value(value, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// When nothing was seen, the result is notConnected whatever `complete` says.
ConnectionStatus status_of(bool seen, bool complete) {
  if (!seen) return ConnectionStatus::notConnected;
  return complete ? ConnectionStatus::connected : ConnectionStatus::needsRepair;
}

// ---------------------------------------------------------------- Claude Code

Json claude_group(std::string_view program, std::string_view folder, std::string_view event) {
  // The command and folder go through to_valid_utf8 so that the JSON holds only valid UTF-8.
  Json entry = Json::object();
  entry["type"] = "command";
  entry["command"] = to_valid_utf8(program);
  entry["args"] = Json::array({"hook", "--config-dir", to_valid_utf8(folder)});
  entry["timeout"] = event == kPermissionEvent ? kClaudePermissionTimeout : kClaudeTimeout;
  Json group = Json::object();
  if (contains(kClaudeMatchedEvents, event)) group["matcher"] = "*";
  group["hooks"] = Json::array({std::move(entry)});
  return group;
}

// Removes our entries from every group of one event's array, dropping groups left (or
// found) with an empty "hooks" array. Answers how many were removed.
std::size_t remove_own_claude_groups(Json& groups, std::string_view program) {
  return remove_entries(groups, [&](const Json& entry) { return is_own_hook_entry(entry, program); });
}

// Whether an own entry is exactly the one connect writes for this folder; the folder
// may be spelled through a link.
bool claude_entry_matches(const Json& entry, const std::string& program_text,
                          const std::string& canonical_folder, std::string_view event) {
  // The command must equal the UTF-8 program text exactly, and the timeout must be the exact
  // integer for this event. Non-string args are skipped before counting, so only the three string
  // args are checked. The folder arg is canonicalized, or used as written when canonical_path
  // fails, before same_path compares it.
  const std::string* command = string_member(entry, "command");
  if (command == nullptr || *command != program_text) return false;
  const Json* timeout = member(entry, "timeout");
  std::uint64_t expected = event == kPermissionEvent ? kClaudePermissionTimeout : kClaudeTimeout;
  if (timeout == nullptr || !is_non_negative_integer(*timeout, expected)) return false;
  const Json* args = member(entry, "args");
  if (args == nullptr || !args->is_array()) return false;
  std::vector<std::string> texts;
  for (const Json& arg : *args) {
    if (arg.is_string()) texts.push_back(arg.get<std::string>());
  }
  return texts.size() == 3 && texts[0] == "hook" && texts[1] == "--config-dir" &&
         same_path(canonical_path(texts[2]).value_or(texts[2]), canonical_folder);
}

// A writeFailed kind met while only reading is reported through read_error_text for settings.json;
// every other kind goes through install_error_text.
Result<ConnectionStatus> claude_status_text(const std::string& folder, std::string_view program) {
  auto status = claude_hooks_status(folder, program);
  if (status) return *status;
  if (status.error().kind == InstallError::writeFailed) return fail(read_error_text(kClaudeFile, status.error()));
  return fail(install_error_text(status.error()));
}

// Unlike connect_agent, this always rewrites the file, even when the hooks are already connected.
// The status is read again after the block, once the lock is released.
Result<ConnectionStatus> connect_claude(const std::string& folder, std::string_view program) {
  {
    PathLock lock = lock_path(join_path(folder, kClaudeFile));
    auto settings = read_json_object(join_path(folder, kClaudeFile));
    if (!settings) return fail(read_error_text(kClaudeFile, settings.error()));
    Json& hooks = member_or_insert(*settings, "hooks", Json::object());
    // A "hooks" value of another type fails before anything is written.
    if (!hooks.is_object()) return fail(install_error_text({InstallError::invalid, std::string(kHooksNotObject)}));
    for (std::string_view event : claude_hook_events) {
      Json& groups = member_or_insert(hooks, event, Json::array());
      // A non-array event value stops the loop; because the write comes after the loop, the file
      // stays unchanged.
      if (!groups.is_array()) return fail(install_error_text({InstallError::invalid, hooks_not_array(event)}));
      // Removing before appending leaves exactly one own group per event, placed last in that
      // event's array.
      remove_own_claude_groups(groups, program);
      groups.push_back(claude_group(program, folder, event));
    }
    auto written = write_claude_settings(folder, *settings);
    if (!written) return fail(install_error_text(written.error()));
  }
  return claude_status_text(folder, program);
}

// Own entries are recognized by removal_program, while the status that follows is judged against
// status_program.
Result<ConnectionStatus> disconnect_claude(const std::string& folder, std::string_view removal_program,
                                           std::string_view status_program) {
  {
    PathLock lock = lock_path(join_path(folder, kClaudeFile));
    auto settings = read_json_object(join_path(folder, kClaudeFile));
    if (!settings) return fail(read_error_text(kClaudeFile, settings.error()));
    Json* hooks = mutable_member(*settings, "hooks");
    if (hooks != nullptr && hooks->is_object()) {
      std::size_t removed = strip_hooks(*hooks, [&](Json& groups) {
        return remove_own_claude_groups(groups, removal_program);
      });
      // When nothing was removed, the file is not written at all.
      if (removed > 0) {
        if (hooks->empty()) remove_key(*settings, "hooks");
        auto written = write_claude_settings(folder, *settings);
        if (!written) return fail(install_error_text(written.error()));
      }
    }
  }
  return claude_status_text(folder, status_program);
}

// ---------------------------------------------------------------- Codex and Gemini

struct FirstWord {
  std::string word;
  std::string_view rest;
};

// The first word of a command line as a POSIX shell reads it: quotes and backslashes
// taken away, nothing expanded.
FirstWord first_shell_word(std::string_view command) {
  // Skips leading white space; next_char decodes one character and moves `next` past it.
  std::size_t at = 0;
  while (at < command.size()) {
    std::size_t next = at;
    if (!is_white_space(next_char(command, next))) break;
    at = next;
  }
  std::string word;
  char32_t quote = 0;
  while (at < command.size()) {
    std::size_t next = at;
    char32_t c = next_char(command, next);
    // Inside either kind of quote, every character up to the same quote mark, backslashes
    // included, is copied as is.
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.append(command.substr(at, next - at));
      }
    } else if (is_white_space(c)) {
      break;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\') {
      // A backslash at the very end is dropped and ends the word, leaving `rest` empty.
      if (next >= command.size()) {
        at = next;
        break;
      }
      std::size_t after = next;
      next_char(command, after);
      // The escaped character is kept whatever it is, even white space or a quote mark.
      word.append(command.substr(next, after - next));
      next = after;
    } else {
      word.append(command.substr(at, next - at));
    }
    at = next;
  }
  // `rest` starts at the white space that ended the word. For example, "/a b/prog" hook x gives
  // the word /a b/prog and the rest " hook x".
  return {std::move(word), command.substr(at)};
}

Result<Json> read_agent_file(const AgentHooks& table, const std::string& path) {
  auto settings = read_json_object(path);
  if (!settings) return fail(read_error_text(table.file, settings.error()));
  return std::move(*settings);
}

// Our group for one event of a Codex or Gemini hook file.
Json agent_hook_group(const AgentHooks& table, std::string_view program, std::string_view folder,
                      std::string_view event) {
  Json entry = Json::object();
  entry["type"] = "command";
  // gemini_shell_quote also moves each $ out of the single quotes: a$b becomes 'a'"$"'b' where
  // shell_quote gives 'a$b'.
  auto quote = table.agent == AgentKind::gemini ? gemini_shell_quote : shell_quote;
  entry["command"] = hook_command_line(table.agent, program, folder, quote);
  if (table.command_windows) entry["commandWindows"] = hook_command_line(table.agent, program, folder, windows_quote);
  entry["timeout"] = table.timeout(event);
  Json group = Json::object();
  if (contains(table.matched, event)) group["matcher"] = table.matcher;
  group["hooks"] = Json::array({std::move(entry)});
  return group;
}

// As remove_own_claude_groups, for Codex and Gemini entries.
std::size_t remove_own_groups(Json& groups, std::string_view program) {
  return remove_entries(groups, [&](const Json& entry) { return is_own_agent_entry(entry, program); });
}

// The hook status of a Codex or Gemini setup.
Result<ConnectionStatus> agent_hooks_status(const AgentHooks& table, const std::string& folder,
                                            std::string_view program) {
  // Non-array event values and groups without a "hooks" array add no own entries. An event with no
  // own entries therefore fails the none_of test and marks the setup incomplete.
  auto settings = read_agent_file(table, join_path(folder, table.file));
  if (!settings) return std::unexpected(settings.error());
  const Json* hooks = member(*settings, "hooks");
  if (hooks != nullptr && !hooks->is_object()) return fail(fmt::format("{} {}", table.file, kHooksNotObject));
  bool seen = false;
  bool complete = true;
  for (std::string_view event : table.events) {
    const Json* groups = hooks != nullptr ? member(*hooks, event) : nullptr;
    std::vector<const Json*> own;
    if (groups != nullptr && groups->is_array()) {
      for (const Json& group : *groups) {
        const Json* entries = member(group, "hooks");
        if (entries == nullptr || !entries->is_array()) continue;
        for (const Json& entry : *entries) {
          if (is_own_agent_entry(entry, program)) own.push_back(&entry);
        }
      }
    }
    if (!own.empty()) seen = true;
    // The expected entry is rebuilt for each event because the timeout may depend on the event.
    // same_value ignores key order, so reordered keys still match.
    const Json expected = agent_hook_group(table, program, folder, event)["hooks"][0];
    if (std::none_of(own.begin(), own.end(), [&](const Json* entry) { return same_value(*entry, expected); })) {
      complete = false;
    }
  }
  return status_of(seen, complete);
}

// The file is rewritten only when the status is not connected, so a correct file is left as it
// was.
Result<ConnectionStatus> connect_agent(const AgentHooks& table, const std::string& folder,
                                       std::string_view program) {
  std::string path = join_path(folder, table.file);
  {
    PathLock lock = lock_path(path);
    auto status = agent_hooks_status(table, folder, program);
    if (!status) return std::unexpected(status.error());
    if (*status != ConnectionStatus::connected) {
      auto settings = read_agent_file(table, path);
      if (!settings) return std::unexpected(settings.error());
      Json& hooks = member_or_insert(*settings, "hooks", Json::object());
      if (!hooks.is_object()) return fail(fmt::format("{} {}", table.file, kHooksNotObject));
      for (std::string_view event : table.events) {
        Json& groups = member_or_insert(hooks, event, Json::array());
        if (!groups.is_array()) return fail(fmt::format("{} {}", table.file, hooks_not_array(event)));
        remove_own_groups(groups, program);
        groups.push_back(agent_hook_group(table, program, folder, event));
      }
      auto written = write_agent_json(path, table.file, *settings);
      if (!written) return std::unexpected(written.error());
    }
  }
  // hooks_status repeats the dispatch and the clone check after the lock is released.
  return hooks_status(folder, program);
}

Result<ConnectionStatus> disconnect_agent(const AgentHooks& table, const std::string& folder,
                                          std::string_view removal_program, std::string_view status_program) {
  std::string path = join_path(folder, table.file);
  {
    PathLock lock = lock_path(path);
    auto settings = read_agent_file(table, path);
    if (!settings) return std::unexpected(settings.error());
    Json* hooks = mutable_member(*settings, "hooks");
    if (hooks != nullptr && hooks->is_object()) {
      std::size_t removed = strip_hooks(*hooks, [&](Json& groups) {
        return remove_own_groups(groups, removal_program);
      });
      if (removed > 0) {
        if (hooks->empty()) remove_key(*settings, "hooks");
        auto written = write_agent_json(path, table.file, *settings);
        if (!written) return std::unexpected(written.error());
      }
    }
  }
  return hooks_status(folder, status_program);
}

// A null table selects the settings.json path; the last return covers values outside the listed
// cases.
const AgentHooks* table_of(AgentKind agent) {
  switch (agent) {
    case AgentKind::codex: return &codex_hooks;
    case AgentKind::gemini: return &gemini_hooks;
    case AgentKind::claudeCode: return nullptr;
  }
  return nullptr;
}

// Before the hook file is read: a clone's link out of it is refused, not followed.
Result<void> hook_file_in_clone(const AgentHooks* table, const std::string& folder) {
  return refuse_link_out_of_clone(join_path(folder, table != nullptr ? table->file : kClaudeFile));
}

}  // namespace

std::string_view status_word(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::notConnected: return "notConnected";
    case ConnectionStatus::connected: return "connected";
    case ConnectionStatus::needsRepair: return "needsRepair";
    case ConnectionStatus::foreign: return "foreign";
  }
  // Values outside the enum's cases read as "notConnected".
  return "notConnected";
}

std::expected<ConnectionStatus, InstallError> claude_hooks_status(const std::string& folder,
                                                                  std::string_view program) {
  auto settings = read_json_object(join_path(folder, kClaudeFile));
  if (!settings) return std::unexpected(settings.error());
  const Json* hooks = member(*settings, "hooks");
  if (hooks != nullptr && !hooks->is_object()) {
    return std::unexpected(InstallError{InstallError::invalid, std::string(kHooksNotObject)});
  }
  // The command is compared as UTF-8 text, but own_hook_entries gets the program as given. The
  // folder is canonicalized once, falling back to its text when canonical_path fails.
  std::string program_text = to_valid_utf8(program);
  std::string canonical_folder = canonical_path(folder).value_or(folder);
  bool seen = false;
  bool complete = true;
  for (std::string_view event : claude_hook_events) {
    const Json* groups = hooks != nullptr ? member(*hooks, event) : nullptr;
    // A missing or non-array event value marks the setup incomplete without counting as seen.
    if (groups == nullptr || !groups->is_array()) {
      complete = false;
      continue;
    }
    auto own = own_hook_entries(*groups, program);
    if (own.empty()) {
      complete = false;
      continue;
    }
    seen = true;
    bool matched = std::any_of(own.begin(), own.end(), [&](const Json& entry) {
      return claude_entry_matches(entry, program_text, canonical_folder, event);
    });
    if (!matched) complete = false;
  }
  return status_of(seen, complete);
}

// Formatted rather than summed: GCC 12 at -O3 warns, wrongly, that the sum's copy overflows.
std::string shell_quote(std::string_view text) { return fmt::format("'{}'", replace_all(text, "'", "'\\''")); }

// Example: a$b becomes 'a$b' by shell_quote, then 'a'"$"'b'.
std::string gemini_shell_quote(std::string_view text) { return replace_all(shell_quote(text), "$", "'\"$\"'"); }

// Wraps the text in double quotes and changes nothing inside it.
std::string windows_quote(std::string_view text) { return fmt::format("\"{}\"", text); }

// With shell_quote, program /p/glim and folder /cfg give '/p/glim' hook --agent NAME --config-dir
// '/cfg', where NAME is what agent_name returns.
std::string hook_command_line(AgentKind agent, std::string_view program, std::string_view folder,
                              std::string (*quote)(std::string_view)) {
  return fmt::format("{} hook --agent {} --config-dir {}", quote(to_valid_utf8(program)), agent_name(agent),
                     quote(to_valid_utf8(folder)));
}

// The first shell word must be this program according to is_own_executable, and what follows must
// start with "hook " after leading white space. A bare "prog hook" with nothing after it is
// therefore not counted as own.
bool is_own_agent_entry(const Json& entry, std::string_view program) {
  const std::string* command = string_member(entry, "command");
  if (command == nullptr) return false;
  FirstWord first = first_shell_word(*command);
  return is_own_executable(first.word, program) && trim_start(first.rest).starts_with("hook ");
}

Result<ConnectionStatus> hooks_status(const std::string& folder, std::string_view program) {
  const AgentHooks* table = table_of(agent_kind_of(folder));
  if (auto kept_in = hook_file_in_clone(table, folder); !kept_in) return std::unexpected(kept_in.error());
  if (table != nullptr) return agent_hooks_status(*table, folder, program);
  return claude_status_text(folder, program);
}

Result<ConnectionStatus> connect_hooks(const std::string& folder, std::string_view program) {
  // Both refusals happen before any file is looked at.
  if (program.empty()) return fail(install_error_text({InstallError::noProgramPath, {}}));
  if (runs_from_temporary_copy(program)) return fail(install_error_text({InstallError::temporaryCopy, {}}));
  const AgentHooks* table = table_of(agent_kind_of(folder));
  if (auto kept_in = hook_file_in_clone(table, folder); !kept_in) return std::unexpected(kept_in.error());
  if (table != nullptr) return connect_agent(*table, folder, program);
  return connect_claude(folder, program);
}

Result<ConnectionStatus> disconnect_hooks(const std::string& folder, std::string_view removal_program,
                                          std::string_view status_program) {
  const AgentHooks* table = table_of(agent_kind_of(folder));
  if (auto kept_in = hook_file_in_clone(table, folder); !kept_in) return std::unexpected(kept_in.error());
  if (table != nullptr) return disconnect_agent(*table, folder, removal_program, status_program);
  return disconnect_claude(folder, removal_program, status_program);
}

// The entries are written for hook_executable's path.
Result<ConnectionStatus> connect_setup(Guarded<Registry>& registry, std::string_view config_dir) {
  std::string program = hook_executable();
  auto folder = find_setup(registry, config_dir);
  if (!folder) return std::unexpected(folder.error());
  return connect_hooks(*folder, program);
}

Result<ConnectionStatus> disconnect_setup(Guarded<Registry>& registry, std::string_view config_dir) {
  std::string program = hook_executable();
  auto folder = find_setup(registry, config_dir);
  if (!folder) return std::unexpected(folder.error());
  // Entries of the running program's path, or of "" when current_program_path has none, are
  // removed, while the status is judged against hook_executable.
  return disconnect_hooks(*folder, current_program_path().value_or(""), program);
}

// A success becomes the status word as a JSON string; errors pass through unchanged.
Result<Json> answer_install(const Result<ConnectionStatus>& result) {
  if (!result) return std::unexpected(result.error());
  return Json(std::string(status_word(*result)));
}

}  // namespace glimmets
