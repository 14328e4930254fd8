/*
 * Checks how settings files become an appearance. parse_settings and parse_layer_settings turn a
 * parsed JSON value into a SettingsPatch holding only the fields that were present and valid, plus
 * warnings. resolve_appearance lays the defaults, setup and optional project patches over
 * builtin_appearance of a slot. apply_settings_patch writes a patch onto an appearance without
 * checks. Results are compared as compact JSON text from settings_patch_json and appearance_json,
 * so each expectation fixes both the values and the order in which those writers emit keys.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/view_json.hpp"

namespace glimmets {
namespace {

using testing::appearance_json;

// Parses test input, recording a failure that names the text when it does not parse. It still
// returns an empty Json in that case, so the test goes on instead of dereferencing an empty
// result.
Json json(std::string_view text) {
  auto read = parse_json(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? *read : Json();
}

using Warnings = std::vector<std::string>;

// Because write_compact keeps key order, this one string pins down every built-in value and also
// the exact key order of appearance_json.
TEST(Appearance, BuiltInValuesInTheirKeyOrder) {
  EXPECT_EQ(write_compact(appearance_json(builtin_appearance(0))),
            R"({"color":"#D97757","size":"M","character":"crab","onDone":"sleep","sound":false,)"
            R"("nudgeAfterSec":6,"knockAfterSec":14,"maxVisibleSubagents":10,"sizeByModel":true,)"
            R"("subagentBubbles":true,"subagentCommands":true,"typewriterBubbles":true,)"
            R"("bubblesOnHover":false,"bubbleTextSize":"small"})");
  // Seven slots against six colours: slot 6 repeats slot 0, which shows the built-in colour cycles
  // with a period of six.
  const char* colours[] = {"#D97757", "#5E9E96", "#9A86C6", "#C9A74A", "#D46A8C", "#7C9BC9", "#D97757"};
  for (std::uint64_t slot = 0; slot < 7; ++slot) {
    EXPECT_EQ(builtin_appearance(slot).color, colours[slot]) << slot;
  }
  EXPECT_EQ(builtin_appearance(UINT64_MAX).color, "#C9A74A");  // 2^64-1 mod 6 = 3
}

// Each case gives a file's JSON, the patch expected from it and the warnings in order. A field
// that fails validation is left out of the patch and gets a warning. A field that is only out of
// range is clamped, kept and warned about.
TEST(ParseSettings, ValuesAndEveryWarning) {
  struct Case {
    const char* file;
    const char* patch;  // the patch as JSON, present fields only
    Warnings warnings;
  };
  // Cases to note: a root that is not an object gives an empty patch and no warnings. Sections of
  // the wrong type, unknown keys and "bubbles.speech" are dropped silently. An empty profile is
  // kept. Clamping runs before the nudge/knock swap, so 5000/100 becomes 3600/100 and then swaps
  // to 100/3600. The largest u64 clamps to 3600, but one more, like negatives, fractions, "6.0"
  // and "1e2", is not a whole number. When the knock is invalid, the nudge is kept alone.
  const Case cases[] = {
      // The full example file.
      {R"({"version":1,"profile":"work","projectOverrides":true,"onDone":"pester","sound":false,
           "glimmet":{"color":"#5E9E96","size":"L","character":"crab"},
           "pester":{"nudgeAfterSec":5,"knockAfterSec":10},
           "subagents":{"maxVisible":4,"sizeByModel":true},
           "bubbles":{"subagents":true,"subagentCommands":false,"typewriter":true,"onHover":false,
                      "textSize":"medium","speech":"ignored"}})",
       R"({"color":"#5E9E96","size":"L","character":"crab","onDone":"pester","sound":false,)"
       R"("nudgeAfterSec":5,"knockAfterSec":10,"maxVisibleSubagents":4,"sizeByModel":true,)"
       R"("subagentBubbles":true,"subagentCommands":false,"typewriterBubbles":true,)"
       R"("bubblesOnHover":false,"bubbleTextSize":"medium","profile":"work","projectOverrides":true})",
       {}},
      {"[1,2]", "{}", {}},
      {"null", "{}", {}},
      {R"({"glimmet":"red","pester":5,"subagents":[],"bubbles":null,"unknown":{"x":1}})", "{}", {}},
      // Every warning, in the order the reader finds them (not the order of the file).
      {R"({"bubbles":{"subagents":1,"subagentCommands":"no","typewriter":null,"onHover":0,"textSize":"Huge"},
           "subagents":{"maxVisible":"4","sizeByModel":"yes"},
           "pester":{"nudgeAfterSec":"6","knockAfterSec":null},
           "projectOverrides":"no","sound":"on","onDone":"Sleep",
           "glimmet":{"color":"#GGGGGG","size":"m","character":"Crab"},
           "profile":null})",
       "{}",
       {"profile: expected a name",
        "glimmet.color: expected a colour like \"#D97757\"",
        "glimmet.size: expected \"S\", \"M\" or \"L\"",
        "glimmet.character: expected a character's folder name, like \"crab\"",
        "onDone: expected \"sleep\", \"pester\" or \"stop\"",
        "sound: expected true or false",
        "projectOverrides: expected true or false",
        "pester.nudgeAfterSec: expected a number of seconds",
        "pester.knockAfterSec: expected a number of seconds",
        "subagents.maxVisible: expected a number",
        "subagents.sizeByModel: expected true or false",
        "bubbles.subagents: expected true or false",
        "bubbles.subagentCommands: expected true or false",
        "bubbles.typewriter: expected true or false",
        "bubbles.onHover: expected true or false",
        "bubbles.textSize: expected \"small\", \"medium\", \"big\" or \"huge\""}},
      {R"({"profile":""})", R"({"profile":""})", {}},
      // Colours: exactly "#" and six hex digits, taken as written.
      {R"({"glimmet":{"color":"#d97757"}})", R"({"color":"#d97757"})", {}},
      {R"({"glimmet":{"color":"#abc"}})", "{}", {"glimmet.color: expected a colour like \"#D97757\""}},
      {R"({"glimmet":{"color":"D97757#"}})", "{}", {"glimmet.color: expected a colour like \"#D97757\""}},
      {R"({"glimmet":{"color":"#D97757 "}})", "{}", {"glimmet.color: expected a colour like \"#D97757\""}},
      // A character is a name, never a path.
      {R"({"glimmet":{"character":"pixel-cat2"}})", R"({"character":"pixel-cat2"})", {}},
      {R"({"glimmet":{"character":""}})", "{}", {"glimmet.character: expected a character's folder name, like \"crab\""}},
      {R"({"glimmet":{"character":"my_crab"}})", "{}", {"glimmet.character: expected a character's folder name, like \"crab\""}},
      {R"({"glimmet":{"character":"../../etc"}})", "{}", {"glimmet.character: expected a character's folder name, like \"crab\""}},
      {R"({"glimmet":{"character":"a/b"}})", "{}", {"glimmet.character: expected a character's folder name, like \"crab\""}},
      // Seconds: whole numbers brought within 2-3600; nudge never after knock.
      {R"({"pester":{"nudgeAfterSec":1}})", R"({"nudgeAfterSec":2})", {"pester.nudgeAfterSec: kept within 2-3600 s"}},
      {R"({"pester":{"knockAfterSec":18446744073709551615}})", R"({"knockAfterSec":3600})", {"pester.knockAfterSec: kept within 2-3600 s"}},
      {R"({"pester":{"nudgeAfterSec":20,"knockAfterSec":10}})", R"({"nudgeAfterSec":10,"knockAfterSec":20})",
       {"pester: nudgeAfterSec came after knockAfterSec, so they were swapped"}},
      {R"({"pester":{"nudgeAfterSec":10,"knockAfterSec":10}})", R"({"nudgeAfterSec":10,"knockAfterSec":10})", {}},
      {R"({"pester":{"nudgeAfterSec":5000,"knockAfterSec":100}})", R"({"nudgeAfterSec":100,"knockAfterSec":3600})",
       {"pester.nudgeAfterSec: kept within 2-3600 s",
        "pester: nudgeAfterSec came after knockAfterSec, so they were swapped"}},
      {R"({"pester":{"nudgeAfterSec":30,"knockAfterSec":"x"}})", R"({"nudgeAfterSec":30})",
       {"pester.knockAfterSec: expected a number of seconds"}},
      {R"({"pester":{"nudgeAfterSec":-3}})", "{}", {"pester.nudgeAfterSec: expected a number of seconds"}},
      {R"({"pester":{"nudgeAfterSec":4.5}})", "{}", {"pester.nudgeAfterSec: expected a number of seconds"}},
      {R"({"pester":{"nudgeAfterSec":6.0}})", "{}", {"pester.nudgeAfterSec: expected a number of seconds"}},
      {R"({"pester":{"nudgeAfterSec":1e2}})", "{}", {"pester.nudgeAfterSec: expected a number of seconds"}},
      {R"({"pester":{"nudgeAfterSec":18446744073709551616}})", "{}", {"pester.nudgeAfterSec: expected a number of seconds"}},
      // maxVisible: whole numbers brought within 1-10.
      {R"({"subagents":{"maxVisible":0}})", R"({"maxVisibleSubagents":1})", {"subagents.maxVisible: kept within 1-10"}},
      {R"({"subagents":{"maxVisible":11}})", R"({"maxVisibleSubagents":10})", {"subagents.maxVisible: kept within 1-10"}},
      {R"({"subagents":{"maxVisible":10}})", R"({"maxVisibleSubagents":10})", {}},
      {R"({"subagents":{"maxVisible":1.5}})", "{}", {"subagents.maxVisible: expected a number"}},
      {R"({"subagents":{"maxVisible":-1}})", "{}", {"subagents.maxVisible: expected a number"}},
      {R"({"onDone":"stop","bubbles":{"textSize":"huge"},"glimmet":{"size":"S"}})",
       R"({"size":"S","onDone":"stop","bubbleTextSize":"huge"})", {}},
  };
  // Each file is parsed and checked on both outputs, with the file text attached to any failure.
  for (const auto& c : cases) {
    ParsedSettings parsed = parse_settings(json(c.file));
    EXPECT_EQ(write_compact(settings_patch_json(parsed.patch)), c.patch) << c.file;
    EXPECT_EQ(parsed.warnings, c.warnings) << c.file;
  }
}

// The defaults layer takes neither profile nor projectOverrides. Whenever either key is present,
// even with an invalid value like 5 or null, the parser's own warning for it is dropped. A fixed
// note is then appended after the remaining warnings, profile first and then projectOverrides. A
// non-object root yields nothing.
TEST(ParseLayerSettings, NeverTakesTheSetupOnlyKeys) {
  struct Case {
    const char* file;
    const char* patch;
    Warnings warnings;
  };
  const Case cases[] = {
      {R"({"profile":5})", "{}", {"profile: only a setup has a name, so it is ignored here"}},
      {R"({"profile":"home","projectOverrides":false,"sound":true})", R"({"sound":true})",
       {"profile: only a setup has a name, so it is ignored here",
        "projectOverrides: only a setup can turn projects off, so it is ignored here"}},
      // The reader's own warnings for the two keys go; the others keep their order before the notes.
      {R"({"projectOverrides":"x","sound":1,"glimmet":{"size":"XL"},"profile":null})", "{}",
       {"glimmet.size: expected \"S\", \"M\" or \"L\"", "sound: expected true or false",
        "profile: only a setup has a name, so it is ignored here",
        "projectOverrides: only a setup can turn projects off, so it is ignored here"}},
      {"[]", "{}", {}},
  };
  for (const auto& c : cases) {
    ParsedSettings parsed = parse_layer_settings(json(c.file));
    EXPECT_EQ(write_compact(settings_patch_json(parsed.patch)), c.patch) << c.file;
    EXPECT_EQ(parsed.warnings, c.warnings) << c.file;
  }
}

// The layers stack as built-in, then defaults, then setup, then project. Slot 7 takes slot 1's
// colour. projectOverrides is honoured only when it comes from the setup. A value that fails
// validation in a higher layer is absent from its patch, so the lower layer shows through. Nudge
// and knock are compared after merging, including against the built-in knock of 14: a setup nudge
// of 30 becomes knock 30 and nudge 14.
TEST(ResolveAppearance, LayersInOrder) {
  struct Case {
    const char* name;
    std::uint64_t slot;
    const char* defaults;                // defaults.json
    const char* setup;                   // the setup's glimmets.json
    std::optional<const char*> project;  // the project's .glimmets.json, when one was found
    const char* changed;                 // keys that differ from the built-in appearance of the slot
  };
  const Case cases[] = {
      {"built-in", 0, "{}", "{}", std::nullopt, "{}"},
      {"built-in colour of the slot", 7, "{}", "{}", std::nullopt, R"({"color":"#5E9E96"})"},
      {"defaults", 2, R"({"onDone":"stop","glimmet":{"size":"L"}})", "{}", std::nullopt,
       R"({"size":"L","onDone":"stop"})"},
      {"setup over defaults", 0, R"({"onDone":"stop","sound":true})", R"({"onDone":"pester"})",
       std::nullopt, R"({"onDone":"pester","sound":true})"},
      {"project over setup", 0, R"({"glimmet":{"color":"#000000"}})",
       R"({"glimmet":{"color":"#111111","character":"owl"}})", R"({"glimmet":{"color":"#222222"}})",
       R"({"color":"#222222","character":"owl"})"},
      {"projectOverrides false keeps the project out", 0, "{}",
       R"({"projectOverrides":false,"sound":true})", R"({"sound":false,"glimmet":{"size":"S"}})",
       R"({"sound":true})"},
      {"projectOverrides true lets it in", 0, "{}", R"({"projectOverrides":true})",
       R"({"glimmet":{"size":"S"}})", R"({"size":"S"})"},
      {"projectOverrides in defaults changes nothing", 0, R"({"projectOverrides":false})", "{}",
       R"({"glimmet":{"size":"S"}})", R"({"size":"S"})"},
      {"projectOverrides in the project changes nothing", 0, "{}", "{}",
       R"({"projectOverrides":false,"profile":"p","glimmet":{"size":"S"}})", R"({"size":"S"})"},
      {"an invalid setup value lets the lower layer show", 0, R"({"glimmet":{"size":"L"}})",
       R"({"glimmet":{"size":"huge"}})", std::nullopt, R"({"size":"L"})"},
      {"knock before nudge across layers swaps", 0, R"({"pester":{"nudgeAfterSec":20}})", "{}",
       R"({"pester":{"knockAfterSec":8}})", R"({"nudgeAfterSec":8,"knockAfterSec":20})"},
      {"nudge past the built-in knock swaps", 0, "{}", R"({"pester":{"nudgeAfterSec":30}})",
       std::nullopt, R"({"nudgeAfterSec":14,"knockAfterSec":30})"},
      {"equal values stay", 0, "{}", R"({"pester":{"nudgeAfterSec":14}})", std::nullopt,
       R"({"nudgeAfterSec":14})"},
      {"every field", 4, "{}",
       R"({"onDone":"pester","sound":true,
           "glimmet":{"color":"#5E9E96","size":"L","character":"fox"},
           "pester":{"nudgeAfterSec":5,"knockAfterSec":10},
           "subagents":{"maxVisible":4,"sizeByModel":false},
           "bubbles":{"subagents":false,"subagentCommands":false,"typewriter":false,
                      "onHover":true,"textSize":"big"}})",
       std::nullopt,
       R"({"color":"#5E9E96","size":"L","character":"fox","onDone":"pester","sound":true,)"
       R"("nudgeAfterSec":5,"knockAfterSec":10,"maxVisibleSubagents":4,"sizeByModel":false,)"
       R"("subagentBubbles":false,"subagentCommands":false,"typewriterBubbles":false,)"
       R"("bubblesOnHover":true,"bubbleTextSize":"big"})"},
  };
  for (const auto& c : cases) {
    // Defaults go through the layer parser, so setup-only keys can never come from them. The setup
    // and project go through the full parser.
    SettingsPatch defaults = parse_layer_settings(json(c.defaults)).patch;
    SettingsPatch setup = parse_settings(json(c.setup)).patch;
    std::optional<SettingsPatch> project;
    if (c.project) project = parse_settings(json(*c.project)).patch;

    // A missing project is passed as nullptr, not as an empty patch.
    Appearance got = resolve_appearance(c.slot, defaults, setup, project ? &*project : nullptr);
    Json expected = appearance_json(builtin_appearance(c.slot));
    Json changed = json(c.changed);
    // Overlays each changed key on the built-in JSON. Since the two sides are compared as compact
    // text, the resolved appearance must match in values and in key order.
    for (const auto& [key, value] : changed.items()) expected[key] = value;
    EXPECT_EQ(write_compact(appearance_json(got)), write_compact(expected)) << c.name;
  }
}

TEST(ApplySettingsPatch, TakesValuesUnchecked) {
  // Patches from the settings window are not limited; only file reading limits.
  Appearance appearance = builtin_appearance(0);
  // Every value below would be clamped or rejected if it came from a file.
  SettingsPatch patch;
  patch.color = "#abc";
  patch.nudgeAfterSec = 1;
  patch.maxVisibleSubagents = 0;
  // profile has no counterpart in Appearance, so setting it must leave the appearance untouched.
  patch.profile = "ignored";
  apply_settings_patch(appearance, patch);
  EXPECT_EQ(appearance.color, "#abc");
  EXPECT_EQ(appearance.nudgeAfterSec, 1u);
  EXPECT_EQ(appearance.maxVisibleSubagents, 0u);
  // A field the patch leaves unset keeps the slot's built-in value.
  EXPECT_EQ(appearance.knockAfterSec, 14u);
}

}  // namespace
}  // namespace glimmets
