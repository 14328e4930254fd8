#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Test helpers for the hook channel: a scratch home folder and a stand-in app that
// listens on a real socket in it.
namespace glimmets::testing {

// Sets (or unsets) one environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh HOME with a private ".glimmets" folder and a fixed socket id.
class ScratchHome {
 public:
  ScratchHome() {
    char pattern[] = "/tmp/glimmets-home-XXXXXX";
    root_ = ::mkdtemp(pattern);
    home_.emplace("HOME", root_.c_str());
    socket_env_.emplace("GLIMMETS_SOCKET", "test.sock");
    std::filesystem::create_directory(folder());
    ::chmod(folder().c_str(), 0700);
  }
  ~ScratchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path folder() const { return root_ / ".glimmets"; }
  std::filesystem::path socket() const { return folder() / "test.sock"; }
  std::string id() const { return "test.sock"; }

 private:
  std::filesystem::path root_;
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> socket_env_;
};

// A listening socket bound at `path`; -1 on failure.
inline int listen_at(const std::filesystem::path& path, int backlog = 16) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the stand-in app does with each connection it accepts.
struct ListenerBehaviour {
  bool read = true;                  // false: accept and hold the connection, never read
  std::optional<std::string> reply;  // written after the line is read, then closed
};

// The app's side of the socket, on a thread: accepts, reads one line per connection
// (whatever arrived before the peer closed, when no line end came) and answers.
class TestListener {
 public:
  TestListener(const std::filesystem::path& path, ListenerBehaviour behaviour)
      : behaviour_(std::move(behaviour)) {
    fd_ = listen_at(path);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestListener() {
    char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
    for (int held : held_) ::close(held);
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  bool listening() const { return fd_ >= 0; }

  // The text of the n-th connection (from 0) once it is in, or none within the limit.
  std::optional<std::string> line(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return lines_.size() > n; })) return std::nullopt;
    return lines_[n];
  }
  size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // The text of every connection taken so far.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // No connection waits to be taken and none is being read. Once nobody connects any
  // more, every line sent is in.
  bool drained() const {
    pollfd pending{fd_, POLLIN, 0};
    if (::poll(&pending, 1, 0) != 0) return false;
    return !serving_;
  }

 private:
  void serve() {
    while (true) {
      pollfd entries[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) continue;
      if (entries[1].revents != 0) return;
      // Set before the accept takes the connection out of the backlog (see drained).
      serving_ = true;
      int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        serving_ = false;
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
      }
      if (!behaviour_.read) {
        held_.push_back(connection);
        serving_ = false;
        continue;
      }
      std::string text;
      char buffer[65536];
      ssize_t got;
      while (text.find('\n') == std::string::npos &&
             (got = ::read(connection, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
      }
      if (behaviour_.reply) {
        (void)!::send(connection, behaviour_.reply->data(), behaviour_.reply->size(), MSG_NOSIGNAL);
      }
      ::close(connection);
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(text));
      serving_ = false;
      changed_.notify_all();
    }
  }

  ListenerBehaviour behaviour_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<int> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  size_t accepted_ = 0;
  std::atomic<bool> serving_ = false;
};

}  // namespace glimmets::testing
