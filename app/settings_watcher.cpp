#include "app/settings_watcher.hpp"


#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/diag.hpp"
#include "core/paths.hpp"
#include "setups/settings_cache.hpp"

namespace glimmets {
namespace {

void add_once(std::vector<std::string>& list, const std::string& path) {
  for (const std::string& known : list) {
    if (same_path(known, path)) return;
  }
  list.push_back(path);
}

// The folder holding a file; none when the path's last part is a root or nothing.
std::optional<std::string> folder_of(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.has_filename()) return std::nullopt;
  return p.parent_path().string();
}

void reload_one(const SettingsReload& reload, const std::string& path, std::string_view name) {
  bool again = false;
  {
    auto registry = lock_registry(*reload.registry);
    if (registry->config_dir && same_path(path, join_path(*registry->config_dir, "defaults.json"))) {
      registry->stale.insert(path);
      again = true;
    } else if (name == "glimmets.json") {
      registry->stale.insert(path);
      again = registry->setup_settings.contains(path);
    } else if (name == ".glimmets.json") {
      refresh_project_entries(registry->project_entries, registry->home, path);
      registry->stale.insert(path);
      again = true;
    }
  }
  if (!again) return;
  log("settings changed: {}", path);
  std::optional<Snapshot> snapshot;
  {
    auto sessions = lock_sessions(*reload.sessions);
    snapshot = build_snapshot(*sessions, *reload.registry);
  }
  if (reload.broadcast) reload.broadcast(std::move(*snapshot));
  if (reload.emit_settings_changed) {
    if (auto sent = reload.emit_settings_changed(); !sent) log("emit failed: {}", sent.error().message);
  }
}

}  // namespace

std::vector<std::string> settings_folders(const Registry& registry) {
  std::vector<std::string> list;
  // A folder and its parents up to the home folder, or up to the root outside it.
  auto add_walk = [&](const std::string& from) {
    std::filesystem::path folder(from);
    while (true) {
      add_once(list, folder.string());
      if (same_path(folder.string(), registry.home)) break;
      std::filesystem::path parent = folder.parent_path();
      if (parent.empty() || parent == folder) break;
      folder = std::move(parent);
    }
  };
  if (registry.config_dir) add_once(list, *registry.config_dir);
  // inotify tells a watched folder's own removal or move, not one of a folder above it:
  // the folders above an added project are watched so that it notices them go.
  for (const AddedProject& project : registry.projects) add_walk(project.dir);
  for (const SettingsFiles* files : {&registry.setup_settings, &registry.project_settings}) {
    for (const auto& [path, loaded] : *files) {
      if (auto folder = folder_of(path)) add_once(list, *folder);
    }
  }
  for (const auto& [key, file] : registry.project_entries) {
    add_walk(key.second);
    // Every folder the project lookup reads: for a linked worktree, the walk up from
    // its place in the main checkout.
    if (auto start = registry.lookup_starts.find(key.second); start != registry.lookup_starts.end()) {
      add_walk(start->second);
    }
  }
  return list;
}

void look_at_settings_folders(SettingsWatcher& watcher) {
  std::vector<std::string> folders;
  {
    auto registry = lock_registry(*watcher.reload.registry);
    folders = settings_folders(*registry);
  }
  if (!watcher.current) {
    if (folders.empty()) return;
    WatchOptions options{watcher.debounce, watcher.longest, {"glimmets.json", ".glimmets.json", "defaults.json"}};
    auto made = make_debounced_watcher(std::move(options), [reload = watcher.reload](FileBatch batch) {
      on_settings_files_changed(reload, batch);
    });
    if (!made) {
      log("cannot watch settings: {}", made.error().message);
      return;
    }
    watcher.current = std::move(*made);
  }

  // What was made or removed in a folder before its watch was taken went unseen: each
  // folder newly watched, found missing or watched again is read again. The first look
  // follows the first reading of everything.
  const bool first = !watcher.watched;
  FileBatch changed;
  std::vector<std::string> fresh;
  if (first || *watcher.watched != folders) {
    want_folders(*watcher.current, folders);
    for (const std::string& folder : folders) {
      if (first || std::ranges::find(*watcher.watched, folder) == watcher.watched->end()) fresh.push_back(folder);
    }
    std::erase_if(watcher.pending, [&](const std::string& folder) {
      return std::ranges::find(folders, folder) == folders.end();
    });
    watcher.watched = folders;
  }
  for (const std::string& lost : take_lost_folders(*watcher.current)) {
    if (std::ranges::find(folders, lost) != folders.end()) add_once(watcher.pending, lost);
  }
  // Each folder that cannot be watched is told once, and again only once it has been watched.
  auto watch = [&](const std::string& folder) {
    auto added = watch_folder(*watcher.current, folder);
    if (!added && watcher.told_unwatchable.insert(folder).second) {
      log("cannot watch {} for settings, will retry: {}", folder, added.error().message);
    }
    if (added && watcher.told_unwatchable.erase(folder) > 0) log("now watching {} for settings", folder);
    return added.has_value();
  };
  for (const std::string& folder : fresh) {
    if (!first) changed.events.push_back(FileEvent{{folder}});
    if (!watch(folder)) add_once(watcher.pending, folder);
  }
  std::erase_if(watcher.pending, [&](const std::string& folder) {
    if (std::ranges::find(fresh, folder) != fresh.end() || !watch(folder)) return false;
    changed.events.push_back(FileEvent{{folder}});
    return true;
  });
  on_settings_files_changed(watcher.reload, changed);
}

void watch_settings_folders(SettingsWatcher watcher) {
  while (true) {
    run_guarded("a look at the settings folders", [&] { look_at_settings_folders(watcher); });
    std::this_thread::sleep_for(watcher.pause);
  }
}

void on_settings_files_changed(const SettingsReload& reload, const FileBatch& batch) {
  std::vector<std::string> files;
  std::vector<std::string> others;  // each once already: the watcher hands each path over once
  for (const FileEvent& event : batch.events) {
    for (const std::string& path : event.paths) {
      auto name = last_component(path);
      if (name && (*name == "glimmets.json" || *name == ".glimmets.json" || *name == "defaults.json")) {
        add_once(files, path);
      } else {
        others.push_back(path);
      }
    }
  }
  // A folder that went or came back has no settings file in it to tell: every project at
  // or below it may have lost or regained its folder.
  if (!others.empty()) {
    auto registry = lock_registry(*reload.registry);
    auto below_a_change = [&](const std::string& dir) {
      return std::ranges::any_of(others, [&](const std::string& path) { return path_within(dir, path); });
    };
    for (const AddedProject& project : registry->projects) {
      if (below_a_change(project.dir)) add_once(files, join_path(project.dir, ".glimmets.json"));
    }
    for (const auto& [file, loaded] : registry->project_settings) {
      auto folder = folder_of(file);
      if (folder && below_a_change(*folder)) add_once(files, file);
    }
    // A session's project file was found where the folder led then.
    for (const std::string& path : others) {
      for (const std::string& file : refresh_project_entries_within(registry->project_entries, registry->home, path)) {
        add_once(files, file);
      }
    }
  }
  for (const std::string& file : files) {
    run_guarded("a settings reload", [&] { reload_one(reload, file, *last_component(file)); });
  }
}

}  // namespace glimmets
