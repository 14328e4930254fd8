#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

// Launch at login, the XDG way: a desktop entry in the user's autostart folder that
// starts the program with no arguments.
namespace glimmets {

// $XDG_CONFIG_HOME/autostart/dev.vantrel.glimmmets.desktop; none without a home folder.
std::optional<std::filesystem::path> autostart_entry_path();

// One argument of an Exec line: always quoted, with '"', '`', '$' and '\' escaped inside
// the quotes, then '\' escaped again as the entry's string values require and '%'
// doubled so it is no field code. Line breaks cannot be written and are refused.
Result<std::string> desktop_exec_argument(std::string_view argument);

// The whole entry that starts `program` at login.
Result<std::string> autostart_entry_text(std::string_view program);

// The program the entry should start: the AppImage when running from one, else the
// running executable.
Result<std::string> autostart_program();

}  // namespace glimmets
