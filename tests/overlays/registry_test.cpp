/*
 * Tests for the overlay window registry. plan_sync compares the wanted screen keys with the open
 * windows at a given time in milliseconds and returns which windows to open and which to close. A
 * window stays open until it has been unwanted for 5000 ms. Labels and generations from those
 * plans feed list_overlays, reopened_since, screen_key_of and forget_label.
 */
#include "overlays/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace glimmets {
namespace {

// Renders each pair as "key=label" so whole plans compare as plain strings.
std::vector<std::string> keys_of(const std::vector<OverlayPair>& pairs) {
  std::vector<std::string> keys;
  for (const auto& pair : pairs) keys.push_back(pair.key + "=" + pair.label);
  return keys;
}

using Keys = std::vector<std::string>;

TEST(OverlaySync, LabelsNumberedInKeyOrderAndKeptAfterAClose) {
  Windows windows;
  // Labels are handed out in sorted key order, not in the order given, so "a" gets overlay-1.
  auto first = plan_sync(windows, {"b|1x1|0,0", "a|1x1|0,0"}, 1000);
  EXPECT_EQ(keys_of(first.open), (Keys{"a|1x1|0,0=overlay-1", "b|1x1|0,0=overlay-2"}));
  EXPECT_TRUE(first.close.empty());
  EXPECT_TRUE(plan_sync(windows, {"a|1x1|0,0", "b|1x1|0,0"}, 1500).open.empty()) << "already open";

  // b unwanted from 1500 on: open at 4999 ms, closed at 5000 ms.
  EXPECT_TRUE(plan_sync(windows, {"a|1x1|0,0"}, 1500 + 4999).close.empty());
  // The last time b was wanted is 1500, so it closes once 5000 ms have passed since then.
  auto closing = plan_sync(windows, {"a|1x1|0,0"}, 1500 + 5000);
  EXPECT_EQ(keys_of(closing.close), (Keys{"b|1x1|0,0=overlay-2"}));
  EXPECT_EQ(closing.close[0].generation, first.open[1].generation) << "the close names the window it takes";
  EXPECT_EQ(keys_of(list_overlays(windows)), (Keys{"a|1x1|0,0=overlay-1"}));
  // After the close, b has no newer generation than the one that was closed.
  EXPECT_FALSE(reopened_since(windows, "b|1x1|0,0", first.open[1].generation));

  // It comes back under its old label, as a new open.
  auto back = plan_sync(windows, {"a|1x1|0,0", "b|1x1|0,0"}, 9000);
  ASSERT_EQ(keys_of(back.open), (Keys{"b|1x1|0,0=overlay-2"}));
  EXPECT_NE(back.open[0].generation, first.open[1].generation);
  EXPECT_TRUE(reopened_since(windows, "b|1x1|0,0", first.open[1].generation));
  EXPECT_FALSE(reopened_since(windows, "b|1x1|0,0", back.open[0].generation));
  EXPECT_EQ(list_overlays(windows)[1].generation, back.open[0].generation);
  EXPECT_EQ(screen_key_of(windows, "overlay-2"), "b|1x1|0,0");
  EXPECT_EQ(screen_key_of(windows, "overlay-3"), std::nullopt);
}

TEST(OverlaySync, AClockSetBackCountsNoTimeGone) {
  Windows windows;
  plan_sync(windows, {"k"}, 100000);
  // A time before the last-seen time leaves that time where it is, so no unwanted time has passed
  // yet.
  EXPECT_TRUE(plan_sync(windows, {}, 50000).close.empty());
  EXPECT_TRUE(plan_sync(windows, {}, 104999).close.empty()) << "seen stays at 100000";
  EXPECT_EQ(plan_sync(windows, {}, 105000).close.size(), 1u);
}

TEST(OverlaySync, AFailedOpenIsNotListedNorRetriedUntilItsScreenWasEmpty) {
  Windows windows;
  plan_sync(windows, {"k"}, 0);
  // forget_label clears the label of k's window, as happens when its open fails.
  forget_label(windows, "k");
  EXPECT_TRUE(list_overlays(windows).empty());
  EXPECT_TRUE(plan_sync(windows, {"k"}, 3000).open.empty()) << "still wanted: no second attempt";
  // k was still wanted at 3000, so 8000 is the first time at which 5000 ms have passed.
  auto closing = plan_sync(windows, {}, 8000);
  EXPECT_EQ(keys_of(closing.close), (Keys{"k="})) << "closed with the empty label";
  // The counter never reuses overlay-1, so k gets the next label.
  EXPECT_EQ(keys_of(plan_sync(windows, {"k"}, 8001).open), (Keys{"k=overlay-2"})) << "a fresh label";
}

}  // namespace
}  // namespace glimmets
