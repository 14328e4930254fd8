#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace glimmets::testing {

// Runs `work` on its own thread so that a hang shows as a failure, not a stalled
// suite: none when it has not answered within five seconds (the thread is left).
template <class T>
std::optional<T> promptly(std::function<T()> work) {
  auto result = std::make_shared<std::promise<T>>();
  auto answer = result->get_future();
  std::thread worker([result, work] { result->set_value(work()); });
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    worker.detach();
    return std::nullopt;
  }
  worker.join();
  return answer.get();
}

}  // namespace glimmets::testing
