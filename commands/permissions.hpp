#pragma once

#include <span>
#include <string>
#include <string_view>

// Which window may call which command, by window label. The table is generated from
// commands/permissions.json, which the pages' copy comes from too.
namespace glimmets {

// A pattern's '*' stands for any run of characters, the empty run included; matching
// is case-sensitive.
bool label_matches(std::string_view pattern, std::string_view label);

// Whether a window with this label may call the command or shell operation; an
// unknown name is allowed to nobody.
bool may_call(std::string_view operation, std::string_view window_label);

// The app's own commands, in the table's order.
std::span<const std::string_view> command_names();

// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view operation);

}  // namespace glimmets
