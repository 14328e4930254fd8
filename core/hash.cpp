/*
 * Computes SipHash-1-3 with zero keys over a byte string. Each full 8-byte little-endian word is
 * mixed in by one round. A final word packs the 0 to 7 leftover bytes with the length's low byte
 * in its top byte. Three rounds finish after v2's low byte is flipped.
 */
#include "core/hash.hpp"

#include <bit>

namespace glimmets {
namespace {

struct State {
  // The initial words with both keys zero.
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, size_t n) {
  std::uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return word;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  State s;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t whole = bytes.size() / 8 * 8;
  for (size_t at = 0; at < whole; at += 8) s.compress(load_le(p + at, 8));
  // For 11 bytes there is one full word, then bytes 8 to 10 fill the low three bytes and 11 goes
  // in the top byte.
  std::uint64_t last = load_le(p + whole, bytes.size() - whole) |
                       (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56);
  s.compress(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace glimmets
