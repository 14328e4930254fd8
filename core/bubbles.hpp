#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/say_tool.hpp"
#include "core/sessions.hpp"

// The one line a glimmet's bubble shows for a tool call.
namespace glimmets {

ToolBubble tool_bubble(std::string_view tool_name, const Json& tool_input, std::string_view cwd);

// Brief mode (full false) for bubbles, full mode for ask texts and dangerous commands.
std::string summarize_tool_use(std::string_view tool_name, const Json& tool_input, std::string_view cwd,
                               bool full);

std::string relative_path(std::string_view path, std::string_view cwd);
std::string shorten_path(std::string_view path, std::string_view cwd);
std::optional<std::string> command_headline(std::string_view command);

}  // namespace glimmets
