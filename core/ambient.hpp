#pragma once

#include <cstdint>
#include <optional>

#include "core/sessions.hpp"

// Which line a glimmet's bubble shows: its own, or an ambient line while it compacts
// its context or waits on subagents. Picks are stable per session and step.
namespace glimmets {

// Stands in a bubble while the agent compacts; never shown as such.
ToolBubble compaction_marker();
bool is_compaction_marker(const ToolBubble& bubble);

std::optional<ToolBubble> bubble_line(const Glimmet& glimmet);

// The seed's hash at step 0, else SipHash-1-3 (zero keys) of hash and step.
std::uint64_t line_seed(std::uint64_t hash, std::uint64_t step);

}  // namespace glimmets
