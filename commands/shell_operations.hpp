#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_fwd.hpp"

// What the shell does for a page itself, without the dispatcher: its own operations
// (invoked as "shell:" and the operation's name) and which events a page may send.
namespace glimmets {

inline constexpr std::string_view kShellPrefix = "shell:";

// The one event a page may send to every window: the debug panel's preview of an
// appearance. Snapshots and "settings-changed" come from the core alone.
inline constexpr std::string_view kDevAppearanceEvent = "glimmets://dev-appearance";

bool page_may_emit(std::string_view event);

// The shell operation a command name invokes ("shell:popup_menu" → "popup_menu"), when
// the name has the prefix and the table has that operation; page events go their own way.
std::optional<std::string> shell_operation_of(std::string_view command);

// One entry of a page's context menu: a separator, or an item the page knows by id.
struct MenuItem {
  bool separator = false;
  std::string id;
  std::string text;
  bool enabled = true;
};

// The "items" of a popup_menu call: each {"separator": true} or {"id": text, "text":
// text, "enabled": boolean (true when left out)}. Fails with the argument error text
// under the name the page called.
Result<std::vector<MenuItem>> read_menu_items(const Json& args, std::string_view command);

}  // namespace glimmets
