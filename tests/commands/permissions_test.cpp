/*
 * Checks the permission table: label_matches for window-label patterns, may_call for which label
 * may run which command, and that the table lists the same commands as the dispatcher's specs, in
 * the same order.
 */
#include "commands/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "commands/dispatcher.hpp"

namespace glimmets {
namespace {

TEST(LabelMatches, StarsAndExactLabels) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  // A star matches any run of characters, including none. Matching is case-sensitive and anchored
  // at both ends: aXbYbc only matches if the star can skip past the first b to the second, and acb
  // fails because it does not end in c.
  for (auto [pattern, label, matches] : {
           Case{"overlay-*", "overlay-0", true},
           Case{"overlay-*", "overlay-12", true},
           Case{"overlay-*", "overlay-", true},
           Case{"overlay-*", "overlay", false},
           Case{"overlay-*", "Overlay-1", false},
           Case{"settings", "settings", true},
           Case{"settings", "settings-2", false},
           Case{"a*b*c", "aXbYbc", true},
           Case{"a*b*c", "acb", false},
           Case{"*", "", true},
       }) {
    EXPECT_EQ(label_matches(pattern, label), matches) << pattern << " / " << label;
  }
}

// Per window kind, exactly the commands it may call.
TEST(MayCall, EachWindowKindGetsExactlyItsCommands) {
  // Collects every command from the table that may_call allows for one label.
  auto allowed = [](std::string_view label) {
    std::set<std::string> names;
    for (auto name : command_names()) {
      if (may_call(name, label)) names.emplace(name);
    }
    return names;
  };
  std::set<std::string> overlay = {"answer_ask",      "bench_enabled",   "bench_report",
                                   "click_glimmet",   "dismiss",         "get_snapshot",
                                   "hold_below_menus", "set_hit_boxes",  "set_shelf_extent",
                                   "shelf_room"};
  std::set<std::string> debug = {"click_glimmet", "dismiss", "get_snapshot", "simulate",
                                 "simulate_reading"};
  EXPECT_EQ(allowed("overlay-0"), overlay);
  EXPECT_EQ(allowed("overlay-12"), overlay);
  EXPECT_EQ(allowed("main"), debug);
  auto settings = allowed("settings");
  // The settings window gets 19 commands, and three it must not have are checked by name.
  EXPECT_EQ(settings.size(), 19u);
  for (auto refused : {"answer_ask", "set_hit_boxes", "simulate"}) EXPECT_FALSE(settings.contains(refused));
  // Labels that only resemble overlay-N get no commands at all.
  EXPECT_TRUE(allowed("overlay").empty());
  EXPECT_TRUE(allowed("Overlay-1").empty());
}

TEST(MayCall, EveryWindowMayUseTheShellsOwnOperationsAndUnknownNamesNobody) {
  // These shell operations are open to every known window label but refused to an unknown one.
  for (auto operation : {"emit_event", "popup_menu", "close_window", "hide_window", "show_window", "focus_window"}) {
    for (auto label : {"main", "settings", "overlay-3"}) EXPECT_TRUE(may_call(operation, label)) << operation;
    EXPECT_FALSE(may_call(operation, "stranger")) << operation;
  }
  // Names that are not in the table are refused even to the settings window, the empty name
  // included.
  for (auto name : {"set_autostart_facility", "open_url", "enable_autostart"}) EXPECT_FALSE(may_call(name, "settings"));
  for (auto name : {"get_snapshots", "say", ""}) EXPECT_FALSE(may_call(name, "settings"));
  EXPECT_EQ(not_allowed_text("answer_ask"), "Command answer_ask not allowed by ACL");
}

// The permission table and the dispatcher must name the same 30 commands.
TEST(MayCall, TableAndDispatcherAgree) {
  std::vector<std::string_view> table(command_names().begin(), command_names().end());
  std::vector<std::string_view> dispatched;
  for (const auto& spec : command_specs()) dispatched.push_back(spec.name);
  EXPECT_EQ(table.size(), 30u);
  // Comparing the two vectors checks order as well as membership.
  EXPECT_EQ(table, dispatched);
}

}  // namespace
}  // namespace glimmets
