/*
 * Tests for choosing which display the window uses, per setup or project folder and in general,
 * and for listing the projects the settings window shows. check_screen_args and read_display_arg
 * validate a request. assign_screen matches the folder to a known setup or project, updates the
 * guarded Prefs, calls the broadcast callback and saves prefs.json. The fixture builds a scratch
 * home with two setups, one of them removed, and a registry of added and live projects. It points
 * XDG_CONFIG_HOME at a scratch config folder so saves land in a known file.
 */
#include "setups/screen_choices.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setups/app_files.hpp"
#include "setups/project_list.hpp"
#include "setups/settings_cache.hpp"
#include "support/no_account_home.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Six fields, in the same order as the array form read in ReadDisplayArg below.
const Display kSide{std::nullopt, "Monitor #2", 1920, 1080, -1920, 0};

// Exactly one of a display and the clear flag must be given, and the result is a variant holding
// either the Display or ClearScreen. Giving both or neither is refused with a message saying
// nothing changed.
TEST(CheckScreenArgs, ExactlyOneOfADisplayAndClearing) {
  auto set = check_screen_args(kSide, false);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(std::get<Display>(*set), kSide);
  auto clear = check_screen_args(std::nullopt, true);
  ASSERT_TRUE(clear.has_value());
  EXPECT_TRUE(std::holds_alternative<ClearScreen>(*clear));
  EXPECT_EQ(check_screen_args(kSide, true).error().message,
            "said both to clear the screen and to set one; nothing was changed");
  EXPECT_EQ(check_screen_args(std::nullopt, false).error().message,
            "no display was given and nothing said to clear it; nothing was changed");
}

// A missing or null display reads as none, and an array must have exactly six items. An object
// needs width, height, x and y with a non-negative width, and extra keys such as scale are
// ignored. A bare string, a missing y, a negative width or a numeric name is an error.
TEST(ReadDisplayArg, NullObjectOrArrayOfSix) {
  struct Case {
    const char* arguments;
    bool ok;
    std::optional<Display> display;
  };
  const Case cases[] = {
      {R"({})", true, std::nullopt},
      {R"({"display": null})", true, std::nullopt},
      {R"({"display": {"token": "Monitor #2", "width": 1920, "height": 1080, "x": -1920, "y": 0, "scale": 2}})", true, kSide},
      {R"({"display": [null, "Monitor #2", 1920, 1080, -1920, 0]})", true, kSide},
      {R"({"display": [null, "Monitor #2", 1920, 1080, -1920]})", false, std::nullopt},
      {R"({"display": "Monitor #2"})", false, std::nullopt},
      {R"({"display": {"width": 1920, "height": 1080, "x": 0}})", false, std::nullopt},
      {R"({"display": {"width": -1, "height": 1080, "x": 0, "y": 0}})", false, std::nullopt},
      {R"({"display": {"name": 3, "width": 1, "height": 1, "x": 0, "y": 0}})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_display_arg(Json::parse(c.arguments));
    // Only successful reads are compared, since failed ones carry an error rather than a display.
    ASSERT_EQ(read.has_value(), c.ok) << c.arguments;
    if (c.ok) {
      EXPECT_EQ(*read, c.display) << c.arguments;
    }
  }
}

// Setups and projects in a scratch home; prefs.json in a scratch config folder.
class ScreenChoices : public ::testing::Test {
 protected:
  // Setup B is both listed and removed, so B and the project hidden under it must be refused. The
  // folder added is a hand-added project under A. live/src is a session's working folder whose
  // settings file sits in live, which makes live the project folder.
  void SetUp() override {
    fs::create_directories(setup_a);
    fs::create_directories(setup_b);
    fs::create_directories(live / "src");
    auto r = lock_registry(registry);
    r->home = (home / "nobody").string();
    r->setups = {setup_a.string(), setup_b.string()};
    r->removed = {setup_b.string()};
    r->projects = {{(home / "added").string(), setup_a.string()}, {(home / "hidden").string(), setup_b.string()}};
    r->project_entries[{setup_a.string(), (live / "src").string()}] = (live / ".glimmets.json").string();
  }

  // Uses the fixture's prefs and registry, and counts broadcasts so each case can check whether
  // listeners were told.
  Result<void> assign(std::string_view folder, std::optional<Display> display, bool cleared) {
    return assign_screen(prefs, registry, folder, display, cleared, [this] { ++broadcasts; });
  }

  TempDir home{"screens"};
  // Set for the fixture's lifetime, so saves go to the file path below.
  ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").c_str()};
  fs::path file = home / "config" / "dev.vantrel.glimmmets" / "prefs.json";
  fs::path setup_a = home / ".claude-a";
  fs::path setup_b = home / ".claude-b";
  fs::path live = home / "live";
  // Read and changed only through lock_registry and lock_prefs.
  Guarded<Registry> registry{"registry"};
  Guarded<Prefs> prefs{"prefs"};
  int broadcasts = 0;
};

// Each case starts with prefs holding setup A on the other display and no prefs.json. It then
// checks the message, the broadcast count, the saved file and the exact key spellings. Extra
// slashes and links still reach a known folder, and an existing entry keeps its key while a new
// one gets the canonical folder. A path missing on disk is stored as sent.
TEST_F(ScreenChoices, AssignScreenArguments) {
  const Display other{"DELL", "DELL", 2560, 1440, 0, 0};
  struct Case {
    const char* name;
    std::string folder;
    std::optional<Display> display;
    bool cleared;
    std::optional<std::string> error;
    std::map<std::string, Stored, PathLess> screens;  // after the call; before it: the setup's entry on `other`
  };
  const std::string a = setup_a.string();
  const Case cases[] = {
      {"a setup folder, replacing its screen", a, kSide, false, std::nullopt, {{a, kSide}}},
      {"another spelling keeps the first key", a + "//", kSide, false, std::nullopt, {{a, kSide}}},
      {"a project added by hand", (home / "added").string(), kSide, false, std::nullopt,
       {{a, other}, {(home / "added").string(), kSide}}},
      {"a project only a live session knows", (live / "").string(), kSide, false, std::nullopt,
       {{a, other}, {live.string(), kSide}}},
      {"a setup's folder through a link to it", (home / "link-a").string(), kSide, false, std::nullopt,
       {{a, kSide}}},
      {"a project's folder through a link to it", (home / "link-live").string(), kSide, false, std::nullopt,
       {{a, other}, {live.string(), kSide}}},
      {"a folder that is gone keeps its text", (home / "added/").string(), kSide, false, std::nullopt,
       {{a, other}, {(home / "added/").string(), kSide}}},
      {"clearing through a link", (home / "link-a").string(), std::nullopt, true, std::nullopt, {}},
      {"an unknown folder", (home / "elsewhere").string(), kSide, false,
       "is not a folder the app knows about; add it first", {{a, other}}},
      {"a project under a removed setup", (home / "hidden").string(), kSide, false,
       "is not a folder the app knows about; add it first", {{a, other}}},
      {"a removed setup", setup_b.string(), kSide, false, "is not a folder the app knows about; add it first",
       {{a, other}}},
      {"clearing by another spelling", a + "/", std::nullopt, true, std::nullopt, {}},
      {"clearing a folder without an entry, known or not", "/nowhere", std::nullopt, true, std::nullopt, {{a, other}}},
      {"both", a, kSide, true, "said both to clear the screen and to set one; nothing was changed", {{a, other}}},
      {"neither", a, std::nullopt, false, "no display was given and nothing said to clear it; nothing was changed",
       {{a, other}}},
  };
  // The links are made once, before the loop, and some cases reach setup A and the live project
  // through them.
  fs::create_directory_symlink(setup_a, home / "link-a");
  fs::create_directory_symlink(live, home / "link-live");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so every case sees the same starting entry and no saved file.
    lock_prefs(prefs)->screens = {{a, other}};
    fs::remove(file);
    broadcasts = 0;
    auto result = assign(c.folder, c.display, c.cleared);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      // The message is matched with ends_with because it begins with the folder as sent, which is
      // checked in TheErrorNamesTheFolderAsSent.
      EXPECT_TRUE(result.error().message.ends_with(*c.error)) << result.error().message;
      // A refused request neither tells listeners nor writes prefs.json.
      EXPECT_EQ(broadcasts, 0);
      EXPECT_FALSE(fs::exists(file));
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(broadcasts, 1);
      ASSERT_TRUE(fs::exists(file));
      // Read back from disk, the saved file holds the same map as memory.
      EXPECT_EQ(parse_prefs(*read_file(file))->screens, c.screens);
    }
    auto now = lock_prefs(prefs);
    EXPECT_EQ(now->screens, c.screens);
    // Keys are spelled exactly: a new entry in its canonical form, a replaced one as before.
    std::vector<std::string> keys, expected_keys;
    for (const auto& entry : now->screens) keys.push_back(entry.first);
    for (const auto& entry : c.screens) expected_keys.push_back(entry.first);
    EXPECT_EQ(keys, expected_keys);
  }
}

// An entry saved under the link's spelling is found whichever spelling is sent. Setting replaces
// it with a key in canonical form, and clearing removes it while leaving other folders alone.
TEST_F(ScreenChoices, AnEntryStoredEarlierUnderAnotherSpellingIsReplacedOrCleared) {
  fs::create_directory_symlink(setup_a, home / "link-a");
  const std::string a = setup_a.string();
  const std::string link = (home / "link-a").string();
  const Display other{"DELL", "DELL", 2560, 1440, 0, 0};

  lock_prefs(prefs)->screens = {{link, other}};
  ASSERT_TRUE(assign(a, kSide, false));
  EXPECT_EQ(lock_prefs(prefs)->screens, (std::map<std::string, Stored, PathLess>{{a, kSide}}));

  lock_prefs(prefs)->screens = {{link, other}};
  ASSERT_TRUE(assign(link, kSide, false));
  EXPECT_EQ(lock_prefs(prefs)->screens, (std::map<std::string, Stored, PathLess>{{a, kSide}}));

  lock_prefs(prefs)->screens = {{link, other}, {(home / "added").string(), other}};
  ASSERT_TRUE(assign(a, std::nullopt, true));
  EXPECT_EQ(lock_prefs(prefs)->screens, (std::map<std::string, Stored, PathLess>{{(home / "added").string(), other}}));
}

// The message starts with the folder exactly as passed, trailing slash included.
TEST_F(ScreenChoices, TheErrorNamesTheFolderAsSent) {
  auto result = assign("/elsewhere/", kSide, false);
  EXPECT_EQ(result.error().message, "/elsewhere/ is not a folder the app knows about; add it first");
}

TEST_F(ScreenChoices, AFailedWriteKeepsTheChoiceAndStillBroadcasts) {
  // Because prefs.json is a folder, it can be neither read nor written. Any stderr output from
  // load_prefs is captured and dropped.
  fs::create_directories(file);  // unreadable at start-up
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_prefs(file, {}), Prefs{});
  ::testing::internal::GetCapturedStderr();

  // The choice still takes effect in memory and listeners are told even though the save fails. The
  // error prefixes the same text refuse_unreadable gives for the file.
  auto result = assign(setup_a.string(), kSide, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "cannot remember the screen: " + refuse_unreadable(file).error().message);
  EXPECT_EQ(broadcasts, 1);
  EXPECT_EQ(lock_prefs(prefs)->screens.at(setup_a.string()), Stored{kSide});

  // The general screen follows the same rule: memory is updated, one more broadcast is made, and
  // the error has the same prefix.
  result = assign_general_screen(prefs, kSide, false, [this] { ++broadcasts; });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("cannot remember the screen: ")) << result.error().message;
  EXPECT_EQ(broadcasts, 2);
  EXPECT_EQ(lock_prefs(prefs)->screen, Stored{kSide});
}

TEST_F(ScreenChoices, WithoutAConfigFolderTheSaveFailsAndSaysWhy) {
  // No variable remains from which a config folder can be found, so saving fails with an error
  // naming each one tried. The clear still broadcasts once.
  testing::NoHomeAnywhere nowhere;
  auto result = assign_general_screen(prefs, std::nullopt, true, [this] { ++broadcasts; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "cannot remember the screen: the app's config folder cannot be worked out: none of XDG_CONFIG_HOME, "
            "HOME and USERPROFILE is set, and the account's record has no home folder");
  EXPECT_EQ(broadcasts, 1);
}

// Setting and then clearing the general screen are each saved at once. A request with both a
// display and clear is refused without a broadcast, so the count stays at two.
TEST_F(ScreenChoices, TheGeneralScreenIsSetAndCleared) {
  ASSERT_TRUE(assign_general_screen(prefs, kSide, false, [this] { ++broadcasts; }));
  EXPECT_EQ(parse_prefs(*read_file(file))->screen, Stored{kSide});
  ASSERT_TRUE(assign_general_screen(prefs, std::nullopt, true, [this] { ++broadcasts; }));
  EXPECT_EQ(parse_prefs(*read_file(file))->screen, std::nullopt);
  EXPECT_FALSE(assign_general_screen(prefs, kSide, true, [this] { ++broadcasts; }));
  EXPECT_EQ(broadcasts, 2);
}

// Live entries come first, one row per project folder and setup: two sessions in app under A give
// one row, and the added app/ under /h/.claude-a/ is the same pair spelled otherwise. A session
// with no settings file gives no row. Everything under the removed setup is left out, even with
// its trailing slash.
TEST(ListProjects, LiveThenAddedEachPairOnceAndNothingUnderARemovedSetup) {
  TempDir home;
  write_file(home / "w/app/.glimmets.json", R"({"glimmet": {"color": "#123456"}})");
  write_file(home / "w/broken/.glimmets.json", "{oops");
  const std::string app = (home / "w/app").string();
  const std::string broken = (home / "w/broken").string();
  Registry r;
  r.home = home.path().string();
  // Two sessions in one project under setup A, one with no settings file, one under a removed setup.
  r.project_entries[{"/h/.claude-a", app + "/src"}] = app + "/.glimmets.json";
  r.project_entries[{"/h/.claude-a", app + "/lib"}] = app + "/.glimmets.json";
  r.project_entries[{"/h/.claude-a", "/w/plain"}] = std::nullopt;
  r.project_entries[{"/h/.claude-gone", app}] = app + "/.glimmets.json";
  r.projects = {{app + "/", "/h/.claude-a/"},  // the live one again, spelled otherwise
                {app, "/h/.claude-b"},          // the same folder under another setup
                {broken, "/h/.claude-b"},
                {broken, "/h/.claude-gone"}};
  r.removed = {"/h/.claude-gone/"};

  auto projects = list_projects(r);
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0].projectDir, app);
  EXPECT_EQ(projects[0].file, app + "/.glimmets.json");
  EXPECT_EQ(projects[0].configDir, "/h/.claude-a");
  EXPECT_EQ(projects[0].patch.color, "#123456");
  EXPECT_EQ(projects[0].error, std::nullopt);
  EXPECT_EQ(projects[1].projectDir, app);
  EXPECT_EQ(projects[1].configDir, "/h/.claude-b");
  EXPECT_EQ(projects[2].projectDir, broken);
  EXPECT_EQ(projects[2].file, broken + "/.glimmets.json");
  ASSERT_TRUE(projects[2].error.has_value());
  EXPECT_TRUE(projects[2].error->starts_with("is not valid JSON: ")) << *projects[2].error;
  // Read through the cache: one entry per file.
  EXPECT_EQ(r.project_settings.size(), 2u);
}

// The project folder goes, or its .glimmets.json turns into a folder, after the settings window
// listed it; the list is then read again as after the settings watcher's notice. A session's
// project drops out; an added one stays, with its last settings and what became of its file.
TEST(ListProjects, AFolderOrFileGoneDropsASessionsProjectAndMarksAnAddedOne) {
  // error is the message expected for an added project, with none meaning the project drops out;
  // folder_gone is whether the row reports its folder missing.
  struct Case {
    const char* name;
    bool added;
    void (*change)(const fs::path& app);
    std::optional<std::string> error;  // none: no longer listed
    bool folder_gone = false;
  };
  auto remove_folder = [](const fs::path& app) { fs::remove_all(app); };
  auto file_to_folder = [](const fs::path& app) {
    fs::remove(app / ".glimmets.json");
    fs::create_directory(app / ".glimmets.json");
  };
  // Replaces w, the folder holding app, with a plain file so that app's path can no longer exist
  // as a folder.
  auto folder_above_to_file = [](const fs::path& app) {
    fs::remove_all(app.parent_path());
    write_file(app.parent_path(), "not a folder");
  };
  const Case cases[] = {
      {"a session's project, its folder removed", false, remove_folder, std::nullopt},
      {"a session's project, its file now a folder", false, file_to_folder, std::nullopt},
      {"an added project, its folder removed", true, remove_folder,
       "could not be read: the project folder no longer exists", true},
      {"an added project, its file now a folder", true, file_to_folder,
       "could not be read: Is a directory (os error 21)"},
      {"a session's project, a folder above it now a file", false, folder_above_to_file, std::nullopt},
      {"an added project, a folder above it now a file", true, folder_above_to_file,
       "could not be read: the project folder no longer exists", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path app = home / "w/app";
    const std::string file = (app / ".glimmets.json").string();
    write_file(app / ".glimmets.json", R"({"glimmet": {"color": "#123456"}})");
    fs::create_directories(app / "src");
    Registry r;
    r.home = home.path().string();
    if (c.added) {
      r.projects = {{app.string(), "/h/.claude"}};
    } else {
      r.project_entries[{"/h/.claude", (app / "src").string()}] = file;
    }
    // The project is listed before the change, so an empty list afterwards is caused by the
    // change.
    ASSERT_EQ(list_projects(r).size(), 1u);

    c.change(app);
    // Looking again for the session's settings file stops its entry pointing at a file that is
    // gone, and the stale mark makes the cache read the file again.
    refresh_project_entries(r.project_entries, r.home, file);
    r.stale.insert(file);
    auto projects = list_projects(r);
    if (!c.error) {
      EXPECT_TRUE(projects.empty());
      continue;
    }
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].error, c.error);
    EXPECT_EQ(projects[0].folderGone, c.folder_gone);
    // The added project keeps its last good colour from the cache while reporting the error.
    EXPECT_EQ(projects[0].patch.color, "#123456");
  }
}

}  // namespace
}  // namespace glimmets
