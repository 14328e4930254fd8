#pragma once

#include <optional>

#include "core/json_fwd.hpp"

// The speech server: a stdio MCP server with the one tool "say". It only acknowledges
// the call; the line reaches the bubble through the agent's hook event for it.
namespace glimmets {

// The reply to one message, none for notifications and anything that is not a request.
std::optional<Json> handle_mcp_message(const Json& message);

// Answers one request per line until the input ends (standard input and output by default).
void run_mcp_server(int input_fd = 0, int output_fd = 1);

}  // namespace glimmets
