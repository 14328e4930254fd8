#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json_fwd.hpp"
#include "setups/setups.hpp"

// The folders the user added or removed by hand in the settings window, kept in three
// lists of the registry and in added.json in the app's config folder. Paths are kept
// as the commands put them in; nothing is resolved when the file is read or written.
namespace glimmets {

// The content of added.json.
struct Added {
  std::vector<std::string> setups;
  std::vector<AddedProject> projects;
  std::vector<std::string> removed;

  bool operator==(const Added&) const = default;
};

// The file's text; an error for anything but a whole valid record.
Result<Added> parse_added(std::string_view text);

// The start-up reading into the registry's three lists (the caller holds the registry
// lock): empty lists for a missing, unreadable or unusable file.
void load_added(Registry& registry, const std::filesystem::path& path);

// Saves the three lists to the app's added.json. Takes the registry lock itself, only
// to copy them, so callers call it after releasing that lock. The error is "cannot
// remember the folder: {}" with the reason, among them a missing config folder.
Result<void> write_added(Guarded<Registry>& registry);

}  // namespace glimmets
