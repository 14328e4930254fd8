#include "ipc/listener.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/diag.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kReadBufferBytes = 8192;

std::unexpected<Error> os_error(int error) { return fail(std::strerror(error)); }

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
Result<UniqueFd> take_lock_file(const fs::path& socket) {
  std::string name = socket.native() + ".lock";
  UniqueFd lock(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!lock) return os_error(errno);
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) return fail("another Glimmets instance is listening");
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

// ---- one connection's line: the reader hands it over once, the line loop takes it ----

struct LineSlot {
  std::mutex mutex;
  std::condition_variable ready;
  bool handed = false;
  std::optional<HookLine> line;
  bool receiver_gone = false;
};

// The reader's end; going out of scope unsent hands over "no line".
class LineSender {
 public:
  explicit LineSender(std::shared_ptr<LineSlot> slot) : slot_(std::move(slot)) {}
  LineSender(LineSender&&) noexcept = default;
  LineSender& operator=(LineSender&&) = delete;
  ~LineSender() { send(std::nullopt); }

  void send(std::optional<HookLine> line) {
    auto slot = std::move(slot_);
    if (!slot) return;
    std::optional<HookLine> unwanted;
    {
      std::lock_guard lock(slot->mutex);
      if (slot->receiver_gone) {
        unwanted = std::move(line);  // closed below, outside the lock
      } else {
        slot->line = std::move(line);
        slot->handed = true;
      }
    }
    slot->ready.notify_one();
  }

 private:
  std::shared_ptr<LineSlot> slot_;
};

// Whatever the reader handed over by the deadline; a later line finds nobody listening.
std::optional<HookLine> await_line(LineSlot& slot, Clock::time_point deadline) {
  std::unique_lock lock(slot.mutex);
  slot.ready.wait_until(lock, deadline, [&] { return slot.handed; });
  slot.receiver_gone = true;
  return std::exchange(slot.line, std::nullopt);
}

struct PendingLine {
  std::shared_ptr<LineSlot> slot;
  Clock::time_point accepted;
};

// ---- the line queue: the accept thread puts, the line loop takes ----

struct LineQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PendingLine> items;
  bool sender_gone = false;
  bool receiver_gone = false;
};

class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {}
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(QueueSender&&) = delete;
  ~QueueSender() {
    if (!queue_) return;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->sender_gone = true;
    }
    queue_->changed.notify_all();
  }

  // Waits while the queue is full; false once the line loop is gone.
  bool put(PendingLine item) {
    {
      std::unique_lock lock(queue_->mutex);
      queue_->changed.wait(lock, [&] {
        return queue_->receiver_gone || queue_->items.size() < kLineQueuePlaces;
      });
      if (queue_->receiver_gone) return false;
      queue_->items.push_back(std::move(item));
    }
    queue_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<LineQueue> queue_;
};

class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {}
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->receiver_gone = true;
      queue_->items.clear();
    }
    queue_->changed.notify_all();
  }

  // Waits as long as it takes; none once the accept thread has ended and the queue is empty.
  std::optional<PendingLine> take() {
    std::optional<PendingLine> item;
    {
      std::unique_lock lock(queue_->mutex);
      queue_->changed.wait(lock, [&] { return queue_->sender_gone || !queue_->items.empty(); });
      if (queue_->items.empty()) return std::nullopt;
      item = std::move(queue_->items.front());
      queue_->items.pop_front();
    }
    queue_->changed.notify_all();
    return item;
  }

 private:
  std::shared_ptr<LineQueue> queue_;
};

// What the accept thread owns. However it ends, or if it never starts, the listener
// is released first and the queue closed after it.
struct AcceptState {
  QueueSender queue;
  SocketListener listener;

  ~AcceptState() { close_listener(std::move(listener)); }
};

// ---- the threads ----

void read_hook_line(LineSender sender, Clock::time_point accepted, UniqueFd connection) {
  name_this_thread("glimmets-read");
  try {
    timeval limit{kReadTimeLimitMs / 1000, (kReadTimeLimitMs % 1000) * 1000};
    (void)::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    std::string line;
    char buffer[kReadBufferBytes];
    bool complete = false;
    while (!complete) {
      if (Clock::now() - accepted >= std::chrono::milliseconds(kReadGiveUpMs)) break;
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
  sender.send(std::nullopt);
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
      connection.reset();  // file descriptor did not correspond to a Unix socket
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

    auto slot = std::make_shared<LineSlot>();
    try {
      // The reader runs even while this thread waits for room in the queue.
      std::thread(read_hook_line, LineSender(slot), accepted, std::move(connection)).detach();
    } catch (const std::system_error&) {
      continue;  // the connection went with the thread's state
    }
    if (!state->queue.put(PendingLine{std::move(slot), accepted})) return;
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

  if (auto probe = connect_socket(id)) return fail("another Glimmets instance is listening");

  const std::string& bytes = path->native();
  if (bytes.find('\0') != std::string::npos) return fail("data provided contains a nul byte");
  if (bytes.size() + 1 > kSocketAddressBytes) {
    return fail("the socket path is too long for a unix socket address");
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, bytes.data(), bytes.size());

  auto bound = bind_socket(address);
  if (!bound) {
    if (bound.error() != EADDRINUSE) return os_error(bound.error());
    // Left behind by an earlier run (the lock and the probe said nobody listens). Only
    // a socket is replaced: any other file there is not ours to delete.
    struct stat info {};
    if (::lstat(bytes.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      return fail(fmt::format("{} exists and is not a socket", bytes));
    }
    if (::unlink(bytes.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    bound = bind_socket(address);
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
  auto queue = std::make_shared<LineQueue>();
  QueueReceiver lines(queue);
  try {
    auto state = std::make_unique<AcceptState>(QueueSender(queue), std::move(listener));
    std::thread(accept_connections, std::move(state)).detach();
  } catch (const std::system_error& error) {
    // The listener was released with the thread's state.
    log("cannot start accepting connections: {}", error.code().message());
    return;
  }

  while (auto pending = lines.take()) {
    std::optional<HookLine> line =
        await_line(*pending->slot, pending->accepted + std::chrono::milliseconds(kLineWaitMs));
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

}  // namespace glimmets
