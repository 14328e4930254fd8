/*
 * Loads settings files into LoadedSettings and keeps them in a cache by path. load_settings_file
 * and load_defaults_file read by path. read_project_settings_file opens a project's file from an
 * open folder descriptor; it follows a final link only to a target inside that folder and refuses
 * links on the way. cached_settings rereads a path only when it is marked stale or not yet cached,
 * and after a failed read keeps the last good patch with an error. The refresh functions find
 * again which settings file each project entry uses after a file or folder changes.
 */
#include "setups/settings_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/json.hpp"
#include "core/projects.hpp"

namespace glimmets {
namespace {

// A parse error and a non-object are both invalid. The object is kept beside the patch so that
// load_defaults_file can parse it again as a layer.
SettingsLoad parse_loaded(const std::string& text) {
  auto value = parse_json_located(text);
  if (!value) {
    return std::unexpected(
        SettingsLoadError{SettingsLoadError::invalid, json_error_at_line(text, value.error())});
  }
  if (!value->is_object()) {
    return std::unexpected(SettingsLoadError{SettingsLoadError::invalid, "expected an object"});
  }
  LoadedSettings loaded;
  ParsedSettings parsed = parse_settings(*value);
  loaded.patch = std::move(parsed.patch);
  loaded.warnings = std::move(parsed.warnings);
  loaded.object = std::move(*value);
  return loaded;
}

}  // namespace

std::string json_error_at_line(std::string_view text, const JsonError& error) {
  // Without an offset, only the plain error text is given. An offset past the end is clamped to
  // the text's length.
  if (!error.offset) return json_error_text(error);
  size_t at = std::min(*error.offset, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", error.fault, line, at - line_start + 1);
}

SettingsLoad load_settings_file(const std::string& path) {
  auto text = read_bounded_file(path, kMaxSettingsFileBytes);
  if (!text) {
    // A missing file is not an error: the answer is empty settings.
    if (text.error().missing) return LoadedSettings{};
    return std::unexpected(SettingsLoadError{SettingsLoadError::unreadable, text.error().text});
  }
  return parse_loaded(*text);
}

std::expected<ProjectSettings, SettingsLoadError> read_project_settings_file(const std::string& path) {
  auto unreadable = [](std::string text) {
    return std::unexpected(SettingsLoadError{SettingsLoadError::unreadable, std::move(text)});
  };
  // A repository may plant its .glimmets.json as a link: followed anywhere, a save would
  // rewrite any file of the user's or create one where the link points.
  auto refuse = [&](std::string_view why) {
    return unreadable(fmt::format("it is a link to {}, so the app neither reads it nor saves through it", why));
  };
  auto changed = [&] { return unreadable("it changed while it was being read — try again"); };
  // Checked before c_str is used, because a NUL would cut the name short at open.
  if (path.find('\0') != std::string::npos) return unreadable("file name contained an unexpected NUL byte");

  ProjectSettings read;
  ProjectFile& file = read.file;
  file.path = path;
  const std::filesystem::path given(path);
  // A bare file name has no parent, so the current folder "." is used.
  const std::string project = given.has_parent_path() ? given.parent_path().string() : ".";
  const std::string name = given.filename().string();

  // Everything below is found from this folder, never through its path again.
  UniqueFd folder(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    // Told, not read as a project without a file: the settings window would offer to save there.
    // A folder on the way that is now a file leads nowhere either.
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::unexpected(SettingsLoadError{SettingsLoadError::noFolder, "the project folder no longer exists"});
    }
    return unreadable(os_error_text(errno));
  }
  auto canonical_folder = canonical_path(project);
  // The folder was just opened, so failing to resolve it now means it changed meanwhile.
  if (!canonical_folder) return changed();

  std::string relative = name;
  const bool linked = [&] {
    // lstat looks at the entry itself, so a final link is seen as a link and not as its target.
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  }();
  if (linked) {
    auto target = canonical_path(path);
    if (!target) return refuse("a file that does not exist");
    // Only a target inside the canonical folder is followed; with folder "/p" and target
    // "/p/conf/s.json", relative becomes "conf/s.json".
    if (!path_within(*target, *canonical_folder)) return refuse("a file outside the project folder");
    relative = std::filesystem::path(*target).lexically_relative(*canonical_folder).string();
  }
  file.resolved = join_path(*canonical_folder, relative);

  // The canonical target has no link on its way: one found there now is a swap.
  const std::filesystem::path way(relative);
  const std::vector<std::filesystem::path> steps(way.begin(), way.end());
  // A target that is the folder itself gives "." and is reported as a directory.
  if (relative == "." || steps.empty()) return unreadable(os_error_text(EISDIR));
  // Each folder on the way is opened from the previous descriptor with O_NOFOLLOW; ELOOP or
  // ENOTDIR means an entry became a link or a file after canonical_path resolved it.
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    UniqueFd next(::openat(folder.get(), steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ENOENT) return refuse("a file that does not exist");
      if (errno == ELOOP || errno == ENOTDIR) return changed();
      return unreadable(os_error_text(errno));
    }
    folder = std::move(next);
  }
  file.name = steps.back().string();
  auto opened = open_regular_file_at(folder.get(), file.name, FinalLink::refuse);
  if (!opened) {
    // An absent file that was not reached through a link is a project without settings: the answer
    // carries the folder descriptor and no loaded settings.
    if (opened.error().missing) {
      if (linked) return refuse("a file that does not exist");
      file.folder = std::move(folder);
      return read;
    }
    struct stat entry {};
    // A link found where the file was expected means it was swapped in after the check.
    if (::fstatat(folder.get(), file.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
      return changed();
    }
    return unreadable(std::move(opened.error().text));
  }
  auto text = read_contents(*opened, kMaxSettingsFileBytes);
  if (!text) return unreadable(std::move(text.error().text));
  auto loaded = parse_loaded(*text);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  read.loaded = std::move(*loaded);
  // The file's id and folder are kept only after the text parsed.
  file.id = opened->id();
  file.folder = std::move(folder);
  return read;
}

SettingsLoad load_project_settings_file(const std::string& path) {
  auto read = read_project_settings_file(path);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->loaded);
}

SettingsLoad load_defaults_file(const std::string& path) {
  auto loaded = load_settings_file(path);
  if (loaded) {
    // The same object is parsed again as a layer, and its patch and warnings replace those from
    // parse_loaded.
    ParsedSettings parsed = parse_layer_settings(loaded->object);
    loaded->patch = std::move(parsed.patch);
    loaded->warnings = std::move(parsed.warnings);
  }
  return loaded;
}

void note_failed_reading(LoadedSettings& settings, const SettingsLoadError& error) {
  settings.error = error.kind == SettingsLoadError::invalid ? fmt::format("is not valid JSON: {}", error.text)
                                                            : fmt::format("could not be read: {}", error.text);
  settings.folder_gone = error.kind == SettingsLoadError::noFolder;
}

LoadedSettings cached_settings(SettingsFiles& files, StalePaths& stale, const std::string& path,
                               SettingsLoader loader) {
  // The stale mark is taken off on every call, even when nothing is cached.
  bool marked = stale.erase(path) > 0;
  auto entry = files.find(path);
  if (entry != files.end() && !marked) return entry->second;

  LoadedSettings answer;
  // Starts from the cached value, so a failed reload keeps the last good patch and warnings.
  if (entry != files.end()) answer = entry->second;
  auto loaded = loader(path);
  if (loaded) {
    answer = std::move(*loaded);
    answer.error.reset();
  } else {
    // The last good settings stay in force until the file is fixed.
    note_failed_reading(answer, loaded.error());
  }
  // Failed loads are cached too, so the file is not read again until it is marked stale again.
  if (entry != files.end()) {
    entry->second = answer;
  } else {
    files.emplace(path, answer);
  }
  return answer;
}

LoadedSettings cached_defaults(SettingsFiles& defaults_settings, StalePaths& stale,
                               const std::optional<std::string>& app_config_dir) {
  // Without a config folder there are no defaults, and nothing is cached.
  if (!app_config_dir) return LoadedSettings{};
  return cached_settings(defaults_settings, stale, join_path(*app_config_dir, "defaults.json"),
                         load_defaults_file);
}

void refresh_project_entries(ProjectEntries& entries, const std::string& home,
                             const std::string& changed) {
  std::string changed_folder = std::filesystem::path(changed).parent_path().string();
  for (auto& [key, file] : entries) {
    // A file above the changed one may now be hidden by a nearer one, or shown again.
    bool affected = !file || same_path(*file, changed) ||
                    path_within(changed_folder, std::filesystem::path(*file).parent_path().string());
    // Entries without a file, the entry of the changed file, and entries whose file lies in a
    // folder containing the changed one are searched again from their project folder.
    if (affected) file = find_project_settings(key.second, home);
  }
}

std::vector<std::string> refresh_project_entries_within(ProjectEntries& entries, const std::string& home,
                                                        const std::string& folder) {
  std::vector<std::string> files;
  for (auto& [key, file] : entries) {
    // Only entries whose project folder lies within `folder` are searched again.
    if (!path_within(key.second, folder)) continue;
    // The file was found through the folder's real place, which may have moved on.
    std::optional<std::string> now = find_project_settings(key.second, home);
    if (now == file) continue;
    // Both the old and the new file are returned, so a switch from A to B gives [A, B] and a file
    // that disappears gives only its old path.
    if (file) files.push_back(*file);
    if (now) files.push_back(*now);
    file = std::move(now);
  }
  return files;
}

}  // namespace glimmets
