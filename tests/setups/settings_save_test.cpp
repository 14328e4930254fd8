/*
 * Tests the reading of settings patches and the saving of them into setup, project and defaults
 * files, both directly through save_settings_patch and through the per-pane save functions. A save
 * reads the file again, merges the patch over it and writes it, then refreshes the SettingsFiles
 * cache and the StalePaths mark; the tests check that a refused or failed save leaves the file,
 * the cache and the mark as they were. A golden corpus pins the exact bytes written and the
 * messages given. Later tests plant links, swap them while saves run, limit file size and run
 * concurrent writers, and check that nothing outside a project is read, written or created.
 */
#include "setups/settings_save.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "setups/project_list.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The corpus is found relative to this source file, at tests/fixtures/settings_save, so the tests
// must run from a tree where that folder sits beside tests/setups.
const fs::path kCorpus = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "settings_save";

// read_settings_patch takes a command's argument object, so the text is wrapped under the key
// patch; a refused text fails the test, and an empty patch is returned so the caller can go on.
SettingsPatch patch_from(std::string_view text) {
  Json arguments = Json::object();
  arguments["patch"] = Json::parse(text);
  auto patch = read_settings_patch(arguments, "patch", "save_setup");
  EXPECT_TRUE(patch.has_value()) << text;
  return patch.value_or(SettingsPatch{});
}

// Only trailing newlines are stripped, so a fixture file's final newline does not count in the
// kind and error texts.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Each subfolder is one case holding kind, patch.json and base.json, an optional before.json, and
// either error.txt or after.json.
TEST(SaveSettingsPatch, GoldenCorpus) {
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.is_directory()) cases.push_back(entry.path());
  }
  // directory_iterator gives no fixed order, so the cases are sorted to run in the same order
  // every time.
  std::sort(cases.begin(), cases.end());
  // Requiring at least 19 cases keeps an empty or misplaced corpus folder from passing with
  // nothing checked.
  ASSERT_GE(cases.size(), 19u);
  for (const auto& folder : cases) {
    SCOPED_TRACE(folder.filename().string());
    // A kind of defaults selects defaults.json, load_defaults_file and the defaults file kind; any
    // other kind selects a setup's glimmets.json.
    bool defaults = trimmed(*read_file(folder / "kind")) == "defaults";
    std::string name = defaults ? "defaults.json" : "glimmets.json";
    TempDir dir;
    std::string path = dir / name;
    auto before = read_file(folder / "before.json");
    // Without before.json the save starts with no file at the path.
    if (before) write_file(path, *before);

    SettingsFiles files;
    StalePaths stale;
    // The first patch is the edit to save and the second is the base it was made from.
    auto saved = save_settings_patch(files, stale, path, patch_from(*read_file(folder / "patch.json")),
                                     patch_from(*read_file(folder / "base.json")), name,
                                     defaults ? load_defaults_file : load_settings_file,
                                     defaults ? SettingsFileKind::defaults : SettingsFileKind::setup);

    if (auto error = read_file(folder / "error.txt")) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().message, trimmed(*error));
      // A refused save must leave the bytes untouched; when the case has no before.json, both
      // sides are empty, so no file may have been created.
      EXPECT_EQ(read_file(path), before);
      continue;
    }
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    auto after = read_file(folder / "after.json");
    EXPECT_EQ(read_file(path), after);
    // The cache holds what a fresh reading of the written file gives.
    auto fresh = (defaults ? load_defaults_file : load_settings_file)(path);
    ASSERT_TRUE(fresh.has_value());
    // Comparing with a fresh load catches a cache that kept the patch as sent instead of as read
    // back from the written file.
    EXPECT_EQ(files.at(path), *fresh);
  }
}

TEST(ReadSettingsPatch, TheCommandFormAndItsRefusals) {
  // The unknown key later does not make the read fail, and the empty profile is kept as an empty
  // string.
  SettingsPatch full = patch_from(
      R"({"color": "#abc", "size": "S", "character": "owl", "onDone": "stop", "sound": false, "nudgeAfterSec": 0,
          "knockAfterSec": 99999, "maxVisibleSubagents": 2, "sizeByModel": true, "subagentBubbles": false,
          "subagentCommands": true, "typewriterBubbles": false, "bubblesOnHover": true, "bubbleTextSize": "big",
          "profile": "", "projectOverrides": true, "later": {"x": 1}})");
  EXPECT_EQ(full.color, "#abc");
  EXPECT_EQ(full.size, GlimmetSize::S);
  EXPECT_EQ(full.onDone, OnDone::stop);
  EXPECT_EQ(full.nudgeAfterSec, 0u);
  EXPECT_EQ(full.knockAfterSec, 99999u);
  EXPECT_EQ(full.bubbleTextSize, BubbleTextSize::big);
  EXPECT_EQ(full.profile, "");
  EXPECT_EQ(full.projectOverrides, true);
  // A null field reads as unset, exactly as if the key were absent.
  EXPECT_EQ(patch_from(R"({"color": null, "sound": null})"), SettingsPatch{});

  struct Case {
    const char* arguments;
    const char* error;
  };
  // Each refusal names the argument and the command, then gives why: patch must be an object,
  // variant names are case-sensitive, and counts must be whole non-negative numbers.
  const Case cases[] = {
      {R"({})", "invalid args `patch` for command `save_setup`: command save_setup missing required key patch"},
      {R"({"patch": null})", "invalid args `patch` for command `save_setup`: invalid type: expected struct SettingsPatch"},
      {R"({"patch": [1]})", "invalid args `patch` for command `save_setup`: invalid type: expected struct SettingsPatch"},
      {R"({"patch": {"size": "XL"}})",
       "invalid args `patch` for command `save_setup`: unknown variant `XL`, expected one of `S`, `M`, `L`"},
      {R"({"patch": {"onDone": "Stop"}})",
       "invalid args `patch` for command `save_setup`: unknown variant `Stop`, expected one of `sleep`, `pester`, `stop`"},
      {R"({"patch": {"bubbleTextSize": 2}})",
       "invalid args `patch` for command `save_setup`: invalid type for \"bubbleTextSize\": expected a string"},
      {R"({"patch": {"nudgeAfterSec": -1}})",
       "invalid args `patch` for command `save_setup`: invalid type for \"nudgeAfterSec\": expected an unsigned 64-bit integer"},
      {R"({"patch": {"knockAfterSec": 1.5}})",
       "invalid args `patch` for command `save_setup`: invalid type for \"knockAfterSec\": expected an unsigned 64-bit integer"},
      {R"({"patch": {"maxVisibleSubagents": "3"}})",
       "invalid args `patch` for command `save_setup`: invalid type for \"maxVisibleSubagents\": expected an unsigned 64-bit integer"},
      {R"({"patch": {"color": 5}})", "invalid args `patch` for command `save_setup`: invalid type for \"color\": expected a string"},
      {R"({"patch": {"sound": "yes"}})",
       "invalid args `patch` for command `save_setup`: invalid type for \"sound\": expected a boolean"},
  };
  for (const auto& c : cases) {
    auto read = read_settings_patch(Json::parse(c.arguments), "patch", "save_setup");
    ASSERT_FALSE(read.has_value()) << c.arguments;
    EXPECT_EQ(read.error().message, c.error);
  }
}

TEST(SaveSettingsPatch, TheCacheTakesTheWrittenFileWithItsWarnings) {
  TempDir dir;
  std::string path = dir / "glimmets.json";
  // The mode is set to 0600 before saving, so the end of the test can check that writes keep it.
  write_file(path, R"({"version": 1, "sound": true})");
  ::chmod(path.c_str(), 0600);
  SettingsFiles files;
  // The path starts marked stale, and a successful save clears the mark.
  StalePaths stale{path};
  ASSERT_TRUE(save_settings_patch(files, stale, path, patch_from(R"({"nudgeAfterSec": 1})"), SettingsPatch{},
                                  "glimmets.json", load_settings_file, SettingsFileKind::setup));
  EXPECT_TRUE(stale.empty());
  const LoadedSettings& entry = files.at(path);
  // A saved 1 reads back as 2 with a warning, since the value is kept within 2 to 3600 seconds,
  // and the cache holds the clamped 2.
  EXPECT_EQ(entry.patch.nudgeAfterSec, 2u);
  EXPECT_EQ(entry.patch.sound, true);
  EXPECT_EQ(entry.warnings, std::vector<std::string>{"pester.nudgeAfterSec: kept within 2-3600 s"});
  EXPECT_EQ(entry.error, std::nullopt);
  // The next cached reading does not go back to the file.
  fs::remove(path);
  // The path is no longer stale, so the cached 2 is returned even though the file is gone.
  EXPECT_EQ(cached_settings(files, stale, path, load_settings_file).patch.nudgeAfterSec, 2u);
  write_file(path, "{}");
  ::chmod(path.c_str(), 0600);
  // This save rewrites the file, and the check below shows that the write keeps its 0600 mode.
  ASSERT_TRUE(save_settings_patch(files, stale, path, SettingsPatch{}, SettingsPatch{}, "glimmets.json",
                                  load_settings_file, SettingsFileKind::setup));
  struct stat info {};
  ::stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777u, 0600u);
}

TEST(SaveSettingsPatch, AFileBrokenSinceItWasReadIsRefusedAndLeftAsItIs) {
  TempDir dir;
  std::string path = dir / "glimmets.json";
  write_file(path, R"({"glimmet": {"color": "#5E9E96"}})");
  SettingsFiles files;
  StalePaths stale;
  // This first reading fills the cache with the good color that the broken file should not
  // replace.
  ASSERT_EQ(cached_settings(files, stale, path, load_settings_file).patch.color, "#5E9E96");

  // The trailing comma makes the file invalid JSON.
  const std::string broken = "{\"glimmet\": {\"color\": \"#5E9E96\",}\n";
  write_file(path, broken);
  // Marking the path stale makes the save read the file again instead of trusting the cached good
  // reading.
  stale.insert(path);
  auto saved = save_settings_patch(files, stale, path, patch_from(R"({"color": "#000000"})"),
                                   patch_from(R"({"color": "#5E9E96"})"), "glimmets.json", load_settings_file,
                                   SettingsFileKind::setup);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "glimmets.json is not valid JSON — fix the file before editing it here");
  EXPECT_EQ(read_file(path), broken);
  // The mark is cleared even on refusal because the file was read; the cache keeps the last good
  // patch and records the parse error beside it.
  EXPECT_TRUE(stale.empty());
  const LoadedSettings& entry = files.at(path);
  EXPECT_EQ(entry.patch.color, "#5E9E96");  // the last good settings stay
  ASSERT_TRUE(entry.error.has_value());
  EXPECT_TRUE(entry.error->starts_with("is not valid JSON: ")) << *entry.error;
  EXPECT_NE(entry.error->find("line 1 column"), std::string::npos) << *entry.error;
  // Only the broken file remains in the folder, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftovers

  fs::remove(path);
  // A folder in place of the file makes the read itself fail, and the cache's error is updated
  // while its last good patch stays.
  fs::create_directory(path);
  saved = save_settings_patch(files, stale, path, SettingsPatch{}, SettingsPatch{}, "glimmets.json",
                              load_settings_file, SettingsFileKind::setup);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message,
            "glimmets.json could not be read, so nothing was saved: Is a directory (os error 21)");
  EXPECT_EQ(files.at(path).error, "could not be read: Is a directory (os error 21)");
  EXPECT_EQ(files.at(path).patch.color, "#5E9E96");
}

TEST(SaveSettingsPatch, AFailedWriteLeavesTheCacheAndTheMarkAsTheyWere) {
  TempDir dir;
  std::string path = dir / "glimmets.json";
  // Reads as a missing file; the write cannot make the folder the link points into.
  fs::create_symlink("/proc/self/no-such-folder/glimmets.json", path);
  // The cache is seeded with a warning and the path is marked stale, so the test can see that
  // neither changes after a failed write.
  SettingsFiles files{{path, LoadedSettings{}}};
  files.at(path).warnings = {"kept"};
  StalePaths stale{path};
  auto saved = save_settings_patch(files, stale, path, patch_from(R"({"sound": true})"), SettingsPatch{},
                                   "glimmets.json", load_settings_file, SettingsFileKind::setup);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message.starts_with("glimmets.json could not be written, so nothing was saved: "))
      << saved.error().message;
  // The message carries the error from failing to reach the link's missing folder.
  EXPECT_TRUE(saved.error().message.ends_with("(os error 2)")) << saved.error().message;
  EXPECT_EQ(files.at(path).warnings, std::vector<std::string>{"kept"});
  EXPECT_TRUE(stale.contains(path));
  // The failed save leaves the link in place rather than replacing it with a file.
  EXPECT_TRUE(fs::is_symlink(path));
}

// A write of more than a few bytes fails, as on a full or read-only disk, even for root.
class SmallFiles {
 public:
  // The current limits are saved and only the soft file-size limit drops to 16 bytes; SIGXFSZ is
  // ignored, so an oversize write fails with an error instead of killing the test process.
  SmallFiles() {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit small = before_;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  // The saved limit and the earlier signal handler are both put back, so later tests write
  // normally.
  ~SmallFiles() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit before_{};
  void (*signal_)(int) = nullptr;
};

// The pane shows a failed save as it comes: it names the file and says the settings stayed.
TEST(SavePanes, AFailedWriteNamesTheFileAndSaysNothingWasSaved) {
  TempDir home;
  fs::create_directories(home / ".claude");
  fs::create_directories(home / "work");
  const std::string before = "{\"sound\": true}\n";
  write_file(home / ".claude/glimmets.json", before);
  write_file(home / "work/.glimmets.json", before);
  Guarded<Registry> registry("registry");
  {
    auto r = lock_registry(registry);
    r->home = home.path().string();
    // The setup and the project start with the same contents, so each file can be checked against
    // the same before text.
    r->setups = {(home / ".claude").string()};
    r->projects.push_back({(home / "work").string(), (home / ".claude").string()});
  }
  const SettingsPatch large = patch_from(R"({"size": "L", "color": "#D46A8C"})");
  // os error 27 is the file-size error that the lowered limit triggers.
  const std::string too_large = "could not be written, so nothing was saved: File too large (os error 27)";
  Result<void> project, setup;
  {
    // The limit holds only while the two saves run; it is lifted before the assertions and file
    // reads below.
    SmallFiles small;
    project = save_project_settings(registry, (home / "work").string(), large, SettingsPatch{});
    setup = save_setup_settings(registry, (home / ".claude").string(), large, SettingsPatch{});
  }
  ASSERT_FALSE(project);
  // The project message names .glimmets.json and the setup message names glimmets.json, matching
  // each file's own name.
  EXPECT_EQ(project.error().message, ".glimmets.json " + too_large);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().message, "glimmets.json " + too_large);
  for (const char* folder : {".claude", "work"}) {
    // Each folder still holds just its one file, so a failed write leaves no temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / folder), fs::directory_iterator()), 1) << folder;
  }
  EXPECT_EQ(read_file(home / "work/.glimmets.json"), before);
  EXPECT_EQ(read_file(home / ".claude/glimmets.json"), before);
}

// Writers that share nothing but the file: only its write lock and the reading again
// under it keep one writer's key from being lost to another's older reading.
TEST(SaveSettingsPatch, ConcurrentSavesOfOneFileLoseNoKey) {
  TempDir dir;
  std::string path = dir / "glimmets.json";
  write_file(path, R"({"theirs": true})");
  // With fifteen rounds, each writer's last value is known exactly and can be checked at the end.
  constexpr int kRounds = 15;
  // Each writer's key and the patch it sends in round n.
  const std::vector<std::function<SettingsPatch(int)>> writers = {
      [](int n) { SettingsPatch p; p.nudgeAfterSec = 100 + n; return p; },
      [](int n) { SettingsPatch p; p.knockAfterSec = 200 + n; return p; },
      [](int n) { SettingsPatch p; p.maxVisibleSubagents = n % 7; return p; },
      [](int n) { SettingsPatch p; p.color = "#" + std::to_string(100000 + n); return p; },
      [](int n) { SettingsPatch p; p.character = "c" + std::to_string(n); return p; },
      [](int n) { SettingsPatch p; p.profile = "p" + std::to_string(n); return p; },
      [](int n) { SettingsPatch p; p.sound = n % 2 == 0; return p; },
      [](int n) { SettingsPatch p; p.bubblesOnHover = n % 2 == 1; return p; },
  };
  std::vector<std::thread> threads;
  std::vector<std::string> failures(writers.size());
  for (size_t w = 0; w < writers.size(); ++w) {
    threads.emplace_back([&, w] {
      // Each thread has its own cache and stale mark, so a writer's cached reading can be older
      // than the file.
      SettingsFiles files;
      StalePaths stale;
      for (int n = 1; n <= kRounds; ++n) {
        // Each round sends this round's value with the previous round's value as base, so every
        // save changes only the writer's own key.
        auto saved = save_settings_patch(files, stale, path, writers[w](n), writers[w](n - 1), "glimmets.json",
                                         load_settings_file, SettingsFileKind::setup);
        if (!saved) failures[w] = saved.error().message;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  auto final_reading = load_settings_file(path);
  ASSERT_TRUE(final_reading.has_value());
  const SettingsPatch& got = final_reading->patch;
  // The last round of each writer must win: 115, 215, 15 % 7 = 1, and so on for each key.
  EXPECT_EQ(got.nudgeAfterSec, 100u + kRounds);
  EXPECT_EQ(got.knockAfterSec, 200u + kRounds);
  EXPECT_EQ(got.maxVisibleSubagents, static_cast<std::uint64_t>(kRounds % 7));
  EXPECT_EQ(got.color, "#" + std::to_string(100000 + kRounds));
  EXPECT_EQ(got.character, "c" + std::to_string(kRounds));
  EXPECT_EQ(got.profile, "p" + std::to_string(kRounds));
  EXPECT_EQ(got.sound, kRounds % 2 == 0);
  EXPECT_EQ(got.bubblesOnHover, kRounds % 2 == 1);
  // The key theirs, which no writer touches, must survive every save.
  EXPECT_EQ(final_reading->object.value("theirs", false), true);
}

}  // namespace
}  // namespace glimmets

namespace glimmets {
namespace {

TEST(SavePanes, EachPaneFindsItsFileOrSaysWhyNot) {
  TempDir home;
  fs::create_directories(home / ".claude-work");
  fs::create_directories(home / "w/app/src");
  fs::create_directory_symlink(home / "w/app", home / "app-link");
  const std::string setup = (home / ".claude-work").string();
  const std::string app = (home / "w/app").string();
  Guarded<Registry> registry("registry");
  {
    auto r = lock_registry(registry);
    r->home = home.path().string();
    r->setups = {setup};
    r->projects = {{app, setup}};
    // A session folder is known with no settings file yet; after the project save it is expected
    // to point at the project's new file.
    r->project_entries[{setup, app + "/src"}] = std::nullopt;  // a session there, no settings file yet
  }
  const SettingsPatch patch = patch_from(R"({"sound": true, "profile": "work"})");

  // A trailing slash on the setup path still finds the listed setup.
  ASSERT_TRUE(save_setup_settings(registry, setup + "/", patch, SettingsPatch{}));
  EXPECT_EQ(read_file(home / ".claude-work/glimmets.json"),
            "{\n  \"version\": 1,\n  \"profile\": \"work\",\n  \"sound\": true\n}\n");
  EXPECT_EQ(save_setup_settings(registry, "/h/.claude-other", patch, SettingsPatch{}).error().message,
            "/h/.claude-other is not a folder the app knows about; add it first");

  // Sent through a link, the project is found by its canonical form.
  ASSERT_TRUE(save_project_settings(registry, (home / "app-link").string(), patch, SettingsPatch{}));
  EXPECT_TRUE(fs::exists(home / "w/app/.glimmets.json"));
  EXPECT_EQ(lock_registry(registry)->project_entries.at({setup, app + "/src"}), app + "/.glimmets.json");
  EXPECT_EQ(lock_registry(registry)->project_settings.at(app + "/.glimmets.json").patch.sound, true);
  // The parent folder w is not a listed project, so the save is refused with its path in the
  // message.
  EXPECT_EQ(save_project_settings(registry, (home / "w").string(), patch, SettingsPatch{}).error().message,
            (home / "w").string() + " is not a folder the app knows about; add it first");

  // Sent through a link to the setup, its glimmets.json is written where the list has it.
  fs::create_directory_symlink(home / ".claude-work", home / "work-link");
  // profile is set in the base and absent from the new patch, so it is removed from the file.
  ASSERT_TRUE(save_setup_settings(registry, (home / "work-link").string(), patch_from(R"({"sound": false})"),
                                  patch));
  EXPECT_TRUE(fs::is_symlink(home / "work-link"));
  EXPECT_EQ(read_file(home / ".claude-work/glimmets.json"),
            "{\n  \"version\": 1,\n  \"sound\": false\n}\n");

  // A project listed through a link is found by the canonical folder too.
  fs::create_directories(home / "w/other/src");
  fs::create_directory_symlink(home / "w/other", home / "other-link");
  // The entry is recorded through the link, yet a save sent by the canonical folder still finds
  // it.
  lock_registry(registry)->project_entries[{setup, (home / "other-link/src").string()}] =
      (home / "other-link/.glimmets.json").string();
  ASSERT_TRUE(save_project_settings(registry, (home / "w/other").string(), patch, SettingsPatch{}));
  EXPECT_TRUE(fs::exists(home / "w/other/.glimmets.json"));

  // With no config folder the defaults save is refused; once one is set, the save creates
  // defaults.json there.
  EXPECT_EQ(save_defaults_settings(registry, patch, SettingsPatch{}).error().message,
            "the app has no config folder to keep defaults.json in");
  lock_registry(registry)->config_dir = (home / "config").string();
  ASSERT_TRUE(save_defaults_settings(registry, patch, SettingsPatch{}));
  EXPECT_EQ(read_file(home / "config/defaults.json"), "{\n  \"version\": 1,\n  \"sound\": true\n}\n");
}

TEST(SavePanes, AProjectFileIsFollowedOnlyToAFileInsideTheProject) {
  // Repositories that plant their .glimmets.json as a link: to a file of the user's, to
  // a place that does not exist yet, and to a file of their own.
  TempDir home;
  fs::create_directories(home / ".claude");
  fs::create_directories(home / "victim");
  write_file(home / "victim/settings.json", "{\"mine\": true}\n");
  ::chmod((home / "victim/settings.json").c_str(), 0600);
  for (const char* repo : {"linkrepo", "danglerepo", "inrepo/conf"}) fs::create_directories(home / "work" / repo);
  // The link leads out of the project into the user's file.
  fs::create_symlink("../../victim/settings.json", home / "work/linkrepo/.glimmets.json");
  // The link leads into a folder that does not exist.
  fs::create_symlink("../../made/config", home / "work/danglerepo/.glimmets.json");
  write_file(home / "work/inrepo/conf/glimmets.json", "{\"sound\": true}\n");
  // The link leads to a file inside the project itself.
  fs::create_symlink("conf/glimmets.json", home / "work/inrepo/.glimmets.json");

  const std::string setup = (home / ".claude").string();
  Guarded<Registry> registry("registry");
  {
    auto r = lock_registry(registry);
    r->home = home.path().string();
    r->setups = {setup};
    for (const char* repo : {"linkrepo", "danglerepo", "inrepo"}) r->projects.push_back({(home / "work" / repo).string(), setup});
  }
  const std::string outside = "it is a link to a file outside the project folder, so the app neither reads it nor saves through it";
  const std::string missing = "it is a link to a file that does not exist, so the app neither reads it nor saves through it";
  // The listing reports each project in registry order, with the reason it refused a link as that
  // project's error.
  std::vector<Project> listed = list_projects(*lock_registry(registry));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].error, "could not be read: " + outside);
  // A refused link outside the project yields an empty patch, so none of the user's file reaches
  // the app.
  EXPECT_EQ(listed[0].patch, SettingsPatch{}) << "nothing of the user's file is read";
  EXPECT_EQ(listed[1].error, "could not be read: " + missing);
  EXPECT_EQ(listed[2].error, std::nullopt);
  EXPECT_EQ(listed[2].patch.sound, true);

  const SettingsPatch large = patch_from(R"({"size": "L"})");
  struct Case {
    const char* repo;
    std::string error;
  } refused[] = {{"linkrepo", outside}, {"danglerepo", missing}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.repo);
    auto saved = save_project_settings(registry, (home / "work" / c.repo).string(), large, SettingsPatch{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, ".glimmets.json could not be read, so nothing was saved: " + c.error);
  }
  // Both refused saves leave the user's file with its bytes and its 0600 mode unchanged, and no
  // folder is made where the dangling link points.
  EXPECT_EQ(read_file(home / "victim/settings.json"), "{\"mine\": true}\n");
  struct stat victim {};
  ASSERT_EQ(::stat((home / "victim/settings.json").c_str(), &victim), 0);
  EXPECT_EQ(victim.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(home / "made")) << "nothing is created where a link points";

  // A link that stays inside its project is saved through, and stays a link.
  ASSERT_TRUE(save_project_settings(registry, (home / "work/inrepo").string(), large, SettingsPatch{}));
  EXPECT_TRUE(fs::is_symlink(home / "work/inrepo/.glimmets.json"));
  // The existing key keeps its place, and version and glimmet are added after sound.
  EXPECT_EQ(read_file(home / "work/inrepo/conf/glimmets.json"),
            "{\n  \"sound\": true,\n  \"version\": 1,\n  \"glimmet\": {\n    \"size\": \"L\"\n  }\n}\n");
}

}  // namespace
}  // namespace glimmets

namespace glimmets {
namespace {

// Every file and folder under `root`, links not followed, with what a link leads to.
std::vector<std::string> tree_of(const fs::path& root) {
  // Entries are sorted so two snapshots compare equal whatever order the iterator yields.
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line = entry.path().lexically_relative(root).string();
    // Each link is recorded with its target, so a retargeted link shows up as a difference.
    if (entry.is_symlink()) line += " -> " + fs::read_symlink(entry.path()).string();
    entries.push_back(std::move(line));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The project's .glimmets.json changes between the reading of a save and its write: the
// save writes nothing, anywhere, and says so.
TEST(SavePanes, AProjectFileChangedSinceItWasReadIsNotSaved) {
  const std::string changed = ".glimmets.json changed while it was being saved; nothing was saved — try again";
  // Replaces `path` with a new link to `target` in one rename.
  auto relink = [](const fs::path& target, const fs::path& path) {
    fs::create_symlink(target, path.string() + ".new");
    // The new link is made beside the path and renamed over it, so the path is never absent during
    // the swap.
    fs::rename(path.string() + ".new", path);
  };
  struct Case {
    const char* name;
    const char* before;  // what .glimmets.json leads to when read; none for a file of its own
    bool exists = true;  // whether .glimmets.json is there when read
    // swap runs between the read and the write, changing what the path leads to.
    std::function<void(const fs::path& home)> swap;
    // Only the case that leaves the link untouched expects the write to succeed.
    bool saved = false;
  };
  const Case cases[] = {
      {"a link inside, then to the user's file", "conf/glimmets.json", true,
       [&](const fs::path& home) { relink("../../victim/settings.json", home / "work/repo/.glimmets.json"); }},
      {"a link inside, then into a missing folder", "conf/glimmets.json", true,
       [&](const fs::path& home) { relink("../../made/config", home / "work/repo/.glimmets.json"); }},
      {"a link inside, then its target replaced", "conf/glimmets.json", true,
       [](const fs::path& home) {
         // The link still leads to conf/glimmets.json, but a different file has been renamed into
         // that place.
         write_file(home / "work/repo/conf/other.json", "{\"theirs\": true}\n");
         fs::rename(home / "work/repo/conf/other.json", home / "work/repo/conf/glimmets.json");
       }},
      {"a link inside, then its folder a link to the user's", "conf/glimmets.json", true,
       [](const fs::path& home) {
         // The link's folder is moved away and replaced by a link into the user's folder.
         fs::rename(home / "work/repo/conf", home / "work/repo/conf-old");
         fs::create_directory_symlink("../../victim", home / "work/repo/conf");
       }},
      {"a file, then a link to the user's file", nullptr, true,
       [&](const fs::path& home) { relink("../../victim/settings.json", home / "work/repo/.glimmets.json"); }},
      {"no file, then a link to the user's file", nullptr, false,
       [](const fs::path& home) {
         // The read saw no file, and a link appears before the write.
         fs::create_symlink("../../victim/settings.json", home / "work/repo/.glimmets.json");
       }},
      {"a link inside, left as it is", "conf/glimmets.json", true, [](const fs::path&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path repo = home / "work/repo";
    const fs::path path = repo / ".glimmets.json";
    write_file(home / "victim/settings.json", "{\"mine\": true}\n");
    write_file(home / "victim/glimmets.json", "{\"mine\": true}\n");
    write_file(repo / "conf/glimmets.json", "{\"sound\": true}\n");
    ::chmod((repo / "conf/glimmets.json").c_str(), 0640);
    if (c.before) {
      fs::create_symlink(c.before, path);
    } else if (c.exists) {
      write_file(path, "{\"sound\": true}\n");
    }
    // The write is handed what this read saw, so it can refuse when the path no longer leads to
    // the same place.
    auto read = read_project_settings_file(path.string());
    ASSERT_TRUE(read.has_value()) << read.error().text;
    c.swap(home.path());
    // A refused write must leave the tree exactly as this snapshot, with no file created anywhere.
    const std::vector<std::string> swapped = tree_of(home.path());

    auto written = write_project_settings_file(read->file, "{\"size\": \"L\"}\n");
    if (c.saved) {
      ASSERT_TRUE(written) << written.error().message;
      EXPECT_TRUE(fs::is_symlink(path));
      EXPECT_EQ(read_file(repo / "conf/glimmets.json"), "{\"size\": \"L\"}\n");
      struct stat info {};
      ASSERT_EQ(::stat((repo / "conf/glimmets.json").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    } else {
      // A success is turned into the text saved, so it fails the comparison instead of passing
      // silently.
      EXPECT_EQ(written ? "saved" : written.error().message, changed);
      EXPECT_EQ(tree_of(home.path()), swapped) << "nothing is created, no temporary file is left";
    }
    // Whatever the case, neither of the user's files is changed.
    EXPECT_EQ(read_file(home / "victim/settings.json"), "{\"mine\": true}\n");
    EXPECT_EQ(read_file(home / "victim/glimmets.json"), "{\"mine\": true}\n");
  }
}

// Another process that can write in the project folder turns its .glimmets.json (a
// rename over it, as an editor or git would) between a link to the project's own file, a
// link to a file of the user's and a link into a folder that does not exist, while the
// settings window saves the project again and again.
TEST(SavePanes, AProjectFileSwappedDuringSavesNeverLeadsOutOfTheProject) {
  TempDir home;
  fs::create_directories(home / ".claude");
  write_file(home / "victim/settings.json", "{\"mine\": true}\n");
  ::chmod((home / "victim/settings.json").c_str(), 0640);
  write_file(home / "work/repo/conf/glimmets.json", "{\"sound\": true}\n");
  const fs::path repo = home / "work/repo";
  const fs::path link = repo / ".glimmets.json";
  const char* const inside = "conf/glimmets.json";
  // Every other turn leads inside, so a save that checked the link inside meets another one next.
  const char* const targets[] = {"../../victim/settings.json", inside, "../../made/deep/config", inside};
  // The test starts on the link inside, and that starting tree is the one compared at the end.
  fs::create_symlink(inside, link);
  const std::vector<std::string> before = tree_of(home.path());

  const std::string setup = (home / ".claude").string();
  Guarded<Registry> registry("registry");
  {
    auto r = lock_registry(registry);
    r->home = home.path().string();
    r->setups = {setup};
    r->projects = {{repo.string(), setup}};
  }

  std::atomic<bool> done{false};
  // flips counts whole rounds of the four targets, so the saves can wait for the link to be
  // moving.
  std::atomic<int> flips{0};
  std::thread flipper([&] {
    const fs::path fresh = repo / ".flip";
    // Each round ends on the link inside, so the last state is a known one.
    while (!done.load()) {
      for (const char* target : targets) {
        fs::create_symlink(target, fresh);
        // Each target is renamed over the link in one step, as an editor or git would do.
        fs::rename(fresh, link);
      }
      flips.fetch_add(1);
    }
  });
  while (flips.load() < 3) std::this_thread::yield();

  // Each save goes through the link inside or says why it did not.
  const std::set<std::string> sentences = {
      ".glimmets.json could not be read, so nothing was saved: it is a link to a file outside the project folder, "
      "so the app neither reads it nor saves through it",
      ".glimmets.json could not be read, so nothing was saved: it is a link to a file that does not exist, so the "
      "app neither reads it nor saves through it",
      ".glimmets.json could not be read, so nothing was saved: it changed while it was being read — try again",
      ".glimmets.json changed while it was being saved; nothing was saved — try again",
  };
  // On one core with the flipper the link holds still through a time slice, so the saves
  // go on until it has turned many times; the cap only guards against a hang.
  for (int n = 0; n < 200 || (flips.load() < 1000 && n < 20000); ++n) {
    SettingsPatch patch;
    // Values from 10 to 3009 stay within the kept range, so a save that goes through writes its
    // number as sent.
    patch.nudgeAfterSec = 10 + n % 3000;
    auto saved = save_project_settings(registry, repo.string(), patch, SettingsPatch{});
    if (!saved) {
      // A refusal is fine as long as it gives one of the known messages.
      EXPECT_TRUE(sentences.contains(saved.error().message)) << saved.error().message;
    }
  }
  done.store(true);
  // The flipper stops after a full round, so the link is left leading inside.
  flipper.join();

  EXPECT_EQ(read_file(home / "victim/settings.json"), "{\"mine\": true}\n");
  struct stat victim {};
  ASSERT_EQ(::stat((home / "victim/settings.json").c_str(), &victim), 0);
  EXPECT_EQ(victim.st_mode & 07777, 0640u);
  // Nothing was created anywhere, temporary files included, and the link is a link.
  EXPECT_EQ(tree_of(home.path()), before);

  // The project's own file holds JSON that was never read from the user's file.
  auto own = load_settings_file((repo / "conf/glimmets.json").string());
  ASSERT_TRUE(own.has_value()) << own.error().text;
  EXPECT_FALSE(own->object.contains("mine"));
  // Neither the file nor the cache for the link path holds the user's key mine.
  EXPECT_FALSE(lock_registry(registry)->project_settings.at(link.string()).object.contains("mine"));

  // Left on the link inside, a save goes through it.
  SettingsPatch last;
  last.nudgeAfterSec = 5;
  // Once the link holds still inside, a save succeeds and writes through it, leaving the link a
  // link.
  ASSERT_TRUE(save_project_settings(registry, repo.string(), last, SettingsPatch{}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(load_settings_file((repo / "conf/glimmets.json").string())->patch.nudgeAfterSec, 5u);
}

}  // namespace
}  // namespace glimmets
