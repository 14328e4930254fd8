#include "platform/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <expected>
#include <string_view>

#include "core/unique_fd.hpp"

namespace glimmets {
namespace {

// Reads a small /proc file whole; /proc files report no size, so read to the end.
std::optional<std::string> read_small_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The n-th space-separated field of `text` (from 0).
std::string_view field(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    at = text.find(' ', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return text.substr(at, text.find(' ', at) - at);
}

// Seconds since the epoch at boot: /proc/stat's "btime" line. It never changes while
// the system runs, so one read per process serves every later question.
std::optional<std::uint64_t> boot_time() {
  static const std::optional<std::uint64_t> cached = []() -> std::optional<std::uint64_t> {
    auto text = read_small_file("/proc/stat");
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (line.starts_with("btime ")) return parse_number<std::uint64_t>(line.substr(6));
    }
    return std::nullopt;
  }();
  return cached;
}

// A link's target as the kernel reports it; the error number when it cannot be read.
std::expected<std::string, int> read_link(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    if (target.size() >= 1 << 20) return std::unexpected(ENAMETOOLONG);
    target.resize(target.size() * 4);
  }
}

}  // namespace

std::optional<ProcessEntry> read_process(std::uint32_t pid, ProcessFields fields) {
  if (pid == 0) return std::nullopt;
  std::string folder = "/proc/" + std::to_string(pid);
  auto stat = read_small_file((folder + "/stat").c_str());
  if (!stat) return std::nullopt;

  // "pid (name) state ppid …": the name may hold spaces and parentheses of its own,
  // so it ends at the last ")".
  std::string_view text = *stat;
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 > text.size()) {
    return std::nullopt;
  }
  std::string_view after = text.substr(close + 2);  // from the state field on
  auto parent = parse_number<std::uint32_t>(field(after, 1));
  auto session = parse_number<std::uint32_t>(field(after, 3));
  if (!parent || !session) return std::nullopt;

  ProcessEntry entry;
  entry.pid = pid;
  entry.parent = *parent;
  entry.session = *session;
  entry.ended = field(after, 0) == "Z" || field(after, 0) == "X";
  entry.name = std::string(text.substr(open + 1, close - open - 1));
  if (fields.start_time) {
    auto ticks = parse_number<std::uint64_t>(field(after, 19));
    auto boot = boot_time();
    long per_second = ::sysconf(_SC_CLK_TCK);
    if (ticks && boot && per_second > 0) {
      entry.start_time = *boot + *ticks / static_cast<std::uint64_t>(per_second);
    }
  }
  if (fields.executable) {
    if (auto executable = read_link(folder + "/exe")) entry.executable = std::move(*executable);
  }
  return entry;
}

std::expected<std::string, int> own_executable() { return read_link("/proc/self/exe"); }

ProcessReader make_process_reader() {
  return ProcessReader{[](std::uint32_t pid) { return read_process(pid, {.start_time = true, .executable = true}); },
                       {}};
}

const ProcessEntry* refresh_process(ProcessReader& reader, std::uint32_t pid) {
  auto now = reader.source ? reader.source(pid) : std::nullopt;
  if (!now) {
    reader.known.erase(pid);
    return nullptr;
  }
  ProcessEntry& entry = reader.known[pid];
  entry = std::move(*now);
  return &entry;
}

}  // namespace glimmets
