/*
 * Checks three pieces of the shell commands. shell_operation_of maps a prefixed command name to
 * its bare operation, or to nothing. page_may_emit accepts a single exact event name.
 * read_menu_items turns a JSON argument object into an ordered list of menu entries, or into an
 * error whose message names the argument and the command. The tests pin both the accepted values
 * and the exact error texts, so any change to the reader's wording must be matched here.
 */
#include "commands/shell_operations.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

namespace glimmets {
namespace {

// The rejected names show that the match is case-sensitive and needs the "shell:" prefix. Prefixed
// names outside the table are refused, and so is an empty operation after the prefix.
TEST(ShellOperations, OnlyPrefixedNamesOfTheTableAndOnlyTheAppearanceEvent) {
  EXPECT_EQ(shell_operation_of("shell:popup_menu"), "popup_menu");
  EXPECT_EQ(shell_operation_of("shell:close_window"), "close_window");
  for (auto name : {"popup_menu", "shell:emit_event", "shell:open_url", "shell:", "shell:get_snapshot", "Shell:hide_window"}) {
    EXPECT_FALSE(shell_operation_of(name)) << name;
  }
  EXPECT_TRUE(page_may_emit("glimmets://dev-appearance"));
  // A trailing space and the empty string both fail, so the comparison is exact rather than
  // trimmed or prefix-based.
  for (auto name : {"glimmets://snapshot", "settings-changed", "glimmets://dev-appearance ", ""}) {
    EXPECT_FALSE(page_may_emit(name)) << name;
  }
}

// Fields missing from an entry take defaults, so enabled is true when it is omitted, as the third
// entry shows. Unknown keys such as "extra" are ignored rather than rejected, and separator false
// reads as an ordinary item.
TEST(MenuItems, ReadsItemsAndSeparatorsInOrder) {
  auto items = read_menu_items(Json::parse(R"({"items":[
      {"id":"i0","text":"Session s1","enabled":false},
      {"separator":true},
      {"id":"0","text":"Dismiss"},
      {"separator":false,"id":"1","text":"More","enabled":true,"extra":1}]})"),
                               "shell:popup_menu");
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 4u);
  EXPECT_FALSE((*items)[0].separator);
  EXPECT_EQ((*items)[0].text, "Session s1");
  EXPECT_FALSE((*items)[0].enabled);
  EXPECT_TRUE((*items)[1].separator);
  EXPECT_EQ((*items)[2].id, "0");
  EXPECT_TRUE((*items)[2].enabled);
  EXPECT_EQ((*items)[3].id, "1");
}

TEST(MenuItems, BadShapesAnswerTheArgumentText) {
  struct Case {
    const char* args;
    const char* detail;
  };
  // Each detail follows a fixed prefix built from the argument key and the command name passed in.
  // A non-object such as [] is reported as a missing key, id must be a string, and separator and
  // enabled must be real booleans, so 1 and "yes" are refused.
  for (auto [args, detail] : {
           Case{"{}", "command shell:popup_menu missing required key items"},
           Case{"[]", "command shell:popup_menu missing required key items"},
           Case{R"({"items":{}})", "invalid type: expected a sequence of struct MenuItem"},
           Case{R"({"items":["Dismiss"]})", "invalid type: expected struct MenuItem"},
           Case{R"({"items":[{"text":"Dismiss"}]})", "missing field `id`"},
           Case{R"({"items":[{"id":0,"text":"Dismiss"}]})", "invalid value for field `id` of struct MenuItem"},
           Case{R"({"items":[{"id":"0"}]})", "missing field `text`"},
           Case{R"({"items":[{"id":"0","text":"x","enabled":"yes"}]})",
                "invalid value for field `enabled` of struct MenuItem"},
           Case{R"({"items":[{"separator":1}]})", "invalid value for field `separator` of struct MenuItem"},
       }) {
    auto items = read_menu_items(Json::parse(args), "shell:popup_menu");
    ASSERT_FALSE(items) << args;
    EXPECT_EQ(items.error().message, std::string("invalid args `items` for command `shell:popup_menu`: ") + detail)
        << args;
  }
}

}  // namespace
}  // namespace glimmets
