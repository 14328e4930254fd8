#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace glimmets::testing {

// Runs `work` on its own thread so that a hang shows as a failure, not a stalled
// suite: none when it has not answered within `limit` (the thread is left).
template <class T>
std::optional<T> promptly(std::function<T()> work, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto result = std::make_shared<std::promise<T>>();
  auto answer = result->get_future();
  std::thread worker([result, work] { result->set_value(work()); });
  if (answer.wait_for(limit) != std::future_status::ready) {
    worker.detach();
    return std::nullopt;
  }
  worker.join();
  return answer.get();
}

// Polls `done` until it holds or `limit` passes (a hang guard, not a timing check).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace glimmets::testing
