#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The process table, read one process at a time from /proc; nothing ever scans it
// whole.
namespace glimmets {

// What to read beyond a process's name and parent: each costs a further file read.
struct ProcessFields {
  bool start_time = false;
  bool executable = false;
};

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;        // 0 when it has none
  std::string name;                // as the kernel reports it, not necessarily UTF-8
  std::uint64_t start_time = 0;    // whole seconds since the epoch, when asked for
  std::optional<std::string> executable;  // when asked for and the system tells it
};

// The process with this id as it is now, or none when there is no such process.
std::optional<ProcessEntry> read_process(std::uint32_t pid, ProcessFields fields = {});

}  // namespace glimmets
