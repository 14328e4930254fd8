#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setups/files.hpp"
#include "setups/settings_cache.hpp"
#include "core/agent_kind.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json_fwd.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

// The agents' configuration folders ("setups") the app knows about, and the one
// shared record behind them. The setup list is worked out afresh on every request
// from the home folder, the folders sessions came from and the folders added by
// hand; only the settings files come from the cache.
namespace glimmets {

// A project folder added by hand under a setup.
struct AddedProject {
  std::string dir;
  std::string setup;

  bool operator==(const AddedProject&) const = default;
};

// Everything the app knows about setups and projects; behind the registry lock.
struct Registry {
  std::string home;
  std::vector<std::string> setups;   // added by hand, in the order added
  std::vector<std::string> removed;  // removed by hand
  std::vector<AddedProject> projects;
  // Configuration folders of sessions in first-seen order; the position is the palette slot.
  std::vector<std::string> seen;
  std::optional<std::string> claude_config_dir;  // CLAUDE_CONFIG_DIR at start
  std::optional<std::string> config_dir;         // the app's own config folder, not a setup's

  // The settings cache.
  SettingsFiles setup_settings;
  SettingsFiles project_settings;
  ProjectEntries project_entries;
  // Working folder of a project entry to where its lookup walks up from when that is
  // elsewhere (a linked worktree's place in its main checkout): the settings watcher
  // watches that walk too.
  std::map<std::string, std::string, PathLess> lookup_starts;
  StalePaths stale;
  SettingsFiles defaults_settings;
  // For sorting glimmets onto screens: a folder as a glimmet carries it to its
  // canonical form, and a working folder to its project root. Whether a project
  // settings file lies above is asked of project_entries, which stays current.
  std::map<std::string, std::string> canonical_folders;
  std::map<std::string, std::string> project_roots;
};

// One entry of the setup list; nothing of it is stored.
struct Setup {
  SettingsPatch patch;
  std::string configDir;  // canonical when it could be resolved
  std::string profile;    // the label
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  std::uint64_t index = 0;  // palette slot before reduction
  AgentKind agent = AgentKind::claudeCode;

  bool operator==(const Setup&) const = default;
};

// The project settings file of a session's (configuration folder, working folder),
// looked up when the pair is new and kept in project_entries; where the lookup walks
// from is noted in lookup_starts. The caller holds the registry lock.
const std::optional<std::string>& project_entry(Registry& registry, ProjectKey key);

// Take the lock; a poisoned one is used anyway after a notice, at every taking.
Guarded<Registry>::Guard lock_registry(Guarded<Registry>& registry);

// The setups in display order: the home folder's ".claude" first, the rest in path
// order. The caller holds the registry lock. Never fails.
std::vector<Setup> list_setups(Registry& registry);

// The position of the first listed folder that `folder` names: the folder's canonical
// form (or its text when it has none, or as sent) equals the listed folder or the
// listed folder's canonical form, so a link to a listed folder names it.
std::optional<size_t> find_listed_folder(std::span<const std::string> listed, std::string_view folder);

// The listed configuration folder that `folder` names, or "{} is not a folder the app
// knows about; add it first". Takes the registry lock for the listing only.
Result<std::string> find_setup(Guarded<Registry>& registry, std::string_view folder);

// Which agent a configuration folder belongs to, by its name, else by its files.
AgentKind agent_kind_of(const std::string& folder);

// An agent's JSON configuration file as an object, keys in file order. A missing or
// blank file is an empty object; a failed read is writeFailed, bad content (or a folder
// in the file's place) invalid.
std::expected<Json, InstallError> read_json_object(const std::string& path);

}  // namespace glimmets
