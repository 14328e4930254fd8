/*
 * Checks that UniqueFd closes its descriptor on reset, when another one is moved into it and at
 * the end of its scope, but not when it is moved from; each case reads the near end of a socket
 * pair, which sees end of stream only once the far end is closed.
 */
#include "core/unique_fd.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <utility>

namespace glimmets {
namespace {

// A connected pair: once one end is closed, the other reads the end of the stream.
struct Pair {
  UniqueFd near;
  UniqueFd far;
};

Pair socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool far_end_closed(const Pair& pair) {
  char byte;
  // MSG_DONTWAIT makes an open but silent far end fail with EAGAIN instead of blocking, so only a
  // closed end gives 0.
  return ::recv(pair.near.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(UniqueFd, ClosesWhatItHoldsWhenItLetsGo) {
  Pair moved = socket_pair();
  ASSERT_TRUE(moved.near && moved.far);
  UniqueFd taker(std::move(moved.far));
  EXPECT_FALSE(moved.far);
  EXPECT_FALSE(far_end_closed(moved)) << "a move hands the descriptor over open";
  taker.reset();
  EXPECT_TRUE(far_end_closed(moved)) << "reset";

  Pair replaced = socket_pair();
  Pair other = socket_pair();
  ASSERT_TRUE(replaced.far && other.far);
  replaced.far = std::move(other.far);
  EXPECT_TRUE(far_end_closed(replaced)) << "a move into it";
  EXPECT_FALSE(far_end_closed(other));

  Pair scoped = socket_pair();
  ASSERT_TRUE(scoped.far);
  { UniqueFd dropped(std::move(scoped.far)); }
  EXPECT_TRUE(far_end_closed(scoped)) << "the end of its scope";
}

}  // namespace
}  // namespace glimmets
