#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the settings window shows about the display behind a screen, read on Linux from
// RandR and the monitor's EDID.
namespace glimmets {

struct DisplayDetails {
  std::string name;                      // the monitor's own name, else the output's
  std::optional<std::string> maker;
  std::uint32_t id = 0;                  // the RandR output
  bool builtin = false;
  std::optional<std::uint32_t> refreshHz;
  std::int32_t x = 0;                    // top-left corner, physical pixels; pairs the record
  std::int32_t y = 0;                    // with a screen and is not shown

  bool operator==(const DisplayDetails&) const = default;
};

// The maker of a display's vendor number (its packed three-letter PNP id): a known
// maker's name, else the three letters; none when the number or a letter is invalid.
std::optional<std::string> maker_of_vendor(std::uint32_t vendor);

// What an EDID block tells: the vendor number and the monitor name descriptor.
struct EdidFacts {
  std::uint32_t vendor = 0;
  std::optional<std::string> monitor_name;
};

// None when the bytes are no EDID block (too short, wrong header or checksum).
std::optional<EdidFacts> read_edid(std::span<const std::uint8_t> edid);

// Laptop panels: eDP, LVDS and DSI connectors.
bool builtin_connector(std::string_view output_name);

// A mode's refresh rate rounded to whole hertz; none when it cannot be worked out.
std::optional<std::uint32_t> refresh_hz(std::uint64_t dot_clock, std::uint32_t htotal,
                                        std::uint32_t vtotal);

}  // namespace glimmets
