#pragma once

#include "app/shell.hpp"
#include "app/state.hpp"
#include "commands/dispatcher.hpp"
#include "setups/speech_install.hpp"

// The running app's dispatcher: every command with its body.
namespace glimmets {

// The shell must outlive the dispatcher.
Dispatcher app_dispatcher(const Shell& shell, const AppState& state, RecordedStart recorded_start = {});

}  // namespace glimmets
