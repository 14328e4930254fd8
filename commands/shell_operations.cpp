/*
 * Decides which shell operations and events a page may use by itself, and reads the item list of a
 * context menu. Operation names are checked against the generated table. read_menu_items checks
 * items in order and stops at the first one that does not fit, reporting it in the argument error
 * text under the command's name.
 */
#include "commands/shell_operations.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "commands/permission_table.hpp"
#include "core/json.hpp"

namespace glimmets {
namespace {

std::string invalid_items(std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `items` for command `{}`: {}", command, detail);
}

}  // namespace

// Only this one event passes; any other name, the empty one included, is refused.
bool page_may_emit(std::string_view event) { return event == kDevAppearanceEvent; }

std::optional<std::string> shell_operation_of(std::string_view command) {
  if (!command.starts_with(kShellPrefix)) return std::nullopt;
  std::string_view operation = command.substr(kShellPrefix.size());
  // emit_event is refused here even when the table lists it.
  if (operation == "emit_event") return std::nullopt;
  const auto& known = generated::kShellOperations;
  // Example: "shell:popup_menu" passes only if "popup_menu" is in the table; "popup_menu" alone
  // lacks the prefix and gives nullopt.
  if (std::find(std::begin(known), std::end(known), operation) == std::end(known)) return std::nullopt;
  return std::string(operation);
}

Result<std::vector<MenuItem>> read_menu_items(const Json& args, std::string_view command) {
  if (!args.is_object() || !args.contains("items")) {
    return fail(invalid_items(command, fmt::format("command {} missing required key items", command)));
  }
  const Json& items = args.at("items");
  if (!items.is_array()) return fail(invalid_items(command, "invalid type: expected a sequence of struct MenuItem"));
  std::vector<MenuItem> menu;
  for (const Json& item : items) {
    if (!item.is_object()) return fail(invalid_items(command, "invalid type: expected struct MenuItem"));
    auto field = [&](std::string_view name) -> const Json* {
      auto found = item.find(name);
      return found == item.end() ? nullptr : &*found;
    };
    auto wrong = [&](std::string_view name) {
      return fail(invalid_items(command, fmt::format("invalid value for field `{}` of struct MenuItem", name)));
    };
    MenuItem read;
    if (const Json* separator = field("separator")) {
      // A separator given as anything but a boolean fails the whole list.
      if (!separator->is_boolean()) return wrong("separator");
      read.separator = separator->get<bool>();
    }
    // A separator item keeps the defaults for id, text and enabled; any such fields it carries are
    // ignored.
    if (!read.separator) {
      // Both fields are checked before either is read, so a missing "text" fails even when "id" is
      // fine.
      for (std::string_view name : {"id", "text"}) {
        const Json* text = field(name);
        if (text == nullptr) return fail(invalid_items(command, fmt::format("missing field `{}`", name)));
        if (!text->is_string()) return wrong(name);
      }
      read.id = item.at("id").get<std::string>();
      read.text = item.at("text").get<std::string>();
      if (const Json* enabled = field("enabled")) {
        if (!enabled->is_boolean()) return wrong("enabled");
        read.enabled = enabled->get<bool>();
      }
    }
    menu.push_back(std::move(read));
  }
  return menu;
}

}  // namespace glimmets
