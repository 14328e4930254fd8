#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"

// The line handler's offer of fresh branch tallies to the readings worker: a channel
// with no places. A request reaches the worker only while it is blocked waiting for
// one; a busy worker simply misses it, so requests never queue up behind git.
namespace glimmets {

struct ReadingItem {
  std::string folder;  // the glimmet's working folder
  bool working = false;

  bool operator==(const ReadingItem&) const = default;
};

// One item per glimmet, in creation order.
using ReadingRequest = std::vector<ReadingItem>;

// waiting: blocked in receive, an offer now is taken; busy: an offer now is dropped;
// gone: the worker is gone for good.
using ReadingWorker = ReceiverState;

// The line handler's end.
class ReadingSender {
 public:
  ReadingSender() = default;
  explicit ReadingSender(Sender<ReadingRequest> end) : end_(std::move(end)) {}

  // Where the worker stands right now; a sender without a channel sees it gone.
  ReadingWorker worker() const { return end_.receiver(); }
  // Never waits. Answers waiting when the worker took the request.
  ReadingWorker offer(ReadingRequest request) { return end_.offer(std::move(request)); }

 private:
  Sender<ReadingRequest> end_;
};

// The readings worker's end: receive blocks until a request is handed over and
// answers none once the sender is gone.
using ReadingReceiver = Receiver<ReadingRequest>;

struct ReadingChannel {
  ReadingSender sender;
  ReadingReceiver receiver;
};

inline ReadingChannel make_reading_channel() {
  auto [sender, receiver] = make_channel<ReadingRequest>(0);
  return {ReadingSender(std::move(sender)), std::move(receiver)};
}

}  // namespace glimmets
