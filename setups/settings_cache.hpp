#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/settings.hpp"
#include "core/unique_fd.hpp"

// One reading of each settings file (defaults.json, a setup's glimmets.json, a
// project's .glimmets.json), kept in the registry and read again only when the
// settings watcher marked the file stale. A file that turns unreadable or invalid
// keeps its last good settings and carries the error text instead.
namespace glimmets {

// One settings file as read.
struct LoadedSettings {
  SettingsPatch patch;
  Json object = Json::object();  // the top-level object, keys in file order; empty when missing
  std::vector<std::string> warnings;
  std::optional<std::string> error;  // why the last reading failed
  bool folder_gone = false;          // it failed because the project folder no longer exists

  bool operator==(const LoadedSettings&) const = default;
};

struct SettingsLoadError {
  enum class Kind {
    unreadable,  // the file exists but reading it failed; `text` is the system's
    invalid,     // not JSON, or not an object
    noFolder,    // a project's folder that no longer exists
  };
  using enum Kind;
  Kind kind = unreadable;
  std::string text;

  bool operator==(const SettingsLoadError&) const = default;
};

using SettingsLoad = std::expected<LoadedSettings, SettingsLoadError>;
using SettingsLoader = SettingsLoad (*)(const std::string& path);

// A failed reading noted on the settings that stay in force: the error as the settings
// window shows it after the file's path.
void note_failed_reading(LoadedSettings& settings, const SettingsLoadError& error);

// Settings file path to its reading, in path order.
using SettingsFiles = std::map<std::string, LoadedSettings, PathLess>;
using StalePaths = std::set<std::string, PathLess>;

// (configuration folder, working folder), ordered as paths, the folder first.
using ProjectKey = std::pair<std::string, std::string>;
struct ProjectKeyLess {
  bool operator()(const ProjectKey& a, const ProjectKey& b) const {
    int folder = compare_paths(a.first, b.first);
    if (folder != 0) return folder < 0;
    return compare_paths(a.second, b.second) < 0;
  }
};
// The project settings file found for each pair, or none.
using ProjectEntries = std::map<ProjectKey, std::optional<std::string>, ProjectKeyLess>;

// Settings files are a few hundred bytes; anything bigger than this is not one, and
// reading it whole under the registry lock would stall every snapshot.
inline constexpr size_t kMaxSettingsFileBytes = size_t{16} << 20;

// A JSON reader's error with its byte offset turned into "{} at line {} column {}"
// over `text`, the input it was reading; its plain sentence when the place is unknown.
std::string json_error_at_line(std::string_view text, const JsonError& error);

// A setup's or a project's settings file, read with parse_settings.
SettingsLoad load_settings_file(const std::string& path);
// A project's .glimmets.json resolved once, so that a save writes the very file it read
// even when the link is swapped meanwhile: the folder holding the file it leads to (held
// open), the file's name there, and which file was read.
struct ProjectFile {
  std::string path;      // the .glimmets.json
  std::string resolved;  // the file it led to (itself when not a link)
  UniqueFd folder;       // holds `resolved`; not open when the project folder was missing
  std::string name;      // `resolved`'s name in `folder`
  std::optional<FileId> id;  // none when there was no file yet
};

struct ProjectSettings {
  LoadedSettings loaded;
  ProjectFile file;
};

// A project's .glimmets.json: as load_settings_file, but a link is followed only to a
// file that exists inside the project folder (the file's folder); any other link is
// unreadable, so nothing is read through it and no save writes through it. The file
// read is found from the project folder component by component, following no link
// beyond the one checked. A missing file reads as empty; a missing folder fails as noFolder.
std::expected<ProjectSettings, SettingsLoadError> read_project_settings_file(const std::string& path);
// The same without the file.
SettingsLoad load_project_settings_file(const std::string& path);
// defaults.json: the same, with the patch and warnings of parse_layer_settings.
SettingsLoad load_defaults_file(const std::string& path);

// The cached reading of one file, read again through `loader` when it was never
// read or is marked stale (the mark is taken either way). Always answers: a failed
// reading answers the previous settings with the failure as the error.
LoadedSettings cached_settings(SettingsFiles& files, StalePaths& stale, const std::string& path,
                               SettingsLoader loader);

// defaults.json in the app's config folder; the empty reading without a folder.
LoadedSettings cached_defaults(SettingsFiles& defaults_settings, StalePaths& stale,
                               const std::optional<std::string>& app_config_dir);

// After `changed` (a .glimmets.json) changed: every entry that has no file, names
// `changed` or names a file in a folder that holds `changed` (which may now be nearer)
// looks for its project settings file again; the others stay.
void refresh_project_entries(ProjectEntries& entries, const std::string& home,
                             const std::string& changed);

// After `folder` went, came back or was replaced (by a link, say): every entry whose working
// folder lies at or below it looks for its project settings file again. Answers the files
// that the entries that changed named before and name now (a file may come more than once).
std::vector<std::string> refresh_project_entries_within(ProjectEntries& entries, const std::string& home,
                                                        const std::string& folder);

}  // namespace glimmets
