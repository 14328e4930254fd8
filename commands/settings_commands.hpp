#pragma once

#include <string>
#include <string_view>

#include "app/shell.hpp"
#include "app/state.hpp"
#include "commands/dispatcher.hpp"
#include "setups/speech_install.hpp"

// The settings window's commands: the overview, saving the three panes, adding and
// hiding setups and projects, the screen choices, paranoid mode, launch at login,
// connecting a setup's hooks and speech server, and the tray's items for a desktop
// that shows no tray.
namespace glimmets {

// A folder text as the user typed it: trimmed; "~" is the home folder and "~/rest"
// lies in it; anything else is taken as it is.
std::string expand_folder(std::string_view text, const std::string& home);

// Adds list_settings, save_setup, save_project, save_defaults, add_folder,
// remove_setup, add_project, set_autostart, set_paranoid, set_screen, set_screen_for,
// connect_setup, disconnect_setup, connect_speech, set_glimmets_hidden and quit_app.
// `recorded_start` tells the speech registration when each agent process was first
// seen. connect_setup, disconnect_setup, remove_setup, add_folder and add_project
// answer from the commands' worker thread, connect_speech from a thread of its own,
// when their work ends. The shell must outlive the dispatcher.
void add_settings_commands(Dispatcher& dispatcher, const Shell& shell, AppState state,
                           RecordedStart recorded_start = {});

}  // namespace glimmets
