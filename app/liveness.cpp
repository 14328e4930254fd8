#include "app/liveness.hpp"

namespace glimmets {

Guarded<LivenessMap>& liveness_map() {
  static auto* map = new Guarded<LivenessMap>("process-liveness");
  return *map;
}

bool pid_alive(ProcessReader& reader, std::uint32_t pid, Guarded<LivenessMap>& map) {
  const ProcessEntry* entry = refresh_process(reader, pid);
  // A zombie has ended: whoever adopted it may be slow to reap it, or never do.
  const bool alive = entry != nullptr && !entry->ended;
  auto held = map.lock_quietly();
  if (alive) {
    held->try_emplace(pid, entry->start_time);
  } else {
    held->erase(pid);
  }
  return alive;
}

}  // namespace glimmets
