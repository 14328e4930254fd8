/*
 * Builds the project list from the registry: first the settings files found for live sessions,
 * then the projects added by hand, dropping any second entry for the same folder and setup by path
 * comparison. Projects under a removed setup are then left out, and each remaining file is read
 * through cached_settings, so the registry's stale marks decide whether it is read again.
 */
#include "setups/project_list.hpp"

#include <filesystem>

#include "core/paths.hpp"
#include "setups/settings_cache.hpp"

namespace glimmets {
namespace {

struct Item {
  std::string dir;
  std::string file;
  std::string config;
};

void push_unique(std::vector<Item>& items, Item item) {
  for (const auto& known : items) {
    // The first entry listed is kept, so a live entry hides an added one for the same pair.
    if (same_path(known.dir, item.dir) && same_path(known.config, item.config)) return;
  }
  items.push_back(std::move(item));
}

}  // namespace

std::vector<Project> list_projects(Registry& registry) {
  std::vector<Item> items;
  for (const auto& [key, file] : registry.project_entries) {
    if (!file) continue;
    std::string dir = std::filesystem::path(*file).parent_path().string();
    // A file path without a parent gives an empty folder and is skipped.
    if (dir.empty()) continue;
    push_unique(items, {std::move(dir), *file, key.first});
  }
  for (const auto& added : registry.projects) {
    push_unique(items, {added.dir, join_path(added.dir, ".glimmets.json"), added.setup});
  }

  std::vector<Project> projects;
  for (auto& item : items) {
    bool removed = false;
    // Compared against the setup folder the project belongs to.
    for (const auto& gone : registry.removed) removed = removed || same_path(gone, item.config);
    if (removed) continue;
    LoadedSettings settings =
        cached_settings(registry.project_settings, registry.stale, item.file, load_project_settings_file);
    projects.push_back(Project{std::move(settings.patch), std::move(item.dir), std::move(item.file),
                               std::move(item.config), std::move(settings.warnings), std::move(settings.error),
                               settings.folder_gone});
  }
  return projects;
}

}  // namespace glimmets
