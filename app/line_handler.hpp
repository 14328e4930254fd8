#pragma once

#include <functional>
#include <string>

#include "core/sessions.hpp"
#include "app/readings_channel.hpp"
#include "ipc/listener.hpp"
#include "app/waiting.hpp"

// Where a hook event enters the app's state: one line from one hook connection,
// applied to the sessions under the sessions lock, with the files it makes due read
// while no lock is held.
namespace glimmets {

// Builds the pages' snapshot while the caller holds the sessions lock and hands back
// its broadcast, which the caller runs after releasing the lock. The app shell's
// version reaches the setup registry and the windows through what it captures.
using SnapshotStep = std::function<std::function<void()>(Sessions&)>;

// What every call of handle_hook_line works with; the line loop keeps it for its life.
struct LineContext {
  SharedSessions& sessions;
  SharedWaiting& waiting;
  ReadingSender readings;
  SnapshotStep snapshot;  // empty: no snapshot is built
  // Takes the connection of a later start's kShowSettingsLine; empty: it is closed.
  std::function<void(UniqueFd)> show_settings;
};

// Consumes the line and the connection: a connection that opened an ask is filed in
// the waiting-hooks table, every other one is closed without a word, whichever way
// the handler ends. An unexpected failure escapes as an exception (the line loop
// catches it); a sessions lock held at that moment is left poisoned.
void handle_hook_line(LineContext& context, HookLine line);

// The listener's line handler that runs handle_hook_line with this context.
LineHandler line_handler_for(LineContext context);

}  // namespace glimmets
