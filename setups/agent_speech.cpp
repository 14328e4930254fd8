/*
 * Registers the speech server with Codex CLI or Gemini CLI, removes it again, and judges the state
 * of that entry. Entries from both agents are read into one SpeechEntry shape, so
 * agent_speech_status can judge them the same way: none, malformed, not ours, ours but stale, or
 * current. install_agent_speech takes the file's path lock and refuses a link out of a clone.
 * connect_locked or disconnect_locked then decides from the entry whether anything is written at
 * all. Codex edits go through the text-keeping TOML editor and write_with_backup, while Gemini
 * edits rewrite the parsed JSON through write_agent_json.
 */
#include "setups/agent_speech.hpp"

#include <fmt/core.h>

#include "setups/codex_config.hpp"
#include "setups/files.hpp"
#include "setups/program.hpp"
#include "setups/setups.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

constexpr std::string_view kGeminiFile = "settings.json";
constexpr std::string_view kGeminiServers = "mcpServers";

// The entry found under our name.
struct SpeechEntry {
  enum class Kind { none, malformed, present };
  using enum Kind;
  Kind kind = none;
  std::string command;
  std::vector<std::string> args;  // the text elements of "args"
  // read_codex_entry never sets this, so only a Gemini entry can need repair because of its trust
  // value.
  bool trust = true;              // Gemini: "trust" is exactly true; Codex: always
};

std::string_view file_of(AgentKind agent) {
  return agent == AgentKind::codex ? kCodexConfigFile : kGeminiFile;
}

Result<Json> read_gemini_settings(const std::string& config_dir) {
  auto settings = read_json_object(join_path(config_dir, kGeminiFile));
  if (!settings) return fail(read_error_text(kGeminiFile, settings.error()));
  return std::move(*settings);
}

Result<SpeechEntry> read_gemini_entry(const std::string& config_dir) {
  auto settings = read_gemini_settings(config_dir);
  if (!settings) return std::unexpected(settings.error());
  SpeechEntry found;
  const Json* servers = member(*settings, kGeminiServers);
  // A missing mcpServers, or one that is not an object, reads as no entry (notConnected);
  // connect_gemini then refuses the non-object case.
  const Json* entry = servers != nullptr && servers->is_object() ? member(*servers, kSpeechServer) : nullptr;
  if (entry == nullptr) return found;
  const std::string* command = string_member(*entry, "command");
  // Without a string "command" the entry is malformed, which the status reports as foreign, so
  // connecting refuses to overwrite it.
  if (command == nullptr) {
    found.kind = SpeechEntry::malformed;
    return found;
  }
  found.kind = SpeechEntry::present;
  found.command = *command;
  if (const Json* args = member(*entry, "args"); args != nullptr && args->is_array()) {
    for (const Json& arg : *args) {
      // Non-string elements are dropped, so ["mcp", 1] reads as ["mcp"] and then fails the exact
      // argument comparison.
      if (arg.is_string()) found.args.push_back(arg.get<std::string>());
    }
  }
  const Json* trust = member(*entry, "trust");
  // A missing "trust", or a string "true", gives false, and the status becomes needsRepair.
  found.trust = trust != nullptr && trust->is_boolean() && trust->get<bool>();
  return found;
}

Result<SpeechEntry> read_codex_entry(const std::string& config_dir) {
  auto text = read_codex_config(config_dir);
  if (!text) return std::unexpected(text.error());
  auto lookup = find_codex_server(*text, kSpeechServer);
  if (!lookup) return std::unexpected(lookup.error());
  SpeechEntry found;
  if (!lookup->entry) return found;
  if (!lookup->entry->well_formed) {
    found.kind = SpeechEntry::malformed;
    return found;
  }
  found.kind = SpeechEntry::present;
  found.command = lookup->entry->command;
  found.args = lookup->entry->args;
  return found;
}

Result<SpeechEntry> read_speech_entry(AgentKind agent, const std::string& config_dir) {
  return agent == AgentKind::codex ? read_codex_entry(config_dir) : read_gemini_entry(config_dir);
}

Json gemini_entry(std::string_view program, const std::string& config_dir, std::string_view app_dir) {
  Json entry = Json::object();
  entry["command"] = to_valid_utf8(program);
  entry["args"] = mcp_server_args(config_dir, app_dir);
  entry["trust"] = true;
  return entry;
}

Result<void> connect_gemini(const AgentSpeechTask& task) {
  auto settings = read_gemini_settings(task.configDir);
  if (!settings) return std::unexpected(settings.error());
  // Creating an empty mcpServers here means a file without servers gains the key only when
  // connecting.
  if (!settings->contains(kGeminiServers)) (*settings)[kGeminiServers] = Json::object();
  Json& servers = (*settings)[kGeminiServers];
  if (!servers.is_object()) return fail(fmt::format("{} has an mcpServers value that is not an object", kGeminiFile));
  // An existing key keeps its place; a new one goes last.
  servers[kSpeechServer] = gemini_entry(task.program, task.configDir, task.appDir);
  return write_agent_json(join_path(task.configDir, kGeminiFile), kGeminiFile, *settings);
}

Result<void> disconnect_gemini(const AgentSpeechTask& task) {
  auto settings = read_gemini_settings(task.configDir);
  if (!settings) return std::unexpected(settings.error());
  auto servers = settings->find(kGeminiServers);
  // When there is nothing to remove, this succeeds without writing, so the file stays byte for
  // byte as it was.
  if (servers == settings->end() || !servers->is_object() || !remove_key(*servers, kSpeechServer)) return {};
  // An mcpServers left empty is taken out too, so connect followed by disconnect leaves no empty
  // object behind.
  if (servers->empty()) remove_key(*settings, kGeminiServers);
  return write_agent_json(join_path(task.configDir, kGeminiFile), kGeminiFile, *settings);
}

Result<void> write_codex(const std::string& config_dir, std::string_view text) {
  auto written = write_with_backup(join_path(config_dir, kCodexConfigFile), text);
  if (!written) return fail(file_error_text(kCodexConfigFile, written.error()));
  return {};
}

Result<void> connect_codex(const AgentSpeechTask& task) {
  auto text = read_codex_config(task.configDir);
  if (!text) return std::unexpected(text.error());
  auto args = mcp_server_args(task.configDir, task.appDir);
  auto edited = put_codex_server(*text, kSpeechServer, to_valid_utf8(task.program), args);
  if (!edited) return std::unexpected(edited.error());
  return write_codex(task.configDir, *edited);
}

Result<void> disconnect_codex(const AgentSpeechTask& task) {
  auto text = read_codex_config(task.configDir);
  if (!text) return std::unexpected(text.error());
  auto edited = drop_codex_server(*text, kSpeechServer);
  if (!edited) return std::unexpected(edited.error());
  // An empty optional means there was no entry, and nothing is written.
  if (!*edited) return {};
  return write_codex(task.configDir, **edited);
}

Result<void> connect_locked(const AgentSpeechTask& task) {
  auto status = agent_speech_status(task.agent, task.configDir, task.program, task.appDir);
  if (!status) return std::unexpected(status.error());
  // Both notConnected and needsRepair fall through and rewrite the entry; connected writes
  // nothing.
  if (*status == ConnectionStatus::connected) return {};
  if (*status == ConnectionStatus::foreign) {
    return fail(fmt::format("{} already has an MCP server called {} that is not ours.", file_of(task.agent),
                            kSpeechServer));
  }
  return task.agent == AgentKind::codex ? connect_codex(task) : connect_gemini(task);
}

Result<void> disconnect_locked(const AgentSpeechTask& task) {
  auto entry = read_speech_entry(task.agent, task.configDir);
  if (!entry) return std::unexpected(entry.error());
  if (entry->kind != SpeechEntry::present) return {};
  // Ownership is judged against the running program's path, not task.program. Entries run by
  // another program, and malformed ones, are left in place, and disconnecting still succeeds.
  if (!is_own_executable(entry->command, current_program_path().value_or(""))) return {};
  return task.agent == AgentKind::codex ? disconnect_codex(task) : disconnect_gemini(task);
}

}  // namespace

// Example: config_dir "/h/.codex" with app_dir "/h/app" gives
// {"mcp","--config-dir","/h/.codex","--app-dir","/h/app"}. The status compares this vector
// exactly, so a changed app_dir makes an entry needsRepair.
std::vector<std::string> mcp_server_args(std::string_view config_dir, std::string_view app_dir) {
  return {"mcp", "--config-dir", to_valid_utf8(config_dir), "--app-dir", to_valid_utf8(app_dir)};
}

Result<void> refuse_agent_speech_link(AgentKind agent, const std::string& config_dir) {
  return refuse_link_out_of_clone(join_path(config_dir, file_of(agent)));
}

Result<ConnectionStatus> agent_speech_status(AgentKind agent, const std::string& config_dir,
                                             std::string_view program, std::string_view app_dir) {
  if (auto kept_in = refuse_agent_speech_link(agent, config_dir); !kept_in) return std::unexpected(kept_in.error());
  auto entry = read_speech_entry(agent, config_dir);
  if (!entry) return std::unexpected(entry.error());
  // Checked in this order, so a malformed or unowned entry is foreign even if its arguments match.
  if (entry->kind == SpeechEntry::none) return ConnectionStatus::notConnected;
  if (entry->kind == SpeechEntry::malformed || !is_own_executable(entry->command, program)) {
    return ConnectionStatus::foreign;
  }
  // An entry that is_own_executable accepts still needs repair if its command is not the same path
  // as `program`, its arguments differ, or its trust is not exactly true.
  if (!same_path(entry->command, program) || entry->args != mcp_server_args(config_dir, app_dir) || !entry->trust) {
    return ConnectionStatus::needsRepair;
  }
  return ConnectionStatus::connected;
}

Result<ConnectionStatus> install_agent_speech(const AgentSpeechTask& task) {
  if (task.wanted) {
    // These checks apply only when connecting; disconnecting works with an empty program path.
    if (task.program.empty()) return fail(install_error_text({InstallError::noProgramPath, {}}));
    if (runs_from_temporary_copy(task.program)) return fail(install_error_text({InstallError::temporaryCopy, {}}));
  }
  {
    const std::string path = join_path(task.configDir, file_of(task.agent));
    // The lock lives until the end of this block, covering the link refusal, the status read and
    // the write as one step.
    PathLock lock = lock_path(path);
    // Refused before the status read, so nothing of a file outside a clone is read.
    if (auto kept_in = refuse_agent_speech_link(task.agent, task.configDir); !kept_in) {
      return std::unexpected(kept_in.error());
    }
    auto changed = task.wanted ? connect_locked(task) : disconnect_locked(task);
    if (!changed) return std::unexpected(changed.error());
  }
  // The answer is read after the lock is released, judged against task.program and task.appDir.
  return agent_speech_status(task.agent, task.configDir, task.program, task.appDir);
}

}  // namespace glimmets
