#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

// Where the hook and the app meet: one Unix stream socket per user in ~/.glimmets,
// and the few bounded-time operations both sides use on it.
namespace glimmets {

// Connect and send limits: a missing or stuck app never stalls an agent longer.
inline constexpr int kSocketTimeLimitMs = 150;
// The longest socket path taken, in bytes with the terminating NUL: a Unix socket
// address on macOS holds 104. Linux's holds 108, but a path is refused alike on both,
// so a socket folder that works on one works on the other.
inline constexpr size_t kSocketAddressBytes = 104;

// The failure for an error number, in the system's words.
std::unexpected<Error> os_error(int error);

// GLIMMETS_SOCKET when set and not empty, else "glimmets-{user}.sock".
std::string socket_id();
// HOME/.glimmets; not created here.
Result<std::filesystem::path> socket_folder();
// The socket folder joined with the file name of the id.
Result<std::filesystem::path> socket_path(std::string_view id);

// The address of the socket file at `path`; refused when the path holds a NUL or is
// too long for a Unix socket address.
Result<sockaddr_un> socket_address(const std::filesystem::path& path);

// Connects to the app's socket within kSocketTimeLimitMs and hands back a blocking,
// close-on-exec descriptor. The socket folder must be a plain folder of this user
// closed to everyone else, and the listener must run as this user: permission
// decisions travel on this socket.
Result<UniqueFd> connect_socket(std::string_view id);

// Writes the whole line (its "\n" included by the caller) within the send limit;
// a peer that went away is an error, never a signal.
Result<void> send_line(int fd, std::string_view line);

// The user the process at the other end of a connected socket ran as when it
// connected (or, on the hook's side, when the app started listening).
Result<uid_t> peer_uid(int fd);

// Clears or sets O_NONBLOCK on the descriptor.
Result<void> set_blocking(int fd, bool blocking);

// Whether the peer of a waiting connection has gone. Leaves the socket non-blocking.
bool peer_gone(int fd);

}  // namespace glimmets
