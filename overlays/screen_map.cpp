/*
 * Sorts glimmets onto screens by trying the stored screen choices in a fixed order: the project
 * folder's choice, then the setup folder's, then the general one, then the primary key. Each
 * choice is resolved against the current displays through match_screen. A choice that names a
 * screen that is gone, or that fits two screens, falls through to the next rule.
 */
#include "overlays/screen_map.hpp"

namespace glimmets {
namespace {

std::optional<ScreenKey> matched(std::span<const Display> displays, const Stored& choice) {
  auto position = match_screen(displays, choice);
  if (!position) return std::nullopt;
  return screen_key(displays[*position]);
}

std::optional<ScreenKey> folder_choice(std::span<const Display> displays, const ScreenChoices& choices,
                                       const std::string& folder) {
  auto entry = choices.screens.find(folder);
  if (entry == choices.screens.end()) return std::nullopt;
  return matched(displays, entry->second);
}

}  // namespace

ScreenKey choose_screen(std::span<const Display> displays, const std::optional<ScreenKey>& primary,
                        const ScreenChoices& choices, const std::string& project_folder,
                        const std::string& config_dir) {
  if (auto key = folder_choice(displays, choices, project_folder)) return *key;
  if (auto key = folder_choice(displays, choices, config_dir)) return *key;
  if (choices.screen) {
    if (auto key = matched(displays, *choices.screen)) return *key;
  }
  // locate_screen treats the empty key as the primary monitor.
  return primary.value_or(ScreenKey());
}

ScreenMap sort_onto_screens(std::span<const GlimmetView> views, std::span<const std::string> project_folders,
                            std::span<const Display> displays, const std::optional<ScreenKey>& primary,
                            const ScreenChoices& choices) {
  ScreenMap map;
  for (size_t i = 0; i < views.size(); ++i) {
    // A view past the end of project_folders uses its own cwd as its project folder.
    const std::string& project = i < project_folders.size() ? project_folders[i] : views[i].cwd;
    map[choose_screen(displays, primary, choices, project, views[i].configDir)].push_back(views[i]);
  }
  return map;
}

}  // namespace glimmets
