#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/snapshot.hpp"
#include "app/waiting.hpp"
#include "core/guarded.hpp"
#include "core/sessions.hpp"
#include "overlays/registry.hpp"
#include "setups/prefs.hpp"
#include "setups/setups.hpp"

// The records the whole running app shares, each behind its own lock, created once at
// start-up and never replaced or torn down: threads that are never joined keep using
// them until the process ends.
//
// Lock order: the sessions lock is outermost; under it a thread may take the
// waiting-hooks, registry or process-liveness lock. The prefs and registry locks are
// never held together. The Windows, hit-box and extent locks are taken alone and
// briefly, and no lock is held while waiting for the main thread.
namespace glimmets {

struct AppState {
  std::shared_ptr<SharedSessions> sessions;
  std::shared_ptr<Guarded<Registry>> registry;
  std::shared_ptr<Guarded<Prefs>> prefs;
  std::shared_ptr<SharedWaiting> waiting;
  // The overlay records say nothing when found poisoned: take them with lock_quietly.
  std::shared_ptr<Guarded<Windows>> windows;
  std::shared_ptr<Guarded<HitBoxes>> hit_boxes;
  std::shared_ptr<Guarded<Extents>> extents;
  // Set by the tray while the overlays are hidden; an overlay opened then stays hidden.
  std::shared_ptr<std::atomic<bool>> overlays_hidden;
  // The last snapshot each window got, so none gets an older one after a newer.
  std::shared_ptr<SnapshotOrder> snapshot_order;
};

// HOME, else USERPROFILE (a variable set to the empty text counts as set), else the
// empty path; canonical when it can be resolved, else as read.
std::string read_home_folder();
// CLAUDE_CONFIG_DIR exactly as set, the empty text included; none when unset.
std::optional<std::string> read_claude_config_dir();

// Every record empty, the registry holding the two values.
AppState make_app_state(std::string home, std::optional<std::string> claude_config_dir);

}  // namespace glimmets
