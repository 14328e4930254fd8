/*
 * Exercises how setup folders are found and described. list_setups turns a Registry, whose home,
 * seen, setups, removed and claude_config_dir fields the tests fill, into rows of folder, profile
 * label, slot index and agent kind, and keeps each folder's settings in setup_settings. Each test
 * builds a throwaway tree with Scratch and make, then compares projected Row values or single
 * fields. Other tests pin down agent_kind_of's name-then-files rule, find_setup's matching through
 * links and path spellings, read_json_object's results and error kinds, and the notice printed
 * when a poisoned Guarded lock is taken.
 */
#include "setups/setups.hpp"
#include "setups/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A scratch folder holding a home folder and whatever lies beside it.
class Scratch {
 public:
  // The home folder is made at once, so it exists even when make lists nothing inside it.
  Scratch() { fs::create_directory(home()); }
  std::string home() const { return root() + "/home"; }
  // Builds a path beside the home folder, so a test can place setups outside home, such as s /
  // "a-setup".
  std::string operator/(std::string_view name) const { return root() + "/" + std::string(name); }
  std::string in_home(std::string_view name) const { return home() + "/" + std::string(name); }

 private:
  std::string root() const { return dir_.path().string(); }

  testing::TempDir dir_{"setups"};
};

// Each entry: a path made as a folder, or as a file when it ends in a file name with a dot.
void make(const Scratch& s, std::initializer_list<std::string_view> folders,
          std::initializer_list<std::string_view> files = {}) {
  // Entries of the first list are always made as folders, even names like config.toml, which lets
  // a test put a folder where an agent file would be expected.
  for (auto folder : folders) fs::create_directories(s / folder);
  // Entries of the second list become files holding an empty JSON object.
  for (auto file : files) write_file(s / file, "{}");
}

// Only home is set; seen, setups and removed start empty, so listing finds just what lies in the
// home folder unless a test adds more.
Registry registry_in(const Scratch& s) {
  Registry registry;
  registry.home = s.home();
  return registry;
}

// Projects a listed setup onto the four fields the tests compare, so EXPECT_EQ can check whole
// lists through the defaulted equality.
struct Row {
  std::string configDir;
  std::string profile;
  std::uint64_t index;
  AgentKind agent;
  bool operator==(const Row&) const = default;
};

// Lets gtest print a Row readably when a comparison fails, with the agent shown through
// agent_name.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.configDir << ", " << row.profile << ", " << row.index << ", "
             << agent_name(row.agent) << "}";
}

std::vector<Row> rows(Registry& registry) {
  std::vector<Row> out;
  for (const auto& setup : list_setups(registry)) {
    out.push_back({setup.configDir, setup.profile, setup.index, setup.agent});
  }
  return out;
}

// Only folders whose content marks an agent are listed: .claude-old is empty, .codex holds
// config.toml as a folder, .gemini-x holds settings.json as a folder, and notes is left out
// although it holds projects. The default .claude is labelled "default", .claude-cfg drops its
// ".claude-" prefix to "cfg", while .codex-work and .gemini only lose the dot.
TEST(ListSetups, DiscoversAgentFoldersInTheHomeFolderByTheirContent) {
  Scratch s;
  make(s, {"home/.claude/projects", "home/.codex-work/sessions", "home/.gemini/tmp", "home/.claude-old",
           "home/.codex/config.toml", "home/notes/projects"},
       {"home/.gemini-x/settings.json/nope.json", "home/.claude-cfg/settings.json"});
  Registry registry = registry_in(s);
  EXPECT_EQ(rows(registry), (std::vector<Row>{
                                {s.in_home(".claude"), "default", 0, AgentKind::claudeCode},
                                {s.in_home(".claude-cfg"), "cfg", 1, AgentKind::claudeCode},
                                {s.in_home(".codex-work"), "codex-work", 2, AgentKind::codex},
                                {s.in_home(".gemini"), "gemini", 3, AgentKind::gemini},
                            }));
}

// Folders in seen keep their position there as their slot, and others are numbered after it: seen
// has two entries, so a-setup keeps 0, the default folder takes 2 and c-setup 3. The a-setup//
// spelling is listed once, removed is left out although it exists, and gone is a seen folder that
// no longer exists.
TEST(ListSetups, OrdersDefaultFirstAndNumbersSlotsAfterTheSeenOnes) {
  Scratch s;
  make(s, {"home/.claude/projects", "a-setup", "c-setup", "removed"});
  Registry registry = registry_in(s);
  // "a-setup" and "c-setup" sort before the home folder; B no longer exists.
  registry.seen = {s / "a-setup", s / "gone"};
  registry.setups = {s / "c-setup", s / "removed", s / "a-setup//"};
  registry.removed = {s / "removed"};
  EXPECT_EQ(rows(registry), (std::vector<Row>{
                                {s.in_home(".claude"), "default", 2, AgentKind::claudeCode},
                                {s / "a-setup", "a-setup", 0, AgentKind::claudeCode},
                                {s / "c-setup", "c-setup", 3, AgentKind::claudeCode},
                            }));
}

// The default folder is reached through claude_config_dir, a link, yet listed by its resolved
// path. a-file, a plain file, and missing, which does not exist, are dropped; with two seen
// entries the default folder takes slot 2.
TEST(ListSetups, ResolvesLinksAndSkipsWhatIsNotAFolder) {
  Scratch s;
  make(s, {"home/.claude/projects", "real"}, {"a-file"});
  fs::create_directory_symlink(s.in_home(".claude"), s / "claude-link");
  fs::create_directory_symlink(s / "real", s / "real-link");
  Registry registry = registry_in(s);
  registry.claude_config_dir = s / "claude-link";
  registry.seen = {s / "real-link", s / "real"};
  registry.setups = {s / "a-file", s / "missing"};
  EXPECT_EQ(rows(registry), (std::vector<Row>{
                                {s.in_home(".claude"), "default", 2, AgentKind::claudeCode},
                                // The slot of the first equal path of `seen` as stored.
                                {s / "real", "real", 1, AgentKind::claudeCode},
                            }));
}

// A profile in glimmets.json overrides the label, even an empty one as for .gemini-named. Without
// it, .claude-work gives "work", .codex- gives "codex-", and .claude- keeps its whole name because
// nothing follows the prefix.
TEST(ListSetups, LabelsFromTheSettingsFileElseTheFolderName) {
  Scratch s;
  make(s, {"home/.claude/projects", "home/.claude-work/projects", "home/.codex-/sessions", "home/.claude-/projects", "agents",
           "home/.gemini-named/tmp"});
  write_file(s.in_home(".claude/glimmets.json"), R"({"profile":"Work"})");
  write_file(s.in_home(".gemini-named/glimmets.json"), R"({"profile":""})");
  Registry registry = registry_in(s);
  registry.setups = {s / "agents"};

  std::map<std::string, std::string> labels;
  // Keyed by folder, so the check does not depend on the listing order.
  for (const auto& setup : list_setups(registry)) labels[setup.configDir] = setup.profile;
  EXPECT_EQ(labels, (std::map<std::string, std::string>{
                        {s.in_home(".claude"), "Work"},
                        {s.in_home(".claude-work"), "work"},
                        {s.in_home(".codex-"), "codex-"},
                        {s.in_home(".claude-"), ".claude-"},
                        {s.in_home(".gemini-named"), ""},
                        {s / "agents", "agents"},
                    }));
}

// Listing keeps each folder's glimmets.json result in registry.setup_settings, one entry per setup
// here. Rows come in the order .claude, .claude-bad, .claude-odd: the first carries its color with
// one warning and no error, the broken file keeps the folder label "bad" with a JSON error, and
// the FIFO is refused as not a regular file instead of being opened and read.
TEST(ListSetups, CarriesTheCachedSettingsAndTheirErrors) {
  Scratch s;
  make(s, {"home/.claude/projects", "home/.claude-bad/projects", "home/.claude-odd/projects"});
  write_file(s.in_home(".claude/glimmets.json"), R"({"glimmet":{"color":"#5E9E96","size":"XL"}})");
  write_file(s.in_home(".claude-bad/glimmets.json"), R"({"profile":"Broken",)");
  ::mkfifo(s.in_home(".claude-odd/glimmets.json").c_str(), 0600);
  Registry registry = registry_in(s);

  auto setups = list_setups(registry);
  ASSERT_EQ(setups.size(), 3u);
  EXPECT_EQ(setups[0].patch.color, "#5E9E96");
  EXPECT_EQ(setups[0].warnings.size(), 1u);
  EXPECT_FALSE(setups[0].error);
  EXPECT_EQ(setups[1].profile, "bad");
  ASSERT_TRUE(setups[1].error);
  EXPECT_TRUE(setups[1].error->starts_with("is not valid JSON: ")) << *setups[1].error;
  EXPECT_EQ(setups[2].error, "could not be read: not a regular file");
  EXPECT_EQ(registry.setup_settings.size(), 3u);
}

// Names decide first: the .codex and .gemini prefixes win over any files inside. A .claude name
// does not, so google_accounts.json makes it gemini. Otherwise oauth_creds.json means gemini,
// hooks.json means codex, and config.toml beside settings.json, or no marker at all, means
// claudeCode.
TEST(AgentKindOf, ByNameThenByFiles) {
  Scratch s;
  struct Case {
    const char* folder;
    std::vector<const char*> files;
    AgentKind agent;
  };
  const Case cases[] = {
      {".codex", {"oauth_creds.json", "settings.json"}, AgentKind::codex},
      {".codex-x", {}, AgentKind::codex},
      {".gemini-x", {"config.toml"}, AgentKind::gemini},
      {"plain", {"oauth_creds.json"}, AgentKind::gemini},
      {".claude", {"google_accounts.json"}, AgentKind::gemini},
      {"plain2", {"config.toml", "settings.json"}, AgentKind::claudeCode},
      {"plain3", {"hooks.json"}, AgentKind::codex},
      {"plain4", {}, AgentKind::claudeCode},
  };
  for (const auto& c : cases) {
    fs::create_directories(s / c.folder);
    for (const char* file : c.files) write_file(s / c.folder + "/" + file, "{}");
    EXPECT_EQ(agent_kind_of(s / c.folder), c.agent) << c.folder;
  }
  // Links to files count; a folder of that name does not.
  fs::create_directories(s / "linked/config.toml");
  EXPECT_EQ(agent_kind_of(s / "linked"), AgentKind::claudeCode);
  fs::create_directories(s / "linked2");
  fs::create_symlink(s / "plain3/hooks.json", s / "linked2/hooks.json");
  EXPECT_EQ(agent_kind_of(s / "linked2"), AgentKind::codex);
}

// Every spelling of the .codex folder, with a trailing slash, a doubled slash, a .. step, a link
// or a link to a link, is expected to give back the listed path. A path that does not exist, and
// the home folder itself, which exists but is no setup, get the same error naming the path as
// given.
TEST(FindSetup, MatchesListedFoldersAsPathsOrThroughLinks) {
  Scratch s;
  make(s, {"home/.claude/projects", "home/.codex/sessions"});
  fs::create_directory_symlink(s.in_home(".codex"), s / "codex-link");
  fs::create_directory_symlink(s / "codex-link", s / "link-to-link");
  Guarded<Registry> registry("registry", registry_in(s));

  const std::string codex = s.in_home(".codex");
  for (const std::string& given : {codex, codex + "/", s.home() + "//.codex", s / "codex-link",
                                   s / "link-to-link/", s.home() + "/../home/.codex"}) {
    auto found = find_setup(registry, given);
    ASSERT_TRUE(found.has_value()) << given;
    EXPECT_EQ(*found, codex);
  }
  for (const std::string& given : {s / "elsewhere", s.home()}) {
    auto found = find_setup(registry, given);
    ASSERT_FALSE(found.has_value()) << given;
    EXPECT_EQ(found.error().message, given + " is not a folder the app knows about; add it first");
  }
}

TEST(ReadJsonObject, EmptyObjectsContentErrorsAndReadFailures) {
  Scratch s;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: nothing at the path
    std::optional<std::string> object;
    std::optional<InstallError> error;
  };
  // A missing file and a blank one both read as an empty object, and keys keep their written
  // order. Content problems come back as invalid with a position where the parser gives one; bytes
  // that are not UTF-8 come back as writeFailed. The NUL case passes a length of 4 to std::string
  // so the bytes after the NUL are kept.
  const Case cases[] = {
      {"missing", std::nullopt, "{}", std::nullopt},
      {"blank", " \n\t\n  ", "{}", std::nullopt},
      {"ordered", R"({"zeta":1,"alpha":{"b":2,"a":3}})", R"({"zeta":1,"alpha":{"b":2,"a":3}})",
       std::nullopt},
      // The agent's own reader lets a repeated key's last value win; so does this one.
      {"repeated", R"({"a":1,"b":{"c":2,"c":3},"a":4})", R"({"a":4,"b":{"c":3}})", std::nullopt},
      {"nul", std::string("{}\0{", 4), std::nullopt,
       InstallError{InstallError::invalid, "is not valid JSON: a NUL byte is not allowed at line 1 column 3"}},
      {"array", "[]", std::nullopt, InstallError{InstallError::invalid, "is not a JSON object"}},
      {"broken", "{\n  \"hooks\": }\n", std::nullopt,
       InstallError{InstallError::invalid,
                    "is not valid JSON: syntax error while parsing value - unexpected '}'; expected "
                    "'[', '{', or a literal at line 2 column 12"}},
      {"latin1", "{\"a\":\"caf\xe9\"}", std::nullopt,
       InstallError{InstallError::writeFailed, "stream did not contain valid UTF-8"}},
  };
  for (const auto& c : cases) {
    std::string path = s / c.name;
    // A case with no bytes writes nothing, so the path stays absent.
    if (c.bytes) write_file(path, *c.bytes);
    auto read = read_json_object(path);
    if (c.object) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().text;
      // write_compact shows both the key order and which repeated value survived.
      EXPECT_EQ(write_compact(*read), *c.object) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error(), *c.error) << c.name;
    }
  }

  // Things that are no regular file fail at once rather than block or stream.
  fs::create_directory(s / "folder");
  ::mkfifo((s / "fifo").c_str(), 0600);
  // The link leads to a device that never reaches end of file, so it can only fail promptly if the
  // file type is checked before reading.
  fs::create_symlink("/dev/zero", s / "zero");
  for (const char* name : {"fifo", "zero"}) {
    auto read = read_json_object(s / name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().kind, InstallError::writeFailed) << name;
    EXPECT_FALSE(read.error().text.empty()) << name;
  }
  // A folder is a content error (invalid) with a fixed text, unlike the FIFO and device, which are
  // read failures.
  EXPECT_EQ(read_json_object(s / "folder").error(),
            (InstallError{InstallError::invalid, std::string(kFolderInFilesPlace)}));
}

TEST(ReadJsonObject, PermissionDeniedIsAReadFailureWithTheSystemText) {
  // Root bypasses the permission bits, so the denied read cannot be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Scratch s;
  write_file(s / "settings.json", "{}");
  // With no permission bits at all, opening fails, and the system's own message is expected in the
  // error.
  fs::permissions(s / "settings.json", fs::perms::none);
  auto read = read_json_object(s / "settings.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), (InstallError{InstallError::writeFailed, "Permission denied (os error 13)"}));
}

// A guard still alive while an exception leaves its scope poisons the lock; each later taking
// still hands out the data but writes one notice to stderr naming the lock.
TEST(Locks, APoisonedLockIsUsedAnywayWithANoticeAtEveryTaking) {
  Guarded<Registry> registry("registry");
  Guarded<Prefs> prefs("prefs");
  // Takes the lock through the given function and throws while the guard is held, so the guard is
  // destroyed during unwinding.
  auto poison = [](auto& shared, auto take) {
    try {
      auto guard = take(shared);
      throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
  };
  ::testing::internal::CaptureStderr();
  { auto clean = lock_registry(registry); }
  // A lock that was never poisoned prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  poison(registry, [](auto& r) { return lock_registry(r); });
  poison(prefs, [](auto& p) { return lock_prefs(p); });
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    auto r = lock_registry(registry);
    // Writes made after poisoning stick, which the last check reads back.
    r->home = "still usable";
  }
  { auto p = lock_prefs(prefs); }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[glimmets] registry lock was poisoned; continuing\n"
            "[glimmets] registry lock was poisoned; continuing\n"
            "[glimmets] prefs lock was poisoned; continuing\n");
  EXPECT_EQ(lock_registry(registry)->home, "still usable");
}

}  // namespace
}  // namespace glimmets
