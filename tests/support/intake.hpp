#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "core/envelope.hpp"
#include "core/json.hpp"
#include "core/views.hpp"
#include "app/line_handler.hpp"
#include "ipc/listener.hpp"
#include "support/promptly.hpp"
#include "support/scratch.hpp"
#include "ipc/socket.hpp"

// Test helpers for the app's end of the hook socket: connections seen from the hook's
// side, envelope lines, and the process's descriptor and thread counts.
namespace glimmets::testing {

// A connected pair: the app's end and the hook's end.
struct Connection {
  UniqueFd app;
  UniqueFd hook;
};

inline Connection connection_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

enum class HookSees { nothing, end, data };

// What the hook's end sees within `wait`: the end of the stream (the app closed the
// connection without writing), a byte, or nothing yet (the connection is still open).
inline HookSees hook_sees(int fd, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return HookSees::nothing;
  char byte;
  ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno == ECONNRESET)) return HookSees::end;
  return got > 0 ? HookSees::data : HookSees::nothing;
}

inline Json event(std::string_view kind, std::string_view session, Json fields = Json::object()) {
  Json out = Json::object();
  out["hook_event_name"] = kind;
  out["session_id"] = session;
  for (auto& [key, value] : fields.items()) out[key] = value;
  return out;
}

inline std::string envelope_line(Json event, std::string_view configDir = "/home/u/.claude",
                                 std::uint64_t at = 1'797'235'200'000) {
  Envelope envelope;
  envelope.configDir = configDir;
  envelope.receivedAtMs = at;
  envelope.event = std::move(event);
  return write_envelope_line(envelope);
}

// An envelope line of exactly `bytes` bytes, its "\n" counted.
inline std::string envelope_line_of(size_t bytes, std::string_view session) {
  Json e = event("SessionStart", session, {{"cwd", "/w"}, {"pad", ""}});
  size_t base = envelope_line(e).size();
  e["pad"] = std::string(bytes > base ? bytes - base : 0, 'x');
  return envelope_line(std::move(e));
}

// A plain blocking connection to the socket file, as many at once as a test needs.
inline UniqueFd connect_plain(const std::filesystem::path& socket) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

inline size_t entries_in(const char* folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

inline size_t open_descriptors() { return entries_in("/proc/self/fd") - 1; }  // the listing's own
inline size_t live_threads() { return entries_in("/proc/self/task"); }

// A listener in a scratch home and its line loop on a thread of the test's own,
// stopped by shutting the listening socket down.
class RunningIntake {
 public:
  ScratchHome home;
  SharedSessions sessions{"sessions"};
  SharedWaiting waiting{"waiting-hooks"};
  ReadingChannel channel = make_reading_channel();  // nobody receives: the worker is busy
  std::atomic<int> built{0};
  std::function<void(const Sessions&)> on_snapshot;  // called under the sessions lock

  RunningIntake() = default;
  RunningIntake(const RunningIntake&) = delete;
  RunningIntake& operator=(const RunningIntake&) = delete;
  ~RunningIntake() { stop(); }

  Result<void> start(IntakeLimits limits = {}) {
    auto listener = open_listener(home.id());
    if (!listener) return std::unexpected(listener.error());
    listener->limits = limits;
    listening_ = listener->socket.get();
    channel = make_reading_channel();
    LineContext context{sessions, waiting, std::move(channel.sender), [this](const Sessions& s) {
                          ++built;
                          if (on_snapshot) on_snapshot(s);
                          return std::function<void()>([] {});
                        }};
    loop_ = std::thread(run_line_loop, line_handler_for(std::move(context)), std::move(*listener));
    return {};
  }
  void stop() {
    if (!loop_.joinable()) return;
    ::shutdown(listening_, SHUT_RD);
    loop_.join();
  }

  UniqueFd connect() { return connect_plain(home.socket()); }
  size_t glimmet_count() { return lock_sessions(sessions)->glimmets.size(); }
  // Session ids in the order their glimmets were created.
  std::vector<std::string> creation_order() {
    auto held = lock_sessions(sessions);
    std::vector<std::string> ids;
    for (const GlimmetView& view : plain_views(*held)) ids.push_back(view.sessionId);
    return ids;
  }

 private:
  int listening_ = -1;
  std::thread loop_;
};

}  // namespace glimmets::testing
