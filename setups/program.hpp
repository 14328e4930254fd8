#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_fwd.hpp"

// Which path the agents are told to run for the hooks and the speech server, and how
// an entry found in an agent's configuration is recognised as running this program.
namespace glimmets {

// The path to write into the agents' configuration: the executable's own path, or the
// AppImage file when running from inside its mount. `executable` is the path the
// system reports (or the error of asking); `appimage` the raw APPIMAGE value.
Result<std::string> program_path(const Result<std::string>& executable,
                                 std::optional<std::string_view> appimage);

// program_path of this process; on failure logs the sentence and answers "".
std::string hook_executable();

// program_path of this process as it was on the first call; none when it failed.
// Later moves of the program file do not change it.
const std::optional<std::string>& current_program_path();

// A path that will not exist once the user moves or ejects it: an AppImage's mount
// here, and alike macOS's translocated apps and mounted disk images (under /Volumes).
bool runs_from_temporary_copy(std::string_view program);

// Whether a command names this program, by its file name or by equality with
// `program` (which may be empty, then only the names count).
bool is_own_executable(std::string_view command, std::string_view program);

// Whether one Claude Code hook entry runs this program's hook mode.
bool is_own_hook_entry(const Json& entry, std::string_view program);

// The entries of a Claude Code event's groups that is_own_hook_entry accepts, in order.
std::vector<Json> own_hook_entries(const Json& groups, std::string_view program);

// "2.0.14", "1.2.3-beta.1": at least two dot-separated numbers, then an optional
// "-" and a suffix of letters, digits and dots.
bool is_version_name(std::string_view text);

}  // namespace glimmets
