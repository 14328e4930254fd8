/*
 * Tests the table that holds hook connections waiting for an answer, keyed by ask id. Table files
 * the app end of each connection_pair and keeps the hook end, so hook_sees can tell whether the
 * app closed it (end), wrote to it (data) or still holds it (nothing). Filing, taking, pruning
 * against open asks and probing for closed hooks each remove or close entries in their own way.
 * The last test checks that locks on sessions and on the waiting table stay usable after a thread
 * throws while holding them, with a notice on every lock.
 */
#include "app/waiting.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/glimmets.hpp"
#include "support/intake.hpp"

namespace glimmets {
namespace {

using testing::connection_pair;
using testing::hook_sees;
using testing::HookSees;

// A table of waiting hooks, each with its hook's end kept to watch.
struct Table {
  WaitingHooks table;
  // Hook end per id. reset() closes it, which is what probe_waiting detects.
  std::map<std::uint64_t, UniqueFd> hooks;

  void file(std::uint64_t id) {
    auto pair = connection_pair();
    file_waiting(table, id, std::move(pair.app));
    hooks[id] = std::move(pair.hook);
  }
  HookSees sees(std::uint64_t id) { return hook_sees(hooks[id].get()); }
};

// One glimmet "s" with an ask per id; prune_waiting_hooks keeps only the filed ids found among
// these asks.
Sessions with_asks(std::initializer_list<std::uint64_t> ids) {
  Sessions sessions;
  Glimmet& g = glimmet_entry(sessions, "s");
  for (std::uint64_t id : ids) g.asks.push_back(Ask{.id = id, .tool = "Bash"});
  return sessions;
}

TEST(WaitingHooks, FilingUnderATakenIdClosesTheOlderConnection) {
  Table t;
  t.file(7);
  // Moving the older hook end out keeps it alive after hooks[7] is replaced, so the test can see
  // its app end being closed by the refiling.
  UniqueFd older = std::move(t.hooks[7]);
  t.file(7);
  EXPECT_EQ(hook_sees(older.get()), HookSees::end);
  EXPECT_EQ(t.sees(7), HookSees::nothing);
  EXPECT_EQ(t.table.size(), 1u);
}

TEST(WaitingHooks, TakeHandsTheConnectionOverOnce) {
  Table t;
  t.file(3);
  EXPECT_FALSE(take_waiting(t.table, 4));
  auto taken = take_waiting(t.table, 3);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(t.table.empty());
  // take removes the entry, so a second take of the same id finds nothing.
  EXPECT_FALSE(take_waiting(t.table, 3));
  // The taker writes the one answer line; the table no longer holds the connection.
  ASSERT_TRUE(send_line(taken->get(), "{\"decision\":\"deny\"}\n"));
  EXPECT_EQ(t.sees(3), HookSees::data);
}

TEST(WaitingHooks, PruneClosesOnlyHooksWhoseAskIsGone) {
  struct Case {
    std::initializer_list<std::uint64_t> filed;
    std::initializer_list<std::uint64_t> open;
    std::initializer_list<std::uint64_t> kept;
  };
  // The kept ids are the filed ids that still have an open ask. For example, filed {1,2,5} with
  // open {2} keeps 2 and closes 1 and 5; an open ask with no filed hook, such as 3, adds nothing.
  const Case cases[] = {
      {{}, {1, 2}, {}},
      {{1, 2}, {1, 2, 3}, {1, 2}},
      {{1, 2, 5}, {2}, {2}},
      {{4}, {}, {}},
  };
  for (const Case& c : cases) {
    Table t;
    for (std::uint64_t id : c.filed) t.file(id);
    // The table moves into the shared wrapper while t.hooks keeps the hook ends for the checks
    // below.
    SharedWaiting waiting("waiting-hooks", std::move(t.table));
    Sessions sessions = with_asks(c.open);
    prune_waiting_hooks(sessions, waiting);
    auto table = lock_waiting(waiting);
    std::set<std::uint64_t> kept(c.kept);
    EXPECT_EQ(table->size(), kept.size());
    for (std::uint64_t id : c.filed) {
      EXPECT_EQ(table->contains(id), kept.contains(id)) << id;
      EXPECT_EQ(t.sees(id), kept.contains(id) ? HookSees::nothing : HookSees::end) << id;
    }
  }
}

TEST(WaitingHooks, ProbeTakesOutTheHooksThatWentAway) {
  Table t;
  t.file(1);
  t.file(2);
  t.file(3);
  // Closing the hook ends of 1 and 3 is what probe_waiting reports; 2 stays filed and untouched.
  t.hooks[1].reset();
  t.hooks[3].reset();
  EXPECT_EQ(probe_waiting(t.table), (std::vector<std::uint64_t>{1, 3}));
  ASSERT_EQ(t.table.size(), 1u);
  EXPECT_TRUE(t.table.contains(2));
  EXPECT_EQ(t.sees(2), HookSees::nothing);
  // Nothing left to report: the closed entries were already removed.
  EXPECT_TRUE(probe_waiting(t.table).empty());
}

TEST(SessionLocks, PoisonedLockIsUsedAnywayWithItsNoticeEveryTime) {
  SharedSessions sessions("sessions");
  SharedWaiting waiting("waiting-hooks");
  // The thread takes both locks, adds an entry and throws before releasing them; the catch lets
  // the thread end normally while unwinding poisons both locks.
  std::thread([&] {
    try {
      auto held = lock_sessions(sessions);
      glimmet_entry(*held, "half-done");
      auto table = lock_waiting(waiting);
      throw std::runtime_error("failed while holding both");
    } catch (const std::runtime_error&) {
    }
  }).join();

  ::testing::internal::CaptureStderr();
  {
    // The half-finished entry is still there: a poisoned lock hands over the data as it was left.
    auto held = lock_sessions(sessions);
    EXPECT_TRUE(held->glimmets.contains("half-done"));
    lock_waiting(waiting);
  }
  // A third notice shows the lock warns on every later lock, not only the first.
  lock_sessions(sessions);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[glimmets] sessions lock was poisoned; continuing\n"
            "[glimmets] waiting-hooks lock was poisoned; continuing\n"
            "[glimmets] sessions lock was poisoned; continuing\n");
}

}  // namespace
}  // namespace glimmets
