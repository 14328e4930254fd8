/*
 * Tests the bounded file reader, the open-then-read file handle, path canonicalisation and OS
 * error text against real files, folders, a FIFO and symlinks made in a temporary folder. Each
 * bounded read runs inside promptly. An empty answer from it is reported as a call that did not
 * return, so a read that blocks fails its case instead of hanging the suite. The expected error
 * numbers (2, 13, 21, 40) are the Linux errno values.
 */
#include "core/safe_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <optional>
#include <string>

#include "support/promptly.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::promptly;
using testing::TempDir;
using testing::write_file;

TEST(ReadBoundedFile, ReadsRegularFilesAndNamesEveryOtherThing) {
  TempDir dir("safe-files");
  write_file(dir / "ten", "0123456789");
  write_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  // A FIFO with no writer would block a plain open for reading, so the "fifo" case expects an
  // early "not a regular file" error rather than a wait.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // /dev/zero never reaches end of file, so a followed link to it must be turned away as not a
  // regular file instead of being read.
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "ten", dir / "link");

  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t limit;
    FinalLink link;
    std::optional<std::string> text;  // none: fails with `error`
    FileReadError error;
  };
  // The limit is inclusive: the 10-byte file passes with limit 10 and fails with limit 9. Only the
  // ENOENT case sets `missing`.
  const Case cases[] = {
      {"at the limit", dir / "ten", 10, FinalLink::follow, "0123456789", {}},
      {"empty", dir / "empty", 10, FinalLink::follow, "", {}},
      {"over the limit", dir / "ten", 9, FinalLink::follow, std::nullopt,
       {false, "the file is larger than 9 bytes"}},
      {"missing", dir / "none", 10, FinalLink::follow, std::nullopt,
       {true, "No such file or directory (os error 2)"}},
      {"folder", dir / "folder", 10, FinalLink::follow, std::nullopt,
       {false, "Is a directory (os error 21)"}},
      // Neither may block or stream forever.
      {"fifo", dir / "fifo", 10, FinalLink::follow, std::nullopt, {false, "not a regular file"}},
      {"link to a device", dir / "zero", 10, FinalLink::follow, std::nullopt, {false, "not a regular file"}},
      {"followed link", dir / "link", 10, FinalLink::follow, "0123456789", {}},
      {"refused link", dir / "link", 10, FinalLink::refuse, std::nullopt,
       {false, "Too many levels of symbolic links (os error 40)"}},
      // Cut at the NUL, the name would be that of a real file.
      {"NUL in the name", fs::path((dir / "ten").native() + std::string("\0.json", 6)), 10,
       FinalLink::follow, std::nullopt, {false, "file name contained an unexpected NUL byte"}},
  };
  for (const Case& c : cases) {
    // The lambda captures the case by reference, which holds because promptly is awaited here
    // before the loop moves on.
    auto answer = promptly<std::expected<std::string, FileReadError>>(
        [&] { return read_bounded_file(c.path, c.limit, c.link); });
    ASSERT_TRUE(answer.has_value()) << c.name << " did not return";
    const auto& got = *answer;
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text;
      EXPECT_EQ(*got, *c.text) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().missing, c.error.missing) << c.name;
      EXPECT_EQ(got.error().text, c.error.text) << c.name;
    }
  }
}

TEST(RegularFile, SizeAndTimeAreThoseSeenAtTheOpen) {
  TempDir dir("safe-files");
  const fs::path path = dir / "log";
  write_file(path, "first\n");
  // times[0] is the access time and times[1] the modification time. The modification time of
  // 250'999'999 ns gives modified_ms ...250, so milliseconds are truncated, not rounded.
  timespec times[2] = {{1'797'235'200, 250'000'000}, {1'797'235'200, 250'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  auto file = open_regular_file(path);
  ASSERT_TRUE(file.has_value()) << file.error().text;
  // Six bytes: "first\n".
  EXPECT_EQ(file->size(), 6u);
  EXPECT_EQ(file->modified_ms(), 1'797'235'200'250u);

  // A file that grows while read is read only as far as it was long at the open...
  write_file(path, "first\nsecond\n");
  // The read limit of 100 is far above both lengths, so only the size taken at the open stops the
  // read at "first\n".
  EXPECT_EQ(read_contents(*file, 100), "first\n");
  // ...and one that shrank gives what is left.
  fs::resize_file(path, 3);
  // After the file is cut to 3 bytes, the same handle yields "fir".
  EXPECT_EQ(read_contents(*file, 100), "fir");
}

TEST(CanonicalPath, ResolvesWhatExistsAndRefusesANul) {
  TempDir dir("safe-files");
  fs::create_directories(dir / "real/sub");
  fs::create_symlink(dir / "real", dir / "link");
  const std::string real = (dir / "real").string();
  // The symlink is resolved before ".." applies, so link/./sub/.. ends at real. Doubled and
  // trailing slashes collapse.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {(dir / "link/./sub/..").string(), real},
      {(dir / "link//sub/").string(), real + "/sub"},
      {(dir / "missing").string(), std::nullopt},
      {"", std::nullopt},
      // Cut at the NUL, the path would resolve to the real folder.
      {real + std::string("\0/elsewhere", 11), std::nullopt},
  };
  for (const auto& [path, canonical] : cases) EXPECT_EQ(canonical_path(path), canonical) << path;
}

TEST(OsErrorText, SystemCodesGetTheirNumberOthersTheirOwnMessage) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(EACCES, std::generic_category())), "Permission denied (os error 13)");
  // An error outside the system categories keeps its own message, with no "(os error N)" suffix.
  auto other = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(os_error_text(other), other.message());
}

}  // namespace
}  // namespace glimmets
