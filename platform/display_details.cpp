/*
 * Turns raw display data into the facts that DisplayDetails shows: the maker from a vendor number,
 * the monitor name from an EDID block, whether a connector is a laptop panel, and a mode's refresh
 * rate. Every function is pure and answers none on input it cannot use.
 */
#include "platform/display_details.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace glimmets {

std::optional<std::string> maker_of_vendor(std::uint32_t vendor) {
  // Three five-bit letters fill at most 15 bits, so zero or anything above 0x7FFF cannot be a
  // valid id.
  if (vendor < 1 || vendor > 0x7FFF) return std::nullopt;
  std::string letters;
  for (int shift : {10, 5, 0}) {
    // Each letter takes five bits, 1 for A through 26 for Z, with the highest letter first. For
    // example, 0x10AC splits into 4, 5 and 12, giving DEL.
    std::uint32_t n = (vendor >> shift) & 0x1F;
    if (n < 1 || n > 26) return std::nullopt;
    letters += static_cast<char>('A' + n - 1);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kMakers = {{
      {"ACI", "ASUS"},     {"AUS", "ASUS"},   {"ACR", "Acer"},      {"AOC", "AOC"},
      {"APP", "Apple"},    {"BNQ", "BenQ"},   {"DEL", "Dell"},      {"EIZ", "EIZO"},
      {"ENC", "EIZO"},     {"GBT", "Gigabyte"}, {"GSM", "LG"},      {"HPN", "HP"},
      {"HWP", "HP"},       {"HSD", "HannStar"}, {"IVM", "iiyama"},  {"LEN", "Lenovo"},
      {"MSI", "MSI"},      {"NEC", "NEC"},    {"PHL", "Philips"},   {"SAM", "Samsung"},
      {"SEC", "Samsung"},  {"SNY", "Sony"},   {"VSC", "ViewSonic"},
  }};
  for (const auto& [id, maker] : kMakers) {
    if (id == letters) return std::string(maker);
  }
  return letters;
}

std::optional<EdidFacts> read_edid(std::span<const std::uint8_t> edid) {
  static constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0x00};
  if (edid.size() < 128) return std::nullopt;
  for (size_t i = 0; i < kHeader.size(); ++i) {
    if (edid[i] != kHeader[i]) return std::nullopt;
  }
  std::uint8_t sum = 0;
  // The 128 base bytes must sum to zero modulo 256; the uint8_t wrap does the modulo.
  for (size_t i = 0; i < 128; ++i) sum = static_cast<std::uint8_t>(sum + edid[i]);
  if (sum != 0) return std::nullopt;
  EdidFacts facts;
  facts.vendor = (std::uint32_t{edid[8]} << 8) | edid[9];
  // Four 18-byte descriptors; a monitor name is tagged 0xFC and ends at a line feed.
  for (size_t at = 54; at + 18 <= 126; at += 18) {
    if (edid[at] != 0 || edid[at + 1] != 0 || edid[at + 3] != 0xFC) continue;
    std::string name;
    // Text starts at byte 5 and runs for at most 13 bytes. Unprintable bytes are skipped.
    for (size_t i = at + 5; i < at + 18 && edid[i] != '\n'; ++i) {
      if (edid[i] >= 0x20 && edid[i] < 0x7F) name += static_cast<char>(edid[i]);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) facts.monitor_name = std::move(name);
    // Only the first name descriptor is read, even when its text comes out empty.
    break;
  }
  return facts;
}

bool builtin_connector(std::string_view output_name) {
  for (std::string_view prefix : {"eDP", "LVDS", "DSI"}) {
    if (output_name.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<std::uint32_t> refresh_hz(std::uint64_t dot_clock, std::uint32_t htotal,
                                        std::uint32_t vtotal) {
  if (dot_clock == 0 || htotal == 0 || vtotal == 0) return std::nullopt;
  // For example, 148,500,000 over 2200 × 1125 gives exactly 60.
  double hz = std::round(static_cast<double>(dot_clock) /
                         (static_cast<double>(htotal) * static_cast<double>(vtotal)));
  if (!(hz >= 1) || hz > 4294967295.0) return std::nullopt;
  return static_cast<std::uint32_t>(hz);
}

}  // namespace glimmets
