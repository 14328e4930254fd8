#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/agent_kind.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

// The one line the hook sends to the app for every hook event.
namespace glimmets {

inline constexpr size_t kMaxEnvelopeLine = 1048576;

struct ProcInfo {
  std::uint32_t pid = 0;
  std::string name;

  bool operator==(const ProcInfo&) const = default;
};

struct Envelope {
  std::uint32_t v = 1;
  AgentKind agent = AgentKind::claudeCode;
  std::string configDir;
  std::vector<ProcInfo> pids;  // the hook's parent first; the hook alone when it was adopted
  std::vector<std::pair<std::string, std::string>> termEnv;  // byte order of the names
  std::uint64_t receivedAtMs = 0;
  Json event = Json::object();

  bool operator==(const Envelope&) const = default;
};

struct EnvelopeError {
  enum class Kind : std::uint8_t { tooLong, malformed, unsupportedVersion };
  Kind kind = Kind::malformed;
  std::uint64_t length = 0;   // tooLong
  std::string description;    // malformed: the reader's description, never the input
  std::uint64_t version = 0;  // unsupportedVersion
};

std::string envelope_error_text(const EnvelopeError& error);

// Compact JSON, "agent" left out for Claude Code, ended by "\n".
std::string write_envelope_line(const Envelope& envelope);

// Reads a line as the line handler receives it (its line end may still be there).
std::expected<Envelope, EnvelopeError> read_envelope_line(std::string_view line);

}  // namespace glimmets
