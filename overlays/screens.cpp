/*
 * Describes monitors as Display records, builds text keys from them, and matches a remembered
 * screen choice against the current displays. A choice becomes a ScreenProbe, and match_screen
 * walks five tiers, from the exact token down to size and place alone. Each tier uses a
 * ScreenCursor to look for a first and then a second screen that satisfies it, and only a single
 * hit counts. locate_screen works the other way, from a key back to a monitor's work area and
 * scale.
 */
#include "overlays/screens.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace glimmets {
namespace {

constexpr std::string_view kStandInPrefix = "Monitor #";

// A numbered stand-in for a monitor without a name: the prefix and ASCII digits. The
// Qt shell leaves such a monitor unnamed instead, but a monitor list or a remembered
// choice from another shell may still carry one.
bool is_numbered_stand_in(std::string_view name) {
  if (name.size() <= kStandInPrefix.size() || !name.starts_with(kStandInPrefix)) return false;
  name.remove_prefix(kStandInPrefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool same_size(const Display& a, const Display& b) { return a.width == b.width && a.height == b.height; }
bool same_place(const Display& a, const Display& b) { return a.x == b.x && a.y == b.y; }

// A screen without a name never equals a probe with one.
bool same_name(const Display& screen, const Display& probe) {
  return screen.name.has_value() && screen.name == probe.name;
}

bool satisfies(const Display& screen, const ScreenProbe& probe, int tier) {
  switch (tier) {
    case 1: return screen.token.has_value() && screen.token == probe.display.token;
    case 2: return same_name(screen, probe.display) && same_size(screen, probe.display) &&
                   same_place(screen, probe.display);
    case 3: return same_name(screen, probe.display) && same_size(screen, probe.display);
    case 4: return same_name(screen, probe.display);
    case 5: return same_size(screen, probe.display) && same_place(screen, probe.display);
    default: return false;
  }
}

bool tier_applies(const ScreenProbe& probe, int tier) {
  switch (tier) {
    case 1: return probe.has_token;
    case 2:
    case 3: return probe.has_name && probe.has_size;
    case 4: return probe.has_name;
    // Size and place alone decide only for a choice without a name; a named choice that matched no
    // screen by name gets no geometric fallback.
    case 5: return !probe.has_name && probe.has_size;
    default: return false;
  }
}

std::optional<ScreenProbe> probe_of(const Stored& choice) {
  Display display;
  // Bare text goes into name, not token, so it carries no token and tier 1 never applies to it.
  if (const auto* text = std::get_if<std::string>(&choice)) {
    // A numbered stand-in says nothing about which screen it was.
    if (is_numbered_stand_in(*text)) return std::nullopt;
    display.name = *text;
  } else {
    display = std::get<Display>(choice);
  }
  ScreenProbe probe;
  probe.has_token = display.token.has_value();
  probe.has_name = display.name.has_value();
  // A zero width or height marks the size as unknown, which turns off tiers 2, 3 and 5.
  probe.has_size = display.width != 0 && display.height != 0;
  probe.display = std::move(display);
  return probe;
}

}  // namespace

Display describe_monitor(const std::optional<std::string>& name, std::uint32_t width,
                         std::uint32_t height, std::int32_t x, std::int32_t y) {
  Display display;
  if (name) {
    display.token = *name;
    if (!is_numbered_stand_in(*name)) display.name = *name;
  }
  display.width = width;
  display.height = height;
  display.x = x;
  display.y = y;
  return display;
}

Display describe_monitor(const Monitor& monitor) {
  return describe_monitor(monitor.name, monitor.width, monitor.height, monitor.x, monitor.y);
}

std::vector<Display> describe_monitors(std::span<const Monitor> monitors) {
  std::vector<Display> displays;
  displays.reserve(monitors.size());
  for (const auto& monitor : monitors) displays.push_back(describe_monitor(monitor));
  return displays;
}

ScreenKey screen_key(const Display& display) {
  // Example: an unnamed 1920x1080 screen at (-1920, 0) gets the key "|1920x1080|-1920,0".
  return fmt::format("{}|{}x{}|{},{}", display.name.value_or(""), display.width, display.height,
                     display.x, display.y);
}

std::optional<LocatedScreen> locate_screen(std::span<const Monitor> monitors, std::string_view key) {
  auto located = [](const Monitor& m) {
    return LocatedScreen{m.work_x, m.work_y, m.work_width, m.work_height, m.scale};
  };
  for (const auto& monitor : monitors) {
    // When several monitors are primary or share a key, the first one in the given order wins.
    bool wanted = key.empty() ? monitor.primary : screen_key(describe_monitor(monitor)) == key;
    if (wanted) return located(monitor);
  }
  return std::nullopt;
}

std::optional<size_t> match_screen_tier(ScreenCursor& cursor, const ScreenProbe& probe, int tier) {
  // Moving the cursor to the end means a second call on the same cursor finds nothing either.
  if (!tier_applies(probe, tier)) {
    cursor.next = cursor.displays.size();
    return std::nullopt;
  }
  for (size_t i = cursor.next; i < cursor.displays.size(); ++i) {
    if (satisfies(cursor.displays[i], probe, tier)) {
      cursor.next = i + 1;
      return i;
    }
  }
  cursor.next = cursor.displays.size();
  return std::nullopt;
}

std::optional<size_t> match_screen(std::span<const Display> displays, const Stored& choice) {
  auto probe = probe_of(choice);
  if (!probe) return std::nullopt;
  // Each tier starts a fresh cursor, and the second call resumes after the first hit, so a tier
  // decides only when exactly one screen satisfies it. Example: two unnamed 1920x1080 screens at
  // the same place both satisfy tier 5, so that tier matches nothing.
  for (int tier = 1; tier <= 5; ++tier) {
    ScreenCursor cursor{displays, 0};
    auto first = match_screen_tier(cursor, *probe, tier);
    if (!first) continue;
    if (!match_screen_tier(cursor, *probe, tier)) return first;
  }
  return std::nullopt;
}

ScreenKey screen_key_for(const Stored& choice, std::span<const Display> displays) {
  // Without a match, the key comes from the choice itself, so a screen that is gone still has a
  // fixed key.
  if (auto found = match_screen(displays, choice)) return screen_key(displays[*found]);
  if (const auto* text = std::get_if<std::string>(&choice)) return *text;
  return screen_key(std::get<Display>(choice));
}

}  // namespace glimmets
