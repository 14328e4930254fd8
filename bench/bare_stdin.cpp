// Not a benchmark of its own: the baseline that hook_latency runs beside the hook,
// a C++ program that only reads its standard input to the end and exits.
#include <unistd.h>

#include <string>

int main() {
  std::string input;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    input.append(buffer, static_cast<size_t>(got));
  }
  return input.empty() ? 1 : 0;
}
