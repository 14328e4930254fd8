#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

// A debounced watcher of folders by their paths (inotify, each folder on its own, not
// recursive): changes of a folder's direct entries, and a watched folder's own removal
// or move, are handed over on the watcher's own thread once no change has come for the
// debounce time, or at the latest the longest wait after the batch's first change, all
// that came in between in one batch.
namespace glimmets {

// The paths one change concerns (a rename concerns the old and the new name).
struct FileEvent {
  std::vector<std::string> paths;
};

// Either changes or errors.
struct FileBatch {
  std::vector<FileEvent> events;
  std::vector<std::string> errors;
};

using FileBatchHandler = std::function<void(FileBatch)>;

struct WatchOptions {
  std::chrono::milliseconds debounce{300};
  // However busy a folder, a batch is handed over this long after its first change.
  std::chrono::milliseconds longest{1000};
  // The entry names that matter in any watched folder, besides those on the way to a
  // wanted folder; none: every name matters.
  std::vector<std::string> names;
};

struct WatchState;

// One watcher and its thread. Dropping the handle stops nothing: call stop_watcher.
struct DebouncedWatcher {
  std::shared_ptr<WatchState> state;
};

Result<DebouncedWatcher> make_debounced_watcher(WatchOptions options, FileBatchHandler handler);

// The folders the caller wants watched. An entry that is one of them or lies on the way to
// one always matters; when such a name is made, removed or put in place, the watches at
// and below it are taken again by their paths, so a watch never stays on what a path
// named before (a folder moved away, a link's old target). Watches of folders no longer
// wanted end.
void want_folders(DebouncedWatcher& watcher, const std::vector<std::string>& folders);

// Watches the folder's direct entries. Fails with the system's error, for a folder
// that does not exist among others.
Result<void> watch_folder(DebouncedWatcher& watcher, const std::string& folder);

// Wanted folders whose watch ended since the last call, because they, or a folder on their
// way, were removed, moved or replaced, and that could not be taken again: they have to be
// watched again once they are back.
std::vector<std::string> take_lost_folders(DebouncedWatcher& watcher);

// No batch is handed over once this returns (one being delivered may finish); the
// thread ends by itself, nothing waits for it.
void stop_watcher(DebouncedWatcher& watcher);

}  // namespace glimmets
