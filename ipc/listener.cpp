#include "ipc/listener.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/channel.hpp"
#include "core/diag.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kReadBufferBytes = 8192;

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

void pause_after_failed_accept() { std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs)); }

// ---- the socket folder ----

// Every missing component is created closed to everyone else.
Result<void> make_folders(const fs::path& folder) {
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  }
  return {};
}

// The folder the hooks trust with permission answers: this user's, nobody else's,
// and never reached through a link that someone could point elsewhere.
Result<void> settle_socket_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(fmt::format("{} is not a plain folder", folder.string()));
    return os_error(errno);
  }
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return os_error(errno);
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a plain folder", folder.string()));
  if (info.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", folder.string()));
  if (::fchmod(dir.get(), 0700) != 0) return os_error(errno);
  return {};
}

// Only one app per user listens: the lock is held for as long as the file stays open.
// A link planted at the lock's path while the folder was open to others is not
// followed: opening it would create its target.
Result<UniqueFd> take_lock_file(const fs::path& socket) {
  std::string name = socket.native() + ".lock";
  UniqueFd lock(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!lock) {
    if (errno == ELOOP) return fail(fmt::format("{} is a symbolic link", name));
    return os_error(errno);
  }
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) return fail(std::string(kAnotherAppListens));
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENOLCK || error == ENOSYS) {
      log("the socket folder cannot be locked ({}); listening without", std::strerror(error));
      return UniqueFd();
    }
    return os_error(error);
  }
  return lock;
}

// The failure is the call's error number: the caller tells an address in use apart.
std::expected<UniqueFd, int> bind_socket(const sockaddr_un& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(errno);
  }
  return fd;
}

// ---- one connection's line goes through a one-shot channel, the connections
// through the line queue ----

struct PendingLine {
  Receiver<HookLine> line;
  Clock::time_point accepted;
};

// What the accept thread owns. However it ends, or if it never starts, the listener
// is released first and the queue closed after it.
struct AcceptState {
  Sender<PendingLine> queue;
  SocketListener listener;

  ~AcceptState() { close_listener(std::move(listener)); }
};

// ---- the threads ----

// The line goes to `sender`; a reader that gives up closes the connection and drops
// the sender unsent.
void read_hook_line(Sender<HookLine> sender, Clock::time_point accepted, UniqueFd connection, IntakeLimits limits) {
  name_this_thread("glimmets-read");
  try {
    timeval limit{limits.read_time_limit_ms / 1000, (limits.read_time_limit_ms % 1000) * 1000};
    (void)::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    std::string line;
    char buffer[kReadBufferBytes];
    bool complete = false;
    while (!complete) {
      if (Clock::now() - accepted >= std::chrono::milliseconds(limits.read_give_up_ms)) break;
      // Any failure gives up, the time limit and an interruption included.
      ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (got < 0) break;
      if (got == 0) {
        complete = !line.empty();  // a hook may close its side instead of ending the line
        break;
      }
      std::string_view chunk(buffer, static_cast<size_t>(got));
      size_t feed = chunk.find('\n');
      size_t wanted = feed == std::string_view::npos ? chunk.size() : feed + 1;
      size_t taken = std::min(wanted, kMaxHookLineBytes - line.size());
      line.append(chunk.substr(0, taken));
      complete = (feed != std::string_view::npos && taken == wanted) || line.size() == kMaxHookLineBytes;
    }
    if (complete && is_valid_utf8(line)) {
      sender.send(HookLine{std::move(line), std::move(connection)});
      return;
    }
  } catch (...) {
    // Out of memory for a long line: given up like any other failure.
  }
  connection.reset();
}

void accept_connections(std::unique_ptr<AcceptState> state) {
  name_this_thread("glimmets-accept");
  const int listening = state->listener.socket.get();
  while (true) {
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    int accepted_fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (accepted_fd < 0) {
      if (errno == EINTR) continue;
      // The socket no longer listens (it was shut down): no accept can succeed again.
      if (errno == EINVAL) return;
      pause_after_failed_accept();
      continue;
    }
    UniqueFd connection(accepted_fd);
    if (size >= sizeof peer.sun_family && peer.sun_family != AF_UNIX) {
      connection.reset();  // not a Unix peer: no hook, and no user to check
      pause_after_failed_accept();
      continue;
    }
    // Permission answers travel back on this connection: only this user's hooks get one.
    auto uid = peer_uid(connection.get());
    if (!uid) {
      log("refused a hook connection whose user cannot be told: {}", uid.error().message);
      continue;
    }
    if (*uid != ::geteuid()) {
      log("refused a hook connection from user {}", *uid);
      continue;
    }
    const Clock::time_point accepted = Clock::now();

    auto [line_sender, line_receiver] = make_one_shot<HookLine>();
    try {
      // The reader runs even while this thread waits for room in the queue.
      std::thread(read_hook_line, std::move(line_sender), accepted, std::move(connection), state->listener.limits)
          .detach();
    } catch (const std::system_error&) {
      continue;  // the connection went with the thread's state
    }
    // Waits while the queue is full; the line loop gone ends intake.
    if (!state->queue.send(PendingLine{std::move(line_receiver), accepted})) return;
  }
}

}  // namespace

Result<SocketListener> open_listener(std::string_view id) {
  auto folder = socket_folder();
  if (!folder) return std::unexpected(folder.error());
  if (auto made = make_folders(*folder); !made) return std::unexpected(made.error());
  if (auto settled = settle_socket_folder(*folder); !settled) return std::unexpected(settled.error());

  auto path = socket_path(id);
  if (!path) return std::unexpected(path.error());

  SocketListener listener;
  auto lock = take_lock_file(*path);
  if (!lock) return std::unexpected(lock.error());
  listener.lock_file = std::move(*lock);

  if (auto probe = connect_socket(id)) return fail(std::string(kAnotherAppListens));

  auto address = socket_address(*path);
  if (!address) return std::unexpected(address.error());
  const std::string& bytes = path->native();

  auto bound = bind_socket(*address);
  if (!bound) {
    if (bound.error() != EADDRINUSE) return os_error(bound.error());
    // Left behind by an earlier run (the lock and the probe said nobody listens). Only
    // a socket is replaced: any other file there is not ours to delete.
    struct stat info {};
    if (::lstat(bytes.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      return fail(fmt::format("{} exists and is not a socket", bytes));
    }
    if (::unlink(bytes.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    bound = bind_socket(*address);
    if (!bound) return os_error(bound.error());
  }
  listener.socket = std::move(*bound);
  // The kernel caps the backlog at its own largest.
  if (::listen(listener.socket.get(), std::numeric_limits<int>::max()) != 0) {
    int error = errno;
    ::unlink(bytes.c_str());
    return os_error(error);
  }
  listener.socket_file = *path;
  log("listening on {}", id);
  return listener;
}

void run_line_loop(LineHandler handler, SocketListener listener) {
  const auto line_wait = std::chrono::milliseconds(listener.limits.line_wait_ms);
  auto [queue, lines] = make_channel<PendingLine>(kLineQueuePlaces);
  try {
    auto state = std::make_unique<AcceptState>(std::move(queue), std::move(listener));
    std::thread(accept_connections, std::move(state)).detach();
  } catch (const std::system_error& error) {
    // The listener was released with the thread's state.
    log("cannot start accepting connections: {}", error.code().message());
    return;
  }

  // Each connection's line in accept order; one that is not read by its deadline is
  // dropped with its connection, and a reader that finishes later finds nobody.
  while (auto pending = lines.receive()) {
    std::optional<HookLine> line =
        pending->line.receive_until(pending->accepted + line_wait);
    pending.reset();
    if (!line) continue;
    try {
      handler(std::move(*line));
    } catch (...) {
      log("a line's handler panicked; the line was dropped");
    }
  }
}

void close_listener(SocketListener listener) {
  listener.socket.reset();
  if (listener.socket_file) {
    std::error_code ignored;
    fs::remove(*listener.socket_file, ignored);
  }
  listener.lock_file.reset();
}

Result<void> show_running_settings(std::string_view id) {
  auto connection = connect_socket(id);
  if (!connection) return std::unexpected(connection.error());
  if (auto sent = send_line(connection->get(), kShowSettingsLine); !sent) return sent;
  timeval limit{kShowSettingsWaitMs / 1000, (kShowSettingsWaitMs % 1000) * 1000};
  (void)::setsockopt(connection->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buffer[16];
  while (answer.size() < kShownLine.size()) {
    ssize_t got = ::recv(connection->get(), buffer, std::min(sizeof buffer, kShownLine.size() - answer.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return fail(fmt::format("it did not answer within {} ms", kShowSettingsWaitMs));
    }
    if (got < 0) return os_error(errno);
    if (got == 0) return fail("it closed the connection without an answer");
    answer.append(buffer, static_cast<size_t>(got));
  }
  if (answer != kShownLine) return fail("it answered something else");
  return {};
}

}  // namespace glimmets
