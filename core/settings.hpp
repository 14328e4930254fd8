#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"

// A glimmet's look and behaviour, and the settings files that set it: defaults.json,
// a setup's glimmets.json and a project's .glimmets.json share one format. Everything
// here is a pure function of already parsed JSON; loading and caching live elsewhere.
namespace glimmets {

enum class GlimmetSize : std::uint8_t { S, M, L };
enum class OnDone : std::uint8_t { sleep, pester, stop };
enum class BubbleTextSize : std::uint8_t { small, medium, big, huge };

std::string_view size_name(GlimmetSize size);
std::string_view on_done_name(OnDone on_done);
std::string_view text_size_name(BubbleTextSize size);

// Read only from exactly the written text (case matters).
std::optional<GlimmetSize> parse_size(std::string_view text);
std::optional<OnDone> parse_on_done(std::string_view text);
std::optional<BubbleTextSize> parse_text_size(std::string_view text);

// One colour per palette slot, taken modulo the palette's length.
inline constexpr std::array<std::string_view, 6> kPalette = {
    "#D97757", "#5E9E96", "#9A86C6", "#C9A74A", "#D46A8C", "#7C9BC9"};

// The resolved look of one glimmet; every field always has a value.
struct Appearance {
  std::string color = std::string(kPalette[0]);
  GlimmetSize size = GlimmetSize::M;
  std::string character = "crab";
  OnDone onDone = OnDone::sleep;
  bool sound = false;
  std::uint64_t nudgeAfterSec = 6;
  std::uint64_t knockAfterSec = 14;
  std::uint64_t maxVisibleSubagents = 10;
  bool sizeByModel = true;
  bool subagentBubbles = true;
  bool subagentCommands = true;
  bool typewriterBubbles = true;
  bool bubblesOnHover = false;
  BubbleTextSize bubbleTextSize = BubbleTextSize::small;

  bool operator==(const Appearance&) const = default;
};

// The built-in values; only the colour depends on the palette slot.
Appearance builtin_appearance(std::uint64_t slot);

// A partial appearance plus the two setup-only fields; a present field overrides
// the layer below.
struct SettingsPatch {
  std::optional<std::string> color;
  std::optional<GlimmetSize> size;
  std::optional<std::string> character;
  std::optional<OnDone> onDone;
  std::optional<bool> sound;
  std::optional<std::uint64_t> nudgeAfterSec;
  std::optional<std::uint64_t> knockAfterSec;
  std::optional<std::uint64_t> maxVisibleSubagents;
  std::optional<bool> sizeByModel;
  std::optional<bool> subagentBubbles;
  std::optional<bool> subagentCommands;
  std::optional<bool> typewriterBubbles;
  std::optional<bool> bubblesOnHover;
  std::optional<BubbleTextSize> bubbleTextSize;
  std::optional<std::string> profile;          // the setup's display name
  std::optional<bool> projectOverrides;        // false turns project files off

  bool operator==(const SettingsPatch&) const = default;
};

// Only the present fields, flat keys in the order of the record; {} when none is present.
Json settings_patch_json(const SettingsPatch& patch);

// A settings file's object as read: the patch and one sentence per unusable value,
// in the order found.
struct ParsedSettings {
  SettingsPatch patch;
  std::vector<std::string> warnings;

  bool operator==(const ParsedSettings&) const = default;
};

// A setup's glimmets.json or a project's .glimmets.json. Never fails: a value that
// does not fit stays absent and becomes a warning. A non-object gives an empty patch.
ParsedSettings parse_settings(const Json& value);

// defaults.json: as parse_settings, but "profile" and "projectOverrides" are never taken.
ParsedSettings parse_layer_settings(const Json& value);

// Lays the present fields over the appearance; nothing is validated here.
void apply_settings_patch(Appearance& appearance, const SettingsPatch& patch);

// Built-in values for the slot, then defaults, the setup's file and, unless the
// setup's file turns projects off, the project's file; knock never comes before nudge.
Appearance resolve_appearance(std::uint64_t slot, const SettingsPatch& defaults,
                              const SettingsPatch& setup, const SettingsPatch* project);

}  // namespace glimmets
