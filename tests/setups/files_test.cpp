/*
 * Tests the file-writing layer: atomic replacement by path and inside an already opened folder,
 * backups beside the file, pretty JSON output and locks keyed by the file rather than by how its
 * path is spelt. Small helpers set the umask, create files with chosen bits, read back permission
 * bits and list folder entries, so each test can check targets, links, bits and leftover temporary
 * names afterwards. Writers also run on other threads and in a forked child killed mid-write.
 * Calls that could block on a FIFO go through promptly, and a result with no value fails the test.
 * Holder takes a path lock on its own thread, so a test can see whether a second lock waits.
 */
#include "setups/files.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/unique_fd.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::promptly;
using testing::read_file;
using testing::TempDir;

// Sets the process-wide umask for its own lifetime and puts the previous one back when destroyed,
// so a case that returns early through an ASSERT still restores it; the mask affects every thread
// while it is held.
class Umask {
 public:
  // ::umask returns the mask it replaces, which is kept here for the destructor.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The ofstream is a temporary, so it is flushed and closed before the bits are set; setting them
// explicitly makes the result independent of the current umask.
void write_file(const fs::path& path, std::string_view bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// Masking with 07777 drops the file-type bits and keeps permission and special bits, so 0100644
// becomes 0644; stat follows links, so a link reports its target's bits, and a failed stat gives
// 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every entry of the folder, leftover temporary files included.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorted so comparisons with expected lists do not depend on directory iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

// For the invalid and writeFailed kinds the file name prefixes the detail; for temporaryCopy and
// noProgramPath `other` is nullptr, which means file_error_text must return exactly the
// install_error_text wording whatever file name it is given.
TEST(FileErrorTexts, WordEachVariant) {
  struct Case {
    InstallError error;
    const char* claude;
    const char* other;
  };
  const Case cases[] = {
      {{InstallError::invalid, "is not valid JSON: unexpected end of input at byte 3"},
       "settings.json is not valid JSON: unexpected end of input at byte 3",
       "hooks.json is not valid JSON: unexpected end of input at byte 3"},
      {{InstallError::writeFailed, "Permission denied (os error 13)"},
       "settings.json could not be written: Permission denied (os error 13)",
       "hooks.json could not be written: Permission denied (os error 13)"},
      {{InstallError::temporaryCopy, ""},
       "Glimmmets is running from a temporary copy. Move it somewhere permanent (not inside an "
       "AppImage's temporary mount), open it from there, and connect again.",
       nullptr},
      {{InstallError::noProgramPath, ""},
       "Couldn't work out where Glimmmets is running from, so there is nothing for Claude Code to "
       "run. Restart the app and connect again.",
       nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install_error_text(c.error), c.claude);
    EXPECT_EQ(file_error_text("hooks.json", c.error), c.other ? c.other : c.claude);
  }
}

// The ScopedEnv override of XDG_CONFIG_HOME lasts for this test only; the name is joined under the
// app's folder inside it.
TEST(AppFilePath, JoinsTheConfigFolder) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(app_file_path("prefs.json"), fs::path("/cfg/dev.vantrel.glimmmets/prefs.json"));
}

TEST(WriteAtomically, WritesThroughLinksAndKeepsThem) {
  TempDir dir;
  fs::create_directory(dir / "real");
  write_file(dir / "real/settings.json", "old");
  // A relative link is resolved against the link's own folder, so the write must land in
  // real/settings.json.
  fs::create_symlink("real/settings.json", dir / "settings.json");  // relative, to an existing file
  fs::create_symlink(dir / "real/new.json", dir / "dangling.json");  // its target does not exist yet
  fs::create_symlink("dangling.json", dir / "chain.json");           // a link to a dangling link
  fs::create_symlink("loop-b.json", dir / "loop-a.json");
  fs::create_symlink("loop-a.json", dir / "loop-b.json");

  ASSERT_TRUE(write_atomically(dir / "settings.json", "new", {FilePermissions::keepExisting}));
  EXPECT_EQ(read_file(dir / "real/settings.json"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));

  // chain.json leads through dangling.json to a missing file: the write creates real/new.json and
  // leaves both links in place.
  ASSERT_TRUE(write_atomically(dir / "chain.json", "made", {FilePermissions::keepExisting}));
  EXPECT_EQ(read_file(dir / "real/new.json"), "made");
  EXPECT_TRUE(fs::is_symlink(dir / "chain.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));

  // A loop cannot be followed: the link itself becomes the file.
  ASSERT_TRUE(write_atomically(dir / "loop-a.json", "flat", {FilePermissions::keepExisting}));
  EXPECT_FALSE(fs::is_symlink(dir / "loop-a.json"));
  EXPECT_EQ(read_file(dir / "loop-a.json"), "flat");

  // No temporary file stays behind in either folder.
  EXPECT_EQ(entries(dir / "real"), (std::vector<std::string>{"new.json", "settings.json"}));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"chain.json", "dangling.json", "loop-a.json",
                                                           "loop-b.json", "real", "settings.json"}));
}

// Each case gives optional starting bits, a umask, a policy and the bits expected afterwards; for
// example masked under 027 yields 0666 & ~027 = 0640 even though the old file was 0600, and
// keepExisting with no old file under 022 yields 0644.
TEST(WriteAtomically, GivesExactPermissionBits) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;
    mode_t mask;
    FilePermissions permissions;
    mode_t expected;
  };
  const Case cases[] = {
      {"private file kept under a loose mask", 0600, 022, {FilePermissions::keepExisting}, 0600},
      {"group-writable file kept under a strict mask", 0664, 077, {FilePermissions::keepExisting}, 0664},
      {"new file without known bits", std::nullopt, 022, {FilePermissions::keepExisting}, 0644},
      {"default ignores the existing bits", 0600, 027, {FilePermissions::masked}, 0640},
      {"exact despite the mask", 0644, 077, {FilePermissions::exact, 0664}, 0664},
      {"exact keeps special bits", std::nullopt, 022, {FilePermissions::exact, 02750}, 02750},
  };
  for (const Case& c : cases) {
    // A fresh folder per case keeps one case's file from becoming the next case's existing file.
    TempDir dir;
    if (c.existing) write_file(dir / "f.json", "old", *c.existing);
    // Declared after dir, so the mask is restored at the end of each iteration before the folder
    // goes away.
    Umask mask(c.mask);
    ASSERT_TRUE(write_atomically(dir / "f.json", "new", c.permissions)) << c.name;
    EXPECT_EQ(mode_of(dir / "f.json"), c.expected) << c.name;
    EXPECT_EQ(read_file(dir / "f.json"), "new") << c.name;
  }
}

TEST(WriteAtomically, CreatesMissingFolders) {
  TempDir dir;
  Umask mask(022);
  ASSERT_TRUE(write_atomically(dir / "a/b/c/prefs.json", "{}\n", {FilePermissions::keepExisting}));
  EXPECT_EQ(read_file(dir / "a/b/c/prefs.json"), "{}\n");
  EXPECT_EQ(mode_of(dir / "a/b/c/prefs.json"), 0644u);
  // Created folders follow the umask: 0777 & ~022 = 0755.
  EXPECT_EQ(mode_of(dir / "a/b"), 0755u);
}

TEST(WriteAtomically, SkipsALeftoverTemporaryName) {
  TempDir dir;
  // A crash can leave a temporary file under a name a later write would pick. The
  // counter starts at 0 in each process, so the first names are all taken.
  for (int count = 0; count < 1024; ++count) {
    // Fills counters 0 to 1023 under this process's id, the pattern the write uses, so the writer
    // must move past every taken name.
    write_file(dir / fmt::format(".f.json.{}-{}.glimmets-tmp", ::getpid(), count), "stale");
  }
  ASSERT_TRUE(write_atomically(dir / "f.json", "new", {FilePermissions::keepExisting}));
  EXPECT_EQ(read_file(dir / "f.json"), "new");
  EXPECT_EQ(read_file(dir / fmt::format(".f.json.{}-0.glimmets-tmp", ::getpid())), "stale");
  // 1024 stale files plus f.json: the write added no leftover and removed none of the stale ones.
  EXPECT_EQ(entries(dir.path()).size(), 1025u);
}

TEST(WriteAtomically, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // A folder that cannot be created: a file stands where it should be.
  write_file(dir / "plain", "x");
  auto under_file = write_atomically(dir / "plain/f.json", "new", {FilePermissions::keepExisting});
  ASSERT_FALSE(under_file);
  // Only the OS-error suffix is checked, since the exact system text can vary.
  EXPECT_NE(under_file.error().message.find("(os error"), std::string::npos) << under_file.error().message;

  // A NUL byte would cut the name short and write somewhere else.
  auto nul = write_atomically(dir / std::string("a\0b", 3), "new", {FilePermissions::keepExisting});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "file name contained an unexpected NUL byte");
  // Neither failure created a folder, a file or a temporary name.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plain"});
}

// A file already resolved is written in the folder held open, whatever its path leads to
// by then, and a last look before the rename can still call the write off.
TEST(WriteAtomically, IntoAHeldFolderFollowsNothingAndCanBeCalledOff) {
  TempDir dir;
  fs::create_directories(dir / "held");
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "held/f.json", "old", 0640);
  write_file(dir / "elsewhere/f.json", "theirs", 0600);
  // The folder is opened before it is moved, so the descriptor keeps pointing at it under its new
  // name moved.
  UniqueFd folder(::open((dir / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  fs::rename(dir / "held", dir / "moved");
  // A link to elsewhere now sits at the old name, so any write that went by path would land in
  // elsewhere/f.json.
  fs::create_directory_symlink("elsewhere", dir / "held");
  const FilePermissions keep{FilePermissions::keepExisting};

  // The last look runs before the rename; its failure is returned as is and leaves the old content
  // as the only entry.
  auto off = write_atomically_at(folder.get(), "f.json", "new", keep, [] { return fail("called off"); });
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message, "called off");
  EXPECT_EQ(read_file(dir / "moved/f.json"), "old");
  EXPECT_EQ(entries(dir / "moved"), std::vector<std::string>{"f.json"});

  int looks = 0;
  // The last look is called exactly once per write; the content changes while the existing 0640
  // bits are kept.
  ASSERT_TRUE(write_atomically_at(folder.get(), "f.json", "new", keep, [&] {
    ++looks;
    return Result<void>{};
  }));
  EXPECT_EQ(looks, 1);
  EXPECT_EQ(read_file(dir / "moved/f.json"), "new");
  EXPECT_EQ(mode_of(dir / "moved/f.json"), 0640u);

  // A link at the name is refused, not followed; a new name is created in the held folder.
  fs::create_symlink("../elsewhere/f.json", dir / "moved/link.json");
  // nullptr stands for no last look.
  auto link = write_atomically_at(folder.get(), "link.json", "new", keep, nullptr);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "link.json is not a regular file, so it is not being saved over");
  ASSERT_TRUE(write_atomically_at(folder.get(), "g.json", "made", keep, nullptr));
  EXPECT_EQ(read_file(dir / "moved/g.json"), "made");
  EXPECT_EQ(entries(dir / "moved"), (std::vector<std::string>{"f.json", "g.json", "link.json"}));
  // elsewhere is untouched, proving nothing was followed through the link placed at the old
  // folder's name.
  EXPECT_EQ(read_file(dir / "elsewhere/f.json"), "theirs");
  EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{"f.json"});
}

// Whatever a name holds that is not a regular file stays as it is, met directly or
// through a link: a rename over it would replace a device or a FIFO that other programs
// read (as root, /dev/zero itself). A FIFO here is never opened.
TEST(WriteAtomically, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  // Canonical paths make the expected texts match the fully resolved path the refusal reports,
  // even if the temporary folder itself lies behind a link.
  const fs::path fifo = fs::canonical(dir.path()) / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = fs::canonical(dir.path()) / "folder";
  fs::create_directories(folder / "inside");
  fs::create_symlink(fifo, dir / "to-fifo.json");
  fs::create_symlink("to-fifo.json", dir / "chain.json");
  fs::create_symlink(folder, dir / "to-folder.json");
  struct Case {
    fs::path path;
    std::string refusal;
  };
  const Case cases[] = {
      {fifo, fifo.string() + " is not a regular file, so it is not being saved over"},
      {folder, folder.string() + " is not a regular file, so it is not being saved over"},
      {dir / "to-fifo.json", (dir / "to-fifo.json").string() + " leads to " + fifo.string() +
                                 ", which is not a regular file, so it is not being saved over"},
      {dir / "chain.json", (dir / "chain.json").string() + " leads to " + fifo.string() +
                               ", which is not a regular file, so it is not being saved over"},
      {dir / "to-folder.json", (dir / "to-folder.json").string() + " leads to " + folder.string() +
                                   ", which is not a regular file, so it is not being saved over"},
  };
  for (const Case& c : cases) {
    // Each path is tried with keepExisting and with default-constructed permissions, so no policy
    // bypasses the check.
    for (FilePermissions permissions : {FilePermissions{FilePermissions::keepExisting}, FilePermissions{}}) {
      // The path is copied into the lambda because the call runs through promptly.
      auto written = promptly<Result<void>>([path = c.path, permissions] { return write_atomically(path, "new", permissions); });
      ASSERT_TRUE(written.has_value()) << c.path;
      ASSERT_FALSE(*written) << c.path;
      EXPECT_EQ(written->error().message, c.refusal);
    }
  }
  // Afterwards the FIFO, the folder and its contents, and every link are exactly as before.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(folder), std::vector<std::string>{"inside"});
  EXPECT_TRUE(fs::is_symlink(dir / "to-fifo.json"));
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"chain.json", "fifo", "folder", "to-fifo.json", "to-folder.json"}));
}

// A writer killed at any moment leaves the whole old or the whole new content, and
// a link stays a link: the rename replaces the link's target, never the link.
TEST(WriteAtomically, AKilledWriterNeverLeavesAMix) {
  TempDir dir;
  fs::create_directory(dir / "real");
  const std::string initial = "initial";
  // Two sizes of different letters, so a truncated or mixed file matches neither.
  const std::string first(200'000, 'a');
  const std::string second(300'000, 'b');
  write_file(dir / "real/settings.json", initial);
  fs::create_symlink("real/settings.json", dir / "settings.json");

  constexpr int kKills = 30;
  for (int round = 0; round < kKills; ++round) {
    int ready[2];
    // The pipe lets the parent wait until the first write is done, so the file already holds first
    // and not initial when the kills start.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // The child never returns: it alternates contents until killed, and exits with 1 if a write
      // fails.
      for (unsigned n = 0;; ++n) {
        if (!write_atomically(dir / "settings.json", n % 2 ? second : first, {FilePermissions::keepExisting})) {
          ::_exit(1);
        }
        // Only the first success signals; the result of write is deliberately discarded.
        if (n == 0) (void)!::write(ready[1], "r", 1);
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer failed before its first write";
    ::close(ready[0]);
    // Spread the kills over about one write cycle (the flush dominates it): creating,
    // writing, flushing, renaming, and the next write's start.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 523 % 15000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that stopped by itself means a write failed, so the round fails rather than checking
    // content.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own in round " << round;

    ASSERT_TRUE(fs::is_symlink(dir / "settings.json")) << "round " << round;
    // value_or("") turns an unreadable file into a content mismatch.
    std::string seen = read_file(dir / "real/settings.json").value_or("");
    ASSERT_TRUE(seen == first || seen == second)
        << "round " << round << ": " << seen.size() << " bytes, starting " << seen.substr(0, 8);
  }
  // Leftover temporary files of killed writers lie beside the real file, not the link.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"real", "settings.json"}));
}

TEST(WriteWithBackup, KeepsThePreviousFileBeside) {
  TempDir dir;
  Umask mask(022);

  // A missing file: no backup, default bits.
  ASSERT_TRUE(write_with_backup(dir / "hooks.json", "{}\n"));
  EXPECT_EQ(read_file(dir / "hooks.json"), "{}\n");
  EXPECT_EQ(mode_of(dir / "hooks.json"), 0644u);
  // Without a previous file no backup name is created.
  EXPECT_FALSE(fs::exists(dir / "hooks.json.glimmets-backup"));

  // An existing private file: the backup holds the old bytes, just as private.
  write_file(dir / "auth.json", "{\"token\":\"old\"}\n", 0600);
  ASSERT_TRUE(write_with_backup(dir / "auth.json", "{\"token\":\"new\"}\n"));
  EXPECT_EQ(read_file(dir / "auth.json"), "{\"token\":\"new\"}\n");
  EXPECT_EQ(mode_of(dir / "auth.json"), 0600u);
  EXPECT_EQ(read_file(dir / "auth.json.glimmets-backup"), "{\"token\":\"old\"}\n");
  EXPECT_EQ(mode_of(dir / "auth.json.glimmets-backup"), 0600u);

  // The backup follows the latest edit only.
  ASSERT_TRUE(write_with_backup(dir / "auth.json", "{\"token\":\"newer\"}\n"));
  // Each save replaces the backup with the content just before it, not the oldest one.
  EXPECT_EQ(read_file(dir / "auth.json.glimmets-backup"), "{\"token\":\"new\"}\n");
}

TEST(WriteWithBackup, ThroughALinkBacksUpBesideTheLink) {
  TempDir dir;
  fs::create_directories(dir / "dotfiles/claude");
  fs::create_directory(dir / "config");
  write_file(dir / "dotfiles/claude/settings.json", "{\"old\":true}\n", 0640);
  fs::create_symlink(dir / "dotfiles/claude/settings.json", dir / "config/settings.json");

  ASSERT_TRUE(write_with_backup(dir / "config/settings.json", "{\"new\":true}\n"));
  EXPECT_TRUE(fs::is_symlink(dir / "config/settings.json"));
  EXPECT_EQ(read_file(dir / "dotfiles/claude/settings.json"), "{\"new\":true}\n");
  EXPECT_EQ(mode_of(dir / "dotfiles/claude/settings.json"), 0640u);
  EXPECT_EQ(read_file(dir / "config/settings.json.glimmets-backup"), "{\"old\":true}\n");
  EXPECT_EQ(mode_of(dir / "config/settings.json.glimmets-backup"), 0640u);
  // The backup sits beside the link, so the target's folder gains nothing.
  EXPECT_EQ(entries(dir / "dotfiles/claude"), std::vector<std::string>{"settings.json"});
}

TEST(WriteWithBackup, AFileThatCannotBeReadIsLeftAlone) {
  TempDir dir;
  const fs::path fifo = dir / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading a FIFO would wait for a writer forever; it is refused at once instead.
  auto answer = promptly<std::expected<void, InstallError>>([fifo] { return write_with_backup(fifo, "{}\n"); });
  ASSERT_TRUE(answer.has_value());
  auto written = *answer;
  ASSERT_FALSE(written);
  // A FIFO counts as a failed write, not as invalid content.
  EXPECT_EQ(written.error().kind, InstallError::writeFailed);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});

  write_file(dir / "file", "x");
  // The message uses the display name passed in, hooks.json, rather than the full path, followed
  // by the OS error.
  auto under_file = write_agent_json(dir / "file/hooks.json", "hooks.json", Json::object());
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message, "hooks.json could not be written: Not a directory (os error 20)");
}

TEST(WriteClaudeSettings, WritesPrettyJsonWithOneFinalNewline) {
  TempDir dir;
  Json settings = *parse_json(R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command"}]}]}})");
  ASSERT_TRUE(write_claude_settings(dir.path(), settings));
  // Two-space indentation, keys in the input's order (model before hooks) and exactly one trailing
  // newline.
  EXPECT_EQ(read_file(dir / "settings.json"),
            "{\n"
            "  \"model\": \"opus\",\n"
            "  \"hooks\": {\n"
            "    \"Stop\": [\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ]\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}\n");
}

// Holds `path` on another thread until told to let go; tells whether it got in.
struct Holder {
  std::promise<void> entered;
  std::promise<void> leave;
  std::thread thread;

  explicit Holder(fs::path path) {
    thread = std::thread([this, path] {
      // May block here until whoever holds the same file lets go; entered is set only after the
      // lock is obtained.
      PathLock lock = lock_path(path);
      entered.set_value();
      leave.get_future().wait();
      unlock_path(std::move(lock));
    });
  }
  ~Holder() {
    if (thread.joinable()) thread.join();
  }
};

TEST(PathLocksConcurrency, OneFileUnderTwoSpellingsWaits) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  write_file(dir / "b/x.json", "{}");

  PathLock held = lock_path(dir / "b/x.json");
  // The same file spelt with .. and a doubled slash must map to the same lock.
  Holder other(dir.path().string() + "/a/../b//x.json");
  auto entered = other.entered.get_future();
  // 100 ms with no entry is taken as waiting.
  EXPECT_EQ(entered.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  unlock_path(std::move(held));
  EXPECT_EQ(entered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Releases the thread so the destructor's join returns.
  other.leave.set_value();
}

TEST(PathLocksConcurrency, DifferentFilesDoNotWait) {
  TempDir dir;
  // The second file does not exist yet: it is keyed by its folder and name.
  PathLock held = lock_path(dir / "x.json");
  Holder other(dir / "y.json");
  auto entered = other.entered.get_future();
  EXPECT_EQ(entered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  other.leave.set_value();
}

// Read-change-write under the lock from several threads: no increment is lost.
TEST(PathLocksConcurrency, ConcurrentEditsAllLand) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  write_file(dir / "count", "0");
  // Threads 0 to 3 use spellings 0, 1, 2, 0, so the three spellings of one file have to exclude
  // one another.
  const std::vector<fs::path> spellings = {dir / "count", dir / "sub/../count", dir.path().string() + "//count"};

  constexpr int kThreads = 4;
  constexpr int kEdits = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const fs::path& path = spellings[t % spellings.size()];
      for (int i = 0; i < kEdits; ++i) {
        PathLock lock = lock_path(path);
        int value = std::stoi(read_file(path).value_or(""));
        if (!write_atomically(path, std::to_string(value + 1), {FilePermissions::keepExisting})) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads × 20 edits = 80 holds only if every read-then-write ran under a lock shared by all
  // spellings.
  EXPECT_EQ(read_file(dir / "count"), std::to_string(kThreads * kEdits));
}

}  // namespace
}  // namespace glimmets
