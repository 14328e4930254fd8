#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_fwd.hpp"
#include "core/guarded.hpp"
#include "core/settings.hpp"
#include "setups/settings_cache.hpp"
#include "setups/setups.hpp"

// Saving one pane of the settings window into its settings file. The window sends the
// pane's whole patch and the patch as it was when editing began (the base); only the
// keys whose presence or value differ between the two are changed in the file, so
// untouched settings, keys this app does not know and edits made by hand meanwhile
// all stay as they are.
namespace glimmets {

// A setup's glimmets.json or a project's .glimmets.json; or defaults.json, which never
// takes "profile" or "projectOverrides".
enum class SettingsFileKind { setup, defaults };

// The save command's argument `key` ("patch" or "base") in the command form: the flat
// keys of a SettingsPatch, absent or null for an absent field. The error is the
// argument error "invalid args `{}` for command `{}`: {}".
Result<SettingsPatch> read_settings_patch(const Json& arguments, std::string_view key, std::string_view command);

// The whole save under the file's write lock: read the file again with `loader`,
// write what changed between `base` and `patch`, and put the result into the cache
// (`files`, `stale`: the registry's, whose lock the caller holds). `name` is the
// file's name in messages. A file that cannot be read or is not a JSON object is left
// as it is and refused.
Result<void> save_settings_patch(SettingsFiles& files, StalePaths& stale, const std::string& path,
                                 const SettingsPatch& patch, const SettingsPatch& base, std::string_view name,
                                 SettingsLoader loader, SettingsFileKind kind);

// Writes `bytes` into the file `file` was read from: beside it and renamed over it in
// the folder held open, creating no folder. When .glimmets.json no longer leads to that
// same file just before the rename, nothing is saved and the answer is
// ".glimmets.json changed while it was being saved; nothing was saved — try again".
Result<void> write_project_settings_file(const ProjectFile& file, std::string_view bytes);

// The three panes of the settings window. Each holds the registry lock around the
// save; the caller builds and broadcasts the snapshot afterwards.
// A listed setup's glimmets.json; the error of find_setup for any other folder.
Result<void> save_setup_settings(Guarded<Registry>& registry, std::string_view config_dir,
                                 const SettingsPatch& patch, const SettingsPatch& base);
// A listed project's .glimmets.json, found as sent or by its canonical form; the
// project entries that may now find this file look again.
Result<void> save_project_settings(Guarded<Registry>& registry, std::string_view project_dir,
                                   const SettingsPatch& patch, const SettingsPatch& base);
// defaults.json in the app's config folder.
Result<void> save_defaults_settings(Guarded<Registry>& registry, const SettingsPatch& patch,
                                    const SettingsPatch& base);

}  // namespace glimmets
