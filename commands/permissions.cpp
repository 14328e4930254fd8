/*
 * Answers access questions from the generated table: a window may call an operation when any entry
 * names that operation exactly and its pattern matches the window's label.
 */
#include "commands/permissions.hpp"

#include <fmt/core.h>

#include "commands/permission_table.hpp"

namespace glimmets {

bool label_matches(std::string_view pattern, std::string_view label) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == label;
  std::string_view head = pattern.substr(0, star);
  if (!label.starts_with(head)) return false;
  // The first star takes the shortest run that lets the rest match.
  std::string_view rest = pattern.substr(star + 1);
  // Example: pattern "main-*" with label "main-2" keeps head "main-", then tries the rest ""
  // against "2" and fails, then against the empty text past the label's end, which matches.
  for (size_t at = head.size(); at <= label.size(); ++at) {
    if (label_matches(rest, label.substr(at))) return true;
  }
  return false;
}

bool may_call(std::string_view operation, std::string_view window_label) {
  for (const auto& entry : generated::kAccessList) {
    if (entry.operation == operation && label_matches(entry.window_pattern, window_label)) {
      return true;
    }
  }
  return false;
}

std::span<const std::string_view> command_names() { return generated::kCommandNames; }

std::string not_allowed_text(std::string_view operation) {
  return fmt::format("Command {} not allowed by ACL", operation);
}

}  // namespace glimmets
