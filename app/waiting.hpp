#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/guarded.hpp"
#include "core/sessions.hpp"
#include "ipc/socket.hpp"

// Claude Code permission hooks that keep their connection open until the user answers,
// by the id of the ask they wait for, and the locks through which the app's threads
// reach them and the sessions.
//
// Lock order for the whole app: the sessions lock first; the waiting-hooks lock only
// while holding it, and only for short table operations (never across a file read, a
// snapshot broadcast or a write to a connection).
namespace glimmets {

// The open connection of a hook that waits for its answer. Closing it unwritten makes
// the hook print nothing, so the agent asks in its own terminal.
using Waiting = UniqueFd;

// Ask id to waiting hook. A connection in the table belongs to the table alone; one
// taken out belongs to the taker, who writes at most one line to it and closes it.
using WaitingHooks = std::map<std::uint64_t, Waiting>;

using SharedSessions = Guarded<Sessions>;
using SharedWaiting = Guarded<WaitingHooks>;

// Take one lock; a poisoned one is used anyway after its notice, at every taking.
SharedSessions::Guard lock_sessions(SharedSessions& sessions);
SharedWaiting::Guard lock_waiting(SharedWaiting& waiting);

// Table operations; the caller holds the waiting-hooks lock.
// An older connection under the same id is closed and replaced.
void file_waiting(WaitingHooks& table, std::uint64_t ask_id, Waiting connection);
std::optional<Waiting> take_waiting(WaitingHooks& table, std::uint64_t ask_id);
// Closes, unwritten, every connection whose ask id is not in `open`.
void close_waiting_except(WaitingHooks& table, const std::set<std::uint64_t>& open);
// Takes out and closes the connections whose hooks have gone; answers their ask ids
// in ascending order. The connections that stay are left non-blocking.
std::vector<std::uint64_t> probe_waiting(WaitingHooks& table);

// Closes and forgets every waiting hook whose ask is no longer open. The caller holds
// the sessions lock, so the open asks cannot change meanwhile.
void prune_waiting_hooks(const Sessions& sessions, SharedWaiting& waiting);

}  // namespace glimmets
