/*
 * Checks several display helpers. It covers the maker name behind an EDID vendor number and the
 * vendor and monitor name read from a 128-byte base block built by edid_block. It also covers
 * whether a connector name is a built-in panel and the refresh rate from pixel clock and totals.
 */
#include "platform/display_details.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace glimmets {
namespace {

TEST(MakerOfVendor, KnownUnknownAndInvalidNumbers) {
  struct Case {
    std::uint32_t vendor;
    std::optional<std::string> maker;
  };
  // The number holds three five-bit letters, the first at bit 10 and the middle at bit 5: 0x0421
  // is 1, 1, 1 and gives AAA, while the cases with a letter of 0, 27 or 31 give no maker.
  for (const auto& [vendor, maker] : std::initializer_list<Case>{
           {7789, "LG"},        // GSM
           {1552, "Apple"},     // APP
           {4268, "Dell"},      // DEL
           {0x4C2D, "Samsung"}, // SAM
           {0x0421, "AAA"},     // valid letters, no known maker
           {0, std::nullopt},
           {32768, std::nullopt},
           {0xFFFFFFFF, std::nullopt},
           {0x0020 | 0x0400 | 0x0000, std::nullopt},  // last letter 0
           {(27u << 10) | (1u << 5) | 1u, std::nullopt},  // first letter 27
           {(1u << 10) | (31u << 5) | 1u, std::nullopt},  // middle letter 31
       }) {
    EXPECT_EQ(maker_of_vendor(vendor), maker) << vendor;
  }
}

// A 128-byte base block with the checksum fixed up.
std::vector<std::uint8_t> edid_block(std::uint16_t vendor, std::string_view monitor_name) {
  std::vector<std::uint8_t> edid(128, 0);
  std::array<std::uint8_t, 8> header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header.begin(), header.end(), edid.begin());
  edid[8] = static_cast<std::uint8_t>(vendor >> 8);
  edid[9] = static_cast<std::uint8_t>(vendor & 0xFF);
  // Descriptor 1: a detailed timing (non-zero clock); descriptor 2: a serial; 3: the name.
  edid[54] = 0x01;
  // Descriptors start at 54, 72 and 90, 18 bytes apart, and each is typed by its byte 3; the name
  // is the third.
  edid[72 + 3] = 0xFF;
  size_t at = 90;
  edid[at + 3] = 0xFC;
  for (size_t i = 0; i < 13; ++i) {
    // The name fills 13 bytes: a shorter one ends with a newline and is padded with spaces, and a
    // longer one is cut at 13.
    edid[at + 5 + i] = i < monitor_name.size() ? monitor_name[i] : (i == monitor_name.size() ? '\n' : ' ');
  }
  std::uint8_t sum = 0;
  for (size_t i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + edid[i]);
  // This byte makes all 128 bytes sum to 0 modulo 256: for a sum of 0x37 it is 0xC9.
  edid[127] = static_cast<std::uint8_t>(0x100 - sum);
  return edid;
}

TEST(ReadEdid, VendorAndMonitorName) {
  auto facts = read_edid(edid_block(0x10AC, "DELL U2720Q"));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->vendor, 4268u);
  EXPECT_EQ(facts->monitor_name, "DELL U2720Q");
  EXPECT_EQ(maker_of_vendor(facts->vendor), "Dell");
}

TEST(ReadEdid, RefusesWhatIsNoEdidBlock) {
  auto good = edid_block(0x1E6D, "LG");
  auto bad_sum = good;
  bad_sum[20] ^= 1;
  auto bad_header = good;
  bad_header[0] = 1;
  EXPECT_FALSE(read_edid(bad_sum));
  EXPECT_FALSE(read_edid(bad_header));
  // One flipped bit breaks the checksum, a changed first byte breaks the header, and 100 bytes are
  // too few for a block.
  EXPECT_FALSE(read_edid(std::span(good).first(100)));
  auto nameless = edid_block(0x1E6D, "");
  ASSERT_TRUE(read_edid(nameless));
  // An empty name, stored as a newline and spaces, reads as no name at all.
  EXPECT_FALSE(read_edid(nameless)->monitor_name);
}

TEST(DisplayDetailsHelpers, ConnectorsAndRefreshRates) {
  EXPECT_TRUE(builtin_connector("eDP-1"));
  EXPECT_TRUE(builtin_connector("LVDS1"));
  EXPECT_FALSE(builtin_connector("DP-1"));
  EXPECT_FALSE(builtin_connector("DUMMY0"));
  // The refresh rate is the pixel clock over horizontal total times vertical total, rounded:
  // 148500000 / (2200 × 1125) = 60, and 533250000 / (4000 × 2222) ≈ 59.997 also gives 60. A zero
  // clock or total gives none.
  EXPECT_EQ(refresh_hz(148500000, 2200, 1125), 60u);   // 1080p60
  EXPECT_EQ(refresh_hz(533250000, 4000, 2222), 60u);   // 59.997 rounds to 60
  EXPECT_EQ(refresh_hz(0, 2200, 1125), std::nullopt);
  EXPECT_EQ(refresh_hz(148500000, 0, 1125), std::nullopt);
}

}  // namespace
}  // namespace glimmets
