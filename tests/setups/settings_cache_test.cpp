/*
 * Tests for reading settings files and caching the readings. load_settings_file returns either
 * LoadedSettings, which holds the JSON object in file order, a parsed patch and warnings, or a
 * SettingsLoadError of kind invalid or unreadable. load_defaults_file reads the same shape but
 * drops the profile. cached_settings keeps one reading per path in SettingsFiles and reads again
 * only when a matching path is in StalePaths, keeping the last good settings beside a new error.
 * refresh_project_entries updates which settings file each working folder resolves to after a file
 * changes.
 */
#include "setups/settings_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A missing file is an empty success. A non-object is invalid. A folder, a FIFO, a link to a
// device and a file over kMaxSettingsFileBytes are unreadable.
TEST(LoadSettingsFile, ReadsWhatIsThereAndNamesEveryFault) {
  TempDir dir;
  struct Case {
    const char* name;
    // Makes the thing at the path; nothing for a missing file.
    void (*make)(const std::string& path);
    std::optional<SettingsLoadError> error;
  };
  const Case cases[] = {
      {"missing", nullptr, std::nullopt},
      {"empty array", [](const std::string& p) { write_file(p, "[]"); },
       SettingsLoadError{SettingsLoadError::invalid, "expected an object"}},
      {"number", [](const std::string& p) { write_file(p, "5"); },
       SettingsLoadError{SettingsLoadError::invalid, "expected an object"}},
      {"a folder", [](const std::string& p) { fs::create_directory(p); },
       SettingsLoadError{SettingsLoadError::unreadable, "Is a directory (os error 21)"}},
      // Named like a settings file, these must neither block nor stream forever.
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
       SettingsLoadError{SettingsLoadError::unreadable, "not a regular file"}},
      {"link to dev-zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       SettingsLoadError{SettingsLoadError::unreadable, "not a regular file"}},
      {"huge", [](const std::string& p) {
         // resize_file makes the file one byte over the limit without writing its content.
         write_file(p, "");
         fs::resize_file(p, kMaxSettingsFileBytes + 1);
       },
       SettingsLoadError{SettingsLoadError::unreadable, "the file is larger than 16777216 bytes"}},
  };
  for (const auto& c : cases) {
    // Each case uses its own file name in the shared folder, so earlier cases leave nothing in the
    // way.
    std::string path = dir / (std::string(c.name) + ".json");
    if (c.make) c.make(path);
    auto loaded = load_settings_file(path);
    if (c.error) {
      ASSERT_FALSE(loaded.has_value()) << c.name;
      EXPECT_EQ(loaded.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(loaded.has_value()) << c.name;
      EXPECT_EQ(*loaded, LoadedSettings{}) << c.name;
    }
  }
}

TEST(LoadSettingsFile, SyntaxErrorsCarryLineAndColumn) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
           "literal at line 1 column 1"},
      {"{\n  \"glimmet\": {\n    \"color\": ,\n", "at line 3 column 14"},
      {"{\"a\": 1}\n{", "at line 2 column 1"},
  };
  for (const auto& c : cases) {
    write_file(dir / "glimmets.json", c.text);
    auto loaded = load_settings_file(dir / "glimmets.json");
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_EQ(loaded.error().kind, SettingsLoadError::invalid);
    EXPECT_TRUE(loaded.error().text.ends_with(c.error)) << loaded.error().text;
    // The message must not give a byte position.
    EXPECT_EQ(loaded.error().text.find("byte"), std::string::npos) << loaded.error().text;
  }
}

// Keys keep file order, so writing the object compactly gives back the same text. The patch picks
// out profile and color, and one warning is raised.
TEST(LoadSettingsFile, KeepsTheObjectInFileOrderWithPatchAndWarnings) {
  TempDir dir;
  const char* text = R"({"version":1,"profile":"work","glimmet":{"color":"#5E9E96","size":"XL"}})";
  write_file(dir / "glimmets.json", text);
  write_file(dir / "defaults.json", text);

  auto setup = load_settings_file(dir / "glimmets.json");
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(write_compact(setup->object), text);
  EXPECT_EQ(setup->patch.profile, "work");
  EXPECT_EQ(setup->patch.color, "#5E9E96");
  EXPECT_EQ(setup->warnings.size(), 1u);
  EXPECT_FALSE(setup->error);

  // defaults.json takes no name: the first warnings are replaced by the layer's.
  auto defaults = load_defaults_file(dir / "defaults.json");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(write_compact(defaults->object), text);
  EXPECT_FALSE(defaults->patch.profile);
  EXPECT_EQ(defaults->patch.color, "#5E9E96");
  EXPECT_EQ(defaults->warnings.size(), 2u);
}

// Binds the two containers cached_settings needs into one object, with load_settings_file as the
// reader.
struct Cache {
  SettingsFiles files;
  StalePaths stale;
  LoadedSettings get(const std::string& path) { return cached_settings(files, stale, path, load_settings_file); }
};

// The cache answers from memory until the path is marked stale. Reading again replaces the entry
// rather than adding a second one.
TEST(CachedSettings, ReadsOnceUntilMarkedStale) {
  TempDir dir;
  Cache cache;
  std::string path = dir / "glimmets.json";
  write_file(path, R"({"glimmet":{"color":"#5E9E96"}})");
  EXPECT_EQ(cache.get(path).patch.color, "#5E9E96");

  // Changed on disk but not marked: the cached reading answers.
  write_file(path, R"({"glimmet":{"color":"#9A86C6"}})");
  EXPECT_EQ(cache.get(path).patch.color, "#5E9E96");

  // A mark under another spelling of the same path counts, and is taken by the reading.
  cache.stale.insert(dir.path().string() + "//./glimmets.json/");
  EXPECT_EQ(cache.get(path).patch.color, "#9A86C6");
  EXPECT_TRUE(cache.stale.empty());
  EXPECT_EQ(cache.files.size(), 1u);
}

// After a good reading, each way of spoiling the file leaves patch, object and warnings as they
// were and adds an error whose prefix names the kind of fault.
TEST(CachedSettings, AFileTurningBadKeepsItsLastGoodSettings) {
  TempDir dir;
  Cache cache;
  std::string path = dir / "glimmets.json";
  const char* good = R"({"glimmet":{"color":"#5E9E96","size":"XL"}})";
  write_file(path, good);
  LoadedSettings first = cache.get(path);
  ASSERT_FALSE(first.error);

  struct Step {
    const char* name;
    void (*spoil)(const std::string& path);
    const char* error_start;
  };
  const Step steps[] = {
      {"broken by hand", [](const std::string& p) { write_file(p, R"({"glimmet":)"); },
       "is not valid JSON: syntax error"},
      {"not an object", [](const std::string& p) { write_file(p, "[]"); },
       "is not valid JSON: expected an object"},
      {"a folder in its place",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "could not be read: Is a directory (os error 21)"},
  };
  for (const auto& step : steps) {
    step.spoil(path);
    cache.stale.insert(path);
    LoadedSettings answer = cache.get(path);
    EXPECT_EQ(answer.patch, first.patch) << step.name;
    EXPECT_EQ(answer.object, first.object) << step.name;
    EXPECT_EQ(answer.warnings, first.warnings) << step.name;
    ASSERT_TRUE(answer.error) << step.name;
    EXPECT_TRUE(answer.error->starts_with(step.error_start)) << *answer.error;
    // Stored as answered, so the next unmarked call gives the same without reading.
    EXPECT_EQ(cache.get(path), answer) << step.name;
    // Removes the file or folder so that the next step starts from nothing.
    fs::remove_all(path);
  }

  // Repaired: the error goes with the first clean reading.
  write_file(path, R"({"glimmet":{"color":"#C9A74A"}})");
  cache.stale.insert(path);
  LoadedSettings repaired = cache.get(path);
  EXPECT_EQ(repaired.patch.color, "#C9A74A");
  EXPECT_FALSE(repaired.error);
  EXPECT_TRUE(repaired.warnings.empty());

  // Deleted: not an error, the settings are simply gone.
  fs::remove(path);
  cache.stale.insert(path);
  EXPECT_EQ(cache.get(path), LoadedSettings{});
}

// With no earlier good reading to fall back on, an unreadable file gives empty settings with the
// error.
TEST(CachedSettings, AnUnreadableFirstReadingIsEmptyWithTheError) {
  TempDir dir;
  Cache cache;
  std::string path = dir / "glimmets.json";
  ::mkfifo(path.c_str(), 0600);
  LoadedSettings answer = cache.get(path);
  EXPECT_EQ(answer.patch, SettingsPatch{});
  EXPECT_EQ(answer.object, Json::object());
  EXPECT_EQ(answer.error, "could not be read: not a regular file");
}

// Without a config folder nothing is read or cached. With one, only defaults.json inside it is
// read, its profile is dropped, and its cache key is that file's path.
TEST(CachedDefaults, ReadsDefaultsJsonInTheConfigFolderOnly) {
  TempDir dir;
  Cache cache;
  EXPECT_EQ(cached_defaults(cache.files, cache.stale, std::nullopt), LoadedSettings{});
  EXPECT_TRUE(cache.files.empty());

  write_file(dir / "defaults.json", R"({"profile":"x","glimmet":{"color":"#7C9BC9"}})");
  LoadedSettings defaults = cached_defaults(cache.files, cache.stale, dir.path());
  EXPECT_EQ(defaults.patch.color, "#7C9BC9");
  EXPECT_FALSE(defaults.patch.profile);
  ASSERT_EQ(cache.files.size(), 1u);
  EXPECT_EQ(cache.files.begin()->first, dir / "defaults.json");
}

// An entry looks again from its working folder when it names the changed file or has no file.
// Other entries keep their file, so b/inner stays on b/.glimmets.json after the first refresh even
// though a nearer file exists.
TEST(RefreshProjectEntries, LooksAgainForEmptyEntriesTheChangedFileAndFilesAboveIt) {
  TempDir home;
  fs::create_directories(home / "a/deep/er");
  fs::create_directories(home / "b/inner");
  fs::create_directories(home / "c");
  write_file(home / "a/.glimmets.json", "{}");
  write_file(home / "b/.glimmets.json", "{}");
  const std::string cfg = home / ".claude";

  ProjectEntries entries;
  entries[{cfg, home / "a/deep/er"}] = home / "a/.glimmets.json";  // names the changed file
  entries[{cfg, home / "b/inner"}] = home / "b/.glimmets.json";    // names another file
  entries[{cfg, home / "c"}] = std::nullopt;                       // had none

  // New files appear nearer to every working folder.
  write_file(home / "a/deep/.glimmets.json", "{}");
  write_file(home / "b/inner/.glimmets.json", "{}");
  write_file(home / "c/.glimmets.json", "{}");
  // The doubled slash shows that the changed path still matches when spelled otherwise.
  refresh_project_entries(entries, home.path(), home / "a//.glimmets.json");

  EXPECT_EQ((entries[{cfg, home / "a/deep/er"}]), home / "a/deep/.glimmets.json");
  // Unchanged, because its file is neither the changed one nor in a folder above the change.
  EXPECT_EQ((entries[{cfg, home / "b/inner"}]), home / "b/.glimmets.json");
  EXPECT_EQ((entries[{cfg, home / "c"}]), home / "c/.glimmets.json");

  // A change below the folder of an entry's file may be a nearer file: that entry looks again.
  refresh_project_entries(entries, home.path(), home / "b/inner/.glimmets.json");
  EXPECT_EQ((entries[{cfg, home / "b/inner"}]), home / "b/inner/.glimmets.json");
  EXPECT_EQ((entries[{cfg, home / "a/deep/er"}]), home / "a/deep/.glimmets.json");

  // A removed file leaves its entries with none.
  fs::remove(home / "c/.glimmets.json");
  refresh_project_entries(entries, home.path(), home / "c/.glimmets.json");
  EXPECT_EQ((entries[{cfg, home / "c"}]), std::nullopt);
}

}  // namespace
}  // namespace glimmets
