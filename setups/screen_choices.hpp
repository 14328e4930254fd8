#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json_fwd.hpp"
#include "overlays/screens.hpp"
#include "setups/prefs.hpp"
#include "setups/setups.hpp"

// The settings window's screen choices: one screen for all glimmets and one per setup
// or project folder, changed in the shared prefs and saved to prefs.json.
namespace glimmets {

// Builds the snapshot under the sessions lock and emits it with no lock held, so the
// glimmets move to their new screen at once. The app shell provides it.
using Broadcast = std::function<void()>;

// The "display" argument: none when absent or null, else a Display as an object or an
// array of its six values. The error is the reader's message.
Result<std::optional<Display>> read_display_arg(const Json& arguments);

struct ClearScreen {};
using ScreenChange = std::variant<ClearScreen, Display>;

// Exactly one of a display and the cleared flag must be given.
Result<ScreenChange> check_screen_args(const std::optional<Display>& display, bool cleared);

// Sets or clears the screen of one setup or project folder. Setting needs a folder
// the app lists; the entry is kept under the folder's canonical form (the text as
// given when it has none), and entries stored under another spelling of it go. Every accepted change is
// written to prefs.json and broadcast; a failed write keeps the change in memory and
// answers "cannot remember the screen: {}".
Result<void> assign_screen(Guarded<Prefs>& prefs, Guarded<Registry>& registry, std::string_view folder,
                           const std::optional<Display>& display, bool cleared, const Broadcast& broadcast);

// The same for the screen of all glimmets; every folder is welcome.
Result<void> assign_general_screen(Guarded<Prefs>& prefs, const std::optional<Display>& display, bool cleared,
                                   const Broadcast& broadcast);

}  // namespace glimmets
