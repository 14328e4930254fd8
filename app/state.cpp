/*
 * Reads the home folder and the Claude config folder from the environment and builds the app's
 * shared records, each made once behind its own named lock. make_app_state takes the two folder
 * values as arguments instead of reading the environment itself, and puts them into the registry
 * before it is guarded.
 */
#include "app/state.hpp"

#include <cstdlib>
#include <utility>

#include "core/safe_files.hpp"

namespace glimmets {

std::string read_home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  std::string read = home == nullptr ? std::string() : std::string(home);
  // When the path cannot be resolved, the text is kept as read, so an empty or unresolvable home
  // still yields a string and never fails.
  return canonical_path(read).value_or(read);
}

std::optional<std::string> read_claude_config_dir() {
  const char* value = std::getenv("CLAUDE_CONFIG_DIR");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

AppState make_app_state(std::string home, std::optional<std::string> claude_config_dir) {
  Registry registry;
  registry.home = std::move(home);
  registry.claude_config_dir = std::move(claude_config_dir);
  AppState state;
  state.sessions = std::make_shared<SharedSessions>("sessions");
  state.registry = std::make_shared<Guarded<Registry>>("registry", std::move(registry));
  state.prefs = std::make_shared<Guarded<Prefs>>("prefs");
  state.waiting = std::make_shared<SharedWaiting>("waiting-hooks");
  state.windows = std::make_shared<Guarded<Windows>>("Windows");
  state.hit_boxes = std::make_shared<Guarded<HitBoxes>>("HitBoxes");
  state.extents = std::make_shared<Guarded<Extents>>("Extents");
  // The hidden flag starts false here, and build_tray stores false again when it builds the tray.
  state.overlays_hidden = std::make_shared<std::atomic<bool>>(false);
  state.snapshot_order = std::make_shared<SnapshotOrder>();
  return state;
}

}  // namespace glimmets
