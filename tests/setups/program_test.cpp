/*
 * Tests for the helpers that find which executable path hook entries should name and that decide
 * which hook entries belong to the program. program_path takes an executable path and an optional
 * AppImage value and returns either a path or an error message. current_program_path gives the
 * answer for this process. is_own_executable and is_own_hook_entry judge ownership by file name or
 * by matching the program path, and own_hook_entries collects matching entries from hook groups in
 * order. Other cases cover spotting temporary copies and version-like names.
 */
#include "setups/program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace glimmets {
namespace {

// A path inside an AppImage mount under /tmp, used as the running executable to test how the mount
// is recognised.
constexpr std::string_view kMounted = "/tmp/.mount_Abc123/usr/bin/glimmets";

// The AppImage value wins only when the executable lies inside a mount like kMounted and the value
// is an absolute path. A relative name, an empty string or no value keeps the executable, and so
// does an executable outside any mount.
TEST(ProgramPath, PrefersTheAppImageFileOnlyFromInsideItsMount) {
  struct Case {
    std::string executable;
    std::optional<std::string_view> appimage;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(kMounted), "/home/u/Glimmmets.AppImage", "/home/u/Glimmmets.AppImage"},
      {std::string(kMounted), std::nullopt, std::string(kMounted)},
      {std::string(kMounted), "Glimmmets.AppImage", std::string(kMounted)},
      {std::string(kMounted), "", std::string(kMounted)},
      {"/usr/local/bin/glimmets", "/home/u/Glimmmets.AppImage", "/usr/local/bin/glimmets"},
  };
  for (const auto& c : cases) {
    // A failed result stops the loop at the ASSERT before it is dereferenced.
    auto got = program_path(c.executable, c.appimage);
    ASSERT_TRUE(got) << c.executable;
    EXPECT_EQ(*got, c.expected) << c.executable << " with " << c.appimage.value_or("(unset)");
  }
}

// Passing fail(...) as the executable tests how a failed lookup is reported: the system text is
// kept in parentheses inside one sentence.
TEST(ProgramPath, WrapsTheSystemErrorInOneSentence) {
  auto got = program_path(fail("No such file or directory (os error 2)"), "/home/u/Glimmmets.AppImage");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "Couldn't work out where Glimmmets is running from (No such file or directory (os error 2)), "
            "so there is nothing for the hooks to run.");
}

TEST(ProgramPath, ThisProcessIsTheRunningExecutableAndStaysFixed) {
  // The expected value is read straight from /proc/self/exe, so this comparison needs a
  // Linux-style /proc.
  std::string running = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(hook_executable(), running);
  ASSERT_TRUE(current_program_path());
  EXPECT_EQ(*current_program_path(), running);
  // Comparing addresses shows that current_program_path returns the same stored object on every
  // call rather than working it out again.
  EXPECT_EQ(&current_program_path(), &current_program_path());
}

// Translocated bundles, /Volumes mounts and AppImage mounts count as temporary. The last three
// paths contain the same words but not in the places the check looks, so they do not.
TEST(ProgramPath, TemporaryCopies) {
  struct Case {
    std::string_view program;
    bool temporary;
  };
  const Case cases[] = {
      {"/private/var/folders/x/T/AppTranslocation/ABC/d/Glimmmets.app/Contents/MacOS/glimmets", true},
      {"/Volumes/Glimmmets/Glimmmets.app/Contents/MacOS/glimmets", true},
      {kMounted, true},
      {"/Applications/Glimmmets.app/Contents/MacOS/glimmets", false},
      {"/home/u/Volumes/glimmets", false},
      {"/home/u/.mountain/glimmets", false},
      {"/home/u/x.mount_y/glimmets", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_from_temporary_copy(c.program), c.temporary) << c.program;
}

// By name, lowercase glimmets or glimmmets counts with or without .exe, after a dash prefix, as an
// AppImage name in any case, or with a trailing slash. A capitalised name, an upper-case .EXE, a
// suffix, a trailing .. or an empty command does not.
TEST(IsOwnExecutable, ByNameOrByTheProgramsOwnPath) {
  struct Case {
    std::string_view command;
    std::string_view program;
    bool own;
  };
  const Case cases[] = {
      {"/usr/local/bin/glimmets", "", true},
      {"C:/tools/glimmets.exe", "", true},
      {"~/bin/claude-glimmets", "", true},
      {"/opt/bin/glimmmets", "", true},
      {"/opt/Glimmmets-1.2-x86_64.AppImage", "", true},
      {"/opt/my-GLIMMETS.appimage", "", true},
      {"glimmets/", "", true},
      {"/usr/bin/Glimmets", "", false},
      {"glimmets.EXE", "", false},
      {"glimmets-old", "", false},
      {"/opt/Other.AppImage", "", false},
      {"/usr/bin/glimmets/..", "", false},
      {"", "", false},
      // The program's own path counts whatever its name, spelled as a path.
      {"/usr/bin/Glimmets", "/usr/bin/Glimmets", true},
      {"/usr//bin/./Glimmets/", "/usr/bin/Glimmets", true},
      {"/usr/bin/Glimmets", "/usr/sbin/Glimmets", false},
      {"glimmets-old", "/opt/glimmets-old", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_executable(c.command, c.program), c.own) << c.command << " vs " << c.program;
  }
}

// An entry is ours only when it is an object whose command is a string naming our program or a
// recognised own name, and whose args array gives the hook mode. A wrong mode, empty or string
// args, missing args, a numeric command or an array in place of an object all fail.
TEST(IsOwnHookEntry, NeedsOurProgramAndTheHookMode) {
  const std::string program = "/opt/app/prog";
  struct Case {
    const char* entry;
    bool own;
  };
  const Case cases[] = {
      {R"({"type":"command","command":"/opt/app/prog","args":["hook","--config-dir","/h/.claude"]})", true},
      {R"({"command":"/somewhere/else/glimmets","args":["hook"]})", true},
      {R"({"command":"/opt/app/prog","args":["mcp"]})", false},
      {R"({"command":"/opt/app/prog","args":[]})", false},
      {R"({"command":"/opt/app/prog","args":"hook"})", false},
      {R"({"command":"/opt/app/prog"})", false},
      {R"({"command":7,"args":["hook"]})", false},
      {R"({"command":"/opt/app/other","args":["hook"]})", false},
      {R"(["/opt/app/prog","hook"])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_hook_entry(*parse_json(c.entry), program), c.own) << c.entry;
  }
}

// Groups that are not objects, or whose hooks is not a list, are skipped, and entries keep file
// order across groups. The empty program string leaves recognition to the name test, so
// /x/glimmets and /x/glimmmets match but /x/other does not.
TEST(OwnHookEntries, WalksWellFormedGroupsInOrder) {
  auto groups = parse_json(R"([
    "not a group",
    {"hooks": "not a list"},
    {"matcher": "Bash", "hooks": [{"command": "/x/glimmets", "args": ["hook", "1"]},
                                  {"command": "/x/other", "args": ["hook"]}]},
    {"hooks": [{"command": "/x/glimmmets", "args": ["hook", "2"]}]}
  ])");
  ASSERT_TRUE(groups);
  auto own = own_hook_entries(*groups, "");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0]["args"][1], "1");
  EXPECT_EQ(own[1]["args"][1], "2");
  // A top-level object rather than a list of groups yields no entries.
  EXPECT_TRUE(own_hook_entries(Json::object(), "").empty());
}

// A version is two or more dot-separated digit runs, optionally followed by one dash and a suffix.
// A lone number, an empty part, a leading v, an empty suffix, a second dash or an underscore all
// fail.
TEST(IsVersionName, DottedNumbersWithAnOptionalSuffix) {
  struct Case {
    std::string_view text;
    bool version;
  };
  const Case cases[] = {
      {"2.0.14", true}, {"1.2.3-beta.1", true}, {"10.0-rc1", true}, {"0.0", true},
      {"2", false},     {"1.", false},          {".1", false},      {"1..2", false},
      {"v1.2", false},  {"1.2-", false},        {"1.2-rc-1", false}, {"1.2-rc_1", false},
      {"", false},      {"1.a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_version_name(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace glimmets
