#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/core.h>

#include "core/safe_files.hpp"
#include "core/unique_fd.hpp"

extern char** environ;

namespace glimmets {
namespace {

using Clock = std::chrono::steady_clock;

// How long a killed child may take to die before a helper thread is left to reap it.
constexpr auto kReapMargin = std::chrono::milliseconds(250);
// Without a process descriptor, how often the child is asked whether it has exited.
constexpr auto kExitTick = std::chrono::milliseconds(10);

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<void> make_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(fmt::format("could not make a pipe: {}", os_error_text(errno)));
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
  return {};
}

// Both spawn records, released whatever way the start goes.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reads what is there now; closes the descriptor at the end of the stream or on an
// error. Bytes past the limit are read and dropped so the child never blocks on a
// full pipe.
void drain(UniqueFd& fd, std::string& into, size_t limit) {
  char buffer[65536];
  ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    fd.reset();
    return;
  }
  size_t room = limit > into.size() ? limit - into.size() : 0;
  into.append(buffer, std::min(room, static_cast<size_t>(got)));
}

int open_process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Whether the child has ended, without reaping it: while it stays a zombie its id,
// and so its process group's id, cannot be handed to another process.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

// The child's wait status; none when it was reaped elsewhere.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// Kills the whole group, waits a moment for the child to die, and leaves a helper
// thread to reap it when it will not.
void kill_and_reap(pid_t pid, int process_fd) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  auto until = Clock::now() + kReapMargin;
  while (!has_exited(pid)) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
      try {
        std::thread([pid] { reap(pid); }).detach();
      } catch (...) {
        // No thread to spare: the zombie stays until the app ends.
      }
      return;
    }
    if (process_fd >= 0) {
      pollfd entry{process_fd, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(left.count()));
    } else {
      ::poll(nullptr, 0, static_cast<int>(std::min(left, kExitTick).count()));
    }
  }
  reap(pid);
}

}  // namespace

Result<ChildResult> run_child(const ChildRun& run) {
  const auto started = Clock::now();
  const std::string program = run.program.string();
  if (program.empty() || holds_nul(program)) return fail("could not start a program: its path is empty or holds a NUL");
  for (const auto& arg : run.args) {
    if (holds_nul(arg)) return fail(fmt::format("could not start {}: an argument holds a NUL", program));
  }
  if (run.environment) {
    for (const auto& entry : *run.environment) {
      if (holds_nul(entry)) return fail(fmt::format("could not start {}: an environment entry holds a NUL", program));
    }
  }

  Pipe out, err;
  if (auto made = make_pipe(out); !made) return std::unexpected(made.error());
  if (run.capture_stderr) {
    if (auto made = make_pipe(err); !made) return std::unexpected(made.error());
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  if (run.capture_stderr) {
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::string folder;
  if (run.working_folder) {
    folder = run.working_folder->string();
    if (holds_nul(folder)) return fail(fmt::format("could not start {}: its working folder holds a NUL", program));
    posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
  }
  // Descriptors some other part of the app opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(run.args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
  auto argv = pointers_to(argv_texts);
  std::vector<char*> envp;
  if (run.environment) envp = pointers_to(*run.environment);

  pid_t pid = -1;
  int code = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                           run.environment ? envp.data() : environ);
  if (code != 0) return fail(fmt::format("could not start {}: {}", program, os_error_text(code)));
  out.write.reset();
  err.write.reset();

  UniqueFd process(open_process_descriptor(pid));
  ChildResult result;
  bool exited = false;
  const auto deadline = started + run.deadline;
  while (out.read || err.read || !exited) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pid, process.get());
      result.end = ChildEnd::timedOut;
      return result;
    }
    pollfd entries[3];
    nfds_t count = 0;
    int out_at = -1, err_at = -1, process_at = -1;
    if (out.read) {
      out_at = static_cast<int>(count);
      entries[count++] = {out.read.get(), POLLIN, 0};
    }
    if (err.read) {
      err_at = static_cast<int>(count);
      entries[count++] = {err.read.get(), POLLIN, 0};
    }
    if (!exited && process) {
      process_at = static_cast<int>(count);
      entries[count++] = {process.get(), POLLIN, 0};
    }
    auto wait = left;
    if (!exited && !process) wait = std::min(wait, std::chrono::milliseconds(kExitTick));
    int ready = ::poll(entries, count, static_cast<int>(std::min<long long>(wait.count(), 1 << 30)));
    if (ready < 0 && errno != EINTR) {
      kill_and_reap(pid, process.get());
      return fail(fmt::format("could not watch {}: {}", program, os_error_text(errno)));
    }
    if (ready > 0) {
      if (out_at >= 0 && entries[out_at].revents != 0) drain(out.read, result.out, run.output_limit);
      if (err_at >= 0 && entries[err_at].revents != 0) drain(err.read, result.err, run.output_limit);
    }
    if (!exited && (process_at < 0 || (ready > 0 && entries[process_at].revents != 0))) {
      exited = has_exited(pid);
      // Still a zombie, so the group id is not yet anyone else's.
      if (exited && run.exit_ends_run) ::kill(-pid, SIGKILL);
    }
  }

  auto status = reap(pid);
  if (!status) return fail(fmt::format("could not learn how {} ended: it was reaped elsewhere", program));
  if (WIFEXITED(*status)) {
    result.end = ChildEnd::exited;
    result.exit_code = WEXITSTATUS(*status);
  } else {
    result.end = ChildEnd::signalled;
  }
  return result;
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_variable) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos || holds_nul(name)) {
    return std::nullopt;
  }
  while (true) {
    size_t colon = path_variable.find(':');
    std::string_view entry = path_variable.substr(0, colon);
    if (!entry.empty() && entry.front() == '/' && !holds_nul(entry)) {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return std::filesystem::path(std::move(candidate));
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_variable.remove_prefix(colon + 1);
  }
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace glimmets
