/*
 * Finds, checks and connects to the app's per-user Unix socket. socket_id names the socket from
 * GLIMMETS_SOCKET or the user name, socket_folder and socket_path place it under HOME, and
 * socket_address turns the path into an address. connect_socket chains these steps, refuses a
 * folder that other users can reach, and connects without blocking within kSocketTimeLimitMs. It
 * then restores blocking mode and checks the peer's user before handing back the descriptor.
 */
#include "ipc/socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

// The text of an environment variable when it is set and valid UTF-8.
std::optional<std::string_view> utf8_variable(const char* name) {
  // An unset variable and one that is not valid UTF-8 both count as absent.
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

// The socket carries permission decisions, so nobody else may be able to put a
// listener where the hook looks.
Result<void> check_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link in the folder's place fails the folder test
  // below.
  if (::lstat(folder.c_str(), &info) != 0) return os_error(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail(fmt::format("the socket folder {} is not a folder of this user", folder.string()));
  }
  // Any group or other permission bit is refused; for example, mode 0750 fails and 0700 passes.
  if ((info.st_mode & 077) != 0) {
    return fail(fmt::format("the socket folder {} is open to other users", folder.string()));
  }
  return {};
}

Result<void> check_peer(int fd) {
  auto uid = peer_uid(fd);
  if (!uid) return std::unexpected(uid.error());
  if (*uid != ::geteuid()) return fail("the app on the socket runs as another user");
  return {};
}

// Waits for a non-blocking connect that is under way to finish.
Result<void> finish_connect(int fd, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline comes from connect_socket, so its EAGAIN retries and this wait share one time
    // budget.
    if (left.count() <= 0) return fail("the app did not take the connection in time");
    pollfd entry{fd, POLLOUT, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return os_error(errno);
    if (ready == 0) return fail("the app did not take the connection in time");
    int pending = 0;
    socklen_t size = sizeof pending;
    // Writability only shows that the connect finished; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return os_error(errno);
    if (pending != 0) return os_error(pending);
    return {};
  }
}

}  // namespace

Result<void> set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return os_error(errno);
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return os_error(errno);
  return {};
}

std::unexpected<Error> os_error(int error) { return fail(std::strerror(error)); }

static_assert(kSocketAddressBytes <= sizeof(sockaddr_un::sun_path), "every path taken fits the address");

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (bytes.find('\0') != std::string::npos) return fail("data provided contains a nul byte");
  // One byte is kept for the terminating nul, which the zeroed address supplies because only the
  // path bytes are copied.
  if (bytes.size() + 1 > kSocketAddressBytes) {
    return fail("the socket path is too long for a unix socket address");
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, bytes.data(), bytes.size());
  return address;
}

Result<uid_t> peer_uid(int fd) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  // On Linux, SO_PEERCRED gives the credentials the peer had when it connected.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return os_error(errno);
  return peer.uid;
}

std::string socket_id() {
  // A set, non-empty GLIMMETS_SOCKET is used as the id unchanged.
  if (auto id = utf8_variable("GLIMMETS_SOCKET"); id && !id->empty()) return std::string(*id);
  auto user = utf8_variable("USER");
  if (!user) user = utf8_variable("USERNAME");
  std::string name;
  // Only ASCII letters, digits, '-' and '_' are kept: USER=a.b c gives glimmets-abc.sock, and a
  // name with none of them gives glimmets-user.sock.
  for (char c : user.value_or("")) {
    if (is_ascii_alnum(c) || c == '-' || c == '_') name += c;
  }
  if (name.empty()) name = "user";
  return fmt::format("glimmets-{}.sock", name);
}

Result<std::filesystem::path> socket_folder() {
  const char* home = std::getenv("HOME");
  // An unset or relative HOME is refused, so the socket never lands relative to the working
  // directory.
  if (home == nullptr || home[0] != '/') {
    return fail("HOME is not set to an absolute path, so there is no folder for the socket");
  }
  return std::filesystem::path(home) / ".glimmets";
}

Result<std::filesystem::path> socket_path(std::string_view id) {
  // The file name is what last_component gives for the id, joined to the socket folder.
  auto name = last_component(id);
  if (!name) return fail("socket id names no file");
  auto folder = socket_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / std::string(*name);
}

Result<UniqueFd> connect_socket(std::string_view id) {
  auto path = socket_path(id);
  if (!path) return std::unexpected(path.error());
  auto address = socket_address(*path);
  if (!address) return std::unexpected(address.error());
  // Checked before connecting, so a listener in a folder another user could reach is never
  // contacted.
  if (auto folder = check_folder(path->parent_path()); !folder) {
    return std::unexpected(folder.error());
  }

  // Non-blocking, so the connect is bounded by a deadline instead of waiting on a full backlog.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return os_error(errno);
  auto* raw = reinterpret_cast<const sockaddr*>(&*address);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSocketTimeLimitMs);
  while (::connect(fd.get(), raw, sizeof *address) != 0) {
    int error = errno;
    // An interrupted connect goes on in the background like a pending one, so both are finished by
    // polling.
    if (error == EINPROGRESS || error == EINTR) {
      if (auto done = finish_connect(fd.get(), deadline); !done) {
        return std::unexpected(done.error());
      }
      break;
    }
    // Linux answers a full backlog with EAGAIN instead of a pending connect; the app
    // still gets the whole time limit to make room.
    if (error == EAGAIN) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail("the app did not take the connection in time");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    return os_error(error);
  }
  // Callers get a blocking descriptor back, so their reads and writes wait on their own time
  // limits.
  if (auto blocking = set_blocking(fd.get(), true); !blocking) {
    return std::unexpected(blocking.error());
  }
  // Checked after connecting, since peer credentials exist only on a connected socket.
  if (auto peer = check_peer(fd.get()); !peer) return std::unexpected(peer.error());
  return fd;
}

Result<void> send_line(int fd, std::string_view line) {
  timeval limit{0, kSocketTimeLimitMs * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 &&
      errno != ENOPROTOOPT) {
    return os_error(errno);
  }
  while (!line.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into EPIPE instead of a SIGPIPE.
    ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return os_error(errno);
    if (sent == 0) return fail("failed to write whole buffer");
    line.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

// True when the peer has closed or the socket fails; a byte received, or nothing pending yet,
// counts as still there. The descriptor is left non-blocking.
bool peer_gone(int fd) {
  if (!set_blocking(fd, false)) return true;
  char byte;
  ssize_t got = ::recv(fd, &byte, 1, 0);
  if (got == 0) return true;
  if (got == 1) return false;
  // EAGAIN, EWOULDBLOCK and EINTR mean no data yet, not a closed peer.
  return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace glimmets
