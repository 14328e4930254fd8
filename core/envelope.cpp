/*
 * Converts envelopes to and from single compact JSON lines. Reading checks the length cap, strips
 * line ends and parses, then reads "v" alone, so that a later format reports unsupportedVersion
 * rather than malformed. Only version 1 goes on to the full field read, and every error it raises
 * is reported as malformed with the reader's description. Writing builds a head object with every
 * field but the event, then splices the serialized event in after it.
 */
#include "core/envelope.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace glimmets {
namespace {

// This order is the order of f[0] to f[6] in read_envelope; reordering it misreads every field by
// index.
constexpr std::array<std::string_view, 7> kEnvelopeFields = {
    "v", "agent", "configDir", "pids", "termEnv", "receivedAtMs", "event"};
// Indexes 0 and 1 in read_proc rely on this order.
constexpr std::array<std::string_view, 2> kProcFields = {"pid", "name"};

// A malformed error carries only a description; its length and version stay 0.
std::unexpected<EnvelopeError> malformed(std::string description) {
  return std::unexpected(EnvelopeError{EnvelopeError::Kind::malformed, 0, std::move(description)});
}

// Only "v" matters here, so that a later format is told apart from a broken line.
Result<std::uint32_t> read_version(const Json& line) {
  const Json* v = nullptr;
  if (line.is_object()) {
    v = member(line, "v");
  } else if (line.is_array()) {
    // An empty array leaves v null, and required_field judges it as absent.
    if (!line.empty()) v = &line[0];
  } else {
    return fail("invalid type: expected an envelope as an object or an array");
  }
  return required_field<std::uint32_t>(v, "v");
}

Result<ProcInfo> read_proc(const Json& value) {
  auto fields = record_fields(value, kProcFields, "a process entry");
  if (!fields) return std::unexpected(fields.error());
  auto pid = required_field<std::uint32_t>((*fields)[0], "pid");
  if (!pid) return std::unexpected(pid.error());
  auto name = required_field<std::string>((*fields)[1], "name");
  if (!name) return std::unexpected(name.error());
  return ProcInfo{*pid, std::move(*name)};
}

Result<std::vector<ProcInfo>> read_pids(const Json* value) {
  std::vector<ProcInfo> pids;
  // An absent or null "pids" gives an empty list, while the writer always emits an array, possibly
  // empty.
  if (value == nullptr || value->is_null()) return pids;
  if (!value->is_array()) return fail("invalid type for \"pids\": expected an array");
  pids.reserve(value->size());
  for (size_t i = 0; i < value->size(); ++i) {
    auto proc = read_proc((*value)[i]);
    // The entry's index is named, e.g. "invalid \"pids\" entry 2: …", with the inner reason after
    // it.
    if (!proc) return fail(fmt::format("invalid \"pids\" entry {}: {}", i, proc.error().message));
    pids.push_back(std::move(*proc));
  }
  return pids;
}

Result<std::vector<std::pair<std::string, std::string>>> read_term_env(const Json* value) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (value == nullptr || value->is_null()) return vars;
  // One message serves both a non-object and a non-string value.
  auto wrong = [] { return fail("invalid type for \"termEnv\": expected an object of strings"); };
  if (!value->is_object()) return wrong();
  for (const auto& [name, text] : value->items()) {
    if (!text.is_string()) return wrong();
    vars.emplace_back(name, text.get<std::string>());
  }
  // Keys are unique (the reader refuses repeats), so this order is total.
  std::ranges::sort(vars, {}, &std::pair<std::string, std::string>::first);
  return vars;
}

Result<Envelope> read_envelope(const Json& line) {
  auto fields = record_fields(line, kEnvelopeFields, "an envelope");
  if (!fields) return std::unexpected(fields.error());
  const RecordFields& f = *fields;
  Envelope envelope;

  auto v = required_field<std::uint32_t>(f[0], "v");
  if (!v) return std::unexpected(v.error());
  envelope.v = *v;

  auto agent = optional_field<std::string>(f[1], "agent");
  if (!agent) return std::unexpected(agent.error());
  // An absent agent keeps the default claudeCode, matching the writer, which leaves Claude Code
  // out.
  if (*agent) {
    auto kind = agent_from_name(**agent);
    if (!kind) return fail("unknown \"agent\": expected \"claude-code\", \"codex\" or \"gemini\"");
    envelope.agent = *kind;
  }

  auto config_dir = required_field<std::string>(f[2], "configDir");
  if (!config_dir) return std::unexpected(config_dir.error());
  envelope.configDir = std::move(*config_dir);

  auto pids = read_pids(f[3]);
  if (!pids) return std::unexpected(pids.error());
  envelope.pids = std::move(*pids);

  auto term_env = read_term_env(f[4]);
  if (!term_env) return std::unexpected(term_env.error());
  envelope.termEnv = std::move(*term_env);

  auto received_at_ms = required_field<std::uint64_t>(f[5], "receivedAtMs");
  if (!received_at_ms) return std::unexpected(received_at_ms.error());
  envelope.receivedAtMs = *received_at_ms;

  // The event is checked by hand because it must be an object, not any JSON value.
  if (f[6] == nullptr) return fail("missing field `event`");
  if (!f[6]->is_object()) return fail("invalid type for \"event\": expected an object");
  envelope.event = *f[6];
  return envelope;
}

}  // namespace

std::string envelope_error_text(const EnvelopeError& error) {
  switch (error.kind) {
    case EnvelopeError::Kind::tooLong:
      return fmt::format("line of {} bytes exceeds {}", error.length, kMaxEnvelopeLine);
    case EnvelopeError::Kind::malformed:
      return fmt::format("malformed envelope: {}", error.description);
    case EnvelopeError::Kind::unsupportedVersion:
      return fmt::format("unsupported envelope version {}", error.version);
  }
  // Reached only for a kind value outside the three enumerators.
  return "malformed envelope";
}

std::string write_envelope_line(const Envelope& envelope) {
  Json head = Json::object();
  head["v"] = 1;
  if (envelope.agent != AgentKind::claudeCode) head["agent"] = agent_name(envelope.agent);
  head["configDir"] = envelope.configDir;
  Json pids = Json::array();
  for (const ProcInfo& proc : envelope.pids) pids.push_back(Json{{"pid", proc.pid}, {"name", proc.name}});
  head["pids"] = std::move(pids);
  auto vars = envelope.termEnv;
  // Sorting by name makes the output independent of the input order; with repeated names, the
  // later assignment below replaces the earlier.
  std::ranges::stable_sort(vars, {}, &std::pair<std::string, std::string>::first);
  Json term_env = Json::object();
  for (auto& [name, text] : vars) term_env[name] = std::move(text);
  head["termEnv"] = std::move(term_env);
  head["receivedAtMs"] = envelope.receivedAtMs;

  // The event goes last and may be large: it is written in place rather than copied
  // into the head object.
  std::string line = write_compact(head);
  // The head always holds "v" and more, so a comma before "event" is always needed.
  line.pop_back();  // the head's closing brace
  line.append(",\"event\":").append(write_compact(envelope.event)).append("}\n");
  return line;
}

std::expected<Envelope, EnvelopeError> read_envelope_line(std::string_view line) {
  // The cap is checked before line ends are stripped, so they count toward it.
  if (line.size() > kMaxEnvelopeLine) {
    return std::unexpected(EnvelopeError{EnvelopeError::Kind::tooLong, line.size()});
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  auto json = parse_json(line);
  if (!json) return malformed(json.error().message);
  auto version = read_version(*json);
  if (!version) return malformed(version.error().message);
  // E.g. v = 2 yields unsupportedVersion carrying 2 and never reaches the field checks, whose
  // errors would otherwise call it malformed.
  if (*version != 1) {
    return std::unexpected(EnvelopeError{EnvelopeError::Kind::unsupportedVersion, 0, {}, *version});
  }
  auto envelope = read_envelope(*json);
  if (!envelope) return malformed(envelope.error().message);
  return std::move(*envelope);
}

}  // namespace glimmets
