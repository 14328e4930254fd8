#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_fwd.hpp"

// Every file the app writes is replaced whole through `write_atomically`; agents'
// configuration files also get a backup first. Read-change-write sequences of one
// file hold its `PathLock` so that two edits in this process never lose each other.
namespace glimmets {

// The permission bits one write gives its file.
struct FilePermissions {
  enum class Kind {
    keepExisting,  // the existing target's mode & 07777, exactly; as masked when there is none
    exact,         // `bits`, exactly, whatever the file-creation mask
    masked,        // 0666 less the file-creation mask
  };
  using enum Kind;
  Kind kind = masked;
  unsigned bits = 0;  // exact only
};

// The error of the configuration-file writers.
struct InstallError {
  enum class Kind {
    invalid,        // the file cannot be used; `text` names the problem without the file name
    writeFailed,    // a file access failed; `text` is the system's error text
    temporaryCopy,  // the program runs from a temporary copy
    noProgramPath,  // the program's own path could not be worked out
  };
  using enum Kind;
  Kind kind = writeFailed;
  std::string text;

  bool operator==(const InstallError&) const = default;
};

// Said after an agent's file name when a folder stands in the file's place.
inline constexpr std::string_view kFolderInFilesPlace = "is a folder, not a file, so it can't be read or changed";

// The sentence for a Claude Code settings.json.
std::string install_error_text(const InstallError& error);
// The sentence for any other agent configuration file, named by `file_name`.
std::string file_error_text(std::string_view file_name, const InstallError& error);
// As file_error_text, for a failed read: read_json_object reports a failed read as
// writeFailed, and it is worded as a read so the user is not sent looking for a
// write problem.
std::string read_error_text(std::string_view file_name, const InstallError& error);

// The app's config folder joined with `name`; none when that folder cannot be worked
// out. The folder is not created here (`write_atomically` does that).
std::optional<std::filesystem::path> app_file_path(std::string_view name);

// Replaces the file at `path` (through links) with `bytes`: a temporary file beside
// the target, flushed, renamed over it, then the folder flushed. Missing folders are
// created. Only a regular file or a name not taken yet is replaced: any other target
// (a folder, a device, a FIFO) is refused with a sentence naming it. Otherwise the
// error is the system's text of the first step that failed; the target is untouched
// and no temporary file is left behind.
Result<void> write_atomically(const std::filesystem::path& path, std::string_view bytes,
                              FilePermissions permissions);

// Runs once the new bytes are flushed, just before the rename; its error calls the
// write off (nothing replaced, no temporary file left) and is the write's error.
using BeforeRename = std::function<Result<void>()>;

// What write_atomically_at does with a link standing at its name; it never follows it.
enum class LinkAtName {
  refuse,
  replace,  // the rename puts the file in the link's place
};

// As write_atomically, for a file already resolved: `name` (a name without folders) in
// the open folder `folder`. Nothing is followed or resolved again and no folder is
// created; the temporary file goes into that same folder. Only a regular file or a name
// not taken yet is replaced, and a link as `link` says.
Result<void> write_atomically_at(int folder, const std::filesystem::path& name, std::string_view bytes,
                                 FilePermissions permissions, const BeforeRename& before_rename,
                                 LinkAtName link = LinkAtName::refuse);

// A held per-file write lock. Releasing it (unlock_path, or dropping it) wakes every
// waiter. Not reentrant: a thread holds at most one and never asks again for its key.
class PathLock {
 public:
  PathLock(PathLock&& other) noexcept;
  PathLock& operator=(PathLock&& other) noexcept;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  ~PathLock();

 private:
  friend PathLock lock_path(const std::filesystem::path& path);
  friend void unlock_path(PathLock lock);
  explicit PathLock(std::string key);
  void release();

  std::optional<std::string> key_;
};

// Blocks until no other holder has the file's key (its canonical path; for a file
// not there yet its canonical folder and name), then holds it. No time limit.
PathLock lock_path(const std::filesystem::path& path);
void unlock_path(PathLock lock);

// Refuses an agent's file that is a link leading out of the git working tree its
// folder lies in: the folder taken at its real path, the tree found by the nearest
// ".git" entry at or above it. A cloned setup can bring a link to any of the user's
// files, while a link in a folder outside any working tree is the user's own. Flows
// that read the file to change it check first, so nothing of the outside file is read.
// The error names the file and where the link leads.
Result<void> refuse_link_out_of_clone(const std::filesystem::path& path);

// Copies the current file to `path` + ".glimmets-backup" (with its permission bits;
// none when the file is missing), then writes `bytes` keeping the file's bits. The
// backup and a new file go into the folder `path` names, never through a link; a link
// already at the backup's name is replaced. A link at `path` itself is written through
// only to an existing file, and never out of a clone (refuse_link_out_of_clone); one
// that leads nowhere is refused.
std::expected<void, InstallError> write_with_backup(const std::filesystem::path& path,
                                                    std::string_view bytes);

// settings.json in `config_dir`, pretty-printed, with a backup.
std::expected<void, InstallError> write_claude_settings(const std::filesystem::path& config_dir,
                                                        const Json& settings);
// Any other agent JSON file; the error is `file_error_text` of `file_name`.
Result<void> write_agent_json(const std::filesystem::path& path, std::string_view file_name,
                              const Json& settings);

}  // namespace glimmets
