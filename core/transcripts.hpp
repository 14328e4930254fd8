#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

// Context readings from the tail of an agent's transcript (JSON Lines, one line per
// message). Transcripts grow to many megabytes, so they are read backwards from the
// end in fixed chunks inside a bounded window, and the search stops at the latest
// assistant line that names a real model.
namespace glimmets {

struct Reading {
  std::optional<std::uint64_t> contextTokens;  // input side of the message's usage
  std::string model;                           // never empty, never begins with "<"

  bool operator==(const Reading&) const = default;
};

inline constexpr std::uint64_t kTranscriptChunkBytes = 262'144;
inline constexpr std::uint64_t kTranscriptWindowBytes = 8'388'608;

// Gets a run of whole lines, the latest last; answers the reading they hold, if any.
using LineReader = std::function<std::optional<Reading>(std::string_view text)>;

// The transcript path comes from hook events: it is opened without waiting and read
// only when it is a regular file, never past the size it had when opened.
std::optional<Reading> read_transcript_tail(const std::filesystem::path& path,
                                            const LineReader& reader);

// For a session's own transcript: sidechain lines are skipped.
std::optional<Reading> session_line_reading(std::string_view text);
// For a subagent's transcript: only sidechain lines count.
std::optional<Reading> subagent_line_reading(std::string_view text);

// Input, cache-creation and cache-read tokens of a message's "usage", saturating;
// none unless some key of the usage ends in "input_tokens".
std::optional<std::uint64_t> usage_tokens(const Json* usage);

}  // namespace glimmets
