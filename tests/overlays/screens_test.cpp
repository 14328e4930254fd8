/*
 * Tests for turning the shell's monitors into Display records and matching stored choices against
 * them. describe_monitor keeps the shell's name as a token and drops it as a name when it is only
 * a number, and screen_key renders name|WxH|x,y. locate_screen maps a key back to a monitor's work
 * area. match_screen runs five tiers over a screen list and accepts a tier's answer only when
 * exactly one screen meets it, with match_screen_tier stepping through one tier's matches.
 * screen_key_for turns a stored choice into today's key.
 */
#include "overlays/screens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glimmets {
namespace {

using Name = std::optional<std::string>;

// Arguments follow Display's order: name, token, width, height, x, y.
Display display(Name name, Name token, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  return Display{std::move(name), std::move(token), w, h, x, y};
}

// A screen as describe_monitor makes it from a shell name.
Display screen(Name shell_name, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  // Height is passed as given here, unlike the fixed 1080 of the screen-map tests.
  return describe_monitor(shell_name, w, h, x, y);
}

// Only "Monitor #" followed by one or more ASCII digits counts as a shell number. Letters, other
// bytes, lowercase, or nothing after the "#" keep the text as the name.
TEST(DescribeMonitor, ShellNumberNamesLoseTheirNameButKeepTheToken) {
  struct Case {
    Name shell;
    Name name;
    Name token;
    const char* key;
  };
  // The key uses the name field, so a shell-number screen's key starts with a bare "|".
  const Case cases[] = {
      {"Monitor #2", std::nullopt, "Monitor #2", "|1920x1080|0,0"},
      {"Monitor #40123", std::nullopt, "Monitor #40123", "|1920x1080|0,0"},
      {"Monitor #", "Monitor #", "Monitor #", "Monitor #|1920x1080|0,0"},
      {"Monitor #2a", "Monitor #2a", "Monitor #2a", "Monitor #2a|1920x1080|0,0"},
      {"Monitor #\xd9\xa2", "Monitor #\xd9\xa2", "Monitor #\xd9\xa2", "Monitor #\xd9\xa2|1920x1080|0,0"},
      {"monitor #2", "monitor #2", "monitor #2", "monitor #2|1920x1080|0,0"},
      {"", "", "", "|1920x1080|0,0"},
      {"DELL U2720Q", "DELL U2720Q", "DELL U2720Q", "DELL U2720Q|1920x1080|0,0"},
      {std::nullopt, std::nullopt, std::nullopt, "|1920x1080|0,0"},
  };
  for (const auto& c : cases) {
    Display d = screen(c.shell, 1920, 1080, 0, 0);
    EXPECT_EQ(d.name, c.name) << c.shell.value_or("(none)");
    EXPECT_EQ(d.token, c.token) << c.shell.value_or("(none)");
    EXPECT_EQ(screen_key(d), c.key);
  }
}

TEST(ScreenKey, NegativeCoordinatesKeepTheirMinus) {
  EXPECT_EQ(screen_key(screen(std::nullopt, 2560, 1440, -2560, 0)), "|2560x1440|-2560,0");
  // The largest width and the smallest x are printed in full, with no wrap or clamp.
  EXPECT_EQ(screen_key(screen("Side", 4294967295u, 1, -2147483647 - 1, -5)),
            "Side|4294967295x1|-2147483648,-5");
}

// Monitors come out in the shell's order, and the first one's shell-number name becomes only a
// token.
TEST(DescribeMonitors, OnePerMonitorInTheShellsOrder) {
  std::vector<Monitor> monitors(2);
  monitors[0] = {"Monitor #7", 100, 50, -100, 0};
  monitors[1] = {"Left", 200, 80, 0, 0};
  auto displays = describe_monitors(monitors);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0], display(std::nullopt, "Monitor #7", 100, 50, -100, 0));
  EXPECT_EQ(displays[1], display("Left", "Left", 200, 80, 0, 0));
  EXPECT_TRUE(describe_monitors({}).empty());
}

TEST(LocateScreen, PrimaryForTheEmptyKeyAndTheFirstEqualKeyOtherwise) {
  // The fields are the monitor's name, size and place, then its work-area size and place, its
  // scale and whether it is primary. locate_screen answers with the work area, which is why y is
  // 50.
  Monitor primary{"Monitor #1", 2880, 1800, 0, 0, 2880, 1700, 0, 50, 2.0, true};
  Monitor mirror_a{std::nullopt, 1920, 1080, 2880, 0, 1920, 1040, 2880, 0, 1.0, false};
  Monitor mirror_b{std::nullopt, 1920, 1080, 2880, 0, 1920, 1000, 2880, 0, 1.5, false};
  std::vector<Monitor> monitors = {mirror_a, primary, mirror_b};

  // The empty key means the primary monitor, and a list with no primary has none.
  EXPECT_EQ(locate_screen(monitors, ""), (LocatedScreen{0, 50, 2880, 1700, 2.0}));
  // The key is built from the monitor's full geometry, not its work area. Mirrored monitors share
  // a key, so the first one in order answers.
  EXPECT_EQ(locate_screen(std::vector<Monitor>{mirror_a, mirror_b}, ""), std::nullopt);
  EXPECT_EQ(locate_screen(monitors, "|2880x1800|0,0"), (LocatedScreen{0, 50, 2880, 1700, 2.0}));
  // Mirrored screens share a key: the first in the shell's order answers.
  EXPECT_EQ(locate_screen(monitors, "|1920x1080|2880,0"), (LocatedScreen{2880, 0, 1920, 1040, 1.0}));
  // A key whose size and place match no monitor gives no answer.
  EXPECT_EQ(locate_screen(monitors, "|1920x1080|0,0"), std::nullopt);
  EXPECT_EQ(locate_screen({}, "|2880x1800|0,0"), std::nullopt);
}

// Tier 1 matches the token alone. Tier 2 matches name, size and place, tier 3 name and size, tier
// 4 the name alone, and tier 5 size and place without regard to the name. A width or height of 0
// counts as no size. A Stored that is bare text is matched only by name, and a shell-number text
// names nothing.
TEST(MatchScreen, TiersDecideOnlyWhenExactlyOneScreenSatisfiesThem) {
  const Display dell_left = screen("DELL", 2560, 1440, -2560, 0);
  const Display dell_right = screen("DELL", 2560, 1440, 2560, 0);
  const Display dell_small = screen("DELL", 1920, 1080, 5120, 0);
  const Display built_in = screen("Monitor #1", 2880, 1800, 0, 0);
  const Display twin_a = screen("Monitor #5", 1920, 1080, 2880, 0);
  const Display twin_b = screen("Monitor #5", 1920, 1080, 4800, 0);
  const Display unnamed = screen(std::nullopt, 1920, 1080, 0, 0);
  const Display mirror = screen(std::nullopt, 1920, 1080, 0, 0);

  struct Case {
    const char* name;
    std::vector<Display> screens;
    Stored choice;
    std::optional<size_t> found;
  };
  // Each case's found value is an index into its own screens list.
  const Case cases[] = {
      {"tier 1: the token alone decides, wherever the screen moved",
       {built_in, twin_a}, display(std::nullopt, "Monitor #1", 1, 1, 99, 99), 0},
      {"tier 1 ambiguous, no name: tier 5 picks the stored size and place",
       {twin_a, twin_b}, display(std::nullopt, "Monitor #5", 1920, 1080, 4800, 0), 1},
      {"tier 1 ambiguous and tier 5 finds no such place: none",
       {twin_a, twin_b}, display(std::nullopt, "Monitor #5", 1920, 1080, 0, 0), std::nullopt},
      {"a token no screen has falls through to size and place",
       {unnamed, dell_small}, display(std::nullopt, "Monitor #9", 1920, 1080, 5120, 0), 1},
      {"tier 2: name, size and place among two equal names",
       {dell_left, dell_right}, display("DELL", "DELL", 2560, 1440, 2560, 0), 1},
      {"tier 3: the screen moved but only one of that name has that size",
       {dell_left, dell_small}, display("DELL", "OLD", 1920, 1080, 0, 0), 1},
      {"tiers 2 to 4 ambiguous: none",
       {dell_left, dell_right}, display("DELL", "OLD", 2560, 1440, 0, 0), std::nullopt},
      {"tier 4: the name alone when the size changed",
       {built_in, dell_small}, display("DELL", "OLD", 800, 600, 0, 0), 1},
      {"width 0 has no size: only the token or the name can match",
       {dell_small, unnamed}, display("DELL", std::nullopt, 0, 1080, 0, 0), 0},
      {"width 0 and no name: nothing can match, not even a screen at that place",
       {unnamed}, display(std::nullopt, std::nullopt, 0, 1080, 0, 0), std::nullopt},
      {"height 0 with a token still matches by token",
       {dell_left, built_in}, display(std::nullopt, "Monitor #1", 2880, 0, 0, 0), 1},
      {"no name, no token, no size never matches",
       {screen(std::nullopt, 0, 0, 0, 0)}, display(std::nullopt, std::nullopt, 0, 0, 0, 0), std::nullopt},
      {"a named choice never equals a screen without a name",
       {unnamed}, display("", std::nullopt, 1920, 1080, 0, 0), std::nullopt},
      {"the empty name equals the empty name",
       {screen("", 1920, 1080, 0, 0)}, display("", std::nullopt, 800, 600, 0, 0), 0},
      {"mirrored screens: tier 5 sees two, so neither",
       {unnamed, mirror}, display(std::nullopt, std::nullopt, 1920, 1080, 0, 0), std::nullopt},
      {"a bare text matches by name only",
       {built_in, dell_small}, Stored{std::string("DELL")}, 1},
      {"a bare text naming two screens matches neither",
       {dell_left, dell_right}, Stored{std::string("DELL")}, std::nullopt},
      {"a bare shell number matches nothing, even a screen with that token",
       {built_in}, Stored{std::string("Monitor #1")}, std::nullopt},
      {"a bare text is compared byte for byte",
       {dell_small}, Stored{std::string("dell")}, std::nullopt},
      {"no screens at all", {}, display("DELL", "DELL", 1920, 1080, 0, 0), std::nullopt},
  };
  // The case name is streamed so that a failure says which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(match_screen(c.screens, c.choice), c.found) << c.name;
  }
}

TEST(MatchScreenTier, WalksOnPastEachScreenItReturns) {
  std::vector<Display> screens = {screen("A", 10, 10, 0, 0), screen("B", 10, 10, 10, 0),
                                  screen("A", 20, 20, 20, 0)};
  // With a name and a size but this probe's flags, tier 4 (name alone) matches both screens named
  // A, and tiers 1 and 5 match none.
  ScreenProbe probe{display("A", std::nullopt, 5, 5, 0, 0), false, true, true};
  ScreenCursor cursor{screens, 0};
  // Each hit moves cursor.next just past the returned screen, so the next call looks on from there
  // and can find a second match.
  EXPECT_EQ(match_screen_tier(cursor, probe, 4), 0u);
  EXPECT_EQ(cursor.next, 1u);
  EXPECT_EQ(match_screen_tier(cursor, probe, 4), 2u);
  EXPECT_EQ(match_screen_tier(cursor, probe, 4), std::nullopt);
  // A tier whose condition does not hold finds nothing, whatever the screens.
  for (int tier : {1, 5}) {
    // A fresh cursor for each tier, so a failure is not caused by an earlier walk.
    ScreenCursor fresh{screens, 0};
    EXPECT_EQ(match_screen_tier(fresh, probe, tier), std::nullopt) << tier;
  }
}

// A choice that matches a screen yields that screen's current key.
TEST(ScreenKeyFor, TheMatchedScreensKeyElseTheChoiceItself) {
  std::vector<Display> screens = {screen("Monitor #1", 2880, 1800, 0, 0), screen("DELL", 2560, 1440, -2560, 0)};
  // Matched by token after the screen moved: today's key, not the stored one.
  EXPECT_EQ(screen_key_for(display(std::nullopt, "Monitor #1", 1440, 900, 100, 0), screens), "|2880x1800|0,0");
  // Bare text that names exactly one screen yields that screen's full key.
  EXPECT_EQ(screen_key_for(Stored{std::string("DELL")}, screens), "DELL|2560x1440|-2560,0");
  // A shell-number text matches nothing, so the text itself is returned as the key.
  EXPECT_EQ(screen_key_for(Stored{std::string("Monitor #1")}, screens), "Monitor #1");
  EXPECT_EQ(screen_key_for(Stored{std::string("Gone")}, screens), "Gone");
  // An unmatched stored Display yields the key built from its own stored name, size and place.
  EXPECT_EQ(screen_key_for(display("Gone", "Gone", 800, 600, -800, -600), screens), "Gone|800x600|-800,-600");
  // With no screens at all, an empty choice still yields a well-formed key.
  EXPECT_EQ(screen_key_for(display(std::nullopt, std::nullopt, 0, 0, 0, 0), {}), "|0x0|0,0");
}

}  // namespace
}  // namespace glimmets
