/*
 * Saves a settings patch from the settings window into a setup's glimmets.json, a project's
 * .glimmets.json or defaults.json. Each save holds the registry lock and the file's path lock,
 * reads the file again through its loader, and writes only the keys whose presence or value differ
 * between `base` and `patch`. A key the user did not change therefore keeps what the file holds
 * now, and other keys keep their place. A failed reading is cached as a failure and refuses the
 * save. A successful write replaces the cached reading and clears its stale mark. Project files
 * are written through the folder handle resolved at reading, after checking that the name still
 * leads to the same file.
 */
#include "setups/settings_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "setups/files.hpp"
#include "setups/project_list.hpp"

namespace glimmets {
namespace {

// Where each key of the command form is written, in the order of writing. An empty
// section is the top level.
struct Place {
  // The key in the flat form used by settings_patch_json and read_patch_key.
  std::string_view key;
  // The section object in the file, such as "glimmet".
  std::string_view section;
  // The key's name inside its section; for example, maxVisibleSubagents is written as
  // subagents.maxVisible.
  std::string_view name;
  // Skipped unless the file kind is setup.
  bool setup_only = false;
};

// New keys and sections are appended in this order to a file that lacks them.
constexpr std::array<Place, 16> kPlaces = {{
    {"profile", "", "profile", true},
    {"projectOverrides", "", "projectOverrides", true},
    {"onDone", "", "onDone"},
    {"sound", "", "sound"},
    {"color", "glimmet", "color"},
    {"size", "glimmet", "size"},
    {"character", "glimmet", "character"},
    {"nudgeAfterSec", "pester", "nudgeAfterSec"},
    {"knockAfterSec", "pester", "knockAfterSec"},
    {"maxVisibleSubagents", "subagents", "maxVisible"},
    {"sizeByModel", "subagents", "sizeByModel"},
    {"subagentBubbles", "bubbles", "subagents"},
    {"subagentCommands", "bubbles", "subagentCommands"},
    {"typewriterBubbles", "bubbles", "typewriter"},
    {"bubblesOnHover", "bubbles", "onHover"},
    {"bubbleTextSize", "bubbles", "textSize"},
}};

// Sets `key` to `value`, or removes it with nothing to write; every other key keeps
// its place, and a new key goes last.
void set_or_remove(Json& object, std::string_view key, const Json* value) {
  if (value != nullptr) {
    object[std::string(key)] = *value;
  } else {
    object.erase(std::string(key));
  }
}

// A section that exists but is not an object fails the save when setting, and is a successful
// no-op when removing. A missing section is created only when there is a value to put in it. A
// section left empty after a removal is dropped, so removing its last key removes the section too.
Result<void> set_in_section(Json& object, std::string_view section, std::string_view key, const Json* value) {
  auto found = object.find(section);
  if (found != object.end() && !found->is_object()) {
    if (value == nullptr) return {};
    return fail(fmt::format(
        "\"{0}\" in this file is not an object, so {0}.{1} cannot be saved into it — fix the file by hand first",
        section, key));
  }
  if (found == object.end()) {
    if (value == nullptr) return {};
    object[std::string(section)] = Json::object();
    found = object.find(section);
  }
  set_or_remove(*found, key, value);
  if (found->empty()) object.erase(std::string(section));
  return {};
}

// A string outside the parser's names fails and lists the allowed ones. For example, size "XL"
// answers "unknown variant `XL`, expected one of `S`, `M`, `L`".
template <class T>
Result<void> read_enum(const Json& value, std::string_view key, std::optional<T>& field,
                       std::optional<T> (*parse)(std::string_view), std::string_view names) {
  if (!value.is_string()) return fail(fmt::format("invalid type for \"{}\": expected a string", key));
  field = parse(value.get_ref<const std::string&>());
  if (!field) {
    return fail(fmt::format("unknown variant `{}`, expected one of {}", value.get_ref<const std::string&>(), names));
  }
  return {};
}

// json_as does the type check, and its error passes through unchanged.
template <class T>
Result<void> read_plain(const Json& value, std::string_view key, std::optional<T>& field) {
  auto read = json_as<T>(value, key);
  if (!read) return std::unexpected(read.error());
  field = std::move(*read);
  return {};
}

// Dispatches by flat key name into the matching field of `p`.
Result<void> read_patch_key(SettingsPatch& p, std::string_view key, const Json& value) {
  if (key == "color") return read_plain(value, key, p.color);
  if (key == "size") return read_enum(value, key, p.size, parse_size, "`S`, `M`, `L`");
  if (key == "character") return read_plain(value, key, p.character);
  if (key == "onDone") return read_enum(value, key, p.onDone, parse_on_done, "`sleep`, `pester`, `stop`");
  if (key == "sound") return read_plain(value, key, p.sound);
  if (key == "nudgeAfterSec") return read_plain(value, key, p.nudgeAfterSec);
  if (key == "knockAfterSec") return read_plain(value, key, p.knockAfterSec);
  if (key == "maxVisibleSubagents") return read_plain(value, key, p.maxVisibleSubagents);
  if (key == "sizeByModel") return read_plain(value, key, p.sizeByModel);
  if (key == "subagentBubbles") return read_plain(value, key, p.subagentBubbles);
  if (key == "subagentCommands") return read_plain(value, key, p.subagentCommands);
  if (key == "typewriterBubbles") return read_plain(value, key, p.typewriterBubbles);
  if (key == "bubblesOnHover") return read_plain(value, key, p.bubblesOnHover);
  if (key == "bubbleTextSize") {
    return read_enum(value, key, p.bubbleTextSize, parse_text_size, "`small`, `medium`, `big`, `huge`");
  }
  if (key == "profile") return read_plain(value, key, p.profile);
  if (key == "projectOverrides") return read_plain(value, key, p.projectOverrides);
  return {};  // a key of some other version of the pages
}

// The flat keys whose presence or value differ between the two.
std::set<std::string> changed_settings_keys(const SettingsPatch& base, const SettingsPatch& patch) {
  // The comparison goes through the JSON form, so an absent field is an absent key. Going from 3
  // to nothing, or from nothing to 3, both count as changed.
  Json before = settings_patch_json(base);
  Json after = settings_patch_json(patch);
  std::set<std::string> changed;
  for (const auto& [key, value] : before.items()) {
    auto other = after.find(key);
    if (other == after.end() || *other != value) changed.insert(key);
  }
  // Keys found only in `after` are new; keys found only in `before` were already caught above as
  // cleared.
  for (const auto& [key, value] : after.items()) {
    if (!before.contains(key)) changed.insert(key);
  }
  return changed;
}

// How a save puts its bytes into the file it read.
using WriteBytes = std::function<Result<void>(std::string_view bytes)>;

// Lays the changed keys of `patch` into the file's object as re-read, writes it
// atomically, and answers the new reading of it. Nothing is written on failure.
Result<LoadedSettings> write_settings_file(const WriteBytes& write, const LoadedSettings& loaded,
                                           const SettingsPatch& patch, SettingsFileKind kind,
                                           const std::set<std::string>& changed) {
  // A non-object reading, such as a missing file's, starts from an empty object. Every save sets
  // version to 1.
  Json object = loaded.object.is_object() ? loaded.object : Json::object();
  object["version"] = 1;
  const Json values = settings_patch_json(patch);
  for (const auto& place : kPlaces) {
    // Only keys in `changed` are touched. A key the user left alone keeps whatever the file now
    // holds, even when that differs from `base`.
    if (place.setup_only && kind != SettingsFileKind::setup) continue;
    if (!changed.contains(std::string(place.key))) continue;
    auto found = values.find(place.key);
    // A changed key that is absent from the new patch is removed from the file.
    const Json* value = found == values.end() ? nullptr : &*found;
    if (place.section.empty()) {
      set_or_remove(object, place.name, value);
    } else if (auto set = set_in_section(object, place.section, place.name, value); !set) {
      return std::unexpected(set.error());
    }
  }
  // A switch this app no longer reads; every save drops it.
  (void)set_in_section(object, "bubbles", "speech", nullptr);

  // A serialization failure also stops the save before the write.
  auto bytes = write_pretty_strict(object);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write(*bytes); !written) return std::unexpected(written.error());
  // The new cached reading is parsed from the object just written, not read back from disk.
  ParsedSettings parsed = kind == SettingsFileKind::setup ? parse_settings(object) : parse_layer_settings(object);
  LoadedSettings saved;
  saved.patch = std::move(parsed.patch);
  saved.warnings = std::move(parsed.warnings);
  saved.object = std::move(object);
  return saved;
}

// The save once the file is read (under its write lock): a failed reading goes into the
// cache as a reading through it would and is refused; otherwise the changed keys are
// written and the cache takes the new reading.
Result<void> save_read(SettingsFiles& files, StalePaths& stale, const std::string& path, SettingsLoad loaded,
                       const SettingsPatch& patch, const SettingsPatch& base, std::string_view name,
                       SettingsFileKind kind, const WriteBytes& write) {
  // `previous` starts as the empty reading when the path was never cached, so a first failed
  // reading still caches an entry that carries only the error. The stale mark is taken, as
  // cached_settings would take it.
  if (!loaded) {
    LoadedSettings previous;
    if (auto entry = files.find(path); entry != files.end()) previous = entry->second;
    stale.erase(path);
    note_failed_reading(previous, loaded.error());
    files.insert_or_assign(path, std::move(previous));
    // Only an invalid file gets the fix-by-hand message; the other kinds report the reader's text.
    if (loaded.error().kind != SettingsLoadError::invalid) {
      return fail(fmt::format("{} could not be read, so nothing was saved: {}", name, loaded.error().text));
    }
    return fail(fmt::format("{} is not valid JSON — fix the file before editing it here", name));
  }
  auto saved = write_settings_file(write, *loaded, patch, kind, changed_settings_keys(base, patch));
  if (!saved) return std::unexpected(saved.error());
  // The cache now holds what was just written, so the stale mark is dropped.
  stale.erase(path);
  files.insert_or_assign(path, std::move(*saved));
  return {};
}

// A failed write as the user reads it: which file, and that the settings did not change.
std::string not_written(std::string_view name, std::string_view error) {
  return fmt::format("{} could not be written, so nothing was saved: {}", name, error);
}

// Whether the project's .glimmets.json still leads to the file that was read, as a file
// of its own there or through the same link.
bool still_leads_to(const ProjectFile& file) {
  // With no file id, meaning no file existed at reading, the name must still be absent from the
  // held folder and the path must still not exist, not even as a link. Any error other than ENOENT
  // counts as a change. With an id, the held name must be a regular file with that id, the path
  // must still canonicalize to `resolved`, and following the path must reach the same id.
  struct stat held {};
  bool there = ::fstatat(file.folder.get(), file.name.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0;
  if (!file.id) {
    // errno here comes from fstatat and is consulted only when fstatat failed.
    if (there || errno != ENOENT) return false;
    struct stat entry {};
    return ::lstat(file.path.c_str(), &entry) != 0 && errno == ENOENT;
  }
  if (!there || !S_ISREG(held.st_mode) || file_id(held) != *file.id) return false;
  struct stat through {};
  auto now = canonical_path(file.path);
  return now && same_path(*now, file.resolved) && ::stat(file.path.c_str(), &through) == 0 &&
         file_id(through) == *file.id;
}

}  // namespace

Result<void> write_project_settings_file(const ProjectFile& file, std::string_view bytes) {
  // A project read while its folder was missing holds no folder handle, so there is nowhere to
  // write.
  if (!file.folder) return fail("the project folder no longer exists, so .glimmets.json has nowhere to be saved");
  // Looked at first too, so a change is told as one and not as what the name holds now.
  bool changed = false;
  auto unchanged = [&]() -> Result<void> {
    if (still_leads_to(file)) return {};
    changed = true;
    return fail(".glimmets.json changed while it was being saved; nothing was saved — try again");
  };
  if (auto looked = unchanged(); !looked) return looked;
  // The same check is handed to write_atomically_at, and the file keeps its existing permissions.
  auto written = write_atomically_at(file.folder.get(), file.name, bytes, {FilePermissions::keepExisting}, unchanged);
  // `changed` tells the two failures apart: the change message passes through as is, while any
  // other write failure is reworded by not_written.
  if (!written && !changed) return fail(not_written(".glimmets.json", written.error().message));
  return written;
}

// Null fields count as absent and are skipped. Each other field goes through read_patch_key, and
// the first bad one fails the whole command with the key and the command named.
Result<SettingsPatch> read_settings_patch(const Json& arguments, std::string_view key, std::string_view command) {
  auto invalid = [&](std::string_view detail) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
  };
  const Json* value = member(arguments, key);
  if (value == nullptr) return invalid(fmt::format("command {} missing required key {}", command, key));
  if (!value->is_object()) return invalid("invalid type: expected struct SettingsPatch");
  SettingsPatch patch;
  for (const auto& [name, field] : value->items()) {
    if (field.is_null()) continue;
    if (auto read = read_patch_key(patch, name, field); !read) return invalid(read.error().message);
  }
  return patch;
}

Result<void> save_settings_patch(SettingsFiles& files, StalePaths& stale, const std::string& path,
                                 const SettingsPatch& patch, const SettingsPatch& base, std::string_view name,
                                 SettingsLoader loader, SettingsFileKind kind) {
  // The path lock is held from the reading through the write and released before the result is
  // returned, whether or not the save succeeded.
  PathLock held = lock_path(path);
  auto write = [&](std::string_view bytes) -> Result<void> {
    auto written = write_atomically(path, bytes, {FilePermissions::keepExisting});
    if (!written) return fail(not_written(name, written.error().message));
    return written;
  };
  auto saved = save_read(files, stale, path, loader(path), patch, base, name, kind, write);
  unlock_path(std::move(held));
  return saved;
}

Result<void> save_setup_settings(Guarded<Registry>& registry, std::string_view config_dir,
                                 const SettingsPatch& patch, const SettingsPatch& base) {
  // An unknown setup fails before the registry lock is taken here and before anything is read.
  auto folder = find_setup(registry, config_dir);
  if (!folder) return std::unexpected(folder.error());
  auto locked = lock_registry(registry);
  return save_settings_patch(locked->setup_settings, locked->stale, join_path(*folder, "glimmets.json"), patch,
                             base, "glimmets.json", load_settings_file, SettingsFileKind::setup);
}

Result<void> save_project_settings(Guarded<Registry>& registry, std::string_view project_dir,
                                   const SettingsPatch& patch, const SettingsPatch& base) {
  auto locked = lock_registry(registry);
  // Only folders the registry already lists can be saved into. project_dir is matched against
  // them, and the listed folder builds the path.
  std::vector<std::string> folders;
  for (auto& project : list_projects(*locked)) folders.push_back(std::move(project.projectDir));
  auto found = find_listed_folder(folders, project_dir);
  if (!found) return fail(fmt::format("{} is not a folder the app knows about; add it first", project_dir));
  std::string path = join_path(folders[*found], ".glimmets.json");
  PathLock held = lock_path(path);
  auto read = read_project_settings_file(path);
  // A failed reading still reaches save_read, which caches it and refuses without calling `write`.
  // So read->file is used only when `read` holds a value.
  SettingsLoad loaded = read ? SettingsLoad(std::move(read->loaded)) : std::unexpected(read.error());
  // Written into the very file that was read, never through the path again.
  auto write = [&](std::string_view bytes) { return write_project_settings_file(read->file, bytes); };
  auto saved = save_read(locked->project_settings, locked->stale, path, std::move(loaded), patch, base,
                         ".glimmets.json", SettingsFileKind::setup, write);
  unlock_path(std::move(held));
  // Done only after a successful save, since that save may have created the file where the project
  // entries found none.
  if (saved) refresh_project_entries(locked->project_entries, locked->home, path);
  return saved;
}

Result<void> save_defaults_settings(Guarded<Registry>& registry, const SettingsPatch& patch,
                                    const SettingsPatch& base) {
  auto locked = lock_registry(registry);
  // Without a config folder, nothing is read or written.
  if (!locked->config_dir) return fail("the app has no config folder to keep defaults.json in");
  return save_settings_patch(locked->defaults_settings, locked->stale, join_path(*locked->config_dir, "defaults.json"),
                             patch, base, "defaults.json", load_defaults_file, SettingsFileKind::defaults);
}

}  // namespace glimmets
