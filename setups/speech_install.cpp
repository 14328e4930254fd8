#include "setups/speech_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/json.hpp"
#include "setups/agent_speech.hpp"
#include "setups/program.hpp"
#include "setups/setups.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/say_tool.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"
#include "platform/process_table.hpp"

namespace glimmets {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kClaudeJsonFile = ".claude.json";
// claude's lock on .claude.json, beside it even when it is a link: a folder claude
// makes, removes and touches by name, which follows a link.
constexpr std::string_view kClaudeJsonLock = ".claude.json.lock";
// The names claude writes in the setup folder itself, the default folder or a clone,
// for `mcp add` and `mcp remove` (from traces of the real claude, offline, with
// nonessential traffic on and off), each followed through a link:
// - "backups": claude makes it, copies .claude.json into it and prunes older copies;
// - "telemetry": claude makes it and appends the events it could not send (offline,
//   behind a firewall) to files in it;
// - ".config.json", the older name of .claude.json: when it is there claude reads and
//   writes it in place of .claude.json, and takes its lock beside it;
// - ".oauth_refresh.lock": the lock claude takes when the setup's credentials hold a
//   token that has expired.
// Everything else claude makes there it creates exclusively (its temporary files, the
// lock's owner file renamed into place), so a link at those names is never followed.
constexpr std::string_view kSetupFolderNames[] = {"backups", "telemetry", ".config.json", ".config.json.lock",
                                                  ".oauth_refresh.lock"};
constexpr std::string_view kConfigVariable = "CLAUDE_CONFIG_DIR";

// The rule that allows our tool without a prompt.
constexpr std::string_view kSpeechRule = "mcp__glimmets-overlay__say";
// The rule of an older install, under the server's older name: only ever removed.
constexpr std::string_view kOldSpeechRule = "mcp__glimmets__say";

constexpr std::string_view kNotFound =
    "Couldn't find the claude command. Run a session in this setup once, then try again.";
constexpr std::string_view kPermissionsShape = "settings.json has a \"permissions\" value we cannot add a rule to";

// The arguments of `claude mcp add` for our server.
std::vector<std::string> claude_mcp_add(std::string_view program, std::string_view config_dir,
                                        std::string_view app_dir) {
  std::vector<std::string> args = {"mcp", "add", "--scope", "user", std::string(kSpeechServer), "--",
                                   to_valid_utf8(program)};
  for (std::string& arg : mcp_server_args(config_dir, app_dir)) args.push_back(std::move(arg));
  return args;
}

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool is_plain_file(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string canonical_or_same(const std::string& path) { return canonical_path(path).value_or(path); }

std::string settings_path(const std::string& config_dir) { return join_path(config_dir, kSettingsFile); }

std::optional<std::string> claude_of_process(std::uint32_t pid, const RecordedStart& recorded_start) {
  if (!recorded_start) return std::nullopt;
  auto recorded = recorded_start(pid);
  if (!recorded) return std::nullopt;
  auto process = read_process(pid, {.start_time = true, .executable = true});
  if (!process || process->start_time != *recorded || !process->executable) return std::nullopt;
  if (!is_claude_path(*process->executable) || !is_plain_file(*process->executable)) return std::nullopt;
  return process->executable;
}

// `command -v claude` in a login shell; the script is fixed text and nothing of ours
// goes into it.
std::optional<std::string> claude_from_shell(const ClaudeLookup& lookup) {
  if (lookup.shell.empty()) return std::nullopt;
  auto run = run_child({.program = lookup.shell,
                        .args = {"-lc", "command -v claude"},
                        .deadline = lookup.deadline,
                        .capture_stderr = true,
                        .exit_ends_run = true});
  if (!run || run->end == ChildEnd::timedOut || !is_valid_utf8(run->out)) return std::nullopt;
  std::string path(trim(run->out));
  // Only a full path: a bare name or an alias would be looked up in whatever folder
  // the app happens to run in.
  if (!path.starts_with('/') || !is_plain_file(path)) return std::nullopt;
  return path;
}

std::expected<Json, InstallError> read_settings(const std::string& config_dir) {
  return read_json_object(settings_path(config_dir));
}

std::string settings_error_text(const InstallError& error) { return read_error_text(kSettingsFile, error); }

// "permissions" must be an object and its "allow" an array for a rule to go in.
bool rule_fits(const Json& settings) {
  const Json* permissions = member(settings, "permissions");
  if (permissions == nullptr) return true;
  if (!permissions->is_object()) return false;
  const Json* allow = member(*permissions, "allow");
  return allow == nullptr || allow->is_array();
}

bool has_permission_rule(const Json& settings) {
  const Json* permissions = member(settings, "permissions");
  const Json* allow = permissions != nullptr ? member(*permissions, "allow") : nullptr;
  if (allow == nullptr || !allow->is_array()) return false;
  return std::any_of(allow->begin(), allow->end(), [](const Json& rule) { return is_text(rule, kSpeechRule); });
}

const Json* own_server_entry(const Json& servers) { return member(servers, kSpeechServer); }

std::string entry_command(const Json* entry) {
  const std::string* command = entry != nullptr ? string_member(*entry, "command") : nullptr;
  return command != nullptr ? *command : std::string();
}

bool entry_is_current(const Json& entry, std::string_view program, const std::string& config_dir,
                      std::string_view app_dir) {
  if (!is_valid_utf8(program)) return false;
  const Json* args = member(entry, "args");
  if (args == nullptr || !args->is_array()) return false;
  std::vector<std::string> texts;
  for (const Json& arg : *args) {
    if (arg.is_string()) texts.push_back(arg.get<std::string>());
  }
  return entry_command(&entry) == program && texts == mcp_server_args(config_dir, app_dir);
}

// Whether an entry's command is this program, judged by the path it ran from at start.
bool runs_this_program(const Json* entry) {
  const std::string* command = entry != nullptr ? string_member(*entry, "command") : nullptr;
  return command != nullptr && is_own_executable(*command, current_program_path().value_or(""));
}

enum class Owner { none, ours, someoneElse };

Owner old_server_owner(const Json& servers) {
  const Json* entry = member(servers, kOldSpeechServer);
  if (entry == nullptr) return Owner::none;
  return runs_this_program(entry) ? Owner::ours : Owner::someoneElse;
}

// Takes out an older entry of ours; answers whether the older rule may go too.
Result<bool> remove_old_server(const std::string& claude, const ClaudeSpeechTask& task, const ClaudeJson& json) {
  switch (old_server_owner(json.mcpServers)) {
    case Owner::none: return true;
    case Owner::someoneElse: return false;
    case Owner::ours: {
      auto removed = run_claude(claude, task.configDir, task.home, claude_mcp_remove(kOldSpeechServer),
                                task.lookup.deadline);
      if (!removed) return std::unexpected(removed.error());
      return true;
    }
  }
  return false;
}

struct RuleEdit {
  bool add = false;
  bool drop_current = false;  // our rule goes (disconnect, when the server was ours or absent)
  bool drop_old = false;      // the older rule goes
};

size_t remove_rule(Json& allow, std::string_view rule) {
  size_t before = allow.size();
  Json kept = Json::array();
  for (Json& element : allow) {
    if (!is_text(element, rule)) kept.push_back(std::move(element));
  }
  allow = std::move(kept);
  return before - allow.size();
}

Result<void> edit_permission_rule(const std::string& config_dir, RuleEdit edit) {
  PathLock lock = lock_path(settings_path(config_dir));
  auto settings = read_settings(config_dir);
  if (!settings) return fail(settings_error_text(settings.error()));
  if (edit.add && !rule_fits(*settings)) return fail(std::string(kPermissionsShape));
  bool changed = false;
  Json* permissions = settings->contains("permissions") ? &(*settings)["permissions"] : nullptr;
  if (permissions != nullptr && permissions->is_object() && permissions->contains("allow") &&
      (*permissions)["allow"].is_array()) {
    Json& allow = (*permissions)["allow"];
    if (edit.drop_old && remove_rule(allow, kOldSpeechRule) > 0) changed = true;
    if (edit.drop_current && remove_rule(allow, kSpeechRule) > 0) changed = true;
    // What connect had to create for the rule goes with it, so that a connect and a
    // disconnect leave the file as it was.
    if (changed && allow.empty()) {
      remove_key(*permissions, "allow");
      if (permissions->empty()) remove_key(*settings, "permissions");
    }
  }
  if (edit.add && !has_permission_rule(*settings)) {
    if (!settings->contains("permissions")) (*settings)["permissions"] = Json::object();
    Json& rules = (*settings)["permissions"];
    if (!rules.contains("allow")) rules["allow"] = Json::array();
    rules["allow"].push_back(kSpeechRule);
    changed = true;
  }
  if (!changed) return {};
  auto written = write_claude_settings(config_dir, *settings);
  if (!written) return fail(install_error_text(written.error()));
  return {};
}

Result<ConnectionStatus> final_status(const ClaudeSpeechTask& task) {
  auto status = claude_speech_status(read_claude_json(task.configDir, task.home), task.configDir, task.program,
                                     task.appDir);
  if (!status) return fail(settings_error_text(status.error()));
  return *status;
}

Result<ConnectionStatus> connect(const std::string& claude, const ClaudeSpeechTask& task) {
  if (task.program.empty()) return fail(install_error_text({InstallError::noProgramPath, {}}));
  if (runs_from_temporary_copy(task.program)) return fail(install_error_text({InstallError::temporaryCopy, {}}));
  auto settings = read_settings(task.configDir);
  if (!settings) return fail(settings_error_text(settings.error()));
  if (!rule_fits(*settings)) return fail(std::string(kPermissionsShape));

  ClaudeJson json = read_claude_json(task.configDir, task.home);
  auto status = claude_speech_status(json, task.configDir, task.program, task.appDir);
  if (!status) return fail(settings_error_text(status.error()));
  if (*status == ConnectionStatus::foreign) {
    return fail(fmt::format("Another MCP server is already named {} in this setup.", kSpeechServer));
  }
  auto drop_old = remove_old_server(claude, task, json);
  if (!drop_old) return std::unexpected(drop_old.error());

  bool added = false;
  const Json* entry = own_server_entry(json.mcpServers);
  if (entry == nullptr || !entry_is_current(*entry, task.program, task.configDir, task.appDir)) {
    if (entry != nullptr) {
      auto removed = run_claude(claude, task.configDir, task.home, claude_mcp_remove(kSpeechServer),
                                task.lookup.deadline);
      if (!removed) return std::unexpected(removed.error());
    }
    auto add = run_claude(claude, task.configDir, task.home,
                          claude_mcp_add(task.program, task.configDir, task.appDir), task.lookup.deadline);
    if (!add) return std::unexpected(add.error());
    added = true;
  }
  auto edited = edit_permission_rule(task.configDir, {.add = true, .drop_old = *drop_old});
  if (!edited) {
    // A server that may run without its rule would prompt at every line said.
    if (added) {
      (void)run_claude(claude, task.configDir, task.home, claude_mcp_remove(kSpeechServer), task.lookup.deadline);
    }
    return std::unexpected(edited.error());
  }
  return final_status(task);
}

Result<ConnectionStatus> disconnect(const std::string& claude, const ClaudeSpeechTask& task) {
  auto settings = read_settings(task.configDir);
  if (!settings) return fail(settings_error_text(settings.error()));
  ClaudeJson json = read_claude_json(task.configDir, task.home);
  auto drop_old = remove_old_server(claude, task, json);
  if (!drop_old) return std::unexpected(drop_old.error());

  const Json* entry = own_server_entry(json.mcpServers);
  bool ours = runs_this_program(entry);
  if (ours) {
    auto removed = run_claude(claude, task.configDir, task.home, claude_mcp_remove(kSpeechServer),
                              task.lookup.deadline);
    if (!removed) return std::unexpected(removed.error());
  }
  // Someone else's server of that name keeps the rule that lets it speak.
  auto edited = edit_permission_rule(task.configDir, {.drop_current = ours || entry == nullptr, .drop_old = *drop_old});
  if (!edited) return std::unexpected(edited.error());
  return final_status(task);
}

}  // namespace

ClaudeLookup claude_lookup(std::vector<std::uint32_t> pids, RecordedStart recorded_start, std::string_view home) {
  ClaudeLookup lookup{std::move(pids), std::move(recorded_start), {}, "/bin/sh", kClaudeDeadline};
  if (!home.empty()) {
    lookup.places.push_back(join_path(home, ".local/bin/claude"));
    lookup.places.push_back(join_path(home, ".claude/local/claude"));
  }
  lookup.places.push_back("/opt/homebrew/bin/claude");
  lookup.places.push_back("/usr/local/bin/claude");
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0' && is_valid_utf8(shell)) {
    lookup.shell = shell;
  }
  return lookup;
}

bool is_claude_path(std::string_view path) {
  auto last = last_component(path);
  if (!last || !is_valid_utf8(*last)) return false;
  std::string_view name = *last;
  if (name.size() >= 4 && name.ends_with(".exe")) name.remove_suffix(4);
  if (name == "claude") return true;
  std::string_view folder = path.substr(0, path.size() - last->size());
  while (folder.ends_with('/')) folder.remove_suffix(1);
  auto versions = last_component(folder);
  if (!versions || *versions != "versions") return false;
  folder = folder.substr(0, folder.size() - versions->size());
  while (folder.ends_with('/')) folder.remove_suffix(1);
  auto parent = last_component(folder);
  return parent && *parent == "claude" && is_version_name(name);
}

Result<std::string> find_claude_command(const ClaudeLookup& lookup) {
  for (std::uint32_t pid : lookup.pids) {
    if (auto found = claude_of_process(pid, lookup.recorded_start)) return *found;
  }
  for (const std::string& place : lookup.places) {
    if (is_plain_file(place)) return place;
  }
  if (auto found = claude_from_shell(lookup)) return *found;
  return fail(std::string(kNotFound));
}

bool is_default_claude_folder(const std::string& config_dir, const std::string& home) {
  if (home.empty()) return false;
  return same_path(canonical_or_same(config_dir), canonical_or_same(join_path(home, ".claude")));
}

ClaudeJson read_claude_json(const std::string& config_dir, const std::string& home) {
  std::string path = is_default_claude_folder(config_dir, home) ? join_path(home, kClaudeJsonFile)
                                                                : join_path(config_dir, kClaudeJsonFile);
  ClaudeJson json;
  auto file = open_regular_file(path);
  if (!file) return json;
  // Claude Code's own file, read as Claude Code reads it: a repeated key's last value
  // wins. It keeps every project's history and grows large, so only the servers are kept.
  JsonSource source = [fd = file->fd()](std::span<char> buffer) -> std::optional<size_t> {
    while (true) {
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return std::nullopt;
    }
  };
  auto servers = parse_json_member(source, "mcpServers");
  if (servers && servers->is_object()) json.mcpServers = std::move(*servers);
  return json;
}

std::expected<ConnectionStatus, InstallError> claude_speech_status(const ClaudeJson& claude_json,
                                                                   const std::string& config_dir,
                                                                   std::string_view program,
                                                                   std::string_view app_dir) {
  const Json* entry = own_server_entry(claude_json.mcpServers);
  if (entry == nullptr) {
    return old_server_owner(claude_json.mcpServers) == Owner::ours ? ConnectionStatus::needsRepair
                                                                    : ConnectionStatus::notConnected;
  }
  if (!is_own_executable(entry_command(entry), program)) return ConnectionStatus::foreign;
  if (!entry_is_current(*entry, program, config_dir, app_dir)) return ConnectionStatus::needsRepair;
  auto settings = read_settings(config_dir);
  if (!settings) return std::unexpected(settings.error());
  return has_permission_rule(*settings) ? ConnectionStatus::connected : ConnectionStatus::needsRepair;
}

std::vector<std::string> claude_mcp_remove(std::string_view name) {
  return {"mcp", "remove", "--scope", "user", std::string(name)};
}

Result<void> run_claude(const std::string& claude, const std::string& config_dir, const std::string& home,
                        const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  std::vector<std::string> environment = current_environment();
  std::string prefix = fmt::format("{}=", kConfigVariable);
  std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
  if (!is_default_claude_folder(config_dir, home)) environment.push_back(prefix + config_dir);

  auto run = run_child({.program = claude,
                        .args = args,
                        .environment = std::move(environment),
                        .deadline = deadline,
                        .capture_stderr = true,
                        .exit_ends_run = true});
  if (!run) return fail(fmt::format("Couldn't run claude: {}", run.error().message));
  if (run->end == ChildEnd::timedOut) return fail("claude did not finish in time");
  if (run->end != ChildEnd::exited || run->exit_code != 0) {
    return fail(fmt::format("claude mcp failed: {}", trim(to_valid_utf8(run->err))));
  }
  return {};
}

Result<void> refuse_claude_speech_links(const std::string& config_dir, const std::string& home) {
  std::vector<std::string> names = {settings_path(config_dir)};
  if (!is_default_claude_folder(config_dir, home)) {
    names.push_back(join_path(config_dir, kClaudeJsonFile));
    names.push_back(join_path(config_dir, kClaudeJsonLock));
  }
  for (std::string_view name : kSetupFolderNames) names.push_back(join_path(config_dir, name));
  for (const std::string& name : names) {
    if (auto kept_in = refuse_link_out_of_clone(name); !kept_in) return kept_in;
  }
  return {};
}

Result<ConnectionStatus> install_claude_speech(const ClaudeSpeechTask& task) {
  // Before claude runs: a refused link must leave the setup, and where it leads, as they were.
  if (auto kept_in = refuse_claude_speech_links(task.configDir, task.home); !kept_in) {
    return std::unexpected(kept_in.error());
  }
  auto claude = find_claude_command(task.lookup);
  if (!claude) return std::unexpected(claude.error());
  return task.wanted ? connect(*claude, task) : disconnect(*claude, task);
}

}  // namespace glimmets
