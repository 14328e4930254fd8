/*
 * Tests the periodic pass over glimmets. One pass ends speech holds, retires glimmets that are
 * leaving, checks agent processes on an interval, and drops asks whose hook connection is gone.
 * The fixture supplies hand-moved wall and monotonic clocks and a fake process table, and it
 * counts snapshots. tick_after advances both clocks by the same step before one tick, so delays
 * can be measured to the millisecond. The Liveness tests also use real forked children to check
 * pid_alive against live, exited, reaped, and recycled process ids.
 */
#include "app/ticker.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "core/ask_queue.hpp"
#include "core/glimmets.hpp"
#include "support/intake.hpp"
#include "support/process.hpp"

namespace glimmets {
namespace {

using namespace std::chrono_literals;
using testing::connection_pair;
using testing::hook_sees;
using testing::HookSees;

constexpr std::uint64_t kStart = 1'797'235'200'000;

// A ticker over fresh records with clocks and processes the test moves by hand.
class TickerTest : public ::testing::Test {
 protected:
  AppState state = make_app_state("", std::nullopt);
  Guarded<LivenessMap> liveness{"process-liveness"};
  std::map<std::uint32_t, std::uint64_t> processes;  // live pid to start time
  std::uint64_t now_ms = kStart;
  // last_liveness_check starts at this same point, so the liveness interval counts from setup.
  std::chrono::steady_clock::time_point mono{};
  std::vector<Snapshot> sent;
  Ticker ticker;

  void SetUp() override {
    ticker.sessions = state.sessions;
    ticker.waiting = state.waiting;
    ticker.registry = state.registry;
    ticker.broadcast = [this](Snapshot s) { sent.push_back(std::move(s)); };
    ticker.reader.source = [this](std::uint32_t pid) -> std::optional<ProcessEntry> {
      auto found = processes.find(pid);
      if (found == processes.end()) return std::nullopt;
      return ProcessEntry{.pid = pid, .start_time = found->second};
    };
    ticker.liveness = &liveness;
    ticker.wall_ms = [this] { return now_ms; };
    ticker.monotonic = [this] { return mono; };
    ticker.last_liveness_check = mono;
  }
  Glimmet& add(const std::string& id) {
    auto held = state.sessions->lock_quietly();
    Glimmet& g = glimmet_entry(*held, id);
    g.sessionId = id;
    g.state = GlimmetState::working;
    return g;
  }
  Glimmet* find(const std::string& id) {
    auto held = state.sessions->lock_quietly();
    auto found = held->glimmets.find(id);
    return found == held->glimmets.end() ? nullptr : &found->second;
  }
  // Moves both clocks on and runs one pass; answers whether a snapshot went out.
  bool tick_after(std::chrono::milliseconds step) {
    now_ms += static_cast<std::uint64_t>(step.count());
    mono += step;
    size_t before = sent.size();
    tick(ticker);
    // True only for exactly one new snapshot, matching the rule of one broadcast per tick when
    // something changed.
    return sent.size() == before + 1;
  }
};

TEST_F(TickerTest, ASpeechHoldEndsIntoTheQueuedBubbleOnlyWhenOneIsQueued) {
  Glimmet& queued = add("a");
  queued.bubble = ToolBubble{"hello", false, true};
  // The hold ends when the wall clock reaches kStart + 1000: still held after 999 ms, released
  // after one more millisecond.
  queued.holdUntilMs = kStart + 1000;
  queued.nextBubble = ToolBubble{"Reading a.txt"};
  Glimmet& alone = add("b");
  alone.bubble = ToolBubble{"hi", false, true};
  // "b" has nothing queued, so at the hold's end only holdUntilMs is cleared and "hi" stays shown.
  alone.holdUntilMs = kStart + 1000;

  EXPECT_FALSE(tick_after(999ms));
  EXPECT_EQ(find("a")->bubble->text, "hello");
  EXPECT_TRUE(tick_after(1ms));
  EXPECT_EQ(find("a")->bubble->text, "Reading a.txt");
  EXPECT_FALSE(find("a")->nextBubble);
  EXPECT_EQ(find("b")->bubble->text, "hi");
  EXPECT_FALSE(find("b")->holdUntilMs);
  EXPECT_EQ(sent.back().views.size(), 2u);

  // The hold is over for both; nothing further changes.
  EXPECT_FALSE(tick_after(250ms));
}

TEST_F(TickerTest, LeavingGlimmetsGoExactlyAtTheLeaveDelay) {
  struct Case {
    bool ended;
    bool removed;
  };
  // A glimmet whose session ended is removed when its leave delay passes; otherwise it stays,
  // marked gone, with its leave time cleared.
  for (Case c : {Case{true, true}, Case{false, false}}) {
    Glimmet& g = add("s");
    start_leaving(g, now_ms, c.ended);
    // The leave delay is 1600 ms: nothing at 1599 ms, and the change comes on the next
    // millisecond.
    EXPECT_FALSE(tick_after(1599ms));
    EXPECT_EQ(find("s")->state, GlimmetState::leaving);
    EXPECT_TRUE(tick_after(1ms));
    if (c.removed) {
      EXPECT_EQ(find("s"), nullptr);
    } else {
      ASSERT_NE(find("s"), nullptr);
      EXPECT_EQ(find("s")->state, GlimmetState::gone);
      EXPECT_FALSE(find("s")->leaveAtMs);
      // Cleared so the next case starts from a fresh glimmet "s".
      state.sessions->lock_quietly()->glimmets.clear();
    }
  }
}

TEST_F(TickerTest, LivenessChecksComeAtLeastThirtySecondsApartAndActOnDeadAgents) {
  processes = {{100, 50}, {200, 60}};
  add("alive").pid = 100;
  add("dies").pid = 200;
  Glimmet& gone = add("gone");
  gone.pid = 300;  // never existed
  gone.state = GlimmetState::gone;
  Glimmet& leaving = add("leaving");
  leaving.pid = 400;
  // A glimmet that is already leaving keeps its own timer, even though pid 400 is not running.
  start_leaving(leaving, now_ms + 10'000'000, true);  // far from done leaving
  add("nopid");

  // 29 999 ms plus 1 ms reaches the 30 second interval exactly, and the first check runs then.
  EXPECT_FALSE(tick_after(29'999ms));
  EXPECT_TRUE(liveness.lock_quietly()->empty());  // no check yet
  EXPECT_TRUE(tick_after(1ms));                   // the first check: "gone" is removed at once
  EXPECT_EQ(find("gone"), nullptr);
  EXPECT_EQ(find("leaving")->state, GlimmetState::leaving);
  // The first check finds no pid on "nopid" and stamps the time it was first seen so.
  EXPECT_EQ(find("nopid")->noPidSinceMs, now_ms);
  // Only pids that are still running are recorded, each with its start time.
  EXPECT_EQ(*liveness.lock_quietly(), (LivenessMap{{100, 50}, {200, 60}}));

  processes.erase(200);
  // The interval counts from the previous check, not from setup.
  EXPECT_FALSE(tick_after(29'999ms));  // too soon for the next check
  EXPECT_TRUE(tick_after(1ms));
  EXPECT_EQ(find("dies")->state, GlimmetState::leaving);
  EXPECT_TRUE(find("dies")->ended);
  EXPECT_EQ(find("alive")->state, GlimmetState::working);
  EXPECT_EQ(*liveness.lock_quietly(), (LivenessMap{{100, 50}}));

  // A monotonic clock that steps back counts as too soon.
  processes.clear();
  // Going back an hour gives a negative gap since the last check, so no check runs and the dead
  // "alive" process goes unnoticed.
  mono -= 1h;
  EXPECT_FALSE(tick_after(0ms));
  EXPECT_EQ(find("alive")->state, GlimmetState::working);
}

TEST_F(TickerTest, AGlimmetWithoutAProcessLeavesSixHoursAfterItWasFirstSeenSo) {
  add("nopid");
  // With a one hour interval, every hourly tick runs a check. The stamp is made at hour one, hours
  // two to six pass quietly, and hour seven, six hours after the stamp, sends "nopid" leaving.
  ticker.liveness_interval = 1h;
  tick_after(1h);
  std::uint64_t stamped = find("nopid")->noPidSinceMs;
  EXPECT_EQ(stamped, now_ms);
  for (int hour = 1; hour < 6; ++hour) EXPECT_FALSE(tick_after(1h)) << hour;
  EXPECT_TRUE(tick_after(1h));
  EXPECT_EQ(find("nopid")->state, GlimmetState::leaving);
}

TEST_F(TickerTest, AVanishedHookLosesItsAskAndADeadAgentsHookIsClosedInTheSameTick) {
  Glimmet& g = add("s");
  g.pid = 100;
  processes = {{100, 1}};
  g.asks = {Ask{.id = 1, .tool = "Bash"}, Ask{.id = 2, .tool = "Edit"}};
  g.state = GlimmetState::needsYou;
  auto killed = connection_pair();
  auto kept = connection_pair();
  {
    auto table = state.waiting->lock_quietly();
    file_waiting(*table, 1, std::move(killed.app));
    file_waiting(*table, 2, std::move(kept.app));
  }

  // Dropping the hook end closes the connection; the next tick drops ask 1 and its waiting entry.
  killed.hook.reset();  // the hook process was killed
  EXPECT_TRUE(tick_after(250ms));
  EXPECT_EQ(find("s")->asks.size(), 1u);
  EXPECT_EQ(state.waiting->lock_quietly()->size(), 1u);
  // The surviving hook is not answered or closed by that clean-up.
  EXPECT_EQ(hook_sees(kept.hook.get()), HookSees::nothing);

  // The agent dies while its second ask waits: the hook is let go unanswered.
  processes.clear();
  // A zero interval makes this tick run a liveness check.
  ticker.liveness_interval = 0ms;
  EXPECT_TRUE(tick_after(250ms));
  EXPECT_EQ(find("s")->state, GlimmetState::leaving);
  EXPECT_TRUE(state.waiting->lock_quietly()->empty());
  // The waiting hook sees its connection end without a reply.
  EXPECT_EQ(hook_sees(kept.hook.get()), HookSees::end);
  EXPECT_EQ(sent.size(), 2u);  // one snapshot per tick, however many changes
}

TEST_F(TickerTest, APanicInATickPoisonsTheSessionsLockAndTheNextTickGoesOn) {
  add("s").pid = 100;
  ticker.liveness_interval = 0ms;
  // The reader throws partway through the liveness check, while the tick holds the sessions lock.
  ticker.reader.source = [](std::uint32_t) -> std::optional<ProcessEntry> { throw std::runtime_error("x"); };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(run_guarded("a tick", [&] { tick(ticker); }));
  // This entry has no start time, and the tick still completes.
  ticker.reader.source = [](std::uint32_t pid) { return std::optional<ProcessEntry>(ProcessEntry{.pid = pid}); };
  EXPECT_TRUE(run_guarded("a tick", [&] { tick(ticker); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[glimmets] a tick panicked; carrying on without it\n"
            "[glimmets] sessions lock was poisoned; continuing\n");
}

TEST(Liveness, ARealChildIsAliveUntilItExitsAndARecycledIdKeepsItsFirstStartTime) {
  // The child blocks reading the pipe until the parent closes its write end, so the test decides
  // when the child exits.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(gate[1]);
    char byte;
    (void)!::read(gate[0], &byte, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  auto pid = static_cast<std::uint32_t>(child);
  Guarded<LivenessMap> map("process-liveness");
  ProcessReader reader = make_process_reader();

  EXPECT_TRUE(pid_alive(reader, pid, map));
  std::uint64_t started = map.lock_quietly()->at(pid);
  // The start time comes from the real process table, and it is copied into both the liveness map
  // and the reader's cache.
  EXPECT_GT(started, 1'600'000'000u);
  EXPECT_EQ(reader.known.at(pid).start_time, started);

  ::close(gate[1]);  // the child exits
  // Not reaped yet, it has ended all the same: whoever adopted it may never reap it.
  ASSERT_TRUE(testing::eventually([&] { return testing::process_ended(child); }));
  // An exited child that has not been reaped already counts as dead, and its map entry is dropped.
  EXPECT_FALSE(pid_alive(reader, pid, map));
  EXPECT_FALSE(map.lock_quietly()->contains(pid));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(pid_alive(reader, pid, map));
  EXPECT_FALSE(map.lock_quietly()->contains(pid));
  // After the reap, the reader's cache forgets the pid too.
  EXPECT_FALSE(reader.known.contains(pid));
  // Pid 0 never counts as alive.
  EXPECT_FALSE(pid_alive(reader, 0, map));

  // Fake processes: an id that passes to a new process between two sightings.
  std::map<std::uint32_t, std::uint64_t> table = {{7, 100}};
  ProcessReader fake{[&](std::uint32_t p) -> std::optional<ProcessEntry> {
                       if (!table.contains(p)) return std::nullopt;
                       return ProcessEntry{.pid = p, .start_time = table[p]};
                     },
                     {}};
  // Pid 7 is first seen with start 100. When its start changes to 200 it still reads alive, the
  // map keeps the first sighting's 100, and the reader's cache follows 200. Once the pid vanishes
  // it is dead, and a later appearance with start 300 is recorded afresh.
  EXPECT_TRUE(pid_alive(fake, 7, map));
  table[7] = 200;
  EXPECT_TRUE(pid_alive(fake, 7, map));
  EXPECT_EQ(map.lock_quietly()->at(7), 100u);
  EXPECT_EQ(fake.known.at(7).start_time, 200u);
  table.clear();
  EXPECT_FALSE(pid_alive(fake, 7, map));
  table[7] = 300;
  EXPECT_TRUE(pid_alive(fake, 7, map));
  EXPECT_EQ(map.lock_quietly()->at(7), 300u);
}

TEST(Liveness, TheTickerSendsARealAgentThatExitedLeaving) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  AppState state = make_app_state("", std::nullopt);
  {
    auto held = state.sessions->lock_quietly();
    Glimmet& g = glimmet_entry(*held, "s");
    g.state = GlimmetState::working;
    g.pid = static_cast<std::uint32_t>(child);
  }
  int status = 0;
  // The child is reaped before the ticker is built, so the pid is surely gone when the check runs.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::vector<Snapshot> sent;
  Ticker ticker = make_ticker(state, [&](Snapshot s) { sent.push_back(std::move(s)); });
  // Backdating the last check by a full interval makes the very first tick run a liveness check.
  ticker.last_liveness_check -= kLivenessInterval;
  EXPECT_TRUE(tick(ticker));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].views.at(0).state, GlimmetState::leaving);
}

}  // namespace
}  // namespace glimmets
