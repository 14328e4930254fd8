#include "platform/file_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/unique_fd.hpp"

namespace glimmets {

struct WatchState {
  std::mutex mutex;
  // Watch descriptor to the folders it watches: one folder can be reached by several paths.
  std::map<int, std::vector<std::string>> folders;
  std::vector<std::string> wanted;
  std::unordered_set<std::string> on_way;  // the wanted folders and every folder above them
  std::vector<std::string> lost;
  std::vector<std::string> names;  // set once, before the thread starts
  bool stopped = false;
  UniqueFd inotify;
  UniqueFd wake;
};

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// After reading, the thread lets a busy folder's changes gather for this long, so that it
// wakes a few dozen times a second at most, not once for every change.
constexpr std::chrono::milliseconds kGather{25};

using Clock = std::chrono::steady_clock;

struct Pending {
  std::vector<std::string> paths;  // in the order first changed, each once
  std::unordered_set<std::string> known;
  std::vector<std::string> errors;
  Clock::time_point first;
  Clock::time_point last;

  bool empty() const { return paths.empty() && errors.empty(); }
  void add_path(const std::string& path) {
    changed();
    if (known.insert(path).second) paths.push_back(path);
  }
  void add_error(std::string error) {
    changed();
    errors.push_back(std::move(error));
  }

 private:
  void changed() {
    last = Clock::now();
    if (empty()) first = last;
  }
};

void add_once(std::vector<std::string>& list, const std::string& path) {
  if (std::ranges::find(list, path) == list.end()) list.push_back(path);
}

// Stops watching the folders for which drop(wd, folder) holds, and ends each watch left
// with none; the caller holds the lock.
template <class Drop>
void drop_folders(WatchState& state, Drop drop) {
  for (auto it = state.folders.begin(); it != state.folders.end();) {
    std::erase_if(it->second, [&](const std::string& folder) { return drop(it->first, folder); });
    if (!it->second.empty()) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(state.inotify.get(), it->first);
    it = state.folders.erase(it);
  }
}

// The caller holds the lock.
Result<void> add_watch(WatchState& state, const std::string& folder) {
  int wd = ::inotify_add_watch(state.inotify.get(), folder.c_str(), kWatchMask);
  if (wd < 0) return fail(os_error_text(errno));
  // A path names one folder: a watch it had on another one ends.
  drop_folders(state, [&](int other, const std::string& watched) { return other != wd && watched == folder; });
  add_once(state.folders[wd], folder);
  std::erase(state.lost, folder);
  return {};
}

// Ends the watches of the folders at or below `path`. `lose` keeps them to be watched
// again once they are back.
void end_watches_within(WatchState& state, const std::string& path, bool lose) {
  drop_folders(state, [&](int, const std::string& folder) {
    if (!path_within(folder, path)) return false;
    if (lose) add_once(state.lost, folder);
    return true;
  });
}

// A name on the way to wanted folders was made or put in place: whatever the watches
// below it were on, the paths now lead elsewhere.
void retake_within(WatchState& state, const std::string& path) {
  end_watches_within(state, path, false);
  for (const std::string& folder : state.wanted) {
    if (path_within(folder, path) && !add_watch(state, folder)) add_once(state.lost, folder);
  }
}

void entry_path(std::string& path, const std::string& folder, std::string_view name) {
  path.assign(folder);
  if (path.back() != '/') path += '/';
  path += name;
}

// Names that can neither hold settings nor lie on the way to a wanted folder are dropped
// here, before they cost anything more: a busy folder's other files change all the time.
bool matters(const WatchState& state, std::string_view name, const std::string& path) {
  if (state.names.empty()) return true;
  if (std::ranges::find(state.names, name) != state.names.end()) return true;
  return state.on_way.contains(path);
}

// Reads what inotify has; answers false when the descriptor is unusable.
bool read_events(WatchState& state, Pending& pending) {
  alignas(inotify_event) char buffer[16384];
  std::string path;
  while (true) {
    ssize_t got = ::read(state.inotify.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) {
      pending.add_error(os_error_text(errno));
      return false;
    }
    std::lock_guard lock(state.mutex);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        pending.add_error("too many changes at once; some were missed");
        continue;
      }
      auto found = state.folders.find(event->wd);
      if (found == state.folders.end()) continue;
      if (event->mask & IN_IGNORED) {
        for (const std::string& folder : found->second) add_once(state.lost, folder);
        state.folders.erase(found);
        continue;
      }
      if (event->len == 0 || event->name[0] == '\0') {
        // The folder itself: only its going concerns its path.
        if (!(event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) continue;
        const std::vector<std::string> folders = found->second;  // ending the watch changes it
        for (const std::string& folder : folders) {
          if (event->mask & IN_MOVE_SELF) end_watches_within(state, folder, true);
          pending.add_path(folder);
        }
        continue;
      }
      std::string_view name(event->name);
      bool any = std::ranges::any_of(found->second, [&](const std::string& folder) {
        entry_path(path, folder, name);
        return matters(state, name, path);
      });
      if (!any) continue;
      const std::vector<std::string> folders = found->second;  // ending a watch changes it
      for (const std::string& folder : folders) {
        entry_path(path, folder, name);
        if (!matters(state, name, path)) continue;
        bool on_way = state.on_way.contains(path);
        // Without wanted folders, a name moved or removed still ends the watches below it.
        if ((on_way || state.wanted.empty()) && (event->mask & (IN_DELETE | IN_MOVED_FROM))) {
          end_watches_within(state, path, true);
        }
        if (on_way && (event->mask & (IN_CREATE | IN_MOVED_TO))) retake_within(state, path);
        pending.add_path(path);
      }
    }
  }
}

bool stopped(WatchState& state) {
  std::lock_guard lock(state.mutex);
  return state.stopped;
}

void run_watch(std::shared_ptr<WatchState> state, WatchOptions options, FileBatchHandler handler) {
  ::pthread_setname_np(::pthread_self(), "glimmets-notify");  // at most 15 characters, or the name is refused
  Pending pending;
  bool usable = true;
  auto due = [&] { return std::min(pending.last + options.debounce, pending.first + options.longest); };
  auto until = [](Clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  };
  while (true) {
    bool waiting = !pending.empty();
    int wait = waiting ? until(due()) : -1;
    pollfd entries[2] = {{usable ? state->inotify.get() : -1, POLLIN, 0}, {state->wake.get(), POLLIN, 0}};
    int ready = ::poll(entries, 2, wait);
    if (stopped(*state)) return;
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && entries[0].revents != 0) {
      usable = read_events(*state, pending);
      int gather = static_cast<int>(kGather.count());
      if (!pending.empty()) gather = std::min(gather, until(due()));
      pollfd wake{state->wake.get(), POLLIN, 0};
      ::poll(&wake, 1, gather);
      continue;
    }
    if (!waiting || Clock::now() < due()) {
      if (!usable && !waiting) return;  // nothing more can come
      continue;
    }

    Pending settled = std::exchange(pending, Pending{});
    if (!settled.errors.empty()) {
      if (stopped(*state)) return;
      handler(FileBatch{{}, std::move(settled.errors)});
    }
    if (!settled.paths.empty()) {
      FileBatch batch;
      for (auto& path : settled.paths) batch.events.push_back(FileEvent{{std::move(path)}});
      if (stopped(*state)) return;
      handler(std::move(batch));
    }
  }
}

}  // namespace

Result<DebouncedWatcher> make_debounced_watcher(WatchOptions options, FileBatchHandler handler) {
  auto state = std::make_shared<WatchState>();
  state->names = options.names;
  options.longest = std::max(options.longest, options.debounce);
  state->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!state->inotify) return fail(os_error_text(errno));
  state->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!state->wake) return fail(os_error_text(errno));
  try {
    std::thread(run_watch, state, std::move(options), std::move(handler)).detach();
  } catch (const std::system_error& error) {
    return fail(os_error_text(error.code()));
  }
  return DebouncedWatcher{std::move(state)};
}

void want_folders(DebouncedWatcher& watcher, const std::vector<std::string>& folders) {
  if (!watcher.state) return;
  WatchState& state = *watcher.state;
  std::lock_guard lock(state.mutex);
  state.wanted.clear();
  state.on_way.clear();
  for (const std::string& folder : folders) {
    std::string way = path_spelling(folder);
    state.wanted.push_back(way);
    while (state.on_way.insert(way).second && way != "/" && !way.empty()) {
      size_t cut = way.find_last_of('/');
      if (cut == std::string::npos) break;
      way.resize(cut == 0 ? 1 : cut);
    }
  }
  const std::unordered_set<std::string> wanted(state.wanted.begin(), state.wanted.end());
  drop_folders(state, [&](int, const std::string& folder) { return !wanted.contains(folder); });
  std::erase_if(state.lost, [&](const std::string& folder) { return !wanted.contains(folder); });
}

Result<void> watch_folder(DebouncedWatcher& watcher, const std::string& folder) {
  if (!watcher.state) return fail("the watcher was stopped");
  if (folder.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  std::lock_guard lock(watcher.state->mutex);
  return add_watch(*watcher.state, path_spelling(folder));
}

std::vector<std::string> take_lost_folders(DebouncedWatcher& watcher) {
  if (!watcher.state) return {};
  std::lock_guard lock(watcher.state->mutex);
  return std::exchange(watcher.state->lost, {});
}

void stop_watcher(DebouncedWatcher& watcher) {
  auto state = std::move(watcher.state);
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    state->stopped = true;
  }
  std::uint64_t one = 1;
  (void)!::write(state->wake.get(), &one, sizeof one);
}

}  // namespace glimmets
