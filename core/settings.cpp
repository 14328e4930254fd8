/*
 * Turns a settings file's parsed JSON into a SettingsPatch plus warnings, writes a patch back as
 * JSON, and layers patches over the built-in look. Each reader takes a section pointer that may be
 * null, so an absent or non-object section makes every key under it a silent no-op. A present key
 * of the wrong kind leaves its field absent and adds one warning. parse_layer_settings reuses
 * parse_settings and then strips the two setup-only fields, and resolve_appearance applies
 * built-ins, defaults, setup and project in that order, so later layers win.
 */
#include "core/settings.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "core/json.hpp"

namespace glimmets {

namespace {

// Indexed by each enum's underlying value: enum_from casts an index to the enum and the *_name
// functions index back, so these orders must match the enumerators in settings.hpp.
constexpr std::array<std::string_view, 3> kSizeNames = {"S", "M", "L"};
constexpr std::array<std::string_view, 3> kOnDoneNames = {"sleep", "pester", "stop"};
constexpr std::array<std::string_view, 4> kTextSizeNames = {"small", "medium", "big", "huge"};

constexpr std::uint64_t kMinSeconds = 2;
constexpr std::uint64_t kMaxSeconds = 3600;
constexpr std::uint64_t kMinVisible = 1;
constexpr std::uint64_t kMaxVisible = 10;

// Linear search with an exact compare; "pester" is found at index 1 and becomes OnDone::pester,
// while "Pester" or "s" give nothing.
template <class Enum, size_t N>
std::optional<Enum> enum_from(const std::array<std::string_view, N>& names, std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// "#" and six hexadecimal digits.
bool is_colour(const std::string& text) {
  // Either letter case passes: "#d97757" is accepted, while "#FFF" or a value without the leading
  // hash fails.
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A character is a folder name among the front end's characters, never a path.
bool is_character_name(const std::string& text) {
  // Only lowercase letters, digits and dashes, so no slash or dot can appear and the name cannot
  // reach outside the characters' folder.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

// The object under a section key, or null when absent or not an object (skipped silently).
const Json* section(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

void read_bool(const Json* object, std::string_view key, std::optional<bool>& field,
               std::string_view warning, std::vector<std::string>& warnings) {
  // A null object stands for a missing or non-object section; no warning is added.
  if (object == nullptr) return;
  const Json* value = member(*object, key);
  if (value == nullptr) return;
  // The type check is strict: the string "true" or the number 1 gives the warning rather than a
  // conversion.
  if (value->is_boolean()) {
    field = value->get<bool>();
  } else {
    warnings.emplace_back(warning);
  }
}

template <class Enum>
void read_enum(const Json* object, std::string_view key, std::optional<Enum>& field,
               std::optional<Enum> (*parse)(std::string_view), std::string_view warning,
               std::vector<std::string>& warnings) {
  if (object == nullptr) return;
  const Json* value = member(*object, key);
  if (value == nullptr) return;
  std::optional<Enum> read;
  // A non-string value leaves read empty, so it gets the same warning as an unknown name.
  if (value->is_string()) read = parse(value->get_ref<const std::string&>());
  if (read) {
    field = read;
  } else {
    warnings.emplace_back(warning);
  }
}

void read_text(const Json* object, std::string_view key, std::optional<std::string>& field,
               bool (*accept)(const std::string&), std::string_view warning,
               std::vector<std::string>& warnings) {
  if (object == nullptr) return;
  const Json* value = member(*object, key);
  if (value == nullptr) return;
  // On failure the field is left untouched, so it stays absent in a fresh patch.
  if (value->is_string() && accept(value->get_ref<const std::string&>())) {
    field = value->get<std::string>();
  } else {
    warnings.emplace_back(warning);
  }
}

// Used for "profile": any string is taken, and only a non-string value warns.
bool any_text(const std::string&) { return true; }

bool starts_with(const std::string& text, std::string_view prefix) {
  return std::string_view(text).starts_with(prefix);
}

// The slot wraps around the palette: with six colours, slot 7 takes index 1.
std::string_view palette_colour(std::uint64_t slot) { return kPalette[slot % kPalette.size()]; }

// One of the two "pester" values: whole seconds brought within 2 to 3600.
// `value` is null when the key is absent.
std::optional<std::uint64_t> check_seconds(std::string_view name, const Json* value,
                                           std::vector<std::string>& warnings) {
  if (value == nullptr) return std::nullopt;
  // A value whole_number cannot read gives the warning and stays absent.
  auto n = whole_number(value);
  if (!n) {
    warnings.push_back(fmt::format("{}: expected a number of seconds", name));
    return std::nullopt;
  }
  // An out-of-range value is still used after clamping: 1 becomes 2 and 5000 becomes 3600, each
  // with a warning.
  std::uint64_t kept = std::clamp(*n, kMinSeconds, kMaxSeconds);
  if (kept != *n) warnings.push_back(fmt::format("{}: kept within 2-3600 s", name));
  return kept;
}

}  // namespace

std::string_view size_name(GlimmetSize size) { return kSizeNames[static_cast<size_t>(size)]; }

std::string_view on_done_name(OnDone on_done) { return kOnDoneNames[static_cast<size_t>(on_done)]; }

std::string_view text_size_name(BubbleTextSize size) {
  return kTextSizeNames[static_cast<size_t>(size)];
}

std::optional<GlimmetSize> parse_size(std::string_view text) {
  return enum_from<GlimmetSize>(kSizeNames, text);
}

std::optional<OnDone> parse_on_done(std::string_view text) {
  return enum_from<OnDone>(kOnDoneNames, text);
}

std::optional<BubbleTextSize> parse_text_size(std::string_view text) {
  return enum_from<BubbleTextSize>(kTextSizeNames, text);
}

Appearance builtin_appearance(std::uint64_t slot) {
  Appearance appearance;
  appearance.color = std::string(palette_colour(slot));
  return appearance;
}

Json settings_patch_json(const SettingsPatch& p) {
  // Starts as an empty object, so a patch with nothing present gives {}.
  Json out = Json::object();
  if (p.color) out["color"] = *p.color;
  // Enums are written by name, the same text parse_* reads back.
  if (p.size) out["size"] = size_name(*p.size);
  if (p.character) out["character"] = *p.character;
  if (p.onDone) out["onDone"] = on_done_name(*p.onDone);
  if (p.sound) out["sound"] = *p.sound;
  if (p.nudgeAfterSec) out["nudgeAfterSec"] = *p.nudgeAfterSec;
  if (p.knockAfterSec) out["knockAfterSec"] = *p.knockAfterSec;
  if (p.maxVisibleSubagents) out["maxVisibleSubagents"] = *p.maxVisibleSubagents;
  if (p.sizeByModel) out["sizeByModel"] = *p.sizeByModel;
  if (p.subagentBubbles) out["subagentBubbles"] = *p.subagentBubbles;
  if (p.subagentCommands) out["subagentCommands"] = *p.subagentCommands;
  if (p.typewriterBubbles) out["typewriterBubbles"] = *p.typewriterBubbles;
  if (p.bubblesOnHover) out["bubblesOnHover"] = *p.bubblesOnHover;
  if (p.bubbleTextSize) out["bubbleTextSize"] = text_size_name(*p.bubbleTextSize);
  if (p.profile) out["profile"] = *p.profile;
  if (p.projectOverrides) out["projectOverrides"] = *p.projectOverrides;
  return out;
}

ParsedSettings parse_settings(const Json& value) {
  ParsedSettings out;
  // A non-object gives an empty patch with no warning at all.
  if (!value.is_object()) return out;
  SettingsPatch& p = out.patch;
  auto& w = out.warnings;
  // Pointing at the whole object lets top-level keys go through the same readers as section keys.
  const Json* top = &value;

  read_text(top, "profile", p.profile, any_text, "profile: expected a name", w);

  const Json* glimmet = section(value, "glimmet");
  read_text(glimmet, "color", p.color, is_colour,
            "glimmet.color: expected a colour like \"#D97757\"", w);
  read_enum(glimmet, "size", p.size, parse_size, "glimmet.size: expected \"S\", \"M\" or \"L\"", w);
  read_text(glimmet, "character", p.character, is_character_name,
            "glimmet.character: expected a character's folder name, like \"crab\"", w);

  read_enum(top, "onDone", p.onDone, parse_on_done,
            "onDone: expected \"sleep\", \"pester\" or \"stop\"", w);
  read_bool(top, "sound", p.sound, "sound: expected true or false", w);
  read_bool(top, "projectOverrides", p.projectOverrides, "projectOverrides: expected true or false",
            w);

  if (const Json* pester = section(value, "pester")) {
    auto nudge = check_seconds("pester.nudgeAfterSec", member(*pester, "nudgeAfterSec"), w);
    auto knock = check_seconds("pester.knockAfterSec", member(*pester, "knockAfterSec"), w);
    // Swapped only when both are present and out of order: nudge 20 and knock 10 become 10 and 20.
    // When only one is present, resolve_appearance settles the order against the other layers.
    if (nudge && knock && *nudge > *knock) {
      std::swap(nudge, knock);
      w.emplace_back("pester: nudgeAfterSec came after knockAfterSec, so they were swapped");
    }
    // Assigned even when empty, which leaves a missing or unusable key absent.
    p.nudgeAfterSec = nudge;
    p.knockAfterSec = knock;
  }

  const Json* subagents = section(value, "subagents");
  if (subagents != nullptr) {
    if (const Json* max_visible = member(*subagents, "maxVisible")) {
      if (auto n = whole_number(max_visible)) {
        // A usable number is still kept after clamping: 0 becomes 1 and 25 becomes 10, with one
        // warning.
        std::uint64_t kept = std::clamp(*n, kMinVisible, kMaxVisible);
        p.maxVisibleSubagents = kept;
        if (kept != *n) w.emplace_back("subagents.maxVisible: kept within 1-10");
      } else {
        w.emplace_back("subagents.maxVisible: expected a number");
      }
    }
  }
  // subagents may be null here, which makes this read a no-op.
  read_bool(subagents, "sizeByModel", p.sizeByModel, "subagents.sizeByModel: expected true or false",
            w);

  const Json* bubbles = section(value, "bubbles");
  read_bool(bubbles, "subagents", p.subagentBubbles, "bubbles.subagents: expected true or false", w);
  read_bool(bubbles, "subagentCommands", p.subagentCommands,
            "bubbles.subagentCommands: expected true or false", w);
  read_bool(bubbles, "typewriter", p.typewriterBubbles, "bubbles.typewriter: expected true or false",
            w);
  read_bool(bubbles, "onHover", p.bubblesOnHover, "bubbles.onHover: expected true or false", w);
  read_enum(bubbles, "textSize", p.bubbleTextSize, parse_text_size,
            "bubbles.textSize: expected \"small\", \"medium\", \"big\" or \"huge\"", w);
  return out;
}

ParsedSettings parse_layer_settings(const Json& value) {
  ParsedSettings out = parse_settings(value);
  // Removes whatever warnings parse_settings made for the two setup-only keys, so the sentence
  // added below is the only one for each key.
  std::erase_if(out.warnings, [](const std::string& warning) {
    return starts_with(warning, "profile:") || starts_with(warning, "projectOverrides:");
  });
  // Any presence of the key clears the field and warns once, whatever type its value has.
  if (member(value, "profile") != nullptr) {
    out.patch.profile.reset();
    out.warnings.emplace_back("profile: only a setup has a name, so it is ignored here");
  }
  if (member(value, "projectOverrides") != nullptr) {
    out.patch.projectOverrides.reset();
    out.warnings.emplace_back(
        "projectOverrides: only a setup can turn projects off, so it is ignored here");
  }
  return out;
}

// Absent fields leave the current value, so calls stack: each later patch wins field by field.
void apply_settings_patch(Appearance& a, const SettingsPatch& p) {
  if (p.color) a.color = *p.color;
  if (p.size) a.size = *p.size;
  if (p.character) a.character = *p.character;
  if (p.onDone) a.onDone = *p.onDone;
  if (p.sound) a.sound = *p.sound;
  if (p.nudgeAfterSec) a.nudgeAfterSec = *p.nudgeAfterSec;
  if (p.knockAfterSec) a.knockAfterSec = *p.knockAfterSec;
  if (p.maxVisibleSubagents) a.maxVisibleSubagents = *p.maxVisibleSubagents;
  if (p.sizeByModel) a.sizeByModel = *p.sizeByModel;
  if (p.subagentBubbles) a.subagentBubbles = *p.subagentBubbles;
  if (p.subagentCommands) a.subagentCommands = *p.subagentCommands;
  if (p.typewriterBubbles) a.typewriterBubbles = *p.typewriterBubbles;
  if (p.bubblesOnHover) a.bubblesOnHover = *p.bubblesOnHover;
  if (p.bubbleTextSize) a.bubbleTextSize = *p.bubbleTextSize;
}

Appearance resolve_appearance(std::uint64_t slot, const SettingsPatch& defaults,
                              const SettingsPatch& setup, const SettingsPatch* project) {
  Appearance appearance = builtin_appearance(slot);
  apply_settings_patch(appearance, defaults);
  apply_settings_patch(appearance, setup);
  // A missing projectOverrides counts as true, so only an explicit false in the setup's file skips
  // the project. The defaults patch's field is never consulted.
  if (project != nullptr && setup.projectOverrides.value_or(true)) {
    apply_settings_patch(appearance, *project);
  }
  // Checked after every layer: defaults of 6 and 14 with a project that sets only nudge to 20 give
  // 20 and 14, which become 14 and 20. Equal values are left as they are.
  if (appearance.knockAfterSec < appearance.nudgeAfterSec) {
    std::swap(appearance.nudgeAfterSec, appearance.knockAfterSec);
  }
  return appearance;
}

}  // namespace glimmets
