/*
 * Tests the pass that asks git for the top-level repository of each requested folder, reads each
 * repository's branch counts and copies them into the glimmets of the sessions. It also tests the
 * cache that remembers roots and spaces out reads, and the worker that runs passes on its own
 * thread. World fakes git, the clock and the reader, and records every folder asked about and
 * every root read. The ReadingPass fixture wires World to a cache, the sessions and a snapshot
 * step that counts how many snapshots are built and broadcast. The Worker fixture starts
 * readings_worker with std::async and polls the sender until the worker waits. Dropping the sender
 * ends the worker.
 */
#include "repo/readings_worker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "core/sessions.hpp"
#include "support/git_repos.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Repositories "a" and "b" and a plain folder, a git that knows which folder lies in
// which, readings by root, and a clock the test moves.
struct World {
  TempDir dir{"readings"};
  // Tests move the clock by setting it to this start plus an offset.
  ReadingInstant now = ReadingInstant{} + 10000s;
  // Folders under "a" map to "a", and "b" maps to itself; "plain" is absent, so git answers it
  // with exit 128.
  std::map<std::string, std::string> tops;  // folder as git is asked for it -> top-level folder
  // Only "a" has a reading; any other root reads as no reading.
  std::map<std::string, std::optional<BranchReading>> readings;
  std::vector<std::string> asked;  // folders git was asked about
  std::vector<std::string> read;   // roots read
  std::function<void(std::string_view root)> on_read;

  World() {
    for (const char* folder : {"a/x", "a/y", "b", "plain"}) fs::create_directories(dir / folder);
    for (const char* folder : {"a", "a/x", "a/y"}) tops[path(folder)] = path("a");
    tops[path("b")] = path("b");
    readings[path("a")] = BranchReading{5, 1};
  }

  std::string path(const char* folder) const { return (dir / folder).string(); }

  ReadingTools tools() {
    return {
        .git =
            [this](std::string_view folder, const std::vector<std::string>& arguments) {
              // Any other git command fails the test, but the fake still answers it.
              EXPECT_EQ(arguments, (std::vector<std::string>{"rev-parse", "--show-toplevel"}));
              asked.emplace_back(folder);
              // Lets a test make a pass fail by throwing from git.
              if (folder.ends_with("boom")) throw std::runtime_error("boom");
              auto found = tops.find(std::string(folder));
              return found == tops.end() ? git_exited(128) : git_output(found->second);
            },
        .now = [this] { return now; },
        .read =
            [this](std::string_view root) {
              read.emplace_back(root);
              // Runs before the lookup, so a test can block a read while it is in progress.
              if (on_read) on_read(root);
              auto found = readings.find(std::string(root));
              return found == readings.end() ? std::nullopt : found->second;
            },
    };
  }
};

struct Counts {
  std::uint32_t added = 0, removed = 0;
  // Defaulted equality lets EXPECT_EQ compare counts, and PrintTo shows them as "+5 -1" on
  // failure.
  bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& counts, std::ostream* out) { *out << "+" << counts.added << " -" << counts.removed; }

class ReadingPass : public ::testing::Test {
 protected:
  void add(const std::string& id, const std::string& cwd) {
    // The sessions lock is held while glimmet_entry finds or makes the entry and its cwd is set.
    auto held = lock_sessions(sessions);
    glimmet_entry(*held, id).cwd = cwd;
  }
  Counts counts(const std::string& id) {
    auto held = lock_sessions(sessions);
    // at throws for an id that was never added.
    const Glimmet& glimmet = held->glimmets.at(id);
    return {glimmet.linesAdded, glimmet.linesRemoved};
  }
  void pass(const ReadingRequest& request) { reading_pass(request, cache, sessions, snapshot, tools); }

  World world;
  // Declared after world, so world exists before tools captures it; a test may replace tools, as
  // the worktree test does.
  ReadingTools tools = world.tools();
  SharedReadingsCache cache{"repos"};
  SharedSessions sessions{"sessions"};
  int built = 0;
  int broadcasts = 0;
  // built counts snapshots; the returned callable is the broadcast, so a pass that builds but
  // never calls it shows up as built greater than broadcasts.
  SnapshotStep snapshot = [this](const Sessions&) {
    ++built;
    return [this] { ++broadcasts; };
  };
};

TEST_F(ReadingPass, ReadsEachRepositoryOnceForEveryGlimmetInIt) {
  std::string a_slash = world.path("a") + "/";
  add("x", world.path("a/x"));
  add("top", a_slash);
  add("idle", world.path("a/y"));
  add("plain", world.path("plain"));
  add("b", world.path("b"));
  add("elsewhere", world.path("a/x"));  // not in the request
  pass({{world.path("a/x"), true},
        {a_slash, true},
        {world.path("a/y"), false},
        {world.path("plain"), true},
        {world.path("b"), true},
        {world.path("a/x"), true}});

  // Four requested folders lie in "a", yet "a" is read once; "plain" has no root, so it is never
  // read.
  EXPECT_EQ(world.read, (std::vector<std::string>{world.path("a"), world.path("b")}));
  // The second "a/x" is not asked again, and "a/" is asked without its slash.
  EXPECT_EQ(world.asked, (std::vector<std::string>{world.path("a/x"), world.path("a"), world.path("a/y"),
                                                   world.path("plain"), world.path("b")}))
      << "each folder once, in canonical form";
  // "elsewhere" was not requested but shares root "a", so it gets a's counts as well; the false
  // flag on "a/y" does not keep "idle" out.
  for (const char* id : {"x", "top", "idle", "elsewhere"}) EXPECT_EQ(counts(id), (Counts{5, 1})) << id;
  EXPECT_EQ(counts("plain"), Counts{});
  EXPECT_EQ(counts("b"), Counts{}) << "b gave no reading";
  // The whole pass broadcasts once.
  EXPECT_EQ(broadcasts, 1);
}

TEST_F(ReadingPass, ReadsARepositoryAtMostEveryThreeSecondsAndBroadcastsOnlyChanges) {
  add("x", world.path("a/x"));
  ReadingRequest request{{world.path("a/x"), true}};
  auto start = world.now;
  struct Step {
    std::chrono::milliseconds at;
    BranchReading reading;
    bool reads;
    int broadcasts;
  } steps[] = {
      {0ms, {5, 1}, true, 1},     {1000ms, {6, 1}, false, 1}, {2999ms, {6, 1}, false, 1},
      {3000ms, {5, 1}, true, 1},  // same counts: nothing to broadcast
      {4000ms, {7, 0}, false, 1}, {6000ms, {7, 0}, true, 2},
  };
  // Trace: at 0 ms a read gives {5,1} and a broadcast. At 1000 ms and 2999 ms nothing is read. At
  // 3000 ms a read finds the same counts, so there is no broadcast. At 4000 ms only 1 s has passed
  // since the last read. At 6000 ms {7,0} is read and broadcast.
  size_t reads = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    world.now = start + step.at;
    world.readings[world.path("a")] = step.reading;
    pass(request);
    if (step.reads) ++reads;
    EXPECT_EQ(world.read.size(), reads);
    EXPECT_EQ(broadcasts, step.broadcasts);
  }
  EXPECT_EQ(counts("x"), (Counts{7, 0}));
  EXPECT_EQ(built, broadcasts);
}

TEST_F(ReadingPass, ANoReadingKeepsTheCountsOfTheLastOne) {
  add("x", world.path("a/x"));
  pass({{world.path("a/x"), true}});
  // No reading leaves the stored counts as they were, so nothing changes and nothing is broadcast.
  world.readings[world.path("a")] = std::nullopt;  // e.g. switched to the default branch
  world.now += 5s;
  pass({{world.path("a/x"), true}});
  EXPECT_EQ(world.read.size(), 2u);
  EXPECT_EQ(counts("x"), (Counts{5, 1}));
  EXPECT_EQ(broadcasts, 1);
}

TEST_F(ReadingPass, ReadsOnlyARepositoryThatHoldsTheSessionsFolder) {
  testing::GitMaker git;
  if (!git.available()) GTEST_SKIP() << "git is not installed";
  // "other" is 43 lines ahead on its branch; "work", a repository of its own, names it
  // as its core.worktree, so git answers "other" as the top-level folder of "work".
  TempDir dir("worktree");
  // Both repositories get a.txt and a "topic" branch, and only "other" gets the 43-line commit.
  // Pointing work's core.worktree at "other" makes git in "work" answer "other" as its top-level
  // folder.
  fs::path other = dir / "other", work = dir / "work";
  for (const fs::path& repo : {other, work}) {
    fs::create_directories(repo);
    git(repo, {"init", "-q"});
    git.commit(repo, "a.txt", testing::GitMaker::lines(2, "a"), "first");
    git(repo, {"checkout", "-q", "-b", "topic"});
  }
  git.commit(other, "b.txt", testing::GitMaker::lines(43, "b"), "topic");
  git(work, {"config", "core.worktree", other.string()});
  tools = system_reading_tools();

  add("work", work.string());
  pass({{work.string(), true}});
  // The root git gave does not contain "work", so no counts come from it.
  EXPECT_EQ(counts("work"), Counts{}) << "no counts from a folder the session is not in";
  add("other", other.string());
  pass({{other.string(), true}, {work.string(), true}});
  EXPECT_EQ(counts("other"), (Counts{43, 0}));
  // Even after "other" is read, "work" still has no counts from it.
  EXPECT_EQ(counts("work"), Counts{});
}

TEST(RepoRoot, RemembersRootsForTenMinutesOfDisuseAndNoRootForAMinute) {
  World world;
  ReadingTools tools = world.tools();
  ReadingsCache cache;
  auto start = world.now;
  // Returns the root found and whether git was asked, so a cache hit shows as false.
  auto at = [&](std::chrono::milliseconds offset, const char* folder) {
    world.now = start + offset;
    world.asked.clear();
    auto root = repo_root_of(cache, world.path(folder), tools);
    return std::pair{root, !world.asked.empty()};
  };
  using Answer = std::pair<std::optional<std::string>, bool>;
  std::optional<std::string> a = world.path("a");
  // No root is kept for 60000 ms: at 59999 ms the cache answers, and at 60000 ms git is asked
  // again.
  EXPECT_EQ(at(0ms, "plain"), (Answer{std::nullopt, true}));
  EXPECT_EQ(at(59999ms, "plain"), (Answer{std::nullopt, false}));
  EXPECT_EQ(at(60000ms, "plain"), (Answer{std::nullopt, true}));

  EXPECT_EQ(at(0ms, "a/x"), (Answer{a, true}));
  EXPECT_EQ(at(599999ms, "a/x"), (Answer{a, false}));
  // Each hit restarts the ten minutes: 1199998 is 599999 ms after the previous use.
  EXPECT_EQ(at(1199998ms, "a/x"), (Answer{a, false})) << "each use keeps it";
  // Here exactly 600000 ms have passed since the last use, so the root has expired and git is
  // asked again.
  EXPECT_EQ(at(1799998ms, "a/x"), (Answer{a, true}));

  // A folder that does not exist is asked about as written; an answer that cannot be
  // made canonical is no root.
  world.tops["/no/such/folder"] = "/no/such";
  // The cache keys by folder, so earlier entries do not answer this one.
  world.now = start;
  EXPECT_EQ(repo_root_of(cache, "/no/such/folder", tools), std::nullopt);
  EXPECT_EQ(world.asked.back(), "/no/such/folder");
}

TEST(PruneReadings, LetsAReadingStartOncePerThreeWholeSeconds) {
  ReadingsCache cache;
  ReadingInstant t = ReadingInstant{} + 100s;
  // true means a reading may start now for that root.
  EXPECT_TRUE(prune_readings(cache, "/r", t));
  EXPECT_FALSE(prune_readings(cache, "/r/", t + 2999ms)) << "the same root, spelt otherwise";
  EXPECT_TRUE(prune_readings(cache, "/s", t + 2999ms));
  EXPECT_TRUE(prune_readings(cache, "/r", t + 3s));
  // "/s" started at t+2999ms, only 1 ms earlier.
  EXPECT_FALSE(prune_readings(cache, "/s", t + 3s));
  EXPECT_FALSE(prune_readings(cache, "/r", t + 1s)) << "an instant still to come has not elapsed";
}

// The worker on its own thread behind a real channel.
class Worker : public ReadingPass {
 protected:
  void start() {
    auto channel = make_reading_channel();
    sender = std::move(channel.sender);
    // The future becomes ready when readings_worker returns, which TearDown and the tests wait on.
    finished = std::async(std::launch::async, [this, receiver = std::move(channel.receiver)]() mutable {
      readings_worker(std::move(receiver), cache, sessions, snapshot, tools);
    });
  }
  // Waits until the worker waits for a request.
  bool idle() {
    // Polls for up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500; ++i) {
      if (sender.worker() == ReadingWorker::waiting) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void TearDown() override {
    // Replacing the sender closes the channel, which should end the worker.
    sender = ReadingSender();
    if (finished.valid()) {
      EXPECT_EQ(finished.wait_for(5s), std::future_status::ready) << "the worker did not end";
    }
  }

  ReadingSender sender;
  std::future<void> finished;
};

TEST_F(Worker, DropsRequestsWhileAPassRunsAndEndsWithTheChannel) {
  add("x", world.path("a/x"));
  add("b", world.path("b"));
  world.readings[world.path("b")] = BranchReading{2, 2};
  std::promise<void> reading_started, go_on;
  auto released = go_on.get_future().share();
  // The copy of the shared future is captured by value, so the worker thread holds its own handle.
  world.on_read = [&, released](std::string_view root) {
    if (root == world.path("a")) {
      reading_started.set_value();
      released.wait();
    }
  };
  start();
  ASSERT_TRUE(idle());
  // waiting means the worker was idle and took the request.
  ASSERT_EQ(sender.offer({{world.path("a/x"), true}}), ReadingWorker::waiting);
  bool started = reading_started.get_future().wait_for(5s) == std::future_status::ready;
  if (started) {
    // The worker is stuck reading "a", so this offer is refused as busy and dropped.
    EXPECT_EQ(sender.offer({{world.path("b"), true}}), ReadingWorker::busy);
  }
  // The worker is released before the asserts, so a failed wait cannot leave it blocked and hang
  // TearDown.
  go_on.set_value();
  ASSERT_TRUE(started);
  ASSERT_TRUE(idle());
  EXPECT_EQ(world.read, std::vector<std::string>{world.path("a")}) << "the request made meanwhile is gone";
  EXPECT_EQ(counts("b"), Counts{});

  ASSERT_EQ(sender.offer({{world.path("b"), true}}), ReadingWorker::waiting);
  ASSERT_TRUE(idle());
  EXPECT_EQ(counts("b"), (Counts{2, 2}));
  // The first pass changed "x" and the second changed "b", so there are two broadcasts.
  EXPECT_EQ(broadcasts, 2);

  // Dropping the sender ends the worker.
  sender = ReadingSender();
  EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
}

TEST_F(Worker, CarriesOnAfterAPassFails) {
  add("x", world.path("a/x"));
  // The fake git throws for this folder, which makes the pass fail.
  fs::create_directories(world.dir / "boom");
  start();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(idle());
  ASSERT_EQ(sender.offer({{world.path("boom"), true}}), ReadingWorker::waiting);
  ASSERT_TRUE(idle());
  ASSERT_EQ(sender.offer({{world.path("a/x"), true}}), ReadingWorker::waiting);
  ASSERT_TRUE(idle());
  std::string log = ::testing::internal::GetCapturedStderr();
  // The failed pass logs both lines, and the worker keeps serving requests.
  EXPECT_EQ(log,
            "[glimmets] a branch reading panicked; carrying on without it\n"
            "[glimmets] repos lock was poisoned; continuing\n");
  // The next request is still read normally.
  EXPECT_EQ(counts("x"), (Counts{5, 1}));
}

}  // namespace
}  // namespace glimmets
