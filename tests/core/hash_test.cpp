#include "core/hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glimmets {
namespace {

std::string iota_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Expected values come from Rust's DefaultHasher::new() (SipHash-1-3, zero keys)
// fed the same bytes with Hasher::write. The lengths straddle the 8-byte blocks, and
// the 255- and 256-byte inputs check that the length byte wraps.
TEST(Siphash13, MatchesReferenceValues) {
  struct Case {
    std::string bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xd1fba762150c532cULL},
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"abcdefghi", 0xf89b34a3d11eb6e5ULL},
      {iota_bytes(64), 0x75e05fd5bbc870c6ULL},
      {std::string(255, '\xFF'), 0xfe0350ed7e3c1665ULL},
      {std::string(256, '\0'), 0x4f9204628a5eae93ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siphash13(c.bytes), c.hash) << "length " << c.bytes.size();
  }
}

}  // namespace
}  // namespace glimmets
