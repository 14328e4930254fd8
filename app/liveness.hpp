#pragma once

#include <cstdint>
#include <map>

#include "core/guarded.hpp"
#include "platform/process_table.hpp"

// Whether an agent's process still runs, and the process-wide record of the start
// time each live process had when first seen: a process id whose start time differs
// from the recorded one has passed to another program.
namespace glimmets {

// Process id to its start time at the first sighting, seconds since the epoch.
using LivenessMap = std::map<std::uint32_t, std::uint64_t>;

// The app's one map (the process-liveness lock). It outlives every thread: it is never
// destroyed. Its lock is used without a notice when poisoned.
Guarded<LivenessMap>& liveness_map();

// Refreshes `pid` alone in the caller's reader, records a first sighting or forgets a
// vanished or ended process, and answers whether it exists and has not ended (a zombie
// has).
bool pid_alive(ProcessReader& reader, std::uint32_t pid, Guarded<LivenessMap>& map = liveness_map());

}  // namespace glimmets
