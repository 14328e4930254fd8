#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "setups/setups.hpp"

// The project folders the app knows: those of live sessions that have a settings file
// and those added by hand, each under the setup it belongs to.
namespace glimmets {

struct Project {
  SettingsPatch patch;  // of the project's settings file, as cached
  std::string projectDir;
  std::string file;       // ".glimmets.json" in projectDir
  std::string configDir;  // the setup it belongs to
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  bool folderGone = false;  // the error is that projectDir no longer exists

  bool operator==(const Project&) const = default;
};

// Live projects first, then added ones; a (project folder, setup) pair listed once,
// and nothing under a removed setup. The caller holds the registry lock; settings
// files are read through the cache.
std::vector<Project> list_projects(Registry& registry);

}  // namespace glimmets
