/*
 * Writes one prefixed line to standard error, looping until every byte is out; an interrupted
 * write is retried and any other failure drops the rest silently.
 */
#include "core/diag.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace glimmets {

void log_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 12);
  line.append("[glimmets] ").append(message).push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace glimmets
