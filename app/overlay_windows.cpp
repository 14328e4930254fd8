/*
 * Keeps one overlay window per screen that has glimmets and switches each window between passing
 * the pointer through and taking it. A broadcast calls emit_snapshot, which sorts the views onto
 * screens, opens or closes windows through sync_overlays and then sends each overlay its screen's
 * payload. A separate thread runs overlay_pass: on rematch passes it resyncs, probes and re-places
 * the windows, and on every pass it tests the cursor against the hit boxes stored for each label.
 * Window facts come from the main thread through run_on_main, and OverlayLoopState caches them so
 * a still desktop needs no visit. The shared maps for windows, hit boxes, extents, prefs and
 * registry are each locked briefly and alone.
 */
#include "app/overlay_windows.hpp"

#include <filesystem>
#include <thread>

#include "app/waiting.hpp"
#include "core/clock.hpp"
#include "core/diag.hpp"
#include "core/identity.hpp"
#include "core/projects.hpp"
#include "core/safe_files.hpp"
#include "setups/prefs.hpp"

namespace glimmets {
namespace {

constexpr std::int64_t kOverlayLevel = 1000;
constexpr std::uint64_t kOverlayBehaviour = 0x141;  // on all workspaces, out of the cycle, beside full screens

// A missing monitors callback or an unanswered main-thread task gives an empty list, so no screen
// is then located.
std::vector<Monitor> current_monitors(const Shell& shell) {
  if (!shell.monitors) return {};
  auto monitors = run_on_main<std::vector<Monitor>>(shell, [&shell] { return shell.monitors(); });
  return monitors ? std::move(*monitors) : std::vector<Monitor>{};
}

// Memoised in the registry: the first lookup canonicalises, and a path that cannot be
// canonicalised maps to itself. The returned reference points into the registry's map, so it is
// used only while the registry lock is held.
const std::string& canonical_folder(Registry& registry, const std::string& path) {
  auto [entry, fresh] = registry.canonical_folders.try_emplace(path);
  if (fresh) entry->second = canonical_path(path).value_or(path);
  return entry->second;
}

// The folder whose screen choice a glimmet follows: the one holding the nearest
// project settings file up to the home folder, else the project root.
std::string project_folder(Registry& registry, const GlimmetView& view) {
  // An empty cwd skips the settings lookup and falls through to the project-root cache.
  if (!view.cwd.empty()) {
    ProjectKey key{canonical_folder(registry, view.configDir), canonical_folder(registry, view.cwd)};
    const std::optional<std::string>& file = project_entry(registry, std::move(key));
    // The folder is the settings file's parent directory.
    if (file) return std::filesystem::path(*file).parent_path().string();
  }
  // Roots are cached per cwd and computed once, against the registry's home folder.
  auto [root, fresh] = registry.project_roots.try_emplace(view.cwd);
  if (fresh) root->second = project_root(view.cwd, registry.home);
  return root->second;
}

// The extent stored for a label, if any; it feeds overlay_geometry when the window is placed.
std::optional<double> extent_of(const AppState& state, const std::string& label) {
  auto extents = state.extents->lock_quietly();
  auto found = extents->find(label);
  if (found == extents->end()) return std::nullopt;
  return found->second;
}

// Level and workspace behaviour of an overlay, read back as the window has them.
Result<NativeWindow> raise_native(const Shell& shell, const std::string& label) {
  if (!shell.native_window || !shell.set_window_level || !shell.set_window_behaviour) {
    return fail("this desktop gives no native windows");
  }
  // The first failing step returns its error; native_window is asked only after both settings are
  // made, so it reports what the window kept.
  if (auto set = shell.set_window_level(label, kOverlayLevel); !set) return std::unexpected(set.error());
  if (auto set = shell.set_window_behaviour(label, kOverlayBehaviour); !set) return std::unexpected(set.error());
  return shell.native_window(label);
}

// What the loop asks of the main thread in one visit.
struct WindowFacts {
  // Defaults to true, so a shell without has_window treats every listed window as present.
  bool exists = true;
  std::optional<Point> position;
  std::optional<double> scale;
};

struct PassFacts {
  std::vector<Monitor> monitors;
  std::optional<Point> cursor;
  std::vector<WindowFacts> windows;
};

}  // namespace

// Monitors, prefs and registry are read in turn, each lock held alone; the primary screen is the
// first monitor flagged primary, or none.
ScreenMap group_by_screen(const Shell& shell, const AppState& state, std::span<const GlimmetView> views) {
  std::vector<Monitor> monitors = current_monitors(shell);
  std::vector<Display> displays = describe_monitors(monitors);
  std::optional<ScreenKey> primary;
  for (const Monitor& monitor : monitors) {
    if (monitor.primary) {
      primary = screen_key(describe_monitor(monitor));
      break;
    }
  }
  ScreenChoices choices;
  {
    auto prefs = lock_prefs(*state.prefs);
    choices.screen = prefs->screen;
    choices.screens = prefs->screens;
  }
  std::vector<std::string> folders;
  folders.reserve(views.size());
  {
    auto registry = lock_registry(*state.registry);
    for (const GlimmetView& view : views) folders.push_back(project_folder(*registry, view));
  }
  return sort_onto_screens(views, folders, displays, primary, choices);
}

// The plan is made under the windows lock with one clock reading; opens and closes run after its
// release, each re-locking only to forget or check a label.
void sync_overlays(const Shell& shell, const AppState& state, const std::set<ScreenKey>& wanted) {
  SyncPlan plan;
  {
    auto windows = state.windows->lock_quietly();
    plan = plan_sync(*windows, wanted, wall_clock_ms());
  }
  for (const OverlayPair& pair : plan.open) {
    auto opened = run_on_main<Result<void>>(
        shell, [&] { return open_overlay_window(shell, state, pair.label, pair.key, pair.generation); });
    std::optional<std::string> error;
    // An unanswered task and a failed open are both logged, and the label is forgotten.
    if (!opened) {
      error = "the main thread did not run the task";
    } else if (!*opened) {
      error = opened->error().message;
    }
    if (error) {
      log("cannot open an overlay on {}: {}", pair.key, *error);
      forget_label(*state.windows->lock_quietly(), pair.key);
    }
  }
  for (const OverlayPair& pair : plan.close) {
    // Without destroy_window, the label is forgotten all the same while its window stays open.
    if (!shell.destroy_window) {
      log("cannot close the overlay on {}: {}", pair.key, "this desktop cannot close windows");
      forget_label(*state.windows->lock_quietly(), pair.key);
      continue;
    }
    // The message names the window of the open being closed: when the screen gains a
    // glimmet again before the main thread runs it, the new window stays.
    shell.destroy_window(pair.label, pair.generation);
    // A window opened again under the label since has a page that reports anew.
    if (reopened_since(*state.windows->lock_quietly(), pair.key, pair.generation)) continue;
    // Hit boxes and extents are dropped only when no newer open took the label, so a reopened
    // window keeps what its page stored.
    state.hit_boxes->lock_quietly()->erase(pair.label);
    state.extents->lock_quietly()->erase(pair.label);
  }
}

std::vector<OverlayPair> list_overlays(const AppState& state) {
  return list_overlays(*state.windows->lock_quietly());
}

std::optional<ScreenKey> screen_key_of(const AppState& state, const std::string& label) {
  return screen_key_of(*state.windows->lock_quietly(), label);
}

std::optional<LocatedScreen> locate_on_shell(const Shell& shell, const ScreenKey& key) {
  std::vector<Monitor> monitors = current_monitors(shell);
  return locate_screen(monitors, key);
}

// Only a missing open_window fails before anything is built; each later failure destroys the new
// window of this generation before returning.
Result<void> open_overlay_window(const Shell& shell, const AppState& state, const std::string& label,
                                 const ScreenKey& key, std::uint64_t generation) {
  if (!shell.open_window) return fail("this desktop cannot open windows");
  // A window of an earlier open under this label may not have gone yet.
  if (shell.has_window && shell.destroy_window && shell.has_window(label)) shell.destroy_window(label, std::nullopt);
  WindowSpec spec;
  spec.label = label;
  spec.generation = generation;
  spec.route = "/overlay";
  spec.title = std::string(kProductName);
  spec.overlay = true;
  spec.visible = false;
  spec.resizable = false;
  // A failed open returns its error unchanged.
  if (auto built = shell.open_window(spec); !built) return built;

  // A raising failure is only logged: the overlay still opens without it.
  if (auto native = raise_native(shell, label)) {
    log("{} level={} behaviour={:#x}", label, native->level, native->behaviour);
  } else {
    log("no native window for {}: {}", label, native.error().message);
  }

  // The extent stored by an earlier page under this label sizes the window, and it may be absent.
  std::optional<double> extent = extent_of(state, label);
  // Called directly, not through run_on_main, because this function already runs on the main
  // thread.
  std::vector<Monitor> monitors = shell.monitors ? shell.monitors() : std::vector<Monitor>{};
  // When the screen is not found, the window is neither sized nor placed but is still shown; a
  // later rematch pass may place it.
  if (auto screen = locate_screen(monitors, key)) {
    Placement placement = overlay_geometry(*screen, extent);
    // All four calls are checked before the first one is made, so a desktop lacking any of them
    // gets no half-set-up window.
    if (!shell.set_window_size || !shell.set_window_position || !shell.ignore_cursor || !shell.show_window) {
      if (shell.destroy_window) shell.destroy_window(label, generation);
      return fail("this desktop cannot place windows");
    }
    shell.set_window_size(label, placement.width, placement.height);
    shell.set_window_position(label, placement.x, placement.y);
  }
  // Checked again for the path that found no screen and skipped the test above.
  if (!shell.ignore_cursor || !shell.show_window) {
    if (shell.destroy_window) shell.destroy_window(label, generation);
    return fail("this desktop cannot make windows let the pointer through");
  }
  shell.ignore_cursor(label, true);
  // A missing hidden flag counts as not hidden.
  if (!state.overlays_hidden || !state.overlays_hidden->load()) shell.show_window(label);
  return {};
}

// A function-local static, built on first use and shared by the whole process.
Guarded<ProbeStates>& probe_states() {
  static Guarded<ProbeStates> states("probe states");
  return states;
}

void probe_overlay_window(const Shell& shell, const std::string& label, Guarded<ProbeStates>& states) {
  if (!shell.native_window) return;
  auto native = shell.native_window(label);
  if (!native) return;
  // Packs three facts into bits, e.g. visible and raised but off the active space gives 1 | 4 = 5;
  // only a change in this value is logged again.
  std::uint32_t probe = (native->visible ? 1u : 0u) | (native->on_active_space ? 2u : 0u) |
                        (native->level == kOverlayLevel && native->behaviour == kOverlayBehaviour ? 4u : 0u);
  {
    auto known = states.lock_quietly();
    // The first probe of a label always logs; later ones log only when the bits differ.
    auto [entry, fresh] = known->try_emplace(label, probe);
    if (!fresh) {
      if (entry->second == probe) return;
      entry->second = probe;
    }
  }
  log("{} visible={} onActiveSpace={} level={} behaviour={:#x}", label, native->visible, native->on_active_space,
      native->level, native->behaviour);
}

// Runs on the loop thread; only the run_on_main task and the main-thread work inside sync_overlays
// touch the main thread.
void overlay_pass(const Shell& shell, const AppState& state, OverlayLoopState& loop,
                  std::chrono::steady_clock::time_point now) {
  // The first pass always rematches, then each pass at least kRematchEvery after the last one,
  // e.g. with the last sync at 10.0 s, a pass at 11.95 s skips and one at 12.0 s rematches.
  bool rematch = !loop.last_sync || now - *loop.last_sync >= kRematchEvery;
  if (rematch) {
    loop.last_sync = now;
    Snapshot snapshot;
    {
      auto sessions = lock_sessions(*state.sessions);
      // The snapshot is built under the sessions lock, which is released before screens are
      // grouped and overlays synced.
      snapshot = build_snapshot(*sessions, *state.registry);
    }
    std::set<ScreenKey> wanted;
    for (auto& [key, views] : group_by_screen(shell, state, snapshot.views)) wanted.insert(key);
    sync_overlays(shell, state, wanted);
  }

  std::vector<OverlayPair> pairs = list_overlays(state);
  for (const OverlayPair& pair : pairs) {
    // opens records the open each cached entry belongs to; a different generation means the label
    // was reopened.
    auto [opens, fresh] = loop.opens.try_emplace(pair.label, pair.generation);
    if (!fresh && opens->second != pair.generation) {
      // Opened afresh under the same label: a new window that ignores the pointer.
      loop.placed.erase(pair.label);
      loop.ignoring.erase(pair.label);
      loop.known.erase(pair.label);
      opens->second = pair.generation;
    }
  }

  // Windows with no stored boxes, or empty ones, stay empty here and never take the pointer.
  std::vector<std::vector<Rect>> boxes(pairs.size());
  bool any_boxes = false;
  {
    auto hit_boxes = state.hit_boxes->lock_quietly();
    for (size_t i = 0; i < pairs.size(); ++i) {
      auto found = hit_boxes->find(pairs[i].label);
      if (found == hit_boxes->end() || found->second.empty()) continue;
      boxes[i] = found->second;
      any_boxes = true;
    }
  }
  std::vector<std::optional<double>> extents(pairs.size());
  // Extents matter only for spotting moved windows, so they are read only when some window has
  // boxes.
  if (any_boxes) {
    auto all = state.extents->lock_quietly();
    for (size_t i = 0; i < pairs.size(); ++i) {
      auto found = all->find(pairs[i].label);
      if (found != all->end()) extents[i] = found->second;
    }
  }

  // Where the pointer can be asked from here, the main thread is visited only when a
  // window may have moved; a still desktop then costs it nothing.
  bool pointer_here = any_boxes && static_cast<bool>(shell.pointer_position);
  // When the pointer cannot be asked off the main thread, any boxes force a visit on every pass to
  // read the cursor there.
  bool visit = rematch || (any_boxes && !pointer_here);
  // Otherwise a visit is needed only for a boxed window with no cached facts, or whose extent
  // differs from the one cached with them.
  for (size_t i = 0; i < pairs.size() && !visit; ++i) {
    if (boxes[i].empty()) continue;
    auto known = loop.known.find(pairs[i].label);
    visit = known == loop.known.end() || known->second.extent != extents[i];
  }

  PassFacts facts;
  facts.windows.resize(pairs.size());
  // Facts for all windows come back from one main-thread task, so a pass costs at most one visit.
  if (!pairs.empty() && visit) {
    auto asked = run_on_main<PassFacts>(shell, [&]() {
      PassFacts seen;
      seen.windows.resize(pairs.size());
      if (rematch && shell.monitors) seen.monitors = shell.monitors();
      if (any_boxes && !pointer_here && shell.cursor_position) seen.cursor = shell.cursor_position();
      for (size_t i = 0; i < pairs.size(); ++i) {
        WindowFacts& window = seen.windows[i];
        if (shell.has_window) window.exists = shell.has_window(pairs[i].label);
        if (!window.exists) continue;
        // Probing happens only on rematch passes, inside this task because it calls the shell on
        // the main thread.
        if (rematch) probe_overlay_window(shell, pairs[i].label);
        if (boxes[i].empty()) continue;
        if (shell.window_position) window.position = shell.window_position(pairs[i].label);
        if (shell.window_scale) window.scale = shell.window_scale(pairs[i].label);
      }
      return seen;
    });
    // Unanswered, every cursor test fails and the windows go back to letting it through.
    if (asked) facts = std::move(*asked);
    for (size_t i = 0; i < pairs.size(); ++i) {
      const WindowFacts& window = facts.windows[i];
      // The entry stores this pass's extent, so a later extent change triggers a new visit.
      if (asked && window.exists && window.position && window.scale) {
        loop.known[pairs[i].label] = {*window.position, *window.scale, extents[i]};
      } else {
        loop.known.erase(pairs[i].label);  // asked again next time
      }
    }
  } else {
    // Without a visit, windows use their cached place and scale; one with no cache entry gets no
    // cursor test and so lets the pointer through.
    for (size_t i = 0; i < pairs.size(); ++i) {
      auto known = loop.known.find(pairs[i].label);
      if (known == loop.known.end()) continue;
      facts.windows[i].position = known->second.position;
      facts.windows[i].scale = known->second.scale;
    }
  }
  // Read off the main thread on every pass, which is what lets a still desktop skip visits.
  if (pointer_here) facts.cursor = shell.pointer_position();

  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string& label = pairs[i].label;
    const WindowFacts& window = facts.windows[i];
    if (!window.exists) continue;
    if (rematch) {
      // facts.monitors is filled only on a rematch visit; an empty list locates nothing and leaves
      // the window where it is.
      if (auto screen = locate_screen(facts.monitors, pairs[i].key)) {
        Placement placement = overlay_geometry(*screen, extent_of(state, label));
        auto placed = loop.placed.find(label);
        // Re-placed only when the new placement differs from the last one sent, so an unmoved
        // window is not touched on each rematch.
        if ((placed == loop.placed.end() || placed->second != placement) && shell.set_window_size &&
            shell.set_window_position) {
          shell.set_window_size(label, placement.width, placement.height);
          shell.set_window_position(label, placement.x, placement.y);
          loop.placed[label] = placement;
          loop.known.erase(label);  // read again where it went
        }
      }
    }
    bool inside = false;
    if (!boxes[i].empty() && facts.cursor && window.position && window.scale) {
      inside = cursor_over(boxes[i], facts.cursor->x, facts.cursor->y, window.position->x, window.position->y,
                           *window.scale);
    }
    auto last = loop.ignoring.find(label);
    // A label with no record counts as ignoring, which is how open_overlay_window leaves a new
    // window.
    bool ignoring = last == loop.ignoring.end() || last->second;
    // Switches only on a change, e.g. the cursor enters a box while the window ignores it: inside
    // is true and ignoring is true, so ignore_cursor(false) is called and false recorded.
    if (inside == ignoring && shell.ignore_cursor) {
      shell.ignore_cursor(label, !inside);
      loop.ignoring[label] = !inside;
    }
  }

  // The caches are pruned to the labels listed this pass, so a closed window leaves no state
  // behind.
  auto listed = [&pairs](const std::string& label) {
    for (const OverlayPair& pair : pairs) {
      if (pair.label == label) return true;
    }
    return false;
  };
  std::erase_if(loop.placed, [&](const auto& entry) { return !listed(entry.first); });
  std::erase_if(loop.ignoring, [&](const auto& entry) { return !listed(entry.first); });
  std::erase_if(loop.opens, [&](const auto& entry) { return !listed(entry.first); });
  std::erase_if(loop.known, [&](const auto& entry) { return !listed(entry.first); });
}

void release_overlays(const Shell& shell, const AppState& state, OverlayLoopState& loop) {
  // Without ignore_cursor nothing can be released, and the cached state stays as it is.
  if (!shell.ignore_cursor) return;
  for (const OverlayPair& pair : list_overlays(state)) {
    shell.ignore_cursor(pair.label, true);
    loop.ignoring[pair.label] = true;
  }
}

// Sleeps before each pass, so the first pass comes one pause after start; a failed pass is
// followed by a release, and the loop carries on.
void run_overlay_loop(const Shell& shell, AppState state) {
  OverlayLoopState loop;
  for (;;) {
    std::this_thread::sleep_for(kOverlayPause);
    bool done = run_guarded("an overlay pass",
                            [&] { overlay_pass(shell, state, loop, std::chrono::steady_clock::now()); });
    if (!done) {
      // Never leave a window swallowing clicks after a pass that stopped half-way.
      run_guarded("making the overlays let the pointer through", [&] { release_overlays(shell, state, loop); });
    }
  }
}

// Without an ordering table the event is sent at once; otherwise deliver_in_order is given the
// label and sequence and decides whether to send.
Result<void> emit_snapshot_to(const Shell& shell, const AppState& state, const std::string& label,
                              std::uint64_t sequence, const std::string& payload) {
  if (!shell.emit_to) return fail("this desktop cannot send events to its pages");
  auto emit = [&] { return shell.emit_to(label, kSnapshotEvent, payload); };
  if (!state.snapshot_order) return emit();
  auto sent = deliver_in_order(*state.snapshot_order, label, sequence, emit);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

void emit_snapshot(const Shell& shell, const AppState& state, const Snapshot& snapshot) {
  // Grouping and syncing come first, so the overlays the views need exist before any payload goes
  // out.
  ScreenMap screens = group_by_screen(shell, state, snapshot.views);
  std::set<ScreenKey> wanted;
  for (const auto& [key, views] : screens) wanted.insert(key);
  sync_overlays(shell, state, wanted);
  for (const OverlayPair& pair : list_overlays(state)) {
    auto found = screens.find(pair.key);
    // An overlay whose screen has no views in this snapshot receives an empty list.
    std::string payload = write_snapshot(found == screens.end() ? std::vector<GlimmetView>{} : found->second);
    if (auto sent = emit_snapshot_to(shell, state, pair.label, snapshot.sequence, payload); !sent) {
      log("emit to {} failed: {}", pair.label, sent.error().message);
    }
  }
  // The settings and debug windows take all of them; when closed, nothing is sent.
  std::string all = write_snapshot(snapshot.views);
  // Errors for these two labels are discarded, while the overlays' are logged.
  for (const char* label : {"settings", "main"}) {
    (void)emit_snapshot_to(shell, state, label, snapshot.sequence, all);
  }
}

}  // namespace glimmets
