#pragma once

#include <functional>
#include <vector>

#include "core/guarded.hpp"
#include "core/json.hpp"
#include "overlays/screens.hpp"
#include "platform/display_details.hpp"
#include "setups/prefs.hpp"
#include "setups/setups.hpp"

// Everything the settings window shows, in one answer: the setups with their hook and
// speech states, the projects, the defaults, the screens with the screen choices,
// launch at login, paranoid mode, and whether a tray shows and the glimmets are
// hidden. Building it changes nothing but the settings cache, which it fills as it
// reads.
namespace glimmets {

// What the desktop tells about the screens: its monitors in its own order (the primary
// flagged) and the system's details of each display, as far as it knows them.
struct OverviewScreens {
  std::vector<Monitor> monitors;
  std::vector<DisplayDetails> details;
};

// The facilities the overview asks; an empty one reads as nothing known.
struct OverviewSources {
  std::function<OverviewScreens()> screens;
  std::function<Result<bool>()> autostart;
  // Whether the tray's icon shows, and whether the glimmets are hidden.
  std::function<bool()> tray_shown;
  std::function<bool()> glimmets_hidden;
};

// The overview as JSON, keys in the window's order. Takes the registry and prefs locks
// itself, one at a time, and reads the agents' files with neither held.
Json settings_overview(Guarded<Registry>& registry, Guarded<Prefs>& prefs, const OverviewSources& sources);

}  // namespace glimmets
