#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process_table.hpp"
#include "support/promptly.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

// Children for tests: a long-running one for end-to-end tests, talked to line by line,
// and a named one that only runs; and what /proc tells of a process.
namespace glimmets::testing {

// Nothing of the process is left, not even a zombie: it has been reaped.
inline bool process_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The process has ended: gone, or a zombie that only waits for its parent to reap it.
inline bool process_ended(pid_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  auto close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] == 'Z';
}

// A child in a process group of its own (or a session, which brings one) with its output
// read line by line; its input stays open until it is dropped.
class Process {
 public:
  enum class Group { own, ownSession };

  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& cwd,
          const std::filesystem::path& err, Group group = Group::own) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (group == Group::ownSession) {
        ::setsid();
      } else {
        ::setpgid(0, 0);
      }
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int log = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<char*> args, vars;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
      args.push_back(nullptr);
      vars.push_back(nullptr);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buffer[4096];
      ssize_t got;
      while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
          std::lock_guard lock(mutex_);
          lines_.push_back(pending.substr(0, end));
          changed_.notify_all();
        }
      }
      ::close(fd);
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~Process() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid() const { return pid_; }
  // Closes its input and reaps it once it has ended; false when it did not end in `limit`.
  bool end(std::chrono::seconds limit) {
    ::close(std::exchange(input_, -1));
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return false;
    pid_ = -1;
    return true;
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The first line from `from` on that `wanted` accepts, and its position. Waits for the
  // line itself: none comes once the child's output has ended, and `limit` only guards
  // against a child that hangs, so give it a wide margin.
  std::optional<std::pair<size_t, std::string>> wait_for(const std::function<bool(const std::string&)>& wanted,
                                                          std::chrono::seconds limit, size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<std::pair<size_t, std::string>> found;
    changed_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (wanted(lines_[i])) {
          found.emplace(i, lines_[i]);
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;  // the child's output has closed: no more lines come
};

// A copy of sleep under a name of our choosing, running until it is dropped.
class NamedProcess {
 public:
  explicit NamedProcess(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/bin/sleep", path);
    std::string program = path.string();
    char* argv[] = {program.data(), const_cast<char*>("60"), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // The executable link shows the name once the exec is done.
    started_ = pid_ > 0 && eventually([&] {
      auto entry = read_process(pid(), {.executable = true});
      return entry && entry->executable == program;
    }, std::chrono::seconds(60));
  }
  ~NamedProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Runs under its name.
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace glimmets::testing
