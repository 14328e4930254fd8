#pragma once

#include <fcntl.h>
#include <signal.h>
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

// A long-running child for end-to-end tests, talked to line by line.
namespace glimmets::testing {

// A child in a process group of its own with its output read line by line; its
// input stays open until it is dropped.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& cwd,
          const std::filesystem::path& err) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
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

}  // namespace glimmets::testing
