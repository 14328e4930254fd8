/*
 * Gives the two locks and keeps the table of waiting hook connections by ask id. The table owns
 * the connections, so erasing or overwriting an entry closes its connection, and take_waiting
 * moves one out to the caller. The ticker uses probe_waiting and prune_waiting_hooks to drop hooks
 * whose peer left or whose ask closed.
 */
#include "app/waiting.hpp"

#include "core/ask_queue.hpp"

namespace glimmets {

SharedSessions::Guard lock_sessions(SharedSessions& sessions) { return sessions.lock(); }

SharedWaiting::Guard lock_waiting(SharedWaiting& waiting) { return waiting.lock(); }

void file_waiting(WaitingHooks& table, std::uint64_t ask_id, Waiting connection) {
  // The assignment closes the connection it replaces.
  table[ask_id] = std::move(connection);
}

std::optional<Waiting> take_waiting(WaitingHooks& table, std::uint64_t ask_id) {
  auto found = table.find(ask_id);
  if (found == table.end()) return std::nullopt;
  // The connection is moved out before the erase, so the erase closes nothing.
  Waiting connection = std::move(found->second);
  table.erase(found);
  return connection;
}

void close_waiting_except(WaitingHooks& table, const std::set<std::uint64_t>& open) {
  std::erase_if(table, [&](const auto& entry) { return !open.contains(entry.first); });
}

std::vector<std::uint64_t> probe_waiting(WaitingHooks& table) {
  std::vector<std::uint64_t> gone;
  for (auto entry = table.begin(); entry != table.end();) {
    // Erasing uses the iterator that erase returns, and map order makes the collected ids
    // ascending.
    if (peer_gone(entry->second.get())) {
      gone.push_back(entry->first);
      entry = table.erase(entry);
    } else {
      ++entry;
    }
  }
  return gone;
}

void prune_waiting_hooks(const Sessions& sessions, SharedWaiting& waiting) {
  // The open ids are computed before the waiting lock is taken, while the caller's sessions lock
  // keeps them fixed.
  std::set<std::uint64_t> open = open_ask_ids(sessions);
  auto table = lock_waiting(waiting);
  close_waiting_except(*table, open);
}

}  // namespace glimmets
