#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>


// The executable's three roles, chosen by its first argument: "hook", "mcp", or the
// desktop app for anything else.
namespace glimmets {

// The desktop app's module, loaded from the executable's folder in app mode.
inline constexpr std::string_view kDesktopModule = "libglimmets_desktop.so";

// Standard input of the hook is read up to this many bytes; the rest is left unread.
inline constexpr size_t kMaxHookInput = 8388608;

// The value of an option among the arguments after the mode word: "--name value" or
// "--name=value", the last one winning; empty when it never occurs.
std::string option_value(std::span<const std::string> arguments, std::string_view name);

// Every environment variable whose name and value are both valid UTF-8.
std::map<std::string, std::string> utf8_environment();

// Reads a descriptor to its end or to `limit` bytes; none when a read fails.
std::optional<std::string> read_input(int fd, size_t limit);

// The whole program; gives the exit status.
int run_main(int argc, char** argv);

}  // namespace glimmets
