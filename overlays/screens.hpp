#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Screens as the app knows them: a descriptor per monitor, a text key per screen, and
// the matching of a remembered choice to today's screens, which come and go, move
// and change resolution. Pure functions of the monitor list they are given.
namespace glimmets {

// One monitor as the desktop shell reports it, in physical pixels.
struct Monitor {
  std::optional<std::string> name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The part not taken by panels and docks.
  std::uint32_t work_width = 0;
  std::uint32_t work_height = 0;
  std::int32_t work_x = 0;
  std::int32_t work_y = 0;
  double scale = 1.0;
  bool primary = false;

  bool operator==(const Monitor&) const = default;
};

// One screen; also the newer form of a remembered choice.
struct Display {
  std::optional<std::string> name;   // none for no name and for a stand-in "Monitor #<digits>"
  std::optional<std::string> token;  // the name exactly as reported; none only without a name
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const Display&) const = default;
};

// A remembered screen choice: the older bare text (a screen's token) or a Display.
using Stored = std::variant<std::string, Display>;

// "{name}|{width}x{height}|{x},{y}"; identifies a current screen.
using ScreenKey = std::string;

Display describe_monitor(const std::optional<std::string>& name, std::uint32_t width,
                         std::uint32_t height, std::int32_t x, std::int32_t y);
Display describe_monitor(const Monitor& monitor);
std::vector<Display> describe_monitors(std::span<const Monitor> monitors);

ScreenKey screen_key(const Display& display);

// The work area (physical pixels) and scale factor of one screen.
struct LocatedScreen {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;

  bool operator==(const LocatedScreen&) const = default;
};

// The empty key names the primary monitor; any other key the first monitor, in the
// shell's order, whose key equals it byte for byte.
std::optional<LocatedScreen> locate_screen(std::span<const Monitor> monitors, std::string_view key);

// What a choice is compared by, with the facts that decide which tiers apply.
struct ScreenProbe {
  Display display;
  bool has_token = false;
  bool has_name = false;
  bool has_size = false;  // width and height both non-zero
};

// A walk through the screen list; `next` is where the following search starts.
struct ScreenCursor {
  std::span<const Display> displays;
  size_t next = 0;
};

// The next screen at or after the cursor that satisfies `tier` (1 to 5), with the
// cursor moved past it; none when no further screen does or the tier does not apply.
std::optional<size_t> match_screen_tier(ScreenCursor& cursor, const ScreenProbe& probe, int tier);

// The position of the one current screen the choice names, trying the tiers from
// the strictest; a tier that two screens satisfy decides nothing.
std::optional<size_t> match_screen(std::span<const Display> displays, const Stored& choice);

// The key of the matched screen, else the bare text itself, else the key of the
// stored Display's own fields.
ScreenKey screen_key_for(const Stored& choice, std::span<const Display> displays);

}  // namespace glimmets
