#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "ipc/socket.hpp"

// The app's end of the hook socket: the listening socket, an accept thread, one
// short-lived reader thread per connection, and the line loop that hands complete
// lines to the app's line handler strictly in accept order, one at a time.
namespace glimmets {

// A silent connection is given up this long after its last byte ...
inline constexpr int kReadTimeLimitMs = 1000;
// ... and any connection this long after its accept, before its next receive.
inline constexpr int kReadGiveUpMs = 2000;
// The line loop waits for a connection's line until this long after its accept.
inline constexpr int kLineWaitMs = 3000;
// Accepted connections waiting for the line loop; further ones wait in the backlog.
inline constexpr size_t kLineQueuePlaces = 256;
// Pause after a failed accept.
inline constexpr int kAcceptRetryMs = 50;

// The longest line a connection's reader keeps; the handler refuses anything past
// kMaxEnvelopeLine, so a line this long is told apart from one that just fits.
inline constexpr size_t kMaxHookLineBytes = 1048578;

// A later start of the app finds this one listening and asks it, with this one line, to
// show its settings window; kShownLine answers once the window is shown.
inline constexpr std::string_view kShowSettingsLine = "show-settings\n";
inline constexpr std::string_view kShownLine = "shown\n";
// How long the later start waits for that answer.
inline constexpr int kShowSettingsWaitMs = 10000;
// Why open_listener refuses while another app has the socket.
inline constexpr std::string_view kAnotherAppListens = "another Glimmets instance is listening";

// A line read from a hook connection, with the connection: open, blocking, with a
// receive time limit.
struct HookLine {
  std::string line;  // valid UTF-8, up to and including the first "\n" if one came
  UniqueFd connection;
};

// Takes each line with its connection. An exception it lets escape drops the line.
using LineHandler = std::function<void(HookLine)>;

// How long intake waits on each connection: the limits above. A test whose own load
// may keep reader threads from running for seconds raises them, so that the machine's
// pace does not decide which of its lines are read.
struct IntakeLimits {
  int read_time_limit_ms = kReadTimeLimitMs;
  int read_give_up_ms = kReadGiveUpMs;
  int line_wait_ms = kLineWaitMs;
};

// The open hook socket.
struct SocketListener {
  UniqueFd socket;  // bound, listening, blocking, close-on-exec
  std::optional<std::filesystem::path> socket_file;  // created by this listener; removed on release
  UniqueFd lock_file;  // holds the exclusive lock; empty where locking is not supported
  IntakeLimits limits;
};

// Creates and checks the socket folder, takes the lock file without waiting, probes
// for an app that already listens and binds the socket, replacing a socket file that
// an earlier run left behind (any other file in its place is an error, never
// removed). Logs "listening on {}" on success.
Result<SocketListener> open_listener(std::string_view id);

// The body of the line-loop thread. Starts the accept thread "glimmets-accept" with
// the listener and handles each connection's line. Returns only when intake has
// stopped for good: the accept thread could not be started, or it ended because the
// listening socket was shut down (accept answers EINVAL from then on).
void run_line_loop(LineHandler handler, SocketListener listener);

// Closes the socket, removes the socket file it created and releases the lock.
void close_listener(SocketListener listener);

// Asks the app listening on the socket to show its settings window; the error says
// why it could not be reached or did not answer within kShowSettingsWaitMs.
Result<void> show_running_settings(std::string_view id);

}  // namespace glimmets
