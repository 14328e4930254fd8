#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/snapshot.hpp"
#include "app/state.hpp"
#include "platform/file_watch.hpp"

// Settings files changed by any program reach the glimmets at once: a thread keeps
// one debounced watcher on exactly the folders that can hold settings files that
// matter now, and each settled change of such a file marks it stale, broadcasts a
// snapshot and tells the settings window to read its data again.
namespace glimmets {

inline constexpr std::chrono::seconds kSettingsLookPause{2};
inline constexpr std::chrono::milliseconds kSettingsDebounce{300};
// However busy a watched folder, an edit is taken this long after it at the latest.
inline constexpr std::chrono::milliseconds kSettingsLongestWait{1000};

// What a reload needs; each new watcher gets its own copy.
struct SettingsReload {
  std::shared_ptr<Guarded<Registry>> registry;
  std::shared_ptr<SharedSessions> sessions;
  std::function<void(Snapshot)> broadcast;            // run with no lock held
  std::function<Result<void>()> emit_settings_changed;  // "settings-changed", null, to every window
};

struct SettingsWatcher {
  SettingsReload reload;
  std::chrono::milliseconds pause = kSettingsLookPause;
  std::chrono::milliseconds debounce = kSettingsDebounce;
  std::chrono::milliseconds longest = kSettingsLongestWait;

  std::optional<std::vector<std::string>> watched;  // the folder list of the last look
  std::vector<std::string> pending;                 // folders of `watched` not watched yet
  std::optional<DebouncedWatcher> current;          // made once, kept while the list changes
  // Folders the log has called unwatchable and that have not been watched since: each
  // look tries them again without saying so again.
  std::set<std::string> told_unwatchable;
};

// The folders to watch, in order of first addition, each once: the app's config
// folder, the added projects with their parents up to the home folder (or the root),
// the folders of the cached settings files, and every working folder with its parents
// likewise, followed by the walk its project lookup takes when that starts elsewhere
// (a linked worktree's place in its main checkout). The caller holds the registry
// lock; nothing touches the file system.
std::vector<std::string> settings_folders(const Registry& registry);

// One look: rebuilds the folder list; when it changed, watches the new folders and ends
// the watches of those no longer listed, with the changes not yet handed over kept. It
// retries the folders that could not be watched yet, or whose watch ended, and handles
// each folder newly listed, and each one watched again, as changed.
void look_at_settings_folders(SettingsWatcher& watcher);

// The body of "glimmets-watch": a guarded look, then the pause, for ever.
[[noreturn]] void watch_settings_folders(SettingsWatcher watcher);

// Handles one settled batch: each changed glimmets.json, .glimmets.json or
// defaults.json that matters is marked stale and reloaded, each path on its own, and
// so is the .glimmets.json of every project whose folder is any other changed path or
// lies below it (its folder, or one above, went or came back), and every session working
// below such a path looks for its project file again.
void on_settings_files_changed(const SettingsReload& reload, const FileBatch& batch);

}  // namespace glimmets
