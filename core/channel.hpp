#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// A channel between threads: any number of senders, one receiver, a fixed number of
// places. With no places it is a rendezvous: an item is handed over only while the
// receiver is blocked in receive. Either end closes when it is destroyed; the other
// end then learns so instead of waiting for ever.
namespace glimmets {

// Where the receiving end stands, as a sender sees it right now.
enum class ReceiverState : std::uint8_t {
  waiting,  // an item offered now is taken (a free place, or the receiver blocked in receive)
  busy,     // an item offered now is dropped
  gone,     // the receiving end is gone for good
};

template <class T>
struct ChannelState {
  explicit ChannelState(size_t places) : places(places) {}

  // Caller holds the mutex.
  bool room() const {
    if (items.size() < places) return true;
    return places == 0 && receiver_waiting && items.empty();
  }

  const size_t places;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  size_t senders = 1;
  bool receiver_waiting = false;
  bool receiver_gone = false;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Sender() { close(); }

  // Waits while every place is taken. False once the receiving end is gone; the item
  // is then dropped.
  bool send(T item) {
    if (!state_) return false;
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return state_->receiver_gone || state_->room(); });
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
    }
    state_->changed.notify_all();
    return true;
  }

  // Never waits. Answers waiting when the item was taken; otherwise it is dropped.
  ReceiverState offer(T item) {
    if (!state_) return ReceiverState::gone;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return ReceiverState::gone;
      if (!state_->room()) return ReceiverState::busy;
      state_->items.push_back(std::move(item));
    }
    state_->changed.notify_all();
    return ReceiverState::waiting;
  }

  // What an offer made now would find; a sender without a channel sees it gone.
  ReceiverState receiver() const {
    if (!state_) return ReceiverState::gone;
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return ReceiverState::gone;
    return state_->room() ? ReceiverState::waiting : ReceiverState::busy;
  }

 private:
  void close() {
    auto state = std::move(state_);
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      --state->senders;
    }
    state->changed.notify_all();
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(const Receiver&) = delete;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Blocks until an item comes; none once every sender is gone and nothing is left.
  std::optional<T> receive() {
    return take([](std::unique_lock<std::mutex>& lock, std::condition_variable& changed, auto ready) {
      changed.wait(lock, ready);
    });
  }

  // As receive, giving up at the deadline.
  template <class Clock, class Duration>
  std::optional<T> receive_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    return take([&](std::unique_lock<std::mutex>& lock, std::condition_variable& changed, auto ready) {
      changed.wait_until(lock, deadline, ready);
    });
  }

 private:
  template <class Wait>
  std::optional<T> take(Wait wait) {
    if (!state_) return std::nullopt;
    std::optional<T> item;
    {
      std::unique_lock lock(state_->mutex);
      state_->receiver_waiting = true;
      // A sender waiting for the rendezvous may now hand over.
      if (state_->items.empty()) state_->changed.notify_all();
      wait(lock, state_->changed, [&] { return !state_->items.empty() || state_->senders == 0; });
      state_->receiver_waiting = false;
      if (state_->items.empty()) return std::nullopt;
      item = std::move(state_->items.front());
      state_->items.pop_front();
    }
    state_->changed.notify_all();
    return item;
  }

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::deque<T> unwanted;  // dropped outside the lock
    {
      std::lock_guard lock(state->mutex);
      state->receiver_gone = true;
      state->receiver_waiting = false;
      unwanted.swap(state->items);
    }
    state->changed.notify_all();
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

// `places` items may wait for the receiver; with none, see the rendezvous above.
template <class T>
Channel<T> make_channel(size_t places) {
  auto state = std::make_shared<ChannelState<T>>(places);
  return {Sender<T>(state), Receiver<T>(std::move(state))};
}

// One answer, sent once: the sender never waits, and a sender dropped without
// sending leaves the receiver with none.
template <class T>
Channel<T> make_one_shot() {
  return make_channel<T>(1);
}

}  // namespace glimmets
