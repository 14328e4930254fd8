#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

// A debounced watcher of folders (inotify, each folder on its own, not recursive):
// changes of a folder's direct entries, and a watched folder's own removal or move,
// are handed over on the watcher's own thread once no change has come for the
// debounce time, all that came close together in one batch.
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

struct WatchState;

// One watcher and its thread. Dropping the handle stops nothing: call stop_watcher.
struct DebouncedWatcher {
  std::shared_ptr<WatchState> state;
};

Result<DebouncedWatcher> make_debounced_watcher(std::chrono::milliseconds debounce, FileBatchHandler handler);

// Watches the folder's direct entries. Fails with the system's error, for a folder
// that does not exist among others.
Result<void> watch_folder(DebouncedWatcher& watcher, const std::string& folder);

// Folders whose watch ended because they, or a watched folder above them, were
// removed or moved since the last call: they have to be watched again once they are back.
std::vector<std::string> take_lost_folders(DebouncedWatcher& watcher);

// No batch is handed over once this returns (one being delivered may finish); the
// thread ends by itself, nothing waits for it.
void stop_watcher(DebouncedWatcher& watcher);

}  // namespace glimmets
