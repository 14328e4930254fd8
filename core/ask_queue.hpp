#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/sessions.hpp"

// A glimmet's queue of open permission asks, kept in step with its state: the first
// ask is the one its bubble shows. Every operation runs with the sessions lock held.
namespace glimmets {

// The bubble shows the first queued ask; the state is the caller's.
void show_first_ask(Glimmet& glimmet);

// The agent's tool call ran: its asks for that tool are over, and so is a permission
// notice of the same agent.
void resolve_tool_asks(Glimmet& glimmet, const std::optional<std::string>& agent_id,
                       std::string_view tool_name);
// An agent stopped (none: the main agent): its asks are over.
void drop_agent_asks(Glimmet& glimmet, const std::optional<std::string>& agent_id);
void drop_main_asks(Glimmet& glimmet);

bool remove_ask(Sessions& sessions, std::uint64_t ask_id);
std::set<std::uint64_t> open_ask_ids(const Sessions& sessions);

}  // namespace glimmets
