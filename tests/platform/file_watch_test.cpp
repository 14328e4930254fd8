#include "platform/file_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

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

TEST(FileWatch, RewritesRenamesDeletionsAndBurstsEachArriveAsOneSettledBatch) {
  TempDir dir("watch");
  fs::create_directories(dir / "sub");
  const std::string file = (dir / "glimmets.json").string();
  write_file(file, "{}");
  Batches batches;
  // Each step's changes are made long before the debounce time has passed, however slow
  // the machine, so that each step settles into one batch.
  auto watcher = make_debounced_watcher(1s, batches.handler());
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
  auto watcher = make_debounced_watcher(20ms, batches.handler());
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
    auto watcher = make_debounced_watcher(1s, batches.handler());
    ASSERT_TRUE(watcher);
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
    stop_watcher(*watcher);
  }
}

}  // namespace
}  // namespace glimmets
