/*
 * Checks read_process against this process and against a forked child whose kernel name is set
 * with prctl. It reads the name, parent, session, start time and executable link.
 */
#include "platform/process_table.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace glimmets {
namespace {

// A child that renames itself and waits until its pipe closes.
struct NamedChild {
  pid_t pid = -1;
  int hold = -1;

  // The parent blocks on ready until the child has set its name, so any read of the process sees
  // the new name; the child then blocks on wait until hold is closed.
  explicit NamedChild(const char* name) {
    int ready[2], wait[2];
    if (::pipe(ready) != 0 || ::pipe(wait) != 0) return;
    pid = ::fork();
    // The child closes its own copy of wait's write end; otherwise its read would never see
    // end-of-file.
    if (pid == 0) {
      ::prctl(PR_SET_NAME, name);
      ::close(wait[1]);
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(wait[0], &byte, 1);
      ::_exit(0);
    }
    char byte;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(wait[0]);
    hold = wait[1];
  }
  ~NamedChild() { end(); }
  void end() {
    if (hold >= 0) ::close(hold);
    hold = -1;
    // Once reaped, the child's pid no longer names any process.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

TEST(ReadProcess, ReadsNameParentStartAndExecutable) {
  // A name with the characters that delimit it in the kernel's line.
  NamedChild child("a) b (c) 1 2");
  ASSERT_GT(child.pid, 0);
  auto entry = read_process(static_cast<std::uint32_t>(child.pid), {.start_time = true, .executable = true});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->pid, static_cast<std::uint32_t>(child.pid));
  EXPECT_EQ(entry->name, "a) b (c) 1 2");
  EXPECT_EQ(entry->parent, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(entry->session, static_cast<std::uint32_t>(::getsid(0)));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  // start_time is counted in seconds since the epoch and must be within 5 s of now.
  EXPECT_NEAR(static_cast<double>(entry->start_time), static_cast<double>(now), 5.0);
  ASSERT_TRUE(entry->executable);
  EXPECT_EQ(*entry->executable, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(ReadProcess, ReadsOnlyWhatIsAskedFor) {
  auto entry = read_process(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->parent, static_cast<std::uint32_t>(::getppid()));
  // With no options, neither the start time nor the executable is read: they stay 0 and empty.
  EXPECT_EQ(entry->start_time, 0u);
  EXPECT_FALSE(entry->executable);
}

TEST(ReadProcess, FindsNoProcessThatIsGone) {
  NamedChild child("short-lived");
  ASSERT_GT(child.pid, 0);
  child.end();
  // The reaped child's pid and pid 0 both give no entry.
  EXPECT_FALSE(read_process(static_cast<std::uint32_t>(child.pid)));
  EXPECT_FALSE(read_process(0));
}

}  // namespace
}  // namespace glimmets
