#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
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
  std::uint32_t session = 0;       // the id of its session's leader
  bool ended = false;              // a zombie: it has exited and only waits to be reaped
  std::string name;                // as the kernel reports it, not necessarily UTF-8
  std::uint64_t start_time = 0;    // whole seconds since the epoch, when asked for
  std::optional<std::string> executable;  // when asked for and the system tells it
};

// The process with this id as it is now, or none when there is no such process.
std::optional<ProcessEntry> read_process(std::uint32_t pid, ProcessFields fields = {});

// This process's executable as the system reports it, links not resolved further; the
// error number when it cannot be told.
std::expected<std::string, int> own_executable();

// A process table of the caller's own, filled only by explicit refreshes of one
// process at a time. Each thread that asks about processes owns one.
struct ProcessReader {
  // Reads one process as it is now; none when it does not exist.
  std::function<std::optional<ProcessEntry>(std::uint32_t pid)> source;
  std::map<std::uint32_t, ProcessEntry> known;
};

// A reader over /proc, asking for start times and executable paths.
ProcessReader make_process_reader();

// Brings the reader's entry for `pid` up to date: created, replaced (a new start time
// is a new process) or dropped when the process is gone. Answers the entry.
const ProcessEntry* refresh_process(ProcessReader& reader, std::uint32_t pid);

}  // namespace glimmets
