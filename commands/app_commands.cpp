/*
 * Builds the running app's dispatcher by starting from base_dispatcher and adding the glimmet,
 * overlay and settings commands in turn; only the settings commands receive recorded_start, which
 * is moved into them.
 */
#include "commands/app_commands.hpp"

#include "commands/glimmet_commands.hpp"
#include "commands/overlay_commands.hpp"
#include "commands/settings_commands.hpp"

namespace glimmets {

Dispatcher app_dispatcher(const Shell& shell, const AppState& state, RecordedStart recorded_start) {
  Dispatcher dispatcher = base_dispatcher();
  add_glimmet_commands(dispatcher, shell, state);
  add_overlay_commands(dispatcher, shell, state);
  add_settings_commands(dispatcher, shell, state, std::move(recorded_start));
  return dispatcher;
}

}  // namespace glimmets
