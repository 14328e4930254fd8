/*
 * A one-slot handoff of reading requests between line handlers and the readings worker. The
 * receiver marks itself waiting and blocks in receive; a sender may fill the slot only while the
 * receiver waits and the slot is empty, and is otherwise told busy. Both ends share one state
 * under a single mutex; closing either end, whether explicitly, by move assignment or by
 * destruction, marks it gone, which wakes a waiting receiver or makes the sender answer gone.
 */
#include "app/readings_channel.hpp"

#include <condition_variable>
#include <mutex>

namespace glimmets {

struct ReadingChannelState {
  std::mutex mutex;
  std::condition_variable handed;
  // True only during receive's wait; together with an empty slot it is what the sender reads as
  // waiting.
  bool receiver_waiting = false;
  std::optional<ReadingRequest> slot;
  bool sender_gone = false;
  bool receiver_gone = false;
};

ReadingChannel make_reading_channel() {
  auto state = std::make_shared<ReadingChannelState>();
  return {ReadingSender(state), ReadingReceiver(state)};
}

ReadingSender& ReadingSender::operator=(ReadingSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReadingSender::~ReadingSender() { close(); }

void ReadingSender::close() {
  // Moving state_ out means a second close, or a call after one, sees no state and does nothing or
  // answers gone.
  auto state = std::move(state_);
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
  }
  // Notified after unlocking; the woken receiver returns nothing when the slot is empty.
  state->handed.notify_all();
}

ReadingWorker ReadingSender::worker() const {
  if (!state_) return ReadingWorker::gone;
  std::lock_guard lock(state_->mutex);
  if (state_->receiver_gone) return ReadingWorker::gone;
  // A request handed over but not yet picked up means the worker is no longer idle.
  return state_->receiver_waiting && !state_->slot ? ReadingWorker::waiting : ReadingWorker::busy;
}

ReadingWorker ReadingSender::offer(ReadingRequest request) {
  if (!state_) return ReadingWorker::gone;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return ReadingWorker::gone;
    // A request offered while another waits unpicked is refused rather than queued, so at most one
    // is ever pending.
    if (!state_->receiver_waiting || state_->slot) return ReadingWorker::busy;
    state_->slot = std::move(request);
  }
  state_->handed.notify_one();
  return ReadingWorker::waiting;
}

ReadingReceiver& ReadingReceiver::operator=(ReadingReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReadingReceiver::~ReadingReceiver() { close(); }

void ReadingReceiver::close() {
  auto state = std::move(state_);
  if (!state) return;
  // No notify here, since only the receiver waits on the condition variable.
  std::lock_guard lock(state->mutex);
  state->receiver_gone = true;
  state->receiver_waiting = false;
  // A request still in the slot is discarded.
  state->slot.reset();
}

std::optional<ReadingRequest> ReadingReceiver::receive() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->receiver_waiting = true;
  // The predicate guards against spurious wakeups; a request already in the slot is still taken
  // even after the sender has gone.
  state_->handed.wait(lock, [&] { return state_->slot || state_->sender_gone; });
  state_->receiver_waiting = false;
  if (!state_->slot) return std::nullopt;
  std::optional<ReadingRequest> request = std::move(state_->slot);
  state_->slot.reset();
  return request;
}

}  // namespace glimmets
