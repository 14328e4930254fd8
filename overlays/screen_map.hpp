#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/views.hpp"
#include "overlays/screens.hpp"

// Which screen each glimmet walks on: the screen chosen for its project folder, else
// for its setup folder, else for all glimmets, else the primary screen.
namespace glimmets {

// Screen key to the glimmets on that screen, in snapshot order; only screens that
// have glimmets appear.
using ScreenMap = std::map<ScreenKey, std::vector<GlimmetView>>;

// The stored choices, as the preferences hold them.
struct ScreenChoices {
  std::optional<Stored> screen;                    // for all glimmets
  std::map<std::string, Stored, PathLess> screens;  // per setup or project folder
};

// The key of the screen for a glimmet with this project folder and setup folder. A
// choice that names no current screen passes to the next rule; without a primary
// screen the last rule gives the empty key, which stands for the primary.
ScreenKey choose_screen(std::span<const Display> displays, const std::optional<ScreenKey>& primary,
                        const ScreenChoices& choices, const std::string& project_folder,
                        const std::string& config_dir);

// `project_folders` holds each view's project folder, position for position.
ScreenMap sort_onto_screens(std::span<const GlimmetView> views, std::span<const std::string> project_folders,
                            std::span<const Display> displays, const std::optional<ScreenKey>& primary,
                            const ScreenChoices& choices);

}  // namespace glimmets
