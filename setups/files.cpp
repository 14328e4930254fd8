#include "setups/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "platform/app_dirs.hpp"

namespace glimmets {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkRounds = 40;
constexpr size_t kMaxWritePiece = INT_MAX;
constexpr std::string_view kBackupSuffix = ".glimmets-backup";
constexpr std::string_view kNulInName = "file name contained an unexpected NUL byte";
// A backup of an agent's file may hold secrets; when the original's bits are
// unknown it is kept private rather than world-readable.
constexpr unsigned kPrivateBits = 0600;

std::atomic<std::uint64_t> temp_counter{0};

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  auto canonical = canonical_path(path.native());
  if (!canonical) return std::nullopt;
  return fs::path(std::move(*canonical));
}

template <class Call>
int retry_interrupted(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Down to the disk itself: Linux's fsync goes that far, macOS's stops at the drive's
// cache and needs F_FULLFSYNC.
int full_flush(int fd) {
#ifdef __APPLE__
  return retry_interrupted([&] { return ::fcntl(fd, F_FULLFSYNC); });
#else
  return retry_interrupted([&] { return ::fsync(fd); });
#endif
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t piece = std::min(bytes.size(), kMaxWritePiece);
    ssize_t written = ::write(fd, bytes.data(), piece);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// The set of held keys, created on first use and kept for the process.
struct LockTable {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, PathLess> held;
};

LockTable& lock_table() {
  static LockTable table;
  return table;
}

std::string lock_key(const fs::path& path) {
  if (!has_nul(path)) {
    if (auto canonical = canonical_or_none(path)) return canonical->native();
    if (path.has_parent_path() && path.has_filename()) {
      if (auto folder = canonical_or_none(path.parent_path())) {
        return (*folder / path.filename()).native();
      }
    }
  }
  return path.native();
}

// Where a write to `path` really lands: its canonical form when it exists, else the
// final target of its chain of links (followed by hand, at most 40), else the path.
fs::path resolve_symlinks(const fs::path& path) {
  if (has_nul(path)) return path;
  if (auto canonical = canonical_or_none(path)) return *canonical;
  fs::path current = path;
  for (int round = 0; round < kMaxLinkRounds; ++round) {
    std::error_code error;
    fs::path target = fs::read_symlink(current, error);
    if (error) return current;
    if (target.is_absolute() || !current.has_parent_path()) {
      current = target;
    } else {
      current = current.parent_path() / target;
    }
    if (auto canonical = canonical_or_none(current)) return *canonical;
  }
  return path;
}

// The working tree a folder (at its real path) lies in: the nearest folder at or above
// it holding an entry ".git", a folder or a worktree's file alike. No git is run.
std::optional<fs::path> working_tree_of(const fs::path& real_folder) {
  for (fs::path at = real_folder;; at = at.parent_path()) {
    struct stat git {};
    if (::lstat((at / ".git").c_str(), &git) == 0) return at;
    if (at == at.parent_path()) return std::nullopt;
  }
}

UniqueFd open_folder(const fs::path& path) {
  return UniqueFd(retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

// The bits a write applies, given the target as it is (null when there is none).
std::optional<unsigned> kept_bits(FilePermissions permissions, const struct stat* existing) {
  if (permissions.kind == FilePermissions::keepExisting) {
    if (existing != nullptr) return existing->st_mode & 07777;
    return std::nullopt;
  }
  if (permissions.kind == FilePermissions::exact) return permissions.bits & 07777;
  return std::nullopt;
}

// The steps every write shares once its target is known: a temporary file in `folder`
// beside `target` (both taken from `dir`, an open folder or AT_FDCWD), written, flushed
// and renamed over the target, then the folder flushed.
Result<void> replace_file(int dir, const fs::path& folder, const fs::path& target, std::string_view bytes,
                          std::optional<unsigned> bits, const BeforeRename& before_rename) {
  const std::string name = to_valid_utf8(target.filename().native());

  UniqueFd file;
  fs::path temporary;
  while (true) {
    std::uint64_t count = temp_counter.fetch_add(1);
    temporary = folder / fmt::format(".{}.{}-{}.glimmets-tmp", name, ::getpid(), count);
    file.reset(retry_interrupted([&] {
      return ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      static_cast<mode_t>(bits.value_or(0666)));
    }));
    if (file) break;
    if (errno != EEXIST) return fail(os_error_text(errno));
  }

  auto abandon = [&](std::string error) {
    file.reset();
    ::unlinkat(dir, temporary.c_str(), 0);
    return fail(std::move(error));
  };

  if (auto written = write_all(file.get(), bytes); !written) return abandon(written.error().message);
  if (bits && retry_interrupted([&] { return ::fchmod(file.get(), static_cast<mode_t>(*bits)); }) != 0) {
    return abandon(os_error_text(errno));
  }
  if (full_flush(file.get()) != 0) return abandon(os_error_text(errno));
  file.reset();
  if (before_rename) {
    if (auto go_on = before_rename(); !go_on) return abandon(go_on.error().message);
  }
  if (::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) return abandon(os_error_text(errno));

  // The rename is only durable once the folder is flushed; failing here changes nothing.
  UniqueFd flushed(::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (flushed) full_flush(flushed.get());
  return {};
}

// refuse_link_out_of_clone's reason, worded to follow "could not be written: ".
std::optional<std::string> link_out_of_clone(const fs::path& path) {
  if (has_nul(path) || !path.has_filename()) return std::nullopt;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISLNK(named.st_mode)) return std::nullopt;
  auto folder = canonical_or_none(path.has_parent_path() ? path.parent_path() : fs::path("."));
  if (!folder) return std::nullopt;
  auto tree = working_tree_of(*folder);
  if (!tree) return std::nullopt;
  // Resolved from the folder's real path, so that ".." in the link climbs where the
  // system climbs, also when the last target is missing.
  fs::path leads_to = resolve_symlinks(*folder / path.filename());
  std::error_code unresolved;
  fs::path normal = fs::weakly_canonical(leads_to, unresolved);
  leads_to = unresolved ? leads_to.lexically_normal() : std::move(normal);
  if (path_within(leads_to.native(), tree->native())) return std::nullopt;
  return fmt::format("it is a link to {}, outside the git working tree {} it lies in; nothing was written",
                     leads_to.string(), tree->string());
}

}  // namespace

std::string install_error_text(const InstallError& error) {
  switch (error.kind) {
    case InstallError::invalid:
      return fmt::format("settings.json {}", error.text);
    case InstallError::writeFailed:
      return fmt::format("settings.json could not be written: {}", error.text);
    case InstallError::temporaryCopy:
      return "Glimmmets is running from a temporary copy. Move it somewhere permanent (not inside "
             "an AppImage's temporary mount), open it from there, and connect again.";
    case InstallError::noProgramPath:
      return "Couldn't work out where Glimmmets is running from, so there is nothing for Claude "
             "Code to run. Restart the app and connect again.";
  }
  return error.text;
}

std::string file_error_text(std::string_view file_name, const InstallError& error) {
  switch (error.kind) {
    case InstallError::invalid:
      return fmt::format("{} {}", file_name, error.text);
    case InstallError::writeFailed:
      return fmt::format("{} could not be written: {}", file_name, error.text);
    default:
      return install_error_text(error);
  }
}

std::string read_error_text(std::string_view file_name, const InstallError& error) {
  if (error.kind == InstallError::writeFailed) {
    return fmt::format("{} could not be read: {}", file_name, error.text);
  }
  return file_error_text(file_name, error);
}

std::optional<fs::path> app_file_path(std::string_view name) {
  auto folder = app_config_dir();
  if (!folder) return std::nullopt;
  return *folder / name;
}

Result<void> write_atomically(const fs::path& path, std::string_view bytes,
                              FilePermissions permissions) {
  // The system calls would silently cut the name at the NUL and write elsewhere.
  if (has_nul(path)) return fail(std::string(kNulInName));
  const fs::path target = resolve_symlinks(path);

  // The rename would replace whatever the name holds: a device, a FIFO or a socket that
  // a link leads to (as root, /dev/zero itself) must stay what other programs rely on.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
      return fail(fmt::format("{} leads to {}, which is not a regular file, so it is not being saved over",
                              path.string(), target.string()));
    }
    return fail(fmt::format("{} is not a regular file, so it is not being saved over", path.string()));
  }

  if (target.has_parent_path()) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return fail(os_error_text(error));
  }

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  return replace_file(AT_FDCWD, folder, target, bytes, kept_bits(permissions, exists ? &existing : nullptr),
                      nullptr);
}

Result<void> write_atomically_at(int folder, const fs::path& name, std::string_view bytes,
                                 FilePermissions permissions, const BeforeRename& before_rename,
                                 LinkAtName link) {
  if (has_nul(name)) return fail(std::string(kNulInName));
  struct stat existing {};
  const bool exists = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  const bool regular = exists && S_ISREG(existing.st_mode);
  if (exists && !regular && !(link == LinkAtName::replace && S_ISLNK(existing.st_mode))) {
    return fail(fmt::format("{} is not a regular file, so it is not being saved over", name.string()));
  }
  return replace_file(folder, ".", name, bytes, kept_bits(permissions, regular ? &existing : nullptr),
                      before_rename);
}

PathLock::PathLock(std::string key) : key_(std::move(key)) {}

PathLock::PathLock(PathLock&& other) noexcept : key_(std::exchange(other.key_, std::nullopt)) {}

PathLock& PathLock::operator=(PathLock&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, std::nullopt);
  }
  return *this;
}

PathLock::~PathLock() { release(); }

void PathLock::release() {
  if (!key_) return;
  LockTable& table = lock_table();
  {
    std::lock_guard guard(table.mutex);
    if (auto found = table.held.find(*key_); found != table.held.end()) table.held.erase(found);
  }
  key_.reset();
  table.released.notify_all();
}

PathLock lock_path(const fs::path& path) {
  std::string key = lock_key(path);
  LockTable& table = lock_table();
  std::unique_lock guard(table.mutex);
  table.released.wait(guard, [&] { return !table.held.contains(key); });
  table.held.insert(key);
  return PathLock(std::move(key));
}

void unlock_path(PathLock lock) { lock.release(); }

Result<void> refuse_link_out_of_clone(const fs::path& path) {
  auto refused = link_out_of_clone(path);
  if (!refused) return {};
  return fail(file_error_text(path.filename().string(), {InstallError::writeFailed, std::move(*refused)}));
}

std::expected<void, InstallError> write_with_backup(const fs::path& path, std::string_view bytes) {
  auto write_failed = [](std::string text) {
    return std::unexpected(InstallError{InstallError::writeFailed, std::move(text)});
  };
  if (has_nul(path)) return write_failed(std::string(kNulInName));
  if (auto refused = link_out_of_clone(path)) return write_failed(std::move(*refused));
  const fs::path name = path.filename();

  // The folder as named is made when missing, as for every file the app writes; what
  // the app adds beside the file (the backup, a new file) goes into it and nowhere else.
  const fs::path folder_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code made;
  fs::create_directories(folder_path, made);
  if (made) return write_failed(os_error_text(made));
  UniqueFd folder = open_folder(folder_path);
  if (!folder) return write_failed(os_error_text(errno));

  // A link at the file is the user's (a dotfile manager's) and is written through, but
  // only to a file that is there: a cloned setup can bring a link to anywhere.
  UniqueFd target_folder;
  fs::path landing = name;
  struct stat named {};
  if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(named.st_mode)) {
    auto resolved = canonical_or_none(path);
    if (!resolved) {
      struct stat target {};
      if (::stat(path.c_str(), &target) != 0 && errno != ENOENT) return write_failed(os_error_text(errno));
      return write_failed(fmt::format("it is a link to {}, which does not exist; nothing was written",
                                      resolve_symlinks(path).lexically_normal().string()));
    }
    target_folder = open_folder(resolved->parent_path());
    if (!target_folder) return write_failed(os_error_text(errno));
    landing = resolved->filename();
  }

  // The backup must hold the whole file, so no limit but the size seen at open.
  auto file = open_regular_file_at(folder.get(), name);
  if (file) {
    auto old = read_contents(*file, std::numeric_limits<std::uint64_t>::max());
    if (!old) return write_failed(old.error().text);
    FilePermissions backup{FilePermissions::exact, kPrivateBits};
    struct stat info {};
    if (::fstat(file->fd(), &info) == 0) backup.bits = info.st_mode & 07777;
    fs::path backup_name = name.native() + std::string(kBackupSuffix);
    if (auto saved = write_atomically_at(folder.get(), backup_name, *old, backup, nullptr, LinkAtName::replace);
        !saved) {
      return write_failed(saved.error().message);
    }
  } else if (!file.error().missing) {
    return write_failed(file.error().text);
  }

  int landing_folder = target_folder ? target_folder.get() : folder.get();
  if (auto written = write_atomically_at(landing_folder, landing, bytes, {FilePermissions::keepExisting}, nullptr);
      !written) {
    return write_failed(written.error().message);
  }
  return {};
}

std::expected<void, InstallError> write_claude_settings(const fs::path& config_dir,
                                                        const Json& settings) {
  return write_with_backup(config_dir / "settings.json", write_pretty(settings));
}

Result<void> write_agent_json(const fs::path& path, std::string_view file_name,
                              const Json& settings) {
  auto written = write_with_backup(path, write_pretty(settings));
  if (!written) return fail(file_error_text(file_name, written.error()));
  return {};
}

}  // namespace glimmets
