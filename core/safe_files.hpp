#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/unique_fd.hpp"

struct stat;

// Reading files whose paths come from outside: hook events, agents' folders, a
// repository the user may not control. A FIFO, a device or a folder in a file's place
// must neither hang nor flood the caller, and a NUL inside a path must not cut it
// short and open some other file.
namespace glimmets {

struct FileReadError {
  bool missing = false;  // the file does not exist
  std::string text;      // the system's error text, or what is wrong with the file
  bool folder = false;   // a folder stands in the file's place
};

// The system's text for an error number: "<strerror> (os error N)".
std::string os_error_text(int code);
// The same for a system error code; any other category gives its own message.
std::string os_error_text(const std::error_code& error);

// The canonical form of a path (links, "." and ".." resolved); none when it does not
// exist, is empty, or holds a NUL, at which the system would cut it and resolve
// another path.
std::optional<std::string> canonical_path(std::string_view path);

enum class FinalLink { follow, refuse };

// Which file a name led to: the same pair means the same file, whatever its name now.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileId&) const = default;
};
FileId file_id(const struct stat& info);

// An open regular file: opened without waiting, so a FIFO cannot hang the open, and
// kept only when fstat calls it a regular file. Closes on destruction.
class RegularFile {
 public:
  int fd() const { return fd_.get(); }
  // Both as seen at the open.
  std::uint64_t size() const { return size_; }
  std::uint64_t modified_ms() const { return modified_ms_; }
  FileId id() const { return id_; }

 private:
  friend std::expected<RegularFile, FileReadError> open_regular_file_at(int, const std::filesystem::path&,
                                                                        FinalLink);
  RegularFile(UniqueFd fd, std::uint64_t size, std::uint64_t modified_ms, FileId id)
      : fd_(std::move(fd)), size_(size), modified_ms_(modified_ms), id_(id) {}

  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t modified_ms_ = 0;
  FileId id_;
};

// Errors: "file name contained an unexpected NUL byte", the system's text of a failed
// open (a folder gives that of EISDIR), or "not a regular file".
std::expected<RegularFile, FileReadError> open_regular_file(const std::filesystem::path& path,
                                                            FinalLink link = FinalLink::follow);
// The same for `path` taken from the open folder `folder` (AT_FDCWD: the working folder).
std::expected<RegularFile, FileReadError> open_regular_file_at(int folder, const std::filesystem::path& path,
                                                               FinalLink link = FinalLink::follow);

// The file's bytes from its start, never past the size seen at open and fewer when it
// shrank since. Fails with "the file is larger than {limit} bytes" when that size is
// over `limit`.
std::expected<std::string, FileReadError> read_contents(const RegularFile& file, std::uint64_t limit);

// open_regular_file, then read_contents.
std::expected<std::string, FileReadError> read_bounded_file(const std::filesystem::path& path,
                                                            std::uint64_t limit,
                                                            FinalLink link = FinalLink::follow);

}  // namespace glimmets
