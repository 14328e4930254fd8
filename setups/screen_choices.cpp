#include "setups/screen_choices.hpp"

#include <fmt/core.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "setups/project_list.hpp"

namespace glimmets {
namespace {

bool is_known_folder(Guarded<Registry>& registry, std::string_view folder) {
  std::vector<std::string> known;
  {
    auto locked = lock_registry(registry);
    for (auto& setup : list_setups(*locked)) known.push_back(std::move(setup.configDir));
    for (auto& project : list_projects(*locked)) known.push_back(std::move(project.projectDir));
  }
  return find_listed_folder(known, folder).has_value();
}

// Entries for the folder stored earlier under another spelling (the text as sent, or a
// link to it) are taken out, so that one folder never holds two choices.
void erase_folder_entries(Prefs& record, std::string_view sent, const std::string& key) {
  std::erase_if(record.screens, [&](const auto& entry) {
    const std::string& stored = entry.first;
    if (same_path(stored, key)) return false;
    if (same_path(stored, sent)) return true;
    auto resolved = canonical_path(stored);
    return resolved && same_path(*resolved, key);
  });
}

// Changes the record under the prefs lock and writes it there, so that writes never
// interleave; broadcasts after the lock is released.
template <class Change>
Result<void> change_prefs(Guarded<Prefs>& prefs, Change change, const Broadcast& broadcast) {
  Result<void> written;
  {
    auto locked = lock_prefs(prefs);
    change(*locked);
    written = remember_prefs(*locked);
  }
  if (broadcast) broadcast();
  if (!written) return fail(fmt::format("cannot remember the screen: {}", written.error().message));
  return {};
}

}  // namespace

Result<std::optional<Display>> read_display_arg(const Json& arguments) {
  const Json* value = member(arguments, "display");
  if (value == nullptr || value->is_null()) return std::optional<Display>{};
  auto display = read_display(*value);
  if (!display) return std::unexpected(display.error());
  return std::optional<Display>(std::move(*display));
}

Result<ScreenChange> check_screen_args(const std::optional<Display>& display, bool cleared) {
  if (display && cleared) return fail("said both to clear the screen and to set one; nothing was changed");
  if (display) return ScreenChange{*display};
  // Made in place: GCC 12 under the sanitizers warns, wrongly, that moving a variant that
  // holds ClearScreen reads the Display it does not hold.
  if (cleared) return Result<ScreenChange>(std::in_place, ClearScreen{});
  return fail("no display was given and nothing said to clear it; nothing was changed");
}

Result<void> assign_screen(Guarded<Prefs>& prefs, Guarded<Registry>& registry, std::string_view folder,
                           const std::optional<Display>& display, bool cleared, const Broadcast& broadcast) {
  auto change = check_screen_args(display, cleared);
  if (!change) return std::unexpected(change.error());
  const auto* chosen = std::get_if<Display>(&*change);
  if (chosen != nullptr && !is_known_folder(registry, folder)) {
    return fail(fmt::format("{} is not a folder the app knows about; add it first", folder));
  }
  std::string key = canonical_path(folder).value_or(std::string(folder));
  return change_prefs(
      prefs,
      [&](Prefs& record) {
        erase_folder_entries(record, folder, key);
        if (chosen == nullptr) {
          if (auto found = record.screens.find(key); found != record.screens.end()) record.screens.erase(found);
        } else {
          // An equal path already there keeps its spelling and takes the new screen.
          record.screens.insert_or_assign(key, Stored{*chosen});
        }
      },
      broadcast);
}

Result<void> assign_general_screen(Guarded<Prefs>& prefs, const std::optional<Display>& display, bool cleared,
                                   const Broadcast& broadcast) {
  auto change = check_screen_args(display, cleared);
  if (!change) return std::unexpected(change.error());
  return change_prefs(
      prefs,
      [&](Prefs& record) {
        if (const auto* chosen = std::get_if<Display>(&*change)) {
          record.screen = Stored{*chosen};
        } else {
          record.screen.reset();
        }
      },
      broadcast);
}

}  // namespace glimmets
