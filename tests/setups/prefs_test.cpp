/*
 * Tests how preferences are parsed, written and loaded. parse_prefs accepts whole records only,
 * and a rejected text counts as the defaults; write_prefs writes pretty JSON with keys in a fixed
 * order and keeps the file's bits. load_prefs upgrades bare screen tokens when exactly one current
 * display carries them, and reports bad or unreadable files on stderr. An unreadable file makes
 * later saves refuse until a load succeeds, while the first save over unusable content keeps a
 * copy with the .invalid suffix. The helpers build Display and Prefs values positionally, in the
 * order the JSON array form uses.
 */
#include "setups/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "setups/app_files.hpp"
#include "support/no_account_home.hpp"
#include "support/parse_table.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Arguments follow the array form's order: name, token, width, height, x, y.
Display display(std::optional<std::string> name, std::optional<std::string> token, std::uint32_t w,
                std::uint32_t h, std::int32_t x, std::int32_t y) {
  return Display{std::move(name), std::move(token), w, h, x, y};
}

// PathLess makes keys that spell the same path compare equal, so they form one map entry.
Prefs prefs_with(std::optional<Stored> screen, std::map<std::string, Stored, PathLess> screens = {},
                 bool paranoid = false) {
  return Prefs{std::move(screen), std::move(screens), paranoid};
}

// Screen may be a string, an object or a six-element array, and the whole record may be a
// three-element array; unknown keys such as later and dpi are ignored. Null is allowed only for
// screen. Duplicate keys, wrong types, five or seven array elements, a missing y, negative or
// fractional sizes and x = 3000000000 (above the int32 range) are all rejected.
TEST(ParsePrefs, WholeRecordsOnly) {
  struct Case {
    const char* text;
    std::optional<Prefs> prefs;  // none: the file counts as the defaults
  };
  const Display side = display(std::nullopt, "Monitor #1", 1920, 1080, -1920, -200);
  const Case cases[] = {
      {"{}", Prefs{}},
      {"  {}\n\n", Prefs{}},
      {R"({"screen": null, "screens": {}, "paranoid": true})", prefs_with(std::nullopt, {}, true)},
      {R"({"screen": "DELL"})", prefs_with(Stored{std::string("DELL")})},
      {R"({"screen": {"token": "Monitor #1", "width": 1920, "height": 1080, "x": -1920, "y": -200}})",
       prefs_with(side)},
      {R"({"screen": [null, "Monitor #1", 1920, 1080, -1920, -200]})", prefs_with(side)},
      {R"({"screen": {"name": "A", "token": null, "width": 1, "height": 2, "x": 3, "y": 4, "dpi": 2}})",
       prefs_with(display("A", std::nullopt, 1, 2, 3, 4))},
      {R"([null, {"/p": "DELL"}, true])", prefs_with(std::nullopt, {{"/p", Stored{std::string("DELL")}}}, true)},
      {R"({"later": [1, {"a": 2}], "paranoid": false})", Prefs{}},
      {R"({"screens": null})", std::nullopt},
      {R"({"paranoid": "yes"})", std::nullopt},
      {R"({"paranoid": null})", std::nullopt},
      {R"({"screen": 5})", std::nullopt},
      {R"({"screen": [null, "Monitor #1", 1920, 1080, -1920]})", std::nullopt},
      {R"({"screen": [null, "Monitor #1", 1920, 1080, -1920, 0, 0]})", std::nullopt},
      {R"({"screen": {"width": 1, "height": 2, "x": 3}})", std::nullopt},
      {R"({"screen": {"width": -1, "height": 2, "x": 3, "y": 4}})", std::nullopt},
      {R"({"screen": {"width": 1, "height": 2, "x": 3000000000, "y": 4}})", std::nullopt},
      {R"({"screen": {"width": 1.5, "height": 2, "x": 3, "y": 4}})", std::nullopt},
      {R"({"screens": {"/p": 7}})", std::nullopt},
      {R"({"screens": {"/p": null}})", std::nullopt},
      {R"({"paranoid": true, "paranoid": true})", std::nullopt},
      {R"({"screens": {"/p": "A", "/p": "B"}})", std::nullopt},
      {"{} {}", std::nullopt},
      {"\"DELL\"", std::nullopt},
      {"", std::nullopt},
  };
  testing::expect_parsed(cases, parse_prefs, &Case::prefs);
}

TEST(ParsePrefs, PathEqualKeysAreOneEntryUnderTheFirstSpellingWithTheLastValue) {
  // The three spellings of /w/a merge: the first spelling stays as the key and the last value
  // wins, leaving two entries.
  auto parsed = parse_prefs(R"({"screens": {"/w/b": "B", "/w/a/": "first", "/w//a": "second", "/w/./a": "last"}})");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->screens.size(), 2u);
  auto entry = parsed->screens.find("/w/a");
  ASSERT_NE(entry, parsed->screens.end());
  EXPECT_EQ(entry->first, "/w/a/");
  EXPECT_EQ(entry->second, Stored{std::string("last")});
}

TEST(WritePrefs, WritesEveryKeyInOrderAndReadsBackNegativeCoordinates) {
  TempDir dir;
  Prefs prefs = prefs_with(display(std::nullopt, "Monitor #3", 2560, 1440, -2560, -1440),
                           {{"/w/b", Stored{std::string("Monitor #1")}},
                            {"/w/a", display("DELL", "DELL", 1920, 1080, 0, 0)}},
                           true);
  // The missing folders are created on the way.
  fs::path file = dir / "made/on/demand/prefs.json";
  ASSERT_TRUE(write_prefs(file, prefs));
  // Keys come in the order screen, screens, paranoid; map order puts /w/a before /w/b although
  // /w/b was given first; a full Display is written with explicit nulls.
  EXPECT_EQ(read_file(file), R"({
  "screen": {
    "name": null,
    "token": "Monitor #3",
    "width": 2560,
    "height": 1440,
    "x": -2560,
    "y": -1440
  },
  "screens": {
    "/w/a": {
      "name": "DELL",
      "token": "DELL",
      "width": 1920,
      "height": 1080,
      "x": 0,
      "y": 0
    },
    "/w/b": "Monitor #1"
  },
  "paranoid": true
}
)");
  auto back = parse_prefs(*read_file(file));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, prefs);

  EXPECT_EQ(read_file(dir / "empty.json").has_value(), false);
  ASSERT_TRUE(write_prefs(dir / "empty.json", Prefs{}));
  // Defaults are written out in full rather than as an empty object.
  EXPECT_EQ(read_file(dir / "empty.json"), "{\n  \"screen\": null,\n  \"screens\": {},\n  \"paranoid\": false\n}\n");
}

TEST(WritePrefs, KeepsTheFilesPermissionBitsAndRefusesInvalidUtf8Keys) {
  TempDir dir;
  write_file(dir / "prefs.json", "{}");
  ::chmod((dir / "prefs.json").c_str(), 0600);
  ASSERT_TRUE(write_prefs(dir / "prefs.json", prefs_with(std::nullopt, {}, true)));
  struct stat info {};
  ::stat((dir / "prefs.json").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777u, 0600u);

  // The byte 0xff is not valid UTF-8, so the whole save is refused and the file keeps its previous
  // content.
  auto written = write_prefs(dir / "prefs.json", prefs_with(std::nullopt, {{"/w/\xff", Stored{std::string("A")}}}));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(dir / "prefs.json"), "{\n  \"screen\": null,\n  \"screens\": {},\n  \"paranoid\": true\n}\n");
}

// Display objects replace bare tokens only when one display alone carries the token, and then the
// file is rewritten; /w/b's Monitor #9 matches no display and stays bare in every case.
TEST(LoadPrefs, MigratesABareTokenOnlyWhenExactlyOneScreenHasIt) {
  const Display main_screen = display(std::nullopt, "Monitor #1", 2880, 1800, 0, 0);
  const Display twin_a = display(std::nullopt, "Monitor #5", 1920, 1080, 2880, 0);
  const Display twin_b = display(std::nullopt, "Monitor #5", 1920, 1080, -1920, 0);
  const std::string text = R"({"screen": "Monitor #1", "screens": {"/w/a": "Monitor #5", "/w/b": "Monitor #9"}})";
  struct Case {
    const char* name;
    std::vector<Display> screens;
    bool rewritten;
    std::optional<Stored> screen;
    Stored a;
  };
  const Case cases[] = {
      {"no screen has a token", {}, false, Stored{std::string("Monitor #1")}, Stored{std::string("Monitor #5")}},
      {"one screen each", {main_screen, twin_a}, true, main_screen, twin_a},
      {"two screens share a token", {twin_a, twin_b}, false, Stored{std::string("Monitor #1")},
       Stored{std::string("Monitor #5")}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "prefs.json", text);
    Prefs loaded = load_prefs(dir / "prefs.json", c.screens);
    EXPECT_EQ(loaded.screen, c.screen) << c.name;
    EXPECT_EQ(loaded.screens.at("/w/a"), c.a) << c.name;
    EXPECT_EQ(loaded.screens.at("/w/b"), Stored{std::string("Monitor #9")}) << c.name;
    auto on_disk = read_file(dir / "prefs.json");
    if (c.rewritten) {
      // The rewritten file equals what write_pretty makes of prefs_json of the loaded value.
      EXPECT_EQ(on_disk, write_pretty(prefs_json(loaded))) << c.name;
    } else {
      EXPECT_EQ(on_disk, text) << c.name;
    }
  }
}

TEST(LoadPrefs, AnEmptyObjectIsTheDefaultsAndIsNotRewritten) {
  TempDir dir;
  write_file(dir / "prefs.json", "{}");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_prefs(dir / "prefs.json", std::vector<Display>{display(std::nullopt, "Monitor #1", 1, 1, 0, 0)}),
            Prefs{});
  // A valid empty object is not a problem, so nothing is reported.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(dir / "prefs.json"), "{}");
  EXPECT_EQ(load_prefs(dir / "missing.json", {}), Prefs{});
  // Loading a missing file does not create it.
  EXPECT_FALSE(fs::exists(dir / "missing.json"));
}

TEST(LoadPrefs, AnUnusableFileIsKeptBesideItBeforeTheFirstSaveReplacesIt) {
  TempDir dir;
  const std::string hand_edit = "{\"screens\": null, \"paranoid\": true}\n";
  write_file(dir / "prefs.json", hand_edit);
  ::chmod((dir / "prefs.json").c_str(), 0600);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_prefs(dir / "prefs.json", {}), Prefs{});
  std::string said = ::testing::internal::GetCapturedStderr();
  // Exactly one line is reported, naming the file and the reason in parentheses.
  EXPECT_TRUE(said.starts_with("[glimmets] " + (dir / "prefs.json").string() + " holds nothing usable (")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(read_file(dir / "prefs.json"), hand_edit);  // nothing is written at start-up

  ASSERT_TRUE(write_prefs(dir / "prefs.json", prefs_with(std::nullopt, {}, true)));
  // The first save keeps the unusable content beside the file, with the same 0600 bits.
  EXPECT_EQ(read_file(dir / "prefs.json.invalid"), hand_edit);
  struct stat info {};
  ::stat((dir / "prefs.json.invalid").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777u, 0600u);
  EXPECT_EQ(parse_prefs(*read_file(dir / "prefs.json"))->paranoid, true);

  // One copy: later saves leave it alone.
  ASSERT_TRUE(write_prefs(dir / "prefs.json", Prefs{}));
  EXPECT_EQ(read_file(dir / "prefs.json.invalid"), hand_edit);
}

TEST(LoadPrefs, AnUnreadableFileIsNeverSavedOverThisRun) {
  TempDir dir;
  // A folder at the file's name makes the read fail, which is remembered for the rest of the run.
  fs::create_directory(dir / "prefs.json");  // a folder in the file's place cannot be read
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_prefs(dir / "prefs.json", {}), Prefs{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[glimmets] cannot read " + (dir / "prefs.json").string() +
                ": Is a directory (os error 21); it will not be saved over this run\n");
  fs::remove(dir / "prefs.json");
  write_file(dir / "prefs.json", "{\"paranoid\": true}");

  // The file is readable by now, but the refusal stays until the next load succeeds.
  auto refused = write_prefs(dir / "prefs.json", Prefs{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            (dir / "prefs.json").string() +
                " could not be read when the app started, so it is not being saved over — restart the app to "
                "try reading it again");
  EXPECT_EQ(read_file(dir / "prefs.json"), "{\"paranoid\": true}");

  // A later successful reading lifts the refusal; so does finding no file.
  EXPECT_TRUE(load_prefs(dir / "prefs.json", {}).paranoid);
  EXPECT_TRUE(write_prefs(dir / "prefs.json", Prefs{}));
}

TEST(LoadPrefs, AHugeFileCountsAsUnreadableAndIsNeitherCopiedNorSavedOver) {
  TempDir dir;
  const fs::path file = dir / "prefs.json";
  write_file(file, "{\"paranoid\": true}");
  // 64 GiB sparse: past the 16777216-byte limit, so it counts as unreadable without using disk
  // space.
  fs::resize_file(file, std::uint64_t{64} << 30);  // sparse: nothing is written
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_prefs(file, {}), Prefs{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[glimmets] cannot read " + file.string() +
                ": the file is larger than 16777216 bytes; it will not be saved over this run\n");
  // Refused, left at its size and not copied, unlike an unusable file that was read.
  EXPECT_FALSE(write_prefs(file, Prefs{}).has_value());
  EXPECT_EQ(fs::file_size(file), std::uint64_t{64} << 30);
  EXPECT_FALSE(fs::exists(dir / "prefs.json.invalid"));
}

TEST(RememberPrefs, WithoutAConfigFolderTheSaveFailsAndSaysWhy) {
  // NoHomeAnywhere leaves none of the sources listed in the message available, so the config
  // folder cannot be found.
  testing::NoHomeAnywhere nowhere;
  auto written = remember_prefs(Prefs{});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message,
            "the app's config folder cannot be worked out: none of XDG_CONFIG_HOME, HOME and USERPROFILE is set, "
            "and the account's record has no home folder");
}

TEST(ReadStored, TextOrDisplayAndNothingElse) {
  EXPECT_EQ(read_stored(Json("DELL")), Stored{std::string("DELL")});
  EXPECT_EQ(read_stored(Json::parse(R"({"width": 1, "height": 2, "x": -3, "y": -4})")),
            Stored{display(std::nullopt, std::nullopt, 1, 2, -3, -4)});
  // Null, booleans, numbers, arrays, an empty object and an object whose name is a number all fail
  // with the same message.
  for (const char* bad : {"null", "true", "5", "[]", "{}", R"({"name": 5, "width": 1, "height": 2, "x": 3, "y": 4})"}) {
    auto read = read_stored(Json::parse(bad));
    ASSERT_FALSE(read.has_value()) << bad;
    EXPECT_EQ(read.error().message, "data did not match any variant of untagged enum Stored");
  }
}

}  // namespace
}  // namespace glimmets
