#pragma once

#include <memory>

#include "app/run_app.hpp"
#include "app/shell.hpp"
#include "commands/dispatcher.hpp"

// The desktop app put together: how snapshots reach the pages, the pages' commands,
// and the setup step with every thread it starts.
namespace glimmets {

// The shell's command handler over `dispatcher`: it returns as soon as the body has
// answered or moved its work off the calling thread.
CommandHandler command_handler(std::shared_ptr<const Dispatcher> dispatcher);

// What run_app needs; the shell must live as long as the process.
AppParts desktop_app_parts(const Shell& shell);

}  // namespace glimmets
