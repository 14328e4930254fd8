#pragma once

#include <expected>
#include <string>
#include <utility>

namespace glimmets {

// The one human-readable sentence a user or a log line sees.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace glimmets
