#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "overlays/screens.hpp"

// The overlay windows, one per screen that has glimmets: which label each screen's
// window carries, which are open, when each screen last had glimmets; and what the
// overlay pages report of themselves (clickable rectangles, shelf height).
namespace glimmets {

// A clickable rectangle an overlay page reported, in logical pixels from the window's
// top-left corner.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// Overlay label to the page's rectangles, and to the shelf height it needs.
using HitBoxes = std::map<std::string, std::vector<Rect>>;
using Extents = std::map<std::string, double>;

// A page reports what it draws; more than this many rectangles is not an overlay.
inline constexpr size_t kMaxHitBoxes = 256;

// An emptied screen keeps its overlay this long, so a glimmet that moves away and
// back does not make the window flicker.
inline constexpr std::uint64_t kOverlayCloseAfterMs = 5000;

// The overlay windows by screen key.
struct Windows {
  std::map<ScreenKey, std::string> labels;  // screen key to overlay label; kept after a normal close
  std::set<ScreenKey> opened;               // screens whose overlay is open or opening
  std::map<ScreenKey, std::uint64_t> seen;  // screen key to when it was last wanted, ms
  std::uint64_t next = 0;                   // label counter
  // Screen key to the number of the open that made its window: the overlay loop
  // forgets what it sent to a window that was opened afresh under the same label.
  std::map<ScreenKey, std::uint64_t> generation;
  std::uint64_t opens = 0;
};

// One open overlay, or one to open or close. The generation names the window itself: a
// close must take the window of the open it closes, never a later one under the label.
struct OverlayPair {
  ScreenKey key;
  std::string label;
  std::uint64_t generation = 0;

  bool operator==(const OverlayPair&) const = default;
};

// The windows one sync must open, then close, each in ascending key order.
struct SyncPlan {
  std::vector<OverlayPair> open;
  std::vector<OverlayPair> close;
};

// Marks the wanted screens seen at `now` (ms), registers the ones without an overlay
// (a kept label, else a fresh "overlay-N") and takes off the ones unwanted for
// kOverlayCloseAfterMs or more. A seen time later than `now` counts as no time gone.
// The caller holds the Windows lock and does the window work after releasing it.
SyncPlan plan_sync(Windows& windows, const std::set<ScreenKey>& wanted, std::uint64_t now);

// An open failed: the key forgets its label and stays opened, so it gets no second
// attempt until its screen has gone without glimmets for the close time.
void forget_label(Windows& windows, const ScreenKey& key);

// Whether this screen's overlay has been opened again since the open `generation`.
bool reopened_since(const Windows& windows, const ScreenKey& key, std::uint64_t generation);

// The open overlays that have a label, ascending by key.
std::vector<OverlayPair> list_overlays(const Windows& windows);

// The label's screen key among the open overlays, byte for byte.
std::optional<ScreenKey> screen_key_of(const Windows& windows, const std::string& label);

}  // namespace glimmets
