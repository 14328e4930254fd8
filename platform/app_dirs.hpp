#pragma once

#include <filesystem>
#include <optional>

namespace glimmets {

// The app's own config folder, where prefs.json, added.json and defaults.json live:
// $XDG_CONFIG_HOME/dev.vantrel.glimmmets, else ~/.config/dev.vantrel.glimmmets with
// the home folder from HOME, else USERPROFILE. None when neither can be worked out.
// Every caller that names the app's config folder asks here; nothing is created.
std::optional<std::filesystem::path> app_config_dir();

// The user's config base folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_home();

}  // namespace glimmets
