#include "ipc/listener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/views.hpp"
#include "support/intake.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::connect_plain;
using testing::envelope_line;
using testing::event;
using testing::eventually;
using testing::hook_sees;
using testing::HookSees;
using testing::ScratchHome;
using testing::send_all;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(OpenListener, SettlesTheFolderTakesTheLockAndListens) {
  ScratchHome home;
  fs::remove(home.folder());
  ::testing::internal::CaptureStderr();
  auto listener = open_listener(home.id());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[glimmets] listening on test.sock\n");
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_EQ(mode_of(home.folder()), 0700u);
  EXPECT_TRUE(fs::is_socket(home.socket()));
  EXPECT_TRUE(fs::is_regular_file(home.folder() / "test.sock.lock"));
  EXPECT_NE(::fcntl(listener->socket.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(connect_socket(home.id())) << "the hook's own connect reaches it";

  auto second = open_listener(home.id());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "another Glimmets instance is listening");
  EXPECT_TRUE(fs::is_socket(home.socket())) << "the running app's socket stays";

  close_listener(std::move(*listener));
  EXPECT_FALSE(fs::exists(home.socket()));
  EXPECT_TRUE(fs::exists(home.folder() / "test.sock.lock")) << "never removed";

  // A folder opened up meanwhile is closed again.
  ::chmod(home.folder().c_str(), 0755);
  auto again = open_listener(home.id());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(mode_of(home.folder()), 0700u);
  close_listener(std::move(*again));
}

TEST(OpenListener, RefusesASocketFolderItCannotTrust) {
  ScratchHome home;
  fs::path real = home.root() / "real";
  fs::rename(home.folder(), real);
  fs::create_directory_symlink(real, home.folder());
  auto linked = open_listener(home.id());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, home.folder().string() + " is not a plain folder");

  fs::remove(home.folder());
  std::ofstream(home.folder()) << "not a folder";
  auto file = open_listener(home.id());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, home.folder().string() + " is not a plain folder");

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  fs::remove(home.folder());
  fs::create_directory(home.folder());
  ASSERT_EQ(::chown(home.folder().c_str(), 65534, 65534), 0);
  auto foreign = open_listener(home.id());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, home.folder().string() + " belongs to another user");
}

TEST(OpenListener, NeverFollowsALinkAtTheLockPath) {
  ScratchHome home;
  fs::path lock = home.folder() / "test.sock.lock";
  fs::path target = home.root() / "created-through-the-link";
  fs::create_symlink(target, lock);
  auto refused = open_listener(home.id());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, lock.string() + " is a symbolic link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_FALSE(fs::exists(home.socket()));
}

TEST(OpenListener, ReplacesALeftoverSocketButNoOtherFile) {
  ScratchHome home;
  ::close(testing::listen_at(home.socket()));  // what a crashed app leaves behind
  ::testing::internal::CaptureStderr();
  auto replaced = open_listener(home.id());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[glimmets] listening on test.sock\n");
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_TRUE(connect_socket(home.id()));
  close_listener(std::move(*replaced));

  std::ofstream(home.socket()) << "someone's notes";
  auto refused = open_listener(home.id());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, home.socket().string() + " exists and is not a socket");
  std::ifstream kept(home.socket());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone's notes");
}

TEST(OpenListener, AnAppListeningWithoutTheLockAnswersTheProbe) {
  ScratchHome home;
  testing::TestListener other(home.socket(), {});
  auto refused = open_listener(home.id());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "another Glimmets instance is listening");
}

class Intake : public ::testing::Test, public testing::RunningIntake {};

std::string start_line(const std::string& session) {
  return envelope_line(event("SessionStart", session, {{"cwd", "/w/" + session}}));
}

TEST_F(Intake, WhatAConnectionSendsDecidesWhatIsHandled) {
  ASSERT_TRUE(start());
  struct Case {
    std::string name;
    std::string bytes;
    bool close_writing;  // the hook ends its side instead of the line
    std::vector<std::string> handled;
  };
  std::string second = start_line("second");
  const Case cases[] = {
      {"a line", start_line("one"), false, {"one"}},
      {"no line end, writing side closed", start_line("two").substr(0, start_line("two").size() - 1), true, {"two"}},
      {"two lines: only the first", start_line("three") + second, false, {"three"}},
      {"invalid UTF-8", envelope_line(event("SessionStart", "four", {{"cwd", "/w"}})).insert(10, "\xff"), false, {}},
      {"nothing, writing side closed", "", true, {}},
  };
  for (const Case& c : cases) {
    { *lock_sessions(sessions) = Sessions{}; }
    ::testing::internal::CaptureStderr();
    UniqueFd hook = connect();
    ASSERT_TRUE(hook) << c.name;
    ASSERT_TRUE(send_all(hook.get(), c.bytes));
    if (c.close_writing) ::shutdown(hook.get(), SHUT_WR);
    // The app closes every connection that opened no ask once it is done with it.
    EXPECT_EQ(hook_sees(hook.get(), seconds(20)), HookSees::end) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(creation_order(), c.handled) << c.name;
  }
}

TEST_F(Intake, SilentAndStallingHooksAreGivenUpAndDoNotBlockTheNext) {
  ASSERT_TRUE(start());
  // Taken before the silent hook connects, so that its second is all counted, however
  // long the connections below take on a busy machine.
  auto start = std::chrono::steady_clock::now();
  UniqueFd silent = connect();
  UniqueFd halting = connect();
  std::string line = start_line("late");
  ASSERT_TRUE(send_all(halting.get(), line.substr(0, 20)));
  UniqueFd good = connect();
  ASSERT_TRUE(send_all(good.get(), start_line("good")));

  EXPECT_EQ(hook_sees(silent.get(), seconds(20)), HookSees::end);
  auto silent_closed = std::chrono::steady_clock::now() - start;
  std::this_thread::sleep_for(milliseconds(1100));
  send_all(halting.get(), line.substr(20));  // more than a second after the first piece
  EXPECT_EQ(hook_sees(halting.get(), seconds(20)), HookSees::end);
  EXPECT_EQ(hook_sees(good.get(), seconds(20)), HookSees::end);
  EXPECT_EQ(creation_order(), std::vector<std::string>{"good"});
  EXPECT_GE(silent_closed, milliseconds(900)) << "a silent hook gets its second";
}

TEST_F(Intake, LinesAtAndPastTheLimit) {
  ASSERT_TRUE(start());
  struct Case {
    std::string line;
    bool handled;
    std::string logged;
  };
  std::string endless(2 * kMaxEnvelopeLine, ' ');  // never a line end
  const Case cases[] = {
      {testing::envelope_line_of(kMaxEnvelopeLine, "exact"), true, ""},
      {testing::envelope_line_of(kMaxEnvelopeLine + 1, "over"), false,
       "[glimmets] dropped line: line of 1048577 bytes exceeds 1048576\n"},
      {endless, false, "[glimmets] dropped line: line of 1048578 bytes exceeds 1048576\n"},
  };
  for (const Case& c : cases) {
    { *lock_sessions(sessions) = Sessions{}; }
    ::testing::internal::CaptureStderr();
    UniqueFd hook = connect();
    // The app stops reading at its limit: the rest of an endless line may not fit anywhere.
    std::thread writer([&] { send_all(hook.get(), c.line); });
    EXPECT_EQ(hook_sees(hook.get(), seconds(20)), HookSees::end);
    ::shutdown(hook.get(), SHUT_RDWR);
    writer.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
    EXPECT_EQ(glimmet_count(), c.handled ? 1u : 0u);
  }
}

TEST_F(Intake, AFailingHandlerCostsOnlyItsLine) {
  bool failed = false;
  on_snapshot = [&](const Sessions&) {
    if (!std::exchange(failed, true)) throw std::runtime_error("snapshot broke");
  };
  ASSERT_TRUE(start());
  ::testing::internal::CaptureStderr();
  UniqueFd first = connect();
  send_all(first.get(), start_line("first"));
  EXPECT_EQ(hook_sees(first.get(), seconds(20)), HookSees::end);
  UniqueFd second = connect();
  send_all(second.get(), start_line("second"));
  EXPECT_EQ(hook_sees(second.get(), seconds(20)), HookSees::end);
  ASSERT_TRUE(eventually([&] { return built == 2; }));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "[glimmets] a line's handler panicked; the line was dropped\n");
  EXPECT_NE(log.find("[glimmets] sessions lock was poisoned; continuing\n"), std::string::npos);
  EXPECT_EQ(creation_order(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(Intake, HooksOfAnotherUserAreRefusedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_TRUE(start());
  // Let the other user reach the socket file; the folder normally keeps everyone out.
  ::chmod(home.root().c_str(), 0711);
  ::chmod(home.folder().c_str(), 0711);
  ::chmod(home.socket().c_str(), 0777);
  std::string line = start_line("intruder");
  std::string path = home.socket().string();
  ::testing::internal::CaptureStderr();
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    // Closed without a word; with the line still unread the close shows as a reset.
    char byte;
    ssize_t got = ::read(fd, &byte, 1);
    ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  UniqueFd own = connect();
  send_all(own.get(), start_line("own"));
  EXPECT_EQ(hook_sees(own.get(), seconds(20)), HookSees::end);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[glimmets] refused a hook connection from user 65534\n");
  EXPECT_EQ(creation_order(), std::vector<std::string>{"own"});
}

// ---- load, bounded in count and time ----

TEST_F(Intake, ThousandConcurrentHooksAreAllHandledInAcceptOrder) {
  constexpr int kHooks = 1000;
  // Hundreds of new reader threads beside a busy machine may wait seconds to run: the
  // app's limits would then drop lines the hooks did send. They are not what is tested
  // here, so they are raised to a hang guard's size.
  constexpr int kUnhurriedMs = 600'000;
  // ThreadSanitizer starts a helper thread of its own along with the first thread.
  std::thread([] {}).join();
  const size_t descriptors = testing::open_descriptors();
  const size_t threads = testing::live_threads();
  ASSERT_TRUE(start({kUnhurriedMs, kUnhurriedMs, kUnhurriedMs}));

  std::vector<UniqueFd> hooks;
  std::vector<std::string> expected;
  for (int i = 0; i < kHooks; ++i) {
    std::string id = fmt::format("hook-{:04}", i);
    hooks.push_back(connect());
    ASSERT_TRUE(hooks.back()) << i;
    ASSERT_TRUE(send_all(hooks.back().get(), start_line(id)));
    expected.push_back(id);
  }
  // A line's snapshot is built after its glimmet is in, so both are waited for.
  ASSERT_TRUE(eventually([&] { return glimmet_count() == kHooks && built == kHooks; }, seconds(300)))
      << glimmet_count() << " glimmets, " << built << " snapshots";
  EXPECT_EQ(creation_order(), expected);
  for (UniqueFd& hook : hooks) EXPECT_EQ(hook_sees(hook.get(), seconds(60)), HookSees::end);
  hooks.clear();

  stop();
  EXPECT_TRUE(eventually([&] { return testing::open_descriptors() <= descriptors; }, seconds(60)))
      << testing::open_descriptors() << " open, " << descriptors << " before";
  EXPECT_TRUE(eventually([&] { return testing::live_threads() <= threads; }, seconds(60)))
      << testing::live_threads() << " threads, " << threads << " before";
  EXPECT_FALSE(fs::exists(home.socket())) << "released with the accept thread";
}

TEST_F(Intake, ThreeHundredStalledHooksHoldAGoodOneOnlyWithinTheirLimits) {
  ASSERT_TRUE(start());
  constexpr int kSilent = 150;
  constexpr int kDribbling = 150;
  std::vector<UniqueFd> silent;
  std::vector<UniqueFd> dribbling;
  for (int i = 0; i < kSilent; ++i) silent.push_back(connect());
  for (int i = 0; i < kDribbling; ++i) {
    dribbling.push_back(connect());
    send_all(dribbling.back().get(), "{");
  }
  auto connected = std::chrono::steady_clock::now();
  UniqueFd good = connect();
  ASSERT_TRUE(send_all(good.get(), start_line("good")));

  // Each stalled connection may hold the ones after it up to 3 s past its own accept,
  // and the last of them are accepted only once the queue has room. The dribbling ones
  // never end their lines: only the limits let the good one through. How soon is the
  // machine's pace, so the wait is a hang guard and the time only recorded.
  bool handled = false;
  while (!handled && std::chrono::steady_clock::now() - connected < seconds(300)) {
    for (UniqueFd& hook : dribbling) send_all(hook.get(), " ");
    handled = hook_sees(good.get(), milliseconds(250)) == HookSees::end;
  }
  auto took = std::chrono::steady_clock::now() - connected;
  ASSERT_TRUE(handled);
  RecordProperty("good_hook_ms", static_cast<int>(std::chrono::duration_cast<milliseconds>(took).count()));
  EXPECT_EQ(creation_order(), std::vector<std::string>{"good"});
  for (UniqueFd& hook : silent) EXPECT_EQ(hook_sees(hook.get(), seconds(60)), HookSees::end);
  for (UniqueFd& hook : dribbling) EXPECT_EQ(hook_sees(hook.get(), seconds(60)), HookSees::end);
}

}  // namespace
}  // namespace glimmets
