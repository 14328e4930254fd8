#include "app/liveness.hpp"

namespace glimmets {

Guarded<LivenessMap>& liveness_map() {
  static auto* map = new Guarded<LivenessMap>("process-liveness");
  return *map;
}

bool pid_alive(ProcessReader& reader, std::uint32_t pid, Guarded<LivenessMap>& map) {
  const ProcessEntry* entry = refresh_process(reader, pid);
  auto held = map.lock_quietly();
  if (entry != nullptr) {
    held->try_emplace(pid, entry->start_time);
  } else {
    held->erase(pid);
  }
  return entry != nullptr;
}

}  // namespace glimmets
