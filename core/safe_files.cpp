/*
 * Opens and reads files whose paths come from outside. open_regular_file_at rejects a NUL in the
 * name and opens without blocking, optionally refusing a final link. It keeps the descriptor only
 * when fstat reports a regular file, recording its size, modification time and device/inode pair.
 * read_contents then reads with pread from offset 0 up to the recorded size, and read_bounded_file
 * chains the two. Errors carry the errno text, plus flags for a missing file and a folder.
 */
#include "core/safe_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace glimmets {
namespace {

// ENOENT sets missing and EISDIR sets folder, so callers can tell these two apart from other
// failures.
std::unexpected<FileReadError> failure(int code) {
  return std::unexpected(FileReadError{code == ENOENT, os_error_text(code), code == EISDIR});
}

// Saturates instead of wrapping: a time before the epoch gives 0, and one too large gives the
// maximum. For example, tv_sec 2 and tv_nsec 345678901 give 2345.
std::uint64_t milliseconds(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto seconds = static_cast<std::uint64_t>(t.tv_sec);
  if (seconds > kMax / 1000) return kMax;
  std::uint64_t ms = seconds * 1000;
  auto extra = static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
  return ms > kMax - extra ? kMax : ms + extra;
}

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::string os_error_text(const std::error_code& error) {
  // Errno-based codes get the same "<strerror> (os error N)" text as a plain error number.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

FileId file_id(const struct stat& info) {
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::string> canonical_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  // realpath with a null buffer allocates the result, and the unique_ptr frees it on every return.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::expected<RegularFile, FileReadError> open_regular_file(const std::filesystem::path& path,
                                                            FinalLink link) {
  return open_regular_file_at(AT_FDCWD, path, link);
}

std::expected<RegularFile, FileReadError> open_regular_file_at(int folder, const std::filesystem::path& path,
                                                               FinalLink link) {
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(FileReadError{false, "file name contained an unexpected NUL byte"});
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOFOLLOW makes the open
  // fail when the last component is a link and links are refused.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::openat(folder, path.c_str(), flags));
  if (!fd) return failure(errno);
  struct stat info {};
  int status = ::fstat(fd.get(), &info) == 0 ? 0 : errno;
  // A folder is reported as EISDIR, with the folder flag set, rather than as "not a regular file".
  if (status == 0 && S_ISDIR(info.st_mode)) status = EISDIR;
  if (status != 0) return failure(status);
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileReadError{false, "not a regular file"});
  return RegularFile(std::move(fd), static_cast<std::uint64_t>(info.st_size), milliseconds(info.st_mtim),
                     file_id(info));
}

std::expected<std::string, FileReadError> read_contents(const RegularFile& file, std::uint64_t limit) {
  // Checked against the size seen at open, before allocating, so an oversized file never causes an
  // allocation of its size.
  if (file.size() > limit) {
    return std::unexpected(FileReadError{false, fmt::format("the file is larger than {} bytes", limit)});
  }
  std::string bytes(static_cast<size_t>(file.size()), '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    // pread at offset `have` reads from the start whatever the descriptor's position is; a short
    // read just loops for the rest.
    ssize_t got = ::pread(file.fd(), bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (got == 0) break;  // shrank since the open
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

std::expected<std::string, FileReadError> read_bounded_file(const std::filesystem::path& path,
                                                            std::uint64_t limit, FinalLink link) {
  auto file = open_regular_file(path, link);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_contents(*file, limit);
}

}  // namespace glimmets
