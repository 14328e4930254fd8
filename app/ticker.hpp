#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/liveness.hpp"
#include "app/snapshot.hpp"
#include "app/state.hpp"
#include "platform/process_table.hpp"

// The app's clock for session state: speech holds run out, ambient lines move on,
// leaving glimmets go, dead agents' glimmets leave, and asks whose hooks went away
// are removed. One snapshot per pass that changed anything visible.
namespace glimmets {

inline constexpr std::chrono::milliseconds kTickPause{250};
inline constexpr std::uint64_t kLeaveDelayMs = 1600;
inline constexpr std::chrono::seconds kLivenessInterval{30};
inline constexpr std::uint64_t kNoPidLimitMs = 21'600'000;  // 6 hours
inline constexpr std::uint64_t kWaitingLineStepMs = 60'000;
inline constexpr std::uint64_t kCompactingLineStepMs = 20'000;

struct Ticker {
  std::shared_ptr<SharedSessions> sessions;
  std::shared_ptr<SharedWaiting> waiting;
  std::shared_ptr<Guarded<Registry>> registry;
  std::function<void(Snapshot)> broadcast;  // run with no lock held
  ProcessReader reader;                     // this thread's own
  Guarded<LivenessMap>* liveness = &liveness_map();
  std::function<std::uint64_t()> wall_ms;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::chrono::steady_clock::time_point last_liveness_check;
  std::chrono::milliseconds pause = kTickPause;
  std::chrono::milliseconds liveness_interval = kLivenessInterval;
};

// The real clocks and a /proc reader; the first liveness check is one interval away.
Ticker make_ticker(const AppState& state, std::function<void(Snapshot)> broadcast);

// One pass, with the sessions lock held from start to end and the snapshot broadcast
// after it is released. Answers whether anything visible changed.
bool tick(Ticker& ticker);

// The body of "glimmets-tick": pause, then a guarded pass, for ever.
[[noreturn]] void run_ticker(Ticker ticker);

}  // namespace glimmets
