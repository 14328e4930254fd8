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
