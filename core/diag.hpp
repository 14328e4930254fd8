#pragma once

#include <fmt/core.h>

#include <string_view>
#include <utility>

namespace glimmets {

// Writes "[glimmets] " + message + "\n" to standard error in one write, so lines
// from several threads never interleave.
void log_line(std::string_view message);

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace glimmets

namespace glimmets {

// One pass of a loop that must not die: a failure inside it is logged as
// "{task} panicked; carrying on without it" and the loop goes on. Locks the pass held
// are released on the way out and left poisoned. Answers whether the pass finished.
template <class Pass>
bool run_guarded(std::string_view task, Pass&& pass) noexcept {
  try {
    std::forward<Pass>(pass)();
    return true;
  } catch (...) {
    try {
      log("{} panicked; carrying on without it", task);
    } catch (...) {
    }
    return false;
  }
}

}  // namespace glimmets
