#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

namespace glimmets {

// The app's own config folder, where prefs.json, added.json and defaults.json live:
// $XDG_CONFIG_HOME/dev.vantrel.glimmmets, else ~/.config/dev.vantrel.glimmmets with
// the home folder from HOME, else USERPROFILE, else the account's record (the
// password database). None when none of them gives one.
// Every caller that names the app's config folder asks here; nothing is created.
std::optional<std::filesystem::path> app_config_dir();

// Where the home folder in the account's record is asked for when no variable gives
// one. Tests put a stand-in here, so that "no home folder anywhere" can be tried
// without touching the real account's.
using AccountHomeLookup = std::optional<std::filesystem::path> (*)();
std::atomic<AccountHomeLookup>& account_home_lookup();

// The user's config base folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_home();

}  // namespace glimmets
