#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/envelope.hpp"
#include "core/json_fwd.hpp"

// The hook command: one agent hook event in, one envelope line to the app, and for a
// permission request the agent's decision back out.
namespace glimmets {

// The valid-UTF-8 environment variables, by name in byte order.
using Environment = std::map<std::string, std::string>;

struct HookOptions {
  std::string config_dir;  // "--config-dir"; empty: worked out from the environment
  AgentKind agent = AgentKind::claudeCode;
};

// Forwards the event and, for an answered permission request, gives the decision
// JSON to print. Nothing on every other path, failures included.
std::optional<std::string> run_hook(std::string_view input, const HookOptions& options,
                                    const Environment& environment, std::string_view socket_id,
                                    std::uint64_t now_ms);

// Cuts every string inside the value (object keys aside) to its first `limit`
// characters, without a mark.
void truncate_strings(Json& value, size_t limit);

// The forwarded terminal variables that are set, empty ones included.
Environment select_term_env(const Environment& environment);

// Brings Codex CLI and Gemini CLI events into Claude Code's names, in place.
void normalise_event(Json& event, AgentKind agent);

// The agent's configuration folder: the option, else the agent's variable, else the
// agent's folder in the home folder.
std::string settle_config_dir(std::string_view option, AgentKind agent,
                              const Environment& environment);

// Replaces any "glimmets_check" the event carried with the hook's own judgement of
// the untrimmed call, for the events that need one.
void attach_check(Json& event);

// Drops the bulky keys the app never reads and cuts long strings; a "glimmets_check"
// gains "cut" when the cut changed the text the app shows of the call.
void trim_event(Json& event);

inline constexpr size_t kMaxAncestors = 32;

// The chain of parent processes of `pid`, its parent first, at most kMaxAncestors. When
// `pid` or a shell above it was adopted before any other process, the chain ends there,
// since what is above never ran the hook; when `pid` itself was (or its parent is gone)
// it holds `pid` alone.
std::vector<ProcInfo> ancestry(std::uint32_t pid);

}  // namespace glimmets
