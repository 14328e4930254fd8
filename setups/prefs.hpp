#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json_fwd.hpp"
#include "core/paths.hpp"
#include "overlays/screens.hpp"

// The app preferences: the screen for all glimmets, a screen per setup or project
// folder, and paranoid mode; one shared record and the file prefs.json.
namespace glimmets {

struct Prefs {
  std::optional<Stored> screen;
  // Folder path to its screen; two spellings of one folder are one entry.
  std::map<std::string, Stored, PathLess> screens;
  bool paranoid = false;

  bool operator==(const Prefs&) const = default;
};

// Take the prefs lock; a poisoned one is used anyway after a notice. Never held
// together with another lock of the app.
Guarded<Prefs>::Guard lock_prefs(Guarded<Prefs>& prefs);

// {"name", "token", "width", "height", "x", "y"}, a missing text as null.
Json display_json(const Display& display);
// An object (name and token optional, unknown keys ignored) or an array of the six.
Result<Display> read_display(const Json& value);
// A string is the older bare text; anything else must read as a Display.
Result<Stored> read_stored(const Json& value);

// prefs.json as written: "screen", "screens" in path order, "paranoid".
Json prefs_json(const Prefs& prefs);
// The file's text; an error for anything but a whole valid record.
Result<Prefs> parse_prefs(std::string_view text);

// Writes the whole record; the caller holds the prefs lock, so writes never interleave.
Result<void> write_prefs(const std::filesystem::path& path, const Prefs& prefs);

// write_prefs to the app's prefs.json; an error when the app has no config folder.
Result<void> remember_prefs(const Prefs& prefs);

// The start-up reading: the defaults for a missing, unreadable or unusable file;
// bare-text choices are migrated to `displays` and the file rewritten when any was.
Prefs load_prefs(const std::filesystem::path& path, std::span<const Display> displays);

}  // namespace glimmets
