/*
 * Builds the login autostart desktop entry. autostart_program picks which program to start,
 * desktop_exec_argument quotes it for the Exec line, and autostart_entry_text wraps it in the
 * entry's fixed keys. autostart_entry_path says where the entry belongs under the config base
 * folder. Nothing here writes the file.
 */
#include "platform/autostart.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <system_error>

#include "core/identity.hpp"
#include "platform/app_dirs.hpp"
#include "platform/process_table.hpp"

namespace glimmets {

std::optional<std::filesystem::path> autostart_entry_path() {
  auto config = config_home();
  if (!config) return std::nullopt;
  // The name is appended to the path rather than built as one string first: GCC 12 warns,
  // wrongly, that the optimised concatenation copies out of bounds.
  auto entry = *config / "autostart" / kBundleIdentifier;
  entry += ".desktop";
  return entry;
}

Result<std::string> desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '\n' || c == '\r') return fail("a program path with a line break cannot start at login");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // In the second pass the quoted text becomes a string value, so each backslash and each '%' is
  // doubled. For example, /opt/a$b first becomes "/opt/a\$b" and is then written as "/opt/a\\$b".
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

Result<std::string> autostart_entry_text(std::string_view program) {
  auto exec = desktop_exec_argument(program);
  if (!exec) return std::unexpected(exec.error());
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      kProductName, kDescription, *exec);
}

Result<std::string> autostart_program() {
  // A relative APPIMAGE value is ignored, and the running executable is used instead.
  if (const char* image = std::getenv("APPIMAGE"); image != nullptr && *image == '/') return std::string(image);
  auto self = own_executable();
  if (!self) {
    return fail(fmt::format("cannot tell where the app runs from: {}", std::generic_category().message(self.error())));
  }
  return std::move(*self);
}

}  // namespace glimmets
