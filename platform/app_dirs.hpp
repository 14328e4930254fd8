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

// The home folder in the account's record of the effective user (the password
// database); none without an absolute one, as for a user id that has no record.
std::optional<std::filesystem::path> account_home();

// Where account_home asks. Tests put a stand-in here, so that "no home folder
// anywhere" can be tried without touching the real account's.
using AccountHomeLookup = std::optional<std::filesystem::path> (*)();
std::optional<std::filesystem::path> account_home_from_record();
std::atomic<AccountHomeLookup>& account_home_lookup();

// The user's config base folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_home();

}  // namespace glimmets
