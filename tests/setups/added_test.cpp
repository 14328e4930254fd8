/*
 * Tests the saved list of added setups, projects and removed folders. It checks which texts
 * parse_added accepts, the exact layout write_added produces and its round trip through
 * load_added, and how a bad or unreadable file seen by load_added changes later saves. The
 * AddedFile fixture points XDG_CONFIG_HOME at a temporary folder, so the file lands at
 * config/dev.vantrel.glimmmets/added.json. Saves go through a Guarded<Registry> reached with
 * lock_registry, while loads fill a plain Registry. In the refusal tests, load_added runs first
 * because its verdict on the file decides whether later write_added calls go ahead.
 */
#include "setups/added.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "setups/app_files.hpp"
#include "support/no_account_home.hpp"
#include "support/parse_table.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Each case pairs raw text with the Added it must give, or nullopt where parse_added must reject
// it. Accepted texts are an object holding any of the three keys, with extra keys such as "later"
// or "pin" ignored, or an array of exactly three lists. Rejected texts include a project without
// its setup, a project pair of the wrong length, a list that is null or not an array, a non-string
// entry, a repeated key, trailing text and empty input.
TEST(ParseAdded, WholeRecordsOnly) {
  struct Case {
    const char* text;
    std::optional<Added> added;  // none: the file counts as three empty lists
  };
  const Case cases[] = {
      {"{}", Added{}},
      {R"({"removed": ["/h/.codex"]})", Added{{}, {}, {"/h/.codex"}}},
      {R"({"setups": ["/h/.claude-work", "/x/"], "projects": [{"dir": "/w/app", "setup": "/h/.claude", "pin": 1}],
           "removed": [], "later": null})",
       Added{{"/h/.claude-work", "/x/"}, {{"/w/app", "/h/.claude"}}, {}}},
      {R"([["/s"], [["/w/app", "/h/.claude"]], ["/r"]])", Added{{"/s"}, {{"/w/app", "/h/.claude"}}, {"/r"}}},
      {R"({"projects": [{"dir": "/w/app"}]})", std::nullopt},
      {R"({"projects": [["/w/app"]]})", std::nullopt},
      {R"({"projects": [["/w/app", "/h/.claude", "/x"]]})", std::nullopt},
      {R"({"projects": {"dir": "/w/app", "setup": "/h/.claude"}})", std::nullopt},
      {R"({"setups": null})", std::nullopt},
      {R"({"setups": [1]})", std::nullopt},
      {R"({"removed": "/r"})", std::nullopt},
      {R"({"setups": [], "setups": []})", std::nullopt},
      {"{} []", std::nullopt},
      {"", std::nullopt},
  };
  testing::expect_parsed(cases, parse_added, &Case::added);
}

// Member initialisers run in declaration order, so config exists before xdg reads config.path()
// and before file is built from it. Reordering these members would break that.
class AddedFile : public ::testing::Test {
 protected:
  TempDir config{"added"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  // The path where write_added must put the file under XDG_CONFIG_HOME; the tests read it back
  // from here.
  fs::path file = config / "dev.vantrel.glimmmets" / "added.json";
  Guarded<Registry> registry{"registry"};
};

// Even an empty registry is written with all three keys, in the order setups, projects, removed,
// with two-space indentation and a final newline.
TEST_F(AddedFile, WritesTheThreeListsInOrderEvenWhenEmpty) {
  ASSERT_TRUE(write_added(registry));
  EXPECT_EQ(read_file(file), "{\n  \"setups\": [],\n  \"projects\": [],\n  \"removed\": []\n}\n");

  {
    auto r = lock_registry(registry);
    // "/h/b" comes before "/h/a" so the expected text shows that the saved order is the registry's
    // order, not a sorted one.
    r->setups = {"/h/b", "/h/a"};
    r->projects = {{"/w/app", "/h/b"}};
    r->removed = {"/h/.codex"};
  }
  ASSERT_TRUE(write_added(registry));
  EXPECT_EQ(read_file(file), R"({
  "setups": [
    "/h/b",
    "/h/a"
  ],
  "projects": [
    {
      "dir": "/w/app",
      "setup": "/h/b"
    }
  ],
  "removed": [
    "/h/.codex"
  ]
}
)");
  // Loading the written file into a fresh Registry must give back the same three lists.
  Registry loaded;
  load_added(loaded, file);
  auto r = lock_registry(registry);
  EXPECT_EQ(loaded.setups, r->setups);
  EXPECT_EQ(loaded.projects, r->projects);
  EXPECT_EQ(loaded.removed, r->removed);
}

// A project without a setup makes the whole file unusable. load_added reports this on stderr and
// empties the lists. The next save writes new content and keeps the old bytes in
// added.json.invalid.
TEST_F(AddedFile, AnUnusableFileStartsEmptyAndIsKeptBesideItAtTheNextSave) {
  const std::string hand_edit = R"({"setups": ["/h/old"], "projects": [{"dir": "/w/app"}]})";
  write_file(file, hand_edit);
  Registry start;
  // This is seeded with "/stale" to show that load_added clears what the Registry already held
  // instead of leaving it in place.
  start.setups = {"/stale"};
  ::testing::internal::CaptureStderr();
  load_added(start, file);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("[glimmets] " + file.string() + " holds nothing usable (")) << said;
  EXPECT_TRUE(start.setups.empty());
  EXPECT_TRUE(start.projects.empty());

  lock_registry(registry)->setups = {"/h/new"};
  ASSERT_TRUE(write_added(registry));
  EXPECT_EQ(read_file(file), "{\n  \"setups\": [\n    \"/h/new\"\n  ],\n  \"projects\": [],\n  \"removed\": []\n}\n");
  // The hand-edited bytes survive unchanged beside the new file.
  EXPECT_EQ(read_file(config / "dev.vantrel.glimmmets" / "added.json.invalid"), hand_edit);
}

// A folder where the file should be cannot be read. After load_added sees it, every save is
// refused for the rest of the run. Removing the folder before saving shows that the refusal rests
// on what the load saw, not on what is at the path when the save happens.
TEST_F(AddedFile, AnUnreadableFileRefusesEverySaveWhileTheListsStillChange) {
  fs::create_directories(file);
  Registry start;
  ::testing::internal::CaptureStderr();
  load_added(start, file);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("; it will not be saved over this run"), std::string::npos);
  fs::remove(file);

  lock_registry(registry)->setups = {"/h/new"};
  auto saved = write_added(registry);
  ASSERT_FALSE(saved.has_value());
  // The save's error is the fixed prefix followed by refuse_unreadable's own message for the same
  // path.
  EXPECT_EQ(saved.error().message, "cannot remember the folder: " + refuse_unreadable(file).error().message);
  EXPECT_TRUE(refuse_unreadable(file).error().message.starts_with(file.string() + " could not be read when"));
  EXPECT_FALSE(fs::exists(file));
  // The failed save leaves the in-memory change in place.
  EXPECT_EQ(lock_registry(registry)->setups, std::vector<std::string>{"/h/new"});
}

// added.json linked to something that is not a regular file (a FIFO here; /dev/zero
// in the wild) is never replaced, whether the link was there at start-up or came later.
TEST_F(AddedFile, ALinkToAFifoIsNeverSavedOver) {
  // fs::canonical removes any links from the temporary folder's path, so fifo is spelled as the
  // fully resolved target that the save message names.
  const fs::path fifo = fs::canonical(config.path()) / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Registry start;
  // No file exists at load time, so the refusal below comes from the save's own check of where the
  // link leads.
  load_added(start, file);  // no file yet
  fs::create_directories(file.parent_path());
  fs::create_symlink(fifo, file);

  lock_registry(registry)->setups = {"/h/new"};
  auto saved = write_added(registry);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "cannot remember the folder: " + file.string() + " leads to " + fifo.string() +
                                       ", which is not a regular file, so it is not being saved over");
  // Neither the FIFO nor the link is replaced by the refused save.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(file));

  // Found at start-up: read without waiting for a writer, then refused as unreadable.
  ::testing::internal::CaptureStderr();
  // Opening a FIFO for reading blocks until a writer appears. promptly gives no value if the load
  // does not return in time, and value_or(false) turns that into a failure.
  ASSERT_TRUE(testing::promptly<bool>([path = file] {
    Registry again;
    load_added(again, path);
    return again.setups.empty();
  }).value_or(false));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("; it will not be saved over this run"), std::string::npos);
  saved = write_added(registry);
  ASSERT_FALSE(saved);
  // Once the load has met the link, the save is refused for being unreadable, not for the link's
  // target.
  EXPECT_EQ(saved.error().message, "cannot remember the folder: " + refuse_unreadable(file).error().message);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// With no environment variable and no account home folder to find a config folder from, the save
// fails and its message lists every place it looked.
TEST(WriteAdded, WithoutAConfigFolderTheSaveFailsAndSaysWhy) {
  testing::NoHomeAnywhere nowhere;
  Guarded<Registry> registry("registry");
  auto saved = write_added(registry);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message,
            "cannot remember the folder: the app's config folder cannot be worked out: none of XDG_CONFIG_HOME, "
            "HOME and USERPROFILE is set, and the account's record has no home folder");
}

}  // namespace
}  // namespace glimmets
