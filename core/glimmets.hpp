#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/sessions.hpp"

// The state moves a glimmet makes (its queue of open asks is in core/ask_queue.hpp).
// Every operation runs with the sessions lock held.
namespace glimmets {

void become_working(Glimmet& glimmet);
// Leaves a leaving glimmet alone.
void become_done(Glimmet& glimmet, std::uint64_t now_ms);
void start_leaving(Glimmet& glimmet, std::uint64_t now_ms, bool ended);

bool hush_done(Sessions& sessions, const std::string& session_id);

}  // namespace glimmets
