#include "platform/file_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/promptly.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::TempDir;
using testing::write_file;

// The batches a watcher handed over, for a test to wait on.
struct Batches {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FileBatch> got;

  FileBatchHandler handler() {
    return [this](FileBatch batch) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(batch));
      changed.notify_all();
    };
  }
  // The paths of the n-th batch, once it came (none after the hang guard).
  std::optional<std::vector<std::string>> paths(size_t n) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 60s, [&] { return got.size() > n; })) return std::nullopt;
    std::vector<std::string> paths;
    for (const FileEvent& e : got[n].events) paths.insert(paths.end(), e.paths.begin(), e.paths.end());
    return paths;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

// Stops a watcher however a test ends, so that its thread never hands a batch to a test that has gone.
struct StopsAtEnd {
  DebouncedWatcher watcher;
  ~StopsAtEnd() { stop_watcher(watcher); }
};

TEST(FileWatch, RewritesRenamesDeletionsAndBurstsEachArriveAsOneSettledBatch) {
  TempDir dir("watch");
  fs::create_directories(dir / "sub");
  const std::string file = (dir / "glimmets.json").string();
  write_file(file, "{}");
  Batches batches;
  // Each step's changes are made long before the debounce time has passed, however slow
  // the machine, so that each step settles into one batch.
  auto watcher = make_debounced_watcher({1s, 60s, {}}, batches.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watch_folder(*watcher, dir.path().string()));

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> paths;
  };
  const std::string temp = (dir / ".glimmets.json.swp").string();
  const Step steps[] = {
      {"rewritten in place", [&] { write_file(file, R"({"sound":true})"); }, {file}},
      {"replaced by a rename",
       [&] {
         write_file(temp, "{}");
         fs::rename(temp, file);
       },
       {temp, file}},
      {"deleted", [&] { fs::remove(file); }, {file}},
      {"created again", [&] { write_file(file, "{}"); }, {file}},
      {"a burst of writes",
       [&] {
         for (int i = 0; i < 20; ++i) write_file(file, std::string(static_cast<size_t>(i), ' ') + "{}");
       },
       {file}},
      {"inside a subfolder (not watched), then a file beside it", [&] {
         write_file(dir / "sub" / "glimmets.json", "{}");
         write_file(dir / "defaults.json", "{}");
       },
       {(dir / "defaults.json").string()}},
  };
  size_t n = 0;
  for (const Step& step : steps) {
    step.change();
    auto paths = batches.paths(n++);
    ASSERT_TRUE(paths) << step.what;
    EXPECT_EQ(*paths, step.paths) << step.what;
  }
  // A folder made last arrives alone: no step left a batch behind.
  fs::create_directory(dir / "last");
  EXPECT_EQ(batches.paths(n++), std::vector<std::string>{(dir / "last").string()});

  // Once stopped, nothing more is handed over, and the watcher's thread ends.
  std::weak_ptr<WatchState> running = watcher->state;
  stop_watcher(*watcher);
  write_file(file, "after");
  EXPECT_TRUE(eventually([&] { return running.expired(); }, 60s)) << "the watcher's thread did not end";
  EXPECT_EQ(batches.count(), n);
}

TEST(FileWatch, AMissingFolderFails) {
  TempDir dir("watch");
  Batches batches;
  auto watcher = make_debounced_watcher({20ms, 20ms, {}}, batches.handler());
  ASSERT_TRUE(watcher);
  auto missing = watch_folder(*watcher, (dir / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  stop_watcher(*watcher);
}

// A watched folder that goes, itself or with a folder above it, is handed over as changed
// and its watch ends, also when it was moved away and lives on elsewhere.
TEST(FileWatch, AFolderThatGoesIsReportedAndLost) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // made, then watched
    std::function<void(const fs::path&)> away;
    std::vector<std::string> paths;
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {"removed", {"gone"}, [](const fs::path& d) { fs::remove(d / "gone"); }, {"gone"}, {"gone"}},
      {"moved away, with a watched folder inside",
       {"moved", "moved/in"},
       [](const fs::path& d) { fs::rename(d / "moved", d / "aside"); },
       {"moved"},
       {"moved", "moved/in"}},
      {"moved away from a watched folder, a watched folder inside",
       {"up", "up/outer/in"},
       [](const fs::path& d) { fs::rename(d / "up/outer", d / "up/aside"); },
       {"up/outer", "up/aside"},
       {"up/outer/in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("watch");
    auto under = [&](const std::vector<std::string>& names) {
      std::vector<std::string> paths;
      for (const std::string& name : names) paths.push_back((dir / name).string());
      return paths;
    };
    Batches batches;
    auto watcher = make_debounced_watcher({1s, 60s, {}}, batches.handler());
    ASSERT_TRUE(watcher);
    StopsAtEnd stops{*watcher};
    for (const std::string& folder : under(c.folders)) fs::create_directories(folder);
    for (const std::string& folder : under(c.folders)) ASSERT_TRUE(watch_folder(*watcher, folder));
    c.away(dir.path());
    EXPECT_EQ(batches.paths(0), under(c.paths));
    std::vector<std::string> lost;
    EXPECT_TRUE(eventually([&] {
      for (std::string& folder : take_lost_folders(*watcher)) lost.push_back(std::move(folder));
      return lost.size() >= c.lost.size();
    }, 60s));
    std::ranges::sort(lost);
    EXPECT_EQ(lost, under(c.lost));
  }
}

// A folder that never rests, as a home folder beside a session log or a shell's history:
// its other files cost nothing and hold nothing back, and a file that matters but is
// written all the time is still handed over, at the latest the longest wait after it began.
TEST(FileWatch, ABusyFolderHoldsNothingBack) {
  struct Case {
    const char* what;
    const char* churned;  // the name written over and over; "%" is the round
  };
  const Case cases[] = {
      {"other files made, written, renamed and removed", "session-%.log"},
      {"the file that matters itself", "glimmets.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("watch");
    const std::string settings = (dir / "glimmets.json").string();
    Batches batches;
    // The debounce alone would never settle while the churn goes on.
    auto watcher = make_debounced_watcher({1s, 2s, {"glimmets.json"}}, batches.handler());
    ASSERT_TRUE(watcher);
    StopsAtEnd stops{*watcher};
    want_folders(*watcher, {dir.path().string()});
    ASSERT_TRUE(watch_folder(*watcher, dir.path().string()));

    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread churn([&] {
      auto limit = std::chrono::steady_clock::now() + 60s;  // a hang guard
      for (int i = 0; !done && std::chrono::steady_clock::now() < limit; ++i) {
        std::string name = c.churned;
        if (auto at = name.find('%'); at != std::string::npos) name.replace(at, 1, std::to_string(i % 4));
        write_file(dir / name, std::to_string(i));
        if (name != "glimmets.json") {
          fs::rename(dir / name, dir / (name + ".old"));
          fs::remove(dir / (name + ".old"));
        }
        rounds = i + 1;
        std::this_thread::sleep_for(1ms);
      }
    });
    EXPECT_TRUE(eventually([&] { return rounds > 50; }, 60s));
    if (std::string(c.churned) != "glimmets.json") write_file(settings, "{}");
    auto paths = batches.paths(0);
    int before = rounds;
    bool still_busy = eventually([&] { return rounds > before; }, 60s);
    done = true;
    churn.join();
    ASSERT_TRUE(paths) << "nothing was handed over while the folder was busy";
    EXPECT_EQ(*paths, std::vector<std::string>{settings});
    EXPECT_TRUE(still_busy) << "handed over only once the folder rested";
  }
}

// A watch is on a folder, not a path: when a name on the way to a wanted folder is made,
// removed or put in place, the watches below it are taken again, so changes there are
// seen for what the path names now.
TEST(FileWatch, AWatchFollowsWhatItsPathNames) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> setup;   // before watching
    std::function<void(const fs::path&)> change;  // while watched, settling into one batch
  };
  auto link = [](const fs::path& target, const fs::path& at) { fs::create_directory_symlink(target, at); };
  const Case cases[] = {
      {"moved away, a link there for a while, then moved back",
       [](const fs::path&) {},
       [&](const fs::path& d) {
         fs::rename(d / "a", d / "a.away");
         link(d / "elsewhere", d / "a");
         fs::remove(d / "a");
         fs::rename(d / "a.away", d / "a");
       }},
      {"a link on the way pointed elsewhere in one step",
       [&](const fs::path& d) {
         fs::rename(d / "a", d / "real");
         link(d / "elsewhere", d / "a");
       },
       [&](const fs::path& d) {
         link(d / "real", d / "a.new");
         fs::rename(d / "a.new", d / "a");
       }},
      {"a link on the way removed, the folder put in its place",
       [&](const fs::path& d) {
         fs::rename(d / "a", d / "real");
         link(d / "elsewhere", d / "a");
       },
       [&](const fs::path& d) {
         fs::remove(d / "a");
         fs::rename(d / "real", d / "a");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("watch");
    for (const char* folder : {"a/p", "elsewhere/p"}) fs::create_directories(dir / folder);
    c.setup(dir.path());
    const std::vector<std::string> wanted = {dir.path().string(), (dir / "a").string(), (dir / "a/p").string()};
    Batches batches;
    auto watcher = make_debounced_watcher({1s, 60s, {"glimmets.json"}}, batches.handler());
    ASSERT_TRUE(watcher);
    StopsAtEnd stops{*watcher};
    want_folders(*watcher, wanted);
    for (const std::string& folder : wanted) ASSERT_TRUE(watch_folder(*watcher, folder));

    c.change(dir.path());
    ASSERT_TRUE(batches.paths(0));  // every change above was read and handled
    EXPECT_EQ(take_lost_folders(*watcher), std::vector<std::string>{});
    // What the path named before is no longer watched under its name; the marker closes the batch.
    write_file(dir / "elsewhere/p/glimmets.json", "{}");
    write_file(dir / "glimmets.json", "{}");
    EXPECT_EQ(batches.paths(1), std::vector<std::string>{(dir / "glimmets.json").string()});
    write_file(dir / "a/p/glimmets.json", "{}");
    EXPECT_EQ(batches.paths(2), std::vector<std::string>{(dir / "a/p/glimmets.json").string()});
  }
}

}  // namespace
}  // namespace glimmets
