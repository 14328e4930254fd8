#pragma once

#include <chrono>
#include <cstdint>

namespace glimmets {

// Milliseconds since the Unix epoch by the wall clock; a clock set before 1970 reads 0.
inline std::uint64_t wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace glimmets
