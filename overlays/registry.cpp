/*
 * Keeps the record of overlay windows per screen and turns each set of wanted screens into a plan
 * of windows to open and close. plan_sync changes the shared Windows record, and the other
 * functions read or adjust the same maps afterwards. Each open takes a fresh generation number
 * from the running count of opens, so a close or a later check can tell one window from a newer
 * one under the same label.
 */
#include "overlays/registry.hpp"

#include <fmt/core.h>

namespace glimmets {

SyncPlan plan_sync(Windows& windows, const std::set<ScreenKey>& wanted, std::uint64_t now) {
  SyncPlan plan;
  for (const ScreenKey& key : wanted) {
    windows.seen[key] = now;
    // A screen that is already open only has its seen time refreshed.
    if (windows.opened.contains(key)) continue;
    auto label = windows.labels.find(key);
    if (label == windows.labels.end()) {
      // The counter only grows, so a fresh label never repeats an earlier one, even after
      // forget_label.
      windows.next += 1;
      label = windows.labels.emplace(key, fmt::format("overlay-{}", windows.next)).first;
    }
    windows.opened.insert(key);
    windows.opens += 1;
    windows.generation[key] = windows.opens;
    plan.open.push_back({key, label->second, windows.opens});
  }
  for (auto it = windows.opened.begin(); it != windows.opened.end();) {
    const ScreenKey& key = *it;
    auto seen = windows.seen.find(key);
    // A key without a seen time is never closed here. Example: seen at 1000 with now at 6000 gives
    // 5000, which reaches the limit; seen at 7000 with now at 6000 counts as 0.
    bool idle_long = seen != windows.seen.end() && !wanted.contains(key) &&
                     (seen->second > now ? 0 : now - seen->second) >= kOverlayCloseAfterMs;
    if (!idle_long) {
      ++it;
      continue;
    }
    auto label = windows.labels.find(key);
    auto generation = windows.generation.find(key);
    // A missing label or generation becomes empty text or 0, so the close is still planned.
    plan.close.push_back({key, label == windows.labels.end() ? std::string() : label->second,
                          generation == windows.generation.end() ? 0 : generation->second});
    windows.seen.erase(seen);
    if (generation != windows.generation.end()) windows.generation.erase(generation);
    // The label is left in place, so the screen reopens under the same name.
    it = windows.opened.erase(it);
  }
  return plan;
}

void forget_label(Windows& windows, const ScreenKey& key) { windows.labels.erase(key); }

bool reopened_since(const Windows& windows, const ScreenKey& key, std::uint64_t generation) {
  auto now = windows.generation.find(key);
  // A key with no generation, as after its close, counts as not reopened.
  return now != windows.generation.end() && now->second != generation;
}

std::vector<OverlayPair> list_overlays(const Windows& windows) {
  std::vector<OverlayPair> pairs;
  for (const ScreenKey& key : windows.opened) {
    auto label = windows.labels.find(key);
    if (label == windows.labels.end()) continue;
    auto generation = windows.generation.find(key);
    pairs.push_back({key, label->second, generation == windows.generation.end() ? 0 : generation->second});
  }
  return pairs;
}

std::optional<ScreenKey> screen_key_of(const Windows& windows, const std::string& label) {
  for (const OverlayPair& pair : list_overlays(windows)) {
    if (pair.label == label) return pair.key;
  }
  return std::nullopt;
}

}  // namespace glimmets
