/*
 * Works out the list of agent configuration folders ("setups") from four sources: agent folders
 * found directly in the home folder, CLAUDE_CONFIG_DIR, folders that sessions came from, and
 * folders added by hand. Each candidate is reduced to its canonical form and duplicates are
 * dropped. The home folder's .claude is sorted first, and folders removed by hand are skipped.
 * Each setup's glimmets.json is read through the registry's settings cache, and each setup gets a
 * palette slot. Every function that takes a Registry expects the caller to hold the registry lock;
 * find_setup takes the lock itself.
 */
#include "setups/setups.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/projects.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

// Existence tests follow links.
bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// ".claude" itself or ".claude-" and anything after it.
bool is_family_name(std::string_view name, std::string_view family) {
  // ".claude-" alone also matches, while ".claudex" does not, because the dash is required.
  return name == family || name.starts_with(std::string(family) + "-");
}

std::optional<std::string> last_name(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  return to_valid_utf8(*name);
}

bool holds_agent_files(const std::string& name, const std::string& path) {
  // A folder with a family name counts only when it holds that agent's marker file or subfolder,
  // so an empty ".claude-old" is not listed.
  if (is_family_name(name, ".claude")) {
    return is_regular_file(join_path(path, "settings.json")) || is_folder(join_path(path, "projects"));
  }
  if (is_family_name(name, ".codex")) {
    return is_regular_file(join_path(path, "config.toml")) || is_folder(join_path(path, "sessions"));
  }
  if (is_family_name(name, ".gemini")) {
    return is_regular_file(join_path(path, "settings.json")) || is_folder(join_path(path, "tmp"));
  }
  return false;
}

// The agents' folders directly in the home folder, in path order.
std::vector<std::string> discover(const std::string& home) {
  std::vector<std::string> found;
  if (home.empty()) return found;
  struct CloseFolder {
    void operator()(DIR* folder) const { ::closedir(folder); }
  };
  // The deleter closes the folder on every return path, including the early return of an empty
  // list.
  std::unique_ptr<DIR, CloseFolder> folder(::opendir(home.c_str()));
  if (!folder) return found;
  while (const dirent* entry = ::readdir(folder.get())) {
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    std::string path = join_path(home, raw);
    // Only the family test sees the name converted to valid UTF-8; the stored path keeps the
    // name's raw bytes.
    if (holds_agent_files(to_valid_utf8(raw), path)) found.push_back(std::move(path));
  }
  std::sort(found.begin(), found.end(), PathLess{});
  return found;
}

void push_unique_folder(std::vector<std::string>& candidates, const std::string& path) {
  // The canonical form is used when it resolves, else the text as given, so a link and its target
  // are listed only once.
  std::string folder = canonical_path(path).value_or(path);
  for (const auto& known : candidates) {
    if (same_path(known, folder)) return;
  }
  candidates.push_back(std::move(folder));
}

std::string label_from_name(const std::optional<std::string>& name) {
  if (!name) return "";
  if (*name == ".claude") return "default";
  // ".claude-work" gives "work"; ".claude-" (size 8) fails this test and falls through unchanged
  // to the last return.
  if (name->starts_with(".claude-") && name->size() > 8) return name->substr(8);
  // ".codex-2" gives "codex-2", keeping the family word without its dot.
  if (is_family_name(*name, ".codex") || is_family_name(*name, ".gemini")) return name->substr(1);
  return *name;
}

std::optional<size_t> position_in(const std::vector<std::string>& paths, const std::string& path) {
  for (size_t i = 0; i < paths.size(); ++i) {
    if (same_path(paths[i], path)) return i;
  }
  return std::nullopt;
}

}  // namespace

Guarded<Registry>::Guard lock_registry(Guarded<Registry>& registry) { return registry.lock(); }

const std::optional<std::string>& project_entry(Registry& registry, ProjectKey key) {
  auto entry = registry.project_entries.find(key);
  if (entry != registry.project_entries.end()) return entry->second;
  // The walk's starting point is recorded once per working folder, and only when
  // project_settings_start returns one.
  if (!registry.lookup_starts.contains(key.second)) {
    if (auto start = project_settings_start(key.second, registry.home)) {
      registry.lookup_starts.emplace(key.second, std::move(*start));
    }
  }
  auto file = find_project_settings(key.second, registry.home);
  // A lookup that finds no file is stored too, as an empty optional, so the same pair is not
  // walked again.
  return registry.project_entries.emplace(std::move(key), std::move(file)).first->second;
}

std::vector<Setup> list_setups(Registry& registry) {
  std::vector<std::string> candidates;
  for (const auto& path : discover(registry.home)) push_unique_folder(candidates, path);
  auto push_folder = [&](const std::string& path) {
    if (is_folder(path)) push_unique_folder(candidates, path);
  };
  if (registry.claude_config_dir) push_folder(*registry.claude_config_dir);
  for (const auto& path : registry.seen) push_folder(path);
  for (const auto& path : registry.setups) push_folder(path);

  std::string claude_home = join_path(registry.home, ".claude");
  std::string default_folder = canonical_path(claude_home).value_or(claude_home);
  // The default folder sorts before everything else. Two non-default folders are ordered by
  // compare_paths. Two equal-ranked defaults compare false, so stable_sort keeps their order.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const std::string& a, const std::string& b) {
    bool a_default = same_path(a, default_folder);
    bool b_default = same_path(b, default_folder);
    if (a_default != b_default) return a_default;
    return !a_default && compare_paths(a, b) < 0;
  });

  std::vector<Setup> setups;
  // Folders in `seen` keep their position as their slot. Any other folder gets the next number
  // after them, in display order. For example, with two seen folders, the first unseen setup gets
  // slot 2 and the next gets 3.
  std::uint64_t next_slot = registry.seen.size();
  for (const auto& folder : candidates) {
    // A removed folder is skipped before it takes a slot, so the numbering has no gap.
    if (position_in(registry.removed, folder)) continue;
    LoadedSettings settings = cached_settings(registry.setup_settings, registry.stale,
                                              join_path(folder, "glimmets.json"), load_settings_file);
    Setup setup;
    setup.configDir = folder;
    if (auto slot = position_in(registry.seen, folder)) {
      setup.index = *slot;
    } else {
      setup.index = next_slot++;
    }
    // An explicit "profile" in glimmets.json wins over the label derived from the folder's name.
    setup.profile = settings.patch.profile ? *settings.patch.profile : label_from_name(last_name(folder));
    setup.agent = agent_kind_of(folder);
    setup.patch = std::move(settings.patch);
    setup.warnings = std::move(settings.warnings);
    setup.error = std::move(settings.error);
    setups.push_back(std::move(setup));
  }
  return setups;
}

std::optional<size_t> find_listed_folder(std::span<const std::string> listed, std::string_view folder) {
  std::string wanted = canonical_path(folder).value_or(std::string(folder));
  for (size_t i = 0; i < listed.size(); ++i) {
    // A match is found when the name as sent, or its canonical form, equals the listed text, or
    // when it equals the listed folder's canonical form.
    if (same_path(listed[i], folder) || same_path(listed[i], wanted)) return i;
    auto resolved = canonical_path(listed[i]);
    if (resolved && same_path(*resolved, wanted)) return i;
  }
  return std::nullopt;
}

Result<std::string> find_setup(Guarded<Registry>& registry, std::string_view folder) {
  std::vector<std::string> folders;
  {
    // The lock covers only the listing; matching resolves paths on disk after the lock is
    // released.
    auto locked = lock_registry(registry);
    for (auto& setup : list_setups(*locked)) folders.push_back(std::move(setup.configDir));
  }
  if (auto found = find_listed_folder(folders, folder)) return folders[*found];
  return fail(fmt::format("{} is not a folder the app knows about; add it first", folder));
}

AgentKind agent_kind_of(const std::string& folder) {
  if (auto name = last_name(folder)) {
    if (is_family_name(*name, ".codex")) return AgentKind::codex;
    if (is_family_name(*name, ".gemini")) return AgentKind::gemini;
  }
  auto holds = [&](std::string_view file) { return is_regular_file(join_path(folder, file)); };
  // Gemini's account files are checked first. A folder with config.toml is taken as codex only
  // when it has no settings.json, and anything else defaults to Claude Code.
  if (holds("google_accounts.json") || holds("oauth_creds.json")) return AgentKind::gemini;
  if ((holds("config.toml") || holds("hooks.json")) && !holds("settings.json")) return AgentKind::codex;
  return AgentKind::claudeCode;
}

std::expected<Json, InstallError> read_json_object(const std::string& path) {
  auto text = read_bounded_file(path, kMaxSettingsFileBytes);
  if (!text) {
    // A missing file reads as an empty object, so an edit can create the file.
    if (text.error().missing) return Json::object();
    if (text.error().folder) {
      return std::unexpected(InstallError{InstallError::invalid, std::string(kFolderInFilesPlace)});
    }
    return std::unexpected(InstallError{InstallError::writeFailed, text.error().text});
  }
  if (!is_valid_utf8(*text)) {
    return std::unexpected(InstallError{InstallError::writeFailed, "stream did not contain valid UTF-8"});
  }
  if (is_blank(*text)) return Json::object();
  // The agents' own readers let a repeated key's last value win.
  auto value = parse_json_located(*text, RepeatedKey::lastWins);
  if (!value) {
    return std::unexpected(InstallError{
        InstallError::invalid, fmt::format("is not valid JSON: {}", json_error_at_line(*text, value.error()))});
  }
  if (!value->is_object()) return std::unexpected(InstallError{InstallError::invalid, "is not a JSON object"});
  return std::move(*value);
}

}  // namespace glimmets
