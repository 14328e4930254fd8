/*
 * Checks how a program path is quoted for a desktop entry's Exec line, and checks the text and
 * location of the autostart entry.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch.hpp"

namespace glimmets {
namespace {

// As a launcher reads it back: string-value escapes first, then the quoting rules.
TEST(DesktopExecArgument, QuotesAndEscapesTwice) {
  struct Case {
    std::string argument, written;
  };
  // The quoting rules put a backslash before a reserved character, and the string escapes then
  // double that backslash, so " is written \\" and one backslash becomes four; % is doubled.
  for (const auto& [argument, written] : std::initializer_list<Case>{
           {"/opt/glimmmets/glimmmets", R"("/opt/glimmmets/glimmmets")"},
           {"/home/m a/app", R"("/home/m a/app")"},
           {R"(/x/"q"/$HOME/`id`)", R"("/x/\\"q\\"/\\$HOME/\\`id\\`")"},
           {R"(/back\slash)", R"("/back\\\\slash")"},
           {"/100%/app", R"("/100%%/app")"},
       }) {
    auto got = desktop_exec_argument(argument);
    ASSERT_TRUE(got) << argument;
    EXPECT_EQ(*got, written) << argument;
  }
  // An argument containing a newline is refused outright: there is no result.
  EXPECT_FALSE(desktop_exec_argument("/a\nb"));
}

TEST(AutostartEntry, StartsTheProgramAloneFromTheConfigFolder) {
  auto text = autostart_entry_text("/opt/g m/glimmmets");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec=\"/opt/g m/glimmmets\"\n"), std::string::npos) << *text;
  EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n"));

  testing::ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  // The path is XDG_CONFIG_HOME's autostart folder with the application id as the file name.
  EXPECT_EQ(autostart_entry_path(), std::filesystem::path("/cfg/autostart/dev.vantrel.glimmmets.desktop"));
}

}  // namespace
}  // namespace glimmets
