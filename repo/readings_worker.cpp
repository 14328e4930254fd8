/*
 * Runs branch readings for session folders on a thread of its own and writes their line counts
 * into the shared sessions. Each request goes through reading_pass. Under the cache lock it maps
 * every folder to its repository root through repo_root_of's memo, and prune_readings lets each
 * root through at most once per three seconds. git then runs with no lock held. Only afterwards
 * are the sessions locked, and counts are copied into each glimmet whose folder maps to a root
 * that was read. ReadingTools lets tests replace git, the clock and the whole reading.
 */
#include "repo/readings_worker.hpp"

#include <pthread.h>

#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/diag.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"

namespace glimmets {
namespace {

// A memo unused this long is dropped. One that found no root is dropped after kNoRootKept even
// while in use, so a folder that later becomes a repository is found within a minute.
constexpr std::chrono::seconds kRootKept{600};
constexpr std::chrono::seconds kNoRootKept{60};
// A root read less than this long ago is not read again.
constexpr std::chrono::seconds kReadingGap{3};

// Whole seconds from `then` to `now`, rounded down; an instant still to come counts
// as none.
std::chrono::seconds elapsed(ReadingInstant then, ReadingInstant now) {
  // An instant at or after `now` gives 0 rather than a negative age.
  if (then >= now) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - then);
}

std::optional<BranchReading> read_branch(const ReadingTools& tools, std::string_view root) {
  return tools.read ? tools.read(root) : branch_reading(root, tools.git);
}

}  // namespace

ReadingTools system_reading_tools() {
  return {
      .git = [](std::string_view folder, const std::vector<std::string>& arguments) { return run_git(folder, arguments); },
      .now = [] { return std::chrono::steady_clock::now(); },
      .read = {},
  };
}

std::optional<std::string> repo_root_of(ReadingsCache& cache, std::string_view folder, const ReadingTools& tools) {
  ReadingInstant now = tools.now();
  std::erase_if(cache.roots, [&](const auto& entry) {
    const RootMemo& memo = entry.second;
    return elapsed(memo.used_at, now) >= kRootKept || (!memo.root && elapsed(memo.checked_at, now) >= kNoRootKept);
  });
  // Keyed by the canonical path when there is one, so two spellings of one folder share a memo;
  // otherwise by the text as given.
  std::string key = canonical_path(folder).value_or(std::string(folder));
  if (auto found = cache.roots.find(key); found != cache.roots.end()) {
    found->second.used_at = now;
    return found->second.root;
  }
  std::optional<std::string> root;
  GitOutcome top = tools.git(key, {"rev-parse", "--show-toplevel"});
  if (top.end == GitEnd::output) root = canonical_path(top.output);
  // A repository's core.worktree may name any folder; a reading there would show the
  // counts of some other repository, so only a top-level folder that holds this one counts.
  if (root && !path_within(key, *root)) root.reset();
  // A miss is stored too, with both instants set to now, so a folder outside any repository costs
  // at most one git run per kNoRootKept.
  cache.roots.emplace(std::move(key), RootMemo{root, now, now});
  return root;
}

bool prune_readings(ReadingsCache& cache, std::string_view root, ReadingInstant now) {
  std::erase_if(cache.last_read, [&](const auto& entry) { return elapsed(entry.second, now) >= kReadingGap; });
  // Entries kReadingGap old or older were just erased, so a root still present was read under 3 s
  // ago. After a read at 10 s, a call at 12 s returns false, and one at 13 s records 13 s and
  // returns true.
  if (cache.last_read.contains(root)) return false;
  cache.last_read.emplace(std::string(root), now);
  return true;
}

void reading_pass(const ReadingRequest& request, SharedReadingsCache& cache, SharedSessions& sessions,
                  const SnapshotStep& snapshot, const ReadingTools& tools) {
  std::map<std::string, std::string> folder_roots;  // the item's exact folder text to its root
  std::vector<std::string> due;
  {
    auto held = cache.lock();
    // Every item's folder is resolved, working or not, so folder_roots covers each folder that the
    // write-back below may match.
    for (const ReadingItem& item : request) {
      if (auto root = repo_root_of(*held, item.folder, tools)) folder_roots.insert_or_assign(item.folder, std::move(*root));
    }
    ReadingInstant now = tools.now();
    // PathLess merges roots that name the same path, so each is read at most once per pass.
    std::set<std::string, PathLess> roots;
    for (const ReadingItem& item : request) {
      if (!item.working) continue;
      if (auto found = folder_roots.find(item.folder); found != folder_roots.end()) roots.insert(found->second);
    }
    for (const std::string& root : roots) {
      if (prune_readings(*held, root, now)) due.push_back(root);
    }
  }

  // The cache lock is already released here; each read runs git and may block until its deadline.
  std::vector<std::pair<std::string, BranchReading>> results;
  for (const std::string& root : due) {
    if (auto reading = read_branch(tools, root)) results.emplace_back(root, *reading);
  }
  if (results.empty()) return;

  std::function<void()> broadcast;
  {
    auto held = lock_sessions(sessions);
    bool changed = false;
    for (const auto& [root, reading] : results) {
      for (auto& [id, glimmet] : held->glimmets) {
        auto found = folder_roots.find(glimmet.cwd);
        // glimmet.cwd must equal an item's folder text exactly to be found, so a glimmet whose
        // folder was not in this request keeps its counts.
        if (found == folder_roots.end() || !same_path(found->second, root)) continue;
        changed |= glimmet.linesAdded != reading.lines_added || glimmet.linesRemoved != reading.lines_removed;
        glimmet.linesAdded = reading.lines_added;
        glimmet.linesRemoved = reading.lines_removed;
      }
    }
    // The snapshot is built under the sessions lock, but the broadcast it returns runs after the
    // lock is released; nothing is sent when no count changed.
    if (changed && snapshot) broadcast = snapshot(*held);
  }
  if (broadcast) broadcast();
}

void readings_worker(ReadingReceiver requests, SharedReadingsCache& cache, SharedSessions& sessions,
                     const SnapshotStep& snapshot, const ReadingTools& tools) {
  // Ends when receive answers none.
  while (std::optional<ReadingRequest> request = requests.receive()) {
    try {
      reading_pass(*request, cache, sessions, snapshot, tools);
    } catch (...) {
      log("{} panicked; carrying on without it", "a branch reading");
    }
  }
}

Result<void> start_readings_worker(ReadingReceiver requests, SharedSessions& sessions, SnapshotStep snapshot) {
  try {
    // The detached thread owns its cache but holds `sessions` by reference, so the sessions must
    // outlive it.
    std::thread([requests = std::move(requests), &sessions, snapshot = std::move(snapshot)]() mutable {
      // Thread names hold at most 15 bytes here.
      ::pthread_setname_np(::pthread_self(), "glimmets-repos");
      SharedReadingsCache cache("repos");
      readings_worker(std::move(requests), cache, sessions, snapshot, system_reading_tools());
    }).detach();
  } catch (const std::system_error& error) {
    return fail("cannot start the readings worker: " + error.code().message());
  }
  return {};
}

}  // namespace glimmets
