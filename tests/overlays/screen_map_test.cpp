/*
 * Tests for placing sessions on screens. choose_screen picks one screen key from the stored
 * choices, and sort_onto_screens groups views under the key that each one's project resolves to.
 */
#include "overlays/screen_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/views.hpp"

namespace glimmets {
namespace {

// Every test screen is 1080 high and sits on y 0. Only its name, width and x differ.
Display display(std::string name, std::uint32_t width, std::int32_t x) {
  return describe_monitor(name, width, 1080, x, 0);
}

using testing::view;

// Order of choice: the project's screen, then the setup folder's, then the one for all sessions,
// then the primary. A choice whose screen is not connected is passed over. With nothing usable and
// no primary, the result is the empty key.
TEST(ScreenMap, ProjectThenSetupThenAllThenPrimary) {
  std::vector<Display> displays = {display("DP-1", 1920, 0), display("HDMI-1", 1280, 1920)};
  ScreenKey left = screen_key(displays[0]);
  ScreenKey right = screen_key(displays[1]);
  Display unplugged = display("DP-9", 800, 5000);
  struct Case {
    const char* what;
    ScreenChoices choices;
    std::optional<ScreenKey> primary;
    ScreenKey expected;
  };
  for (const auto& [what, choices, primary, expected] : std::vector<Case>{
           {"nothing chosen", {}, left, left},
           {"no primary", {}, std::nullopt, ""},
           {"all glimmets", {displays[1], {}}, left, right},
           {"setup folder, trailing separator", {displays[0], {{"/h/.claude/", displays[1]}}}, left, right},
           {"project wins", {std::nullopt, {{"/p", displays[0]}, {"/h/.claude", displays[1]}}}, right, left},
           {"project screen unplugged", {std::nullopt, {{"/p", unplugged}, {"/h/.claude", displays[1]}}}, left,
            right},
           {"every choice unplugged", {unplugged, {{"/p", unplugged}}}, right, right},
       }) {
    // "/p" is the project folder and "/h/.claude" is the setup folder. A stored folder with a
    // trailing separator still matches the setup folder.
    EXPECT_EQ(choose_screen(displays, primary, choices, "/p", "/h/.claude"), expected) << what;
  }
}

TEST(ScreenMap, ViewsKeepSnapshotOrderUnderSortedKeys) {
  std::vector<Display> displays = {display("B", 1920, 0), display("A", 1280, 1920)};
  ScreenChoices choices;
  choices.screens.emplace("/p2", displays[1]);
  std::vector<GlimmetView> views = {view("s1", "/p1/sub", "/c"), view("s2", "/p2", "/c"), view("s3", "/p1", "/c")};
  // The second list gives the project folder of each view in turn. Only "/p2" has a chosen screen,
  // so s1 and s3 go to the primary.
  auto map = sort_onto_screens(views, std::vector<std::string>{"/p1", "/p2", "/p1"}, displays,
                               screen_key(displays[0]), choices);
  ASSERT_EQ(map.size(), 2u);
  // "A|…" sorts before "B|…", so the map's order follows the bytes of the keys rather than the
  // order of the displays.
  EXPECT_EQ(map.begin()->first, screen_key(displays[1])) << "keys in byte order";
  ASSERT_EQ(map[screen_key(displays[0])].size(), 2u);
  EXPECT_EQ(map[screen_key(displays[0])][0].sessionId, "s1");
  EXPECT_EQ(map[screen_key(displays[0])][1].sessionId, "s3");
  // Empty input gives an empty map, even without a primary.
  EXPECT_TRUE(sort_onto_screens({}, {}, displays, std::nullopt, choices).empty());
}

}  // namespace
}  // namespace glimmets
