/*
 * Tests for the local socket layer. socket_id picks a socket name from GLIMMETS_SOCKET, USER or
 * USERNAME, and socket_path puts its file name in $HOME/.glimmets. connect_socket joins an id to
 * that path, checks the folder and the listener before it hands back a descriptor, and fails in
 * bounded time when no app accepts. send_line and peer_gone then work on the connected descriptor.
 * Every test that needs a home folder gets its own ScratchHome, so the socket file and its folder
 * are created fresh for each case.
 */
#include "ipc/socket.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "support/scratch.hpp"

namespace glimmets {
namespace {

using testing::ListenerBehaviour;
using testing::ScopedEnv;
using testing::ScratchHome;
using testing::TestListener;

TEST(SocketId, ComesFromTheVariableOrTheUserName) {
  struct Case {
    const char* socket;
    const char* user;
    const char* username;
    const char* id;
  };
  // GLIMMETS_SOCKET wins when it is set, non-empty and valid UTF-8. Otherwise the name comes from
  // USER, or from USERNAME only when USER is unset or not UTF-8. The name is reduced to letters,
  // digits, '-' and '_', so "jo.doe" becomes "jodoe", and a name left empty falls back to "user".
  const Case cases[] = {
      {"/elsewhere/app.sock", "jo", nullptr, "/elsewhere/app.sock"},
      {"", "jo", nullptr, "glimmets-jo.sock"},
      {nullptr, "jo.doe", "other", "glimmets-jodoe.sock"},
      {nullptr, "", "other", "glimmets-user.sock"},  // an empty USER still wins
      {nullptr, nullptr, "ann-b_2", "glimmets-ann-b_2.sock"},
      {nullptr, nullptr, nullptr, "glimmets-user.sock"},
      {nullptr, "j\xc3\xb6rg", nullptr, "glimmets-jrg.sock"},
      {"\xff.sock", "jo", nullptr, "glimmets-jo.sock"},  // not UTF-8: passed over
      {nullptr, "\xff", "bob", "glimmets-bob.sock"},
  };
  for (const Case& c : cases) {
    ScopedEnv socket("GLIMMETS_SOCKET", c.socket);
    ScopedEnv user("USER", c.user);
    ScopedEnv username("USERNAME", c.username);
    // The streamed USER value labels a failing case, since several cases share the same expected
    // id.
    EXPECT_EQ(socket_id(), c.id) << (c.user ? c.user : "(unset)");
  }
}

// Only the id's last path component is used, so a directory part in the id cannot move the socket
// out of the home folder.
TEST(SocketPath, UsesOnlyTheIdsFileNameInTheHomeFolder) {
  ScopedEnv home("HOME", "/home/jo");
  struct Case {
    const char* id;
    const char* path;  // null: no file named
  };
  // A trailing "/" or "/." is ignored, so "dir/x.sock/." still names x.sock. Ids whose last
  // component is empty, ".", or goes up with ".." name no file and are errors.
  const Case cases[] = {
      {"glimmets-jo.sock", "/home/jo/.glimmets/glimmets-jo.sock"},
      {"/var/run/other.sock", "/home/jo/.glimmets/other.sock"},
      {"dir/x.sock/", "/home/jo/.glimmets/x.sock"},
      {"dir/x.sock/.", "/home/jo/.glimmets/x.sock"},
      {"", nullptr},
      {"/", nullptr},
      {".", nullptr},
      {"dir/..", nullptr},
  };
  for (const Case& c : cases) {
    auto path = socket_path(c.id);
    if (c.path == nullptr) {
      ASSERT_FALSE(path) << c.id;
      EXPECT_EQ(path.error().message, "socket id names no file");
    } else {
      ASSERT_TRUE(path) << c.id;
      EXPECT_EQ(path->string(), c.path);
    }
  }
}

TEST(SocketPath, NeedsAnAbsoluteHome) {
  // The null case unsets HOME. An empty value is refused like a relative one.
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    ScopedEnv variable("HOME", home);
    auto path = socket_path("x.sock");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message,
              "HOME is not set to an absolute path, so there is no folder for the socket");
  }
}

TEST(ConnectSocket, FailsAtOnceWithoutAnApp) {
  ScratchHome home;
  // The ten-second bound below fails the test if either attempt blocks instead of failing at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connect_socket(home.id()));  // no socket file
  // The socket is bound and then closed without an accept loop, which leaves a file that refuses
  // connections.
  int stale = testing::listen_at(home.socket());
  ::close(stale);  // a socket file nobody listens on
  EXPECT_FALSE(connect_socket(home.id()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "a hang";
}

TEST(ConnectSocket, GivesABlockingCloseOnExecDescriptor) {
  ScratchHome home;
  TestListener app(home.socket(), {});
  auto fd = connect_socket(home.id());
  ASSERT_TRUE(fd) << fd.error().message;
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ConnectSocket, AddressHoldsAtMost103Bytes) {
  ScratchHome home;
  // The +1 counts the separator between the folder and the file name. For a 40-byte folder, fits
  // has 62 bytes, so the full path is exactly 103 bytes and one more byte is refused.
  size_t folder_bytes = home.folder().string().size() + 1;
  std::string fits(103 - folder_bytes, 'a');
  std::string too_long(104 - folder_bytes, 'b');
  TestListener app(home.folder() / fits, {});
  ASSERT_TRUE(app.listening());
  EXPECT_TRUE(connect_socket(fits));
  auto refused = connect_socket(too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the socket path is too long for a unix socket address");
  // The explicit length keeps the embedded NUL, which a C string literal would cut off.
  auto nul = connect_socket(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "data provided contains a nul byte");
}

TEST(ConnectSocket, GivesUpOnAnAppThatTakesNoConnection) {
  ScratchHome home;
  // With a backlog of 0 the listener queues at most the first connection, and nothing ever calls
  // accept on it.
  int listener = testing::listen_at(home.socket(), 0);
  ASSERT_GE(listener, 0);
  // first stays open until the end of the test so that the queue stays full while second is tried.
  auto first = connect_socket(home.id());  // fills the backlog; nobody accepts
  ASSERT_TRUE(first);
  auto start = std::chrono::steady_clock::now();
  auto second = connect_socket(home.id());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "the app did not take the connection in time");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::close(listener);
}

TEST(ConnectSocket, RefusesAFolderOthersCouldUse) {
  ScratchHome home;
  TestListener app(home.socket(), {});
  ASSERT_TRUE(connect_socket(home.id()));

  ::chmod(home.folder().c_str(), 0750);
  // A folder that grants group read (0750) or only others' execute (0701) is refused all the same.
  // Only 0700 is accepted.
  EXPECT_FALSE(connect_socket(home.id()));
  ::chmod(home.folder().c_str(), 0701);
  EXPECT_FALSE(connect_socket(home.id()));
  ::chmod(home.folder().c_str(), 0700);

  // A link to a good folder is still not the folder itself.
  std::filesystem::path real = home.root() / "real";
  // The real folder keeps mode 0700, so only the symlink makes the path fail.
  std::filesystem::rename(home.folder(), real);
  std::filesystem::create_directory_symlink(real, home.folder());
  EXPECT_FALSE(connect_socket(home.id()));
}

TEST(ConnectSocket, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  ScratchHome home;
  TestListener app(home.socket(), {});
  ASSERT_EQ(::chown(home.folder().c_str(), 65534, 65534), 0);
  auto refused = connect_socket(home.id());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("is not a folder of this user"), std::string::npos);
}

TEST(ConnectSocket, RefusesAListenerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ScratchHome home;
  // ready tells the parent that the child is listening. done keeps the child, and with it the
  // listener, alive until the parent has tried to connect.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The listener's credentials are the ones it has when it starts listening.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zero-filled and the copy stops one byte short, so sun_path always ends in a NUL.
    std::strncpy(address.sun_path, home.socket().c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setuid(65534) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(1);
    }
    // The (void)! casts discard results that are marked must-use; a failed write shows up as the
    // parent's read assertion failing.
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // The assertion waits until after waitpid, because an early return would skip the write to done
  // and leave the child blocked in read.
  auto refused = connect_socket(home.id());
  (void)!::write(done[1], &byte, 1);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the app on the socket runs as another user");
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(SendLine, FailsWithoutASignalWhenThePeerIsGone) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  // The peer end is already closed, so the write would raise SIGPIPE unless send_line suppresses
  // it.
  auto sent = send_line(pair[0], "{\"v\":1}\n");  // SIGPIPE would end the test run here
  EXPECT_FALSE(sent);
  ::close(pair[0]);
}

TEST(SendLine, GivesUpOnAPeerThatNeverReads) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The test relies on 1 MiB being more than the pair will buffer unread, so send_line must hit
  // its own time limit rather than finish.
  std::string line(1 << 20, 'x');
  line += '\n';
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_line(pair[0], line));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(SendLine, WritesTheWholeLine) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(send_line(pair[0], "{\"decision\":\"deny\"}\n"));
  char buffer[64] = {};
  // The line is 20 bytes. The zero-filled 64-byte buffer keeps the result NUL-terminated for the
  // string comparison.
  EXPECT_EQ(::read(pair[1], buffer, sizeof buffer), 20);
  EXPECT_STREQ(buffer, "{\"decision\":\"deny\"}\n");
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(PeerGone, TellsALiveWaitingHookFromAVanishedOne) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // With no data queued and the peer still open, peer_gone returns at once without blocking.
  EXPECT_FALSE(peer_gone(pair[0]));
  EXPECT_FALSE(peer_gone(pair[0]));  // asking does not wait or change the answer
  (void)!::write(pair[1], "x", 1);
  // The byte is read and discarded, so a later call still sees the peer as present.
  EXPECT_FALSE(peer_gone(pair[0]));  // a stray byte is consumed, not taken as an end
  ::close(pair[1]);
  EXPECT_TRUE(peer_gone(pair[0]));
  ::close(pair[0]);
  // The descriptor number is closed here, and a call on a descriptor that is no longer valid
  // reports the peer as gone.
  EXPECT_TRUE(peer_gone(pair[0]));  // not a descriptor any more
}

}  // namespace
}  // namespace glimmets
