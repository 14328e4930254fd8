#pragma once

#include <cstdint>
#include <string_view>

namespace glimmets {

// SipHash-1-3 with both keys zero: stable across runs and machines, so a seed made
// from the same inputs always picks the same lines.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace glimmets
