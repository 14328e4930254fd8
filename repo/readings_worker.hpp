#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/line_handler.hpp"
#include "app/readings_channel.hpp"
#include "app/waiting.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/paths.hpp"
#include "repo/branch_reading.hpp"
#include "repo/git_runner.hpp"

// The readings worker: finds the repository of every glimmet's folder, reads each
// repository where a glimmet works at most once every 3 s, and stores the counts on
// every glimmet in it. git runs only on this thread and never under the sessions lock.
namespace glimmets {

using ReadingInstant = std::chrono::steady_clock::time_point;

struct RootMemo {
  std::optional<std::string> root;  // canonical; none: no repository, or no answer
  ReadingInstant checked_at;
  ReadingInstant used_at;
};

struct ReadingsCache {
  std::map<std::string, RootMemo, PathLess> roots;           // by canonical folder
  std::map<std::string, ReadingInstant, PathLess> last_read;  // by repository root
};

// Named "repos" in its lock notices.
using SharedReadingsCache = Guarded<ReadingsCache>;

// What the worker reaches the outside through; tests hand in their own.
struct ReadingTools {
  GitRun git;
  std::function<ReadingInstant()> now;
  std::function<std::optional<BranchReading>(std::string_view root)> read;  // empty: branch_reading with git
};

// run_git with the process-wide setup, the steady clock, branch_reading.
ReadingTools system_reading_tools();

// The repository root of a folder, remembered: a root for 10 minutes after its last
// use, no root for 60 s. The caller holds the "repos" lock.
std::optional<std::string> repo_root_of(ReadingsCache& cache, std::string_view folder, const ReadingTools& tools);

// Whether a reading of `root` may start now (none started in the last 3 s); records
// `now` for it when it may. The caller holds the "repos" lock.
bool prune_readings(ReadingsCache& cache, std::string_view root, ReadingInstant now);

// One pass over one request. `snapshot` builds the broadcast under the sessions lock
// when a count changed; it runs after the lock is released.
void reading_pass(const ReadingRequest& request, SharedReadingsCache& cache, SharedSessions& sessions,
                  const SnapshotStep& snapshot, const ReadingTools& tools);

// The worker thread's body: a pass per request until the channel closes. A pass that
// throws is logged and dropped.
void readings_worker(ReadingReceiver requests, SharedReadingsCache& cache, SharedSessions& sessions,
                     const SnapshotStep& snapshot, const ReadingTools& tools);

// Starts the worker on its own detached thread with a fresh cache and the system's
// tools; it ends by itself when the sending end of the channel is gone.
Result<void> start_readings_worker(ReadingReceiver requests, SharedSessions& sessions, SnapshotStep snapshot);

}  // namespace glimmets
