/*
 * Decides which executable path is written into the agents' configuration, and recognises
 * configuration entries that already run this program. program_path combines the path the system
 * reports with the APPIMAGE variable. hook_executable and current_program_path both apply it to
 * the running process; current_program_path does so once and keeps the answer. is_own_executable
 * matches a command by file name or by path equality, and is_own_hook_entry and own_hook_entries
 * apply it to the hook entries of a JSON configuration. is_version_name checks text shaped like a
 * version number.
 */
#include "setups/program.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"
#include "platform/process_table.hpp"

namespace glimmets {
namespace {

// The file names this program is installed under; ".exe" may follow.
constexpr std::array<std::string_view, 3> kOwnNames = {"glimmets", "claude-glimmets", "glimmmets"};

// Calls `visit` with every component between separators, empty ones skipped.
template <class Visit>
void for_each_component(std::string_view path, Visit visit) {
  // Splits on '/' only; "/a//b/" visits "a" and then "b". The empty pieces before the first '/',
  // between the doubled '/' and after the last '/' are skipped.
  size_t at = 0;
  while (at < path.size()) {
    // find answers npos after the last separator; min clamps it to the size, so the last component
    // runs to the end and `at` passes the size, which ends the loop.
    size_t end = std::min(path.find('/', at), path.size());
    if (end > at) visit(path.substr(at, end - at));
    at = end + 1;
  }
}

// Empty text answers true, so callers must reject empty parts themselves, as is_version_name does.
bool all_of_chars(std::string_view text, bool (*allowed)(char)) {
  return std::all_of(text.begin(), text.end(), allowed);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_suffix_char(char c) { return is_ascii_alnum(c) || c == '.'; }

Result<std::string> executable_path() {
  auto executable = own_executable();
  // Only the text of the OS error is kept; program_path wraps it in its sentence.
  if (!executable) return fail(os_error_text(executable.error()));
  return std::move(*executable);
}

std::optional<std::string_view> appimage_variable() {
  // The view points into the environment and is not a copy; program_path copies it before
  // returning it.
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Whether a component of the path begins with ".mount_" (an AppImage's mount).
bool in_appimage_mount(std::string_view path) {
  bool found = false;
  for_each_component(path, [&](std::string_view part) {
    // Any component counts, not only the first: "/tmp/.mount_abc/usr/bin/app" is inside a mount.
    if (to_valid_utf8(part).starts_with(".mount_")) found = true;
  });
  return found;
}

}  // namespace

Result<std::string> program_path(const Result<std::string>& executable,
                                 std::optional<std::string_view> appimage) {
  if (!executable) {
    return fail(fmt::format(
        "Couldn't work out where Glimmmets is running from ({}), so there is nothing for the hooks to run.",
        executable.error().message));
  }
  // APPIMAGE replaces the path only when the executable is inside a mount and the value starts
  // with "/". An unset or relative value keeps the path inside the mount.
  if (in_appimage_mount(*executable) && appimage && appimage->starts_with("/")) {
    return std::string(*appimage);
  }
  return *executable;
}

std::string hook_executable() {
  auto program = program_path(executable_path(), appimage_variable());
  if (!program) {
    log("{}", program.error().message);
    // The empty string signals failure to callers; the sentence has already been logged.
    return "";
  }
  return *program;
}

const std::optional<std::string>& current_program_path() {
  // A function-local static is initialised once, thread-safely; a failure is kept as well and
  // never retried.
  static const std::optional<std::string> kept = [] {
    auto program = program_path(executable_path(), appimage_variable());
    return program ? std::optional<std::string>(*program) : std::nullopt;
  }();
  return kept;
}

bool runs_from_temporary_copy(std::string_view program) {
  // The substring checks use the valid UTF-8 form of the path; in_appimage_mount is given the raw
  // path.
  std::string text = to_valid_utf8(program);
  return text.find("/AppTranslocation/") != std::string::npos || text.starts_with("/Volumes/") ||
         in_appimage_mount(program);
}

bool is_own_executable(std::string_view command, std::string_view program) {
  // When the command has no last component, only the path comparison below can match.
  if (auto raw = last_component(command)) {
    std::string name = to_valid_utf8(*raw);
    std::string lower = ascii_lower(name);
    // Compares in lower case: "Glimmets-x86_64.AppImage" becomes "glimmets-x86_64.appimage", ends
    // in ".appimage" and contains "glimmets", so it matches.
    if (lower.ends_with(".appimage") &&
        (lower.find("glimmmets") != std::string::npos || lower.find("glimmets") != std::string::npos)) {
      return true;
    }
    std::string_view bare = name;
    // ".exe" is removed only in lower case, and the name must equal one of kOwnNames exactly, so
    // "glimmets.exe" matches and "Glimmets.exe" does not match by name.
    if (bare.ends_with(".exe")) bare.remove_suffix(4);
    if (std::find(kOwnNames.begin(), kOwnNames.end(), bare) != kOwnNames.end()) return true;
  }
  // An empty program never matches by equality.
  return !program.empty() && same_path(command, program);
}

bool is_own_hook_entry(const Json& entry, std::string_view program) {
  // The entry must be an object whose "args" array starts with the string "hook"; a missing
  // "command" is passed on as an empty view.
  if (!entry.is_object()) return false;
  const std::string* command = string_member(entry, "command");
  const Json* args = member(entry, "args");
  if (args == nullptr || !args->is_array() || args->empty()) return false;
  const Json& first = args->front();
  if (!first.is_string() || first.get_ref<const std::string&>() != "hook") return false;
  return is_own_executable(command != nullptr ? std::string_view(*command) : std::string_view(), program);
}

std::vector<Json> own_hook_entries(const Json& groups, std::string_view program) {
  std::vector<Json> own;
  // A non-array value, or a group without a "hooks" array, adds nothing; matching entries are
  // copied in their order.
  if (!groups.is_array()) return own;
  for (const Json& group : groups) {
    const Json* hooks = member(group, "hooks");
    if (hooks == nullptr || !hooks->is_array()) continue;
    for (const Json& entry : *hooks) {
      if (is_own_hook_entry(entry, program)) own.push_back(entry);
    }
  }
  return own;
}

bool is_version_name(std::string_view text) {
  // Only the first '-' splits the text. A later '-' falls in the suffix, where it is not allowed,
  // so "1.2-a-b" fails. With no dash, substr(0, npos) takes the whole text.
  size_t dash = text.find('-');
  std::string_view main = text.substr(0, dash);
  size_t parts = 0;
  size_t at = 0;
  while (true) {
    size_t dot = std::min(main.find('.', at), main.size());
    std::string_view part = main.substr(at, dot - at);
    // Every dot-separated part must be a non-empty run of digits: "1..2" and "1.x" fail.
    if (part.empty() || !all_of_chars(part, is_ascii_digit)) return false;
    ++parts;
    if (dot == main.size()) break;
    at = dot + 1;
  }
  // "2.0.14" has three parts and passes, while "7" has one and fails. For "1.2.3-beta.1" the
  // suffix "beta.1" is then checked, and "1.2-" fails because its suffix is empty.
  if (parts < 2) return false;
  if (dash == std::string_view::npos) return true;
  std::string_view suffix = text.substr(dash + 1);
  return !suffix.empty() && all_of_chars(suffix, is_suffix_char);
}

}  // namespace glimmets
