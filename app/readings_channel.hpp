#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

enum class ReadingWorker : std::uint8_t {
  waiting,  // blocked in receive: an offer now is taken
  busy,     // an offer now is dropped
  gone,     // the receiving end is gone for good
};

struct ReadingChannelState;

// One sender (the line handler) ...
class ReadingSender {
 public:
  ReadingSender() = default;
  explicit ReadingSender(std::shared_ptr<ReadingChannelState> state) : state_(std::move(state)) {}
  ReadingSender(ReadingSender&&) noexcept = default;
  ReadingSender& operator=(ReadingSender&& other) noexcept;
  ReadingSender(const ReadingSender&) = delete;
  ReadingSender& operator=(const ReadingSender&) = delete;
  ~ReadingSender();

  // Where the worker stands right now; a sender without a channel sees it gone.
  ReadingWorker worker() const;
  // Never waits. Answers waiting when the worker took the request.
  ReadingWorker offer(ReadingRequest request);

 private:
  void close();
  std::shared_ptr<ReadingChannelState> state_;
};

// ... and one receiver (the readings worker).
class ReadingReceiver {
 public:
  ReadingReceiver() = default;
  explicit ReadingReceiver(std::shared_ptr<ReadingChannelState> state) : state_(std::move(state)) {}
  ReadingReceiver(ReadingReceiver&&) noexcept = default;
  ReadingReceiver& operator=(ReadingReceiver&& other) noexcept;
  ReadingReceiver(const ReadingReceiver&) = delete;
  ReadingReceiver& operator=(const ReadingReceiver&) = delete;
  ~ReadingReceiver();

  // Blocks until a request is handed over; none once the sender is gone.
  std::optional<ReadingRequest> receive();

 private:
  void close();
  std::shared_ptr<ReadingChannelState> state_;
};

struct ReadingChannel {
  ReadingSender sender;
  ReadingReceiver receiver;
};

ReadingChannel make_reading_channel();

}  // namespace glimmets
