/*
 * Keeps session state moving with the clock. Each tick holds the sessions lock while it ends
 * speech holds and steps the ambient lines, retires leaving glimmets after a delay, checks agent
 * processes at most once per liveness interval, and drops asks whose waiting hooks disconnected. A
 * pass that changed anything builds one snapshot under the lock and broadcasts it after the lock
 * is released. run_ticker repeats this forever with a pause before each pass, and make_ticker
 * wires the shared state, the real clocks and a process reader.
 */
#include "app/ticker.hpp"


#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/ambient.hpp"
#include "core/clock.hpp"
#include "core/diag.hpp"
#include "core/ask_queue.hpp"
#include "core/glimmets.hpp"

namespace glimmets {
namespace {

// This returns zero when the wall clock is at or before the start, so a clock that steps back
// never underflows. For example, now 130000, since 10000 and step 60000 give 2.
std::uint64_t steps_since(std::uint64_t nowMs, std::uint64_t sinceMs, std::uint64_t stepMs) {
  return nowMs > sinceMs ? (nowMs - sinceMs) / stepMs : 0;
}

// Speech holds and ambient lines; answers whether the shown line changed.
bool advance_lines(Glimmet& g, std::uint64_t nowMs) {
  bool changed = false;
  // Once the hold runs out, a queued bubble replaces the shown one; with nothing queued, the
  // current bubble stays and the hold is only cleared.
  if (g.holdUntilMs && nowMs >= *g.holdUntilMs) {
    g.holdUntilMs.reset();
    if (g.nextBubble) {
      g.bubble = std::move(g.nextBubble);
      g.nextBubble.reset();
      changed = true;
    }
  }
  // The shown line is compared before and after the step counters move, so a step that picks the
  // same line does not count as a change.
  std::optional<ToolBubble> before = bubble_line(g);
  g.waitingSeed.step = steps_since(nowMs, g.waitingSeed.startMs, kWaitingLineStepMs);
  g.compactingSeed.step = steps_since(nowMs, g.compactingSeed.startMs, kCompactingLineStepMs);
  return changed || before != bubble_line(g);
}

// Steps through the agents' processes; answers whether a glimmet was found dead.
bool check_liveness(Ticker& ticker, Sessions& sessions, std::uint64_t nowMs) {
  bool changed = false;
  for (auto entry = sessions.glimmets.begin(); entry != sessions.glimmets.end();) {
    Glimmet& g = entry->second;
    if (g.state == GlimmetState::leaving) {
      ++entry;
      continue;
    }
    bool alive = true;
    // A glimmet with a pid asks the process table. Without one, the first pass only records the
    // time (zero means not yet recorded), and later passes count it alive for kNoPidLimitMs after
    // that time.
    if (g.pid) {
      alive = pid_alive(ticker.reader, *g.pid, *ticker.liveness);
    } else if (g.noPidSinceMs == 0) {
      g.noPidSinceMs = nowMs;
    } else {
      std::uint64_t without = nowMs > g.noPidSinceMs ? nowMs - g.noPidSinceMs : 0;
      alive = without < kNoPidLimitMs;
    }
    if (alive) {
      ++entry;
      continue;
    }
    changed = true;
    // A gone glimmet whose agent is dead is erased. Any other is set leaving, and tick's leaving
    // loop finishes it later.
    if (g.state == GlimmetState::gone) {
      entry = sessions.glimmets.erase(entry);
    } else {
      start_leaving(g, nowMs, true);
      ++entry;
    }
  }
  return changed;
}

}  // namespace

Ticker make_ticker(const AppState& state, std::function<void(Snapshot)> broadcast) {
  Ticker ticker;
  ticker.sessions = state.sessions;
  ticker.waiting = state.waiting;
  ticker.registry = state.registry;
  ticker.broadcast = std::move(broadcast);
  ticker.reader = make_process_reader();
  ticker.wall_ms = wall_clock_ms;
  ticker.monotonic = [] { return std::chrono::steady_clock::now(); };
  ticker.last_liveness_check = ticker.monotonic();
  return ticker;
}

bool tick(Ticker& ticker) {
  std::optional<Snapshot> snapshot;
  {
    auto sessions = lock_sessions(*ticker.sessions);
    std::uint64_t nowMs = ticker.wall_ms();
    bool changed = false;

    for (auto& [id, g] : sessions->glimmets) changed |= advance_lines(g, nowMs);

    for (auto entry = sessions->glimmets.begin(); entry != sessions->glimmets.end();) {
      Glimmet& g = entry->second;
      // Only leaving glimmets whose leave time plus kLeaveDelayMs has passed go on. For example,
      // leaveAtMs 10000 is handled from nowMs 11600.
      if (g.state != GlimmetState::leaving || !g.leaveAtMs || nowMs < *g.leaveAtMs + kLeaveDelayMs) {
        ++entry;
        continue;
      }
      changed = true;
      // Ended sessions are erased at once. Others stay as gone entries, which check_liveness
      // erases once their agent is found dead.
      if (g.ended) {
        entry = sessions->glimmets.erase(entry);
        continue;
      }
      g.state = GlimmetState::gone;
      g.leaveAtMs.reset();
      ++entry;
    }

    auto now = ticker.monotonic();
    // The interval is measured on the monotonic clock, so wall clock jumps do not move it. A
    // reading earlier than the last check skips the check.
    if (now >= ticker.last_liveness_check && now - ticker.last_liveness_check >= ticker.liveness_interval) {
      ticker.last_liveness_check = now;
      changed |= check_liveness(ticker, *sessions, nowMs);
    }

    std::vector<std::uint64_t> gone;
    {
      // The waiting-hooks lock is taken under the sessions lock, as the lock order allows, and
      // only for the probe. The asks of hooks that went away are removed afterwards, with only the
      // sessions lock held.
      auto table = lock_waiting(*ticker.waiting);
      gone = probe_waiting(*table);
    }
    for (std::uint64_t askId : gone) changed |= remove_ask(*sessions, askId);
    // This runs after the asks are removed, so it closes the connections of asks that no longer
    // exist.
    prune_waiting_hooks(*sessions, *ticker.waiting);

    // Returning inside the block releases the sessions lock without building a snapshot.
    if (!changed) return false;
    snapshot = build_snapshot(*sessions, *ticker.registry);
  }
  // Reached only after the lock's scope has closed, so the broadcast runs with no lock held.
  if (ticker.broadcast) ticker.broadcast(std::move(*snapshot));
  return true;
}

void run_ticker(Ticker ticker) {
  while (true) {
    std::this_thread::sleep_for(ticker.pause);
    // The pause comes first, so the first pass runs one pause after start. Each pass goes through
    // run_guarded under the name "a tick".
    run_guarded("a tick", [&] { tick(ticker); });
  }
}

}  // namespace glimmets
