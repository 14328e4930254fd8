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

#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/unique_fd.hpp"

namespace glimmets {

struct WatchState {
  std::mutex mutex;
  std::map<int, std::string> folders;  // watch descriptor to folder
  std::vector<std::string> lost;
  bool stopped = false;
  UniqueFd inotify;
  UniqueFd wake;
};

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

using Clock = std::chrono::steady_clock;

struct Pending {
  std::vector<std::string> paths;  // in the order first changed, each once
  std::vector<std::string> errors;
  Clock::time_point last;
};

void add_path(Pending& pending, std::string path) {
  if (std::ranges::find(pending.paths, path) == pending.paths.end()) pending.paths.push_back(std::move(path));
}

// A watch follows its folder when it is moved; the moved folders are watched again
// by their paths once something is there again.
void end_watches_within(WatchState& state, const std::string& moved) {
  for (const auto& [wd, folder] : state.folders) {
    if (path_within(folder, moved)) ::inotify_rm_watch(state.inotify.get(), wd);
  }
}

// Reads what inotify has; answers false when the descriptor is unusable.
bool read_events(WatchState& state, Pending& pending) {
  alignas(inotify_event) char buffer[16384];
  while (true) {
    ssize_t got = ::read(state.inotify.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) {
      pending.errors.push_back(os_error_text(errno));
      return false;
    }
    std::lock_guard lock(state.mutex);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        pending.errors.emplace_back("too many changes at once; some were missed");
        continue;
      }
      auto folder = state.folders.find(event->wd);
      if (folder == state.folders.end()) continue;
      if (event->mask & IN_IGNORED) {
        state.lost.push_back(folder->second);
        state.folders.erase(folder);
        continue;
      }
      if (event->len == 0 || event->name[0] == '\0') {
        // The folder itself: only its going concerns its path.
        if (!(event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) continue;
        if (event->mask & IN_MOVE_SELF) end_watches_within(state, folder->second);
        add_path(pending, folder->second);
        continue;
      }
      std::string path = join_path(folder->second, event->name);
      if (event->mask & IN_MOVED_FROM) end_watches_within(state, path);
      add_path(pending, std::move(path));
    }
  }
}

bool stopped(WatchState& state) {
  std::lock_guard lock(state.mutex);
  return state.stopped;
}

void run_watch(std::shared_ptr<WatchState> state, std::chrono::milliseconds debounce, FileBatchHandler handler) {
  ::pthread_setname_np(::pthread_self(), "glimmets-fswatch");
  Pending pending;
  bool usable = true;
  while (true) {
    bool waiting = !pending.paths.empty() || !pending.errors.empty();
    int wait = -1;
    if (waiting) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.last + debounce - Clock::now());
      wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    pollfd entries[2] = {{usable ? state->inotify.get() : -1, POLLIN, 0}, {state->wake.get(), POLLIN, 0}};
    int ready = ::poll(entries, 2, wait);
    if (stopped(*state)) return;
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && entries[0].revents != 0) {
      usable = read_events(*state, pending);
      pending.last = Clock::now();
      continue;
    }
    if (!waiting || Clock::now() < pending.last + debounce) {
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

Result<DebouncedWatcher> make_debounced_watcher(std::chrono::milliseconds debounce, FileBatchHandler handler) {
  auto state = std::make_shared<WatchState>();
  state->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!state->inotify) return fail(os_error_text(errno));
  state->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!state->wake) return fail(os_error_text(errno));
  try {
    std::thread(run_watch, state, debounce, std::move(handler)).detach();
  } catch (const std::system_error& error) {
    return fail(os_error_text(error.code()));
  }
  return DebouncedWatcher{std::move(state)};
}

Result<void> watch_folder(DebouncedWatcher& watcher, const std::string& folder) {
  if (!watcher.state) return fail("the watcher was stopped");
  if (folder.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  std::lock_guard lock(watcher.state->mutex);
  int wd = ::inotify_add_watch(watcher.state->inotify.get(), folder.c_str(), kWatchMask);
  if (wd < 0) return fail(os_error_text(errno));
  watcher.state->folders[wd] = folder;
  return {};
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
