#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/snapshot.hpp"
#include "app/state.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "overlays/geometry.hpp"
#include "overlays/registry.hpp"
#include "overlays/screen_map.hpp"

// The overlay windows of the running app: one transparent, click-through window per
// screen that has glimmets, kept in step with the screens by every broadcast and by
// a loop of its own, which also lets the pointer reach a page only over what it draws.
namespace glimmets {

inline constexpr const char* kSnapshotEvent = "glimmets://snapshot";

// The glimmet views sorted onto today's screens by the stored screen choices.
ScreenMap group_by_screen(const Shell& shell, const AppState& state, std::span<const GlimmetView> views);

// Opens an overlay for each wanted screen that has none and closes those whose screen
// has gone without glimmets for the close time. Waits for the main thread: call it
// with no lock held.
void sync_overlays(const Shell& shell, const AppState& state, const std::set<ScreenKey>& wanted);

std::vector<OverlayPair> list_overlays(const AppState& state);
std::optional<ScreenKey> screen_key_of(const AppState& state, const std::string& label);

// The work area and scale factor of the screen with this key, asked of the main thread.
std::optional<LocatedScreen> locate_on_shell(const Shell& shell, const ScreenKey& key);

// Main thread: builds the overlay window of the open `generation`, placed at the bottom
// of its screen's work area, ignoring the pointer, shown unless the overlays are
// hidden. A window still holding the label is destroyed first.
Result<void> open_overlay_window(const Shell& shell, const AppState& state, const std::string& label,
                                 const ScreenKey& key, std::uint64_t generation = 0);

// The last probe state per overlay label, for the whole process.
using ProbeStates = std::map<std::string, std::uint32_t>;
Guarded<ProbeStates>& probe_states();

// Main thread: logs an overlay's visibility, workspace and level when they changed
// since the last probe of its label, and the first time.
void probe_overlay_window(const Shell& shell, const std::string& label,
                          Guarded<ProbeStates>& states = probe_states());

// What the overlay loop last sent to each window, private to its thread.
struct OverlayLoopState {
  std::optional<std::chrono::steady_clock::time_point> last_sync;
  std::map<std::string, Placement> placed;
  std::map<std::string, bool> ignoring;       // none counts as ignoring
  std::map<std::string, std::uint64_t> opens;  // the open each memory belongs to
  // A window's place and scale as last read on the main thread, with the extent it
  // had then. Only a re-placement moves a window: a new extent, or a re-matching.
  struct KnownWindow {
    Point position;
    double scale = 1.0;
    std::optional<double> extent;
  };
  std::map<std::string, KnownWindow> known;
};

inline constexpr std::chrono::milliseconds kOverlayPause{50};
inline constexpr std::chrono::seconds kRematchEvery{2};

// One pass: every 2 s re-matches the overlays to the screens, probes and re-places
// them; every time switches each window's pointer handling by the cursor's place.
void overlay_pass(const Shell& shell, const AppState& state, OverlayLoopState& loop,
                  std::chrono::steady_clock::time_point now);

// After a failed pass: every overlay lets the pointer through again.
void release_overlays(const Shell& shell, const AppState& state, OverlayLoopState& loop);

// The overlay loop's thread body; never returns.
[[noreturn]] void run_overlay_loop(const Shell& shell, AppState state);

// Sends a snapshot to the pages: each overlay its own screen's glimmets, the settings
// and debug windows all of them, opening the overlays the glimmets need first. Call
// it with no lock held.
void emit_snapshot(const Shell& shell, const AppState& state, const Snapshot& snapshot);

// The snapshot event to the windows of one label, unless that label already got a
// later snapshot. A label no window has is no error.
Result<void> emit_snapshot_to(const Shell& shell, const AppState& state, const std::string& label,
                              std::uint64_t sequence, const std::string& payload);

}  // namespace glimmets
