#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/sessions.hpp"
#include "core/views.hpp"
#include "setups/settings_cache.hpp"
#include "setups/setups.hpp"

// What the pages see of the sessions: one view per glimmet with its resolved look,
// built under the sessions lock, and the exact JSON text every page receives.
namespace glimmets {

struct Snapshot {
  // Taken under the sessions lock as the snapshot is built: a higher number saw a
  // later state of the sessions.
  std::uint64_t sequence = 0;
  std::vector<GlimmetView> views;  // in creation order
  // How many config folders held a palette slot once it was built: the count grows
  // when a setup's first session is seen.
  std::size_t slots_taken = 0;
};

// How settings files are read; tests count the reads.
struct SnapshotLoaders {
  SettingsLoader settings = load_settings_file;  // glimmets.json and .glimmets.json
  SettingsLoader defaults = load_defaults_file;  // defaults.json
};

// The caller holds the sessions lock; the registry lock is taken inside. Adds the
// config folders and project pairs it meets to the registry and reads settings files
// only when they are not cached or were marked stale. Never fails.
Snapshot build_snapshot(Sessions& sessions, Guarded<Registry>& registry, const SnapshotLoaders& loaders = {});

// {"glimmets":[...]}: compact, keys in the pages' order, only the escapes JSON needs.
std::string write_snapshot(const std::vector<GlimmetView>& views);

// The last snapshot sent to each window label. Snapshots are built on several threads
// and may reach the sending step out of order; one older than the last sent to a
// label is dropped, so a page never ends on a stale view.
struct SnapshotOrder {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> delivered;
};

// Runs `emit` unless the label already got a later snapshot; answers whether it ran,
// or emit's error. `emit` runs under the order's lock, so it must queue the event and
// not wait for the main thread.
Result<bool> deliver_in_order(SnapshotOrder& order, const std::string& label, std::uint64_t sequence,
                              const std::function<Result<void>()>& emit);

// The sessions' snapshot step for the threads that change the sessions: builds under
// the lock and hands back the broadcast of that snapshot, to run once it is released.
std::function<std::function<void()>(Sessions&)> snapshot_step(
    std::shared_ptr<Guarded<Registry>> registry, std::function<void(Snapshot)> broadcast);

}  // namespace glimmets
