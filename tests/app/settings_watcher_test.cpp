#include "app/settings_watcher.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/paths.hpp"
#include "setups/project_list.hpp"
#include "support/promptly.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

TEST(SettingsFolders, AWorktreesWalkFromItsMainCheckoutFollowsItsWorkingFolder) {
  Registry registry;
  registry.home = "/home/u";
  registry.project_entries.emplace(ProjectKey{"/home/u/.claude", "/home/u/wt/src"}, std::nullopt);
  registry.lookup_starts.emplace("/home/u/wt/src", "/home/u/code/main/src");
  EXPECT_EQ(settings_folders(registry),
            (std::vector<std::string>{"/home/u/wt/src", "/home/u/wt", "/home/u", "/home/u/code/main/src",
                                      "/home/u/code/main", "/home/u/code"}));
}

TEST(SettingsFolders, ListTheFoldersThatCanHoldSettingsEachOnceInOrder) {
  Registry registry;
  registry.home = "/home/u";
  registry.config_dir = "/home/u/.config/app";
  registry.projects = {{"/home/u/p", "/home/u/.claude"}, {"/home/u/p/", "/home/u/.claude"}};
  registry.setup_settings.emplace("/home/u/.claude/glimmets.json", LoadedSettings{});
  registry.setup_settings.emplace("/glimmets.json", LoadedSettings{});
  registry.project_settings.emplace("/home/u/p/.glimmets.json", LoadedSettings{});
  registry.project_entries.emplace(ProjectKey{"/home/u/.claude", "/home/u/p/src"}, std::nullopt);
  registry.project_entries.emplace(ProjectKey{"/home/u/.claude", "/srv/w"}, std::nullopt);
  EXPECT_EQ(settings_folders(registry),
            (std::vector<std::string>{"/home/u/.config/app", "/home/u/p", "/home/u", "/", "/home/u/.claude",
                                      "/home/u/p/src", "/srv/w", "/srv"}));

  // Without a config folder no such folder is listed.
  EXPECT_TRUE(settings_folders(Registry{}).empty());
}

// A watcher over a scratch home whose reloads the test counts and waits for.
class SettingsWatcherTest : public ::testing::Test {
 protected:
  TempDir home{"settings-watch"};
  AppState state = make_app_state(home.path().string(), std::nullopt);
  std::mutex mutex;
  std::condition_variable changed;
  int snapshots = 0;
  int settings_events = 0;
  Snapshot last;  // the last one broadcast
  std::function<void()> on_broadcast;
  SettingsWatcher watcher;

  void SetUp() override {
    watcher.reload.registry = state.registry;
    watcher.reload.sessions = state.sessions;
    watcher.reload.broadcast = [this](Snapshot snapshot) {
      if (on_broadcast) on_broadcast();
      std::lock_guard lock(mutex);
      ++snapshots;
      last = std::move(snapshot);
      changed.notify_all();
    };
    watcher.reload.emit_settings_changed = [this]() -> Result<void> {
      std::lock_guard lock(mutex);
      ++settings_events;
      changed.notify_all();
      return {};
    };
    watcher.debounce = 1s;  // far longer than a test's burst of changes takes, however slow the machine
    watcher.longest = 60s;
  }
  void TearDown() override {
    if (watcher.current) stop_watcher(*watcher.current);
  }
  // Waits for the n-th snapshot in all; then past a debounce time longer to see that no
  // more come.
  bool snapshots_reach(int n) {
    std::unique_lock lock(mutex);
    bool reached = changed.wait_for(lock, 60s, [&] { return snapshots >= n; });  // a hang guard
    lock.unlock();
    std::this_thread::sleep_for(watcher.debounce + 400ms);
    lock.lock();
    return reached && snapshots == n;
  }
  std::string look() {
    ::testing::internal::CaptureStderr();
    look_at_settings_folders(watcher);
    return ::testing::internal::GetCapturedStderr();
  }
  bool stale(const fs::path& path) { return state.registry->lock_quietly()->stale.contains(path.string()); }
  int notices() {
    std::lock_guard lock(mutex);
    return settings_events;
  }
  // Notice by notice after the first `seen`, whether a listing read after one came to show the
  // project's folder as gone or as there (false after the hang guard).
  bool listed_after_notice(int seen, const fs::path& project, bool gone) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    std::unique_lock lock(mutex);
    while (changed.wait_until(lock, deadline, [&] { return settings_events > seen; })) {
      seen = settings_events;
      lock.unlock();
      {
        auto registry = state.registry->lock_quietly();
        for (const Project& listed : list_projects(*registry)) {
          if (!same_path(listed.projectDir, project.string())) continue;
          bool says_gone = listed.error == "could not be read: the project folder no longer exists";
          if (says_gone == gone && listed.folderGone == gone) return true;
        }
      }
      lock.lock();
    }
    return false;
  }
};

TEST_F(SettingsWatcherTest, EditsOfDefaultsReachThePagesOncePerSettledChange) {
  fs::path config = home / "config";
  fs::create_directories(config);
  state.registry->lock_quietly()->config_dir = config.string();
  EXPECT_EQ(look(), "");
  ASSERT_TRUE(watcher.current);

  ::testing::internal::CaptureStderr();
  write_file(config / "defaults.json", R"({"sound":true})");  // created
  ASSERT_TRUE(snapshots_reach(1));
  for (int i = 0; i < 10; ++i) write_file(config / "defaults.json", "{}");  // a burst of rewrites
  ASSERT_TRUE(snapshots_reach(2));
  write_file(config / ".defaults.json.tmp", "{}");  // saved the way editors do
  fs::rename(config / ".defaults.json.tmp", config / "defaults.json");
  ASSERT_TRUE(snapshots_reach(3));
  fs::remove(config / "defaults.json");
  ASSERT_TRUE(snapshots_reach(4));
  write_file(config / "notes.txt", "x");  // none of the three names
  ASSERT_TRUE(snapshots_reach(4));
  std::string log = ::testing::internal::GetCapturedStderr();
  std::string line = "[glimmets] settings changed: " + (config / "defaults.json").string() + "\n";
  EXPECT_EQ(log, line + line + line + line);
  EXPECT_EQ(settings_events, 4);
}

TEST_F(SettingsWatcherTest, OnlyFilesThatMatterAreReloaded) {
  fs::path config = home / "config";
  fs::path setup = home / ".claude";
  fs::path project = home / "proj";
  fs::path other = home / "other";
  for (const fs::path& f : {config, setup, project / "src", other}) fs::create_directories(f);
  {
    auto registry = state.registry->lock_quietly();
    registry->config_dir = config.string();
    registry->setup_settings.emplace((setup / "glimmets.json").string(), LoadedSettings{});
    registry->projects = {{project.string(), setup.string()}, {other.string(), setup.string()}};
    registry->project_entries.emplace(ProjectKey{setup.string(), (project / "src").string()}, std::nullopt);
  }
  look();

  ::testing::internal::CaptureStderr();
  write_file(project / "defaults.json", "{}");  // not the app's
  write_file(other / "glimmets.json", "{}");    // not a known setup's
  ASSERT_TRUE(snapshots_reach(0));
  EXPECT_TRUE(stale(other / "glimmets.json"));

  write_file(project / ".glimmets.json", R"({"sound":true})");  // a parent of a working folder
  ASSERT_TRUE(snapshots_reach(1));
  write_file(setup / "glimmets.json", "{}");
  ASSERT_TRUE(snapshots_reach(2));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[glimmets] settings changed: " + (project / ".glimmets.json").string() +
                     "\n[glimmets] settings changed: " + (setup / "glimmets.json").string() + "\n");
  // The project entry found its new file, and the snapshot read it.
  auto registry = state.registry->lock_quietly();
  EXPECT_EQ(registry->project_entries.begin()->second, (project / ".glimmets.json").string());
}

// A session in a linked git worktree takes its project settings from the main
// checkout: the folders of that lookup are watched, and a settings file made there
// reaches the session's glimmet and its screen choice at once.
TEST_F(SettingsWatcherTest, AWorktreeSessionFollowsTheProjectFileOfItsMainCheckout) {
  fs::path main = home / "main";
  fs::path worktree = home / "elsewhere" / "wt";
  fs::path setup = home / ".claude";
  for (const fs::path& f : {main / ".git" / "worktrees" / "wt", main / "src", worktree / "src", setup}) {
    fs::create_directories(f);
  }
  write_file(worktree / ".git", "gitdir: " + (main / ".git" / "worktrees" / "wt").string() + "\n");
  write_file(main / ".git" / "worktrees" / "wt" / "commondir", "../..\n");
  std::string cwd = fs::canonical(worktree / "src").string();
  {
    auto sessions = lock_sessions(*state.sessions);
    note_config_dir(*sessions, setup.string());
    Glimmet& g = glimmet_entry(*sessions, "s1");
    g.sessionId = "s1";
    g.configDir = setup.string();
    g.cwd = cwd;
    build_snapshot(*sessions, *state.registry);
  }
  std::vector<std::string> folders = settings_folders(*state.registry->lock_quietly());
  for (const fs::path& read : {fs::canonical(main / "src"), fs::canonical(main)}) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), read.string()), folders.end()) << read << " is not watched";
  }
  look();

  ::testing::internal::CaptureStderr();
  write_file(main / ".glimmets.json", R"({"glimmet":{"color":"#123456"}})");
  bool reached = snapshots_reach(1);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reached) << "the new file in the main checkout went unnoticed";
  ASSERT_EQ(last.views.size(), 1u);
  EXPECT_EQ(last.views[0].appearance.color, "#123456");
  // The screen choice follows the folder that holds the file.
  EXPECT_EQ(state.registry->lock_quietly()->project_entries.begin()->second,
            fs::canonical(main).string() + "/.glimmets.json");
}

TEST_F(SettingsWatcherTest, AFolderThatAppearsLaterIsWatchedByALaterLook) {
  fs::path config = home / "config";
  fs::create_directories(config);
  fs::path later = home / "later";
  fs::path added = home / "added";
  fs::create_directories(added);
  {
    auto registry = state.registry->lock_quietly();
    registry->config_dir = config.string();
    registry->projects = {{later.string(), ""}};
    registry->setup_settings.emplace((later / "glimmets.json").string(), LoadedSettings{});
  }
  EXPECT_EQ(look(), "[glimmets] cannot watch " + later.string() +
                        " for settings, will retry: No such file or directory (os error 2)\n");
  EXPECT_EQ(look(), "");  // retried quietly
  fs::create_directories(later);
  // The project in it is read again: what came before the watch went unseen. The home
  // folder's watch tells that the folder came, and reads it once more.
  std::string said = look();
  EXPECT_NE(said.find("[glimmets] now watching " + later.string() + " for settings\n"), std::string::npos) << said;
  EXPECT_NE(said.find("[glimmets] settings changed: " + (later / ".glimmets.json").string() + "\n"),
            std::string::npos)
      << said;
  ASSERT_TRUE(snapshots_reach(2));
  ::testing::internal::CaptureStderr();
  write_file(later / "glimmets.json", "{}");
  ASSERT_TRUE(snapshots_reach(3));
  ::testing::internal::GetCapturedStderr();

  // A new project's folder is watched from the next look, and read again: it may have
  // changed before.
  state.registry->lock_quietly()->projects.push_back({added.string(), ""});
  EXPECT_EQ(look(), "[glimmets] settings changed: " + (added / ".glimmets.json").string() + "\n");
  EXPECT_EQ(*watcher.watched,
            (std::vector<std::string>{config.string(), later.string(), home.path().string(), added.string()}));
  ASSERT_TRUE(snapshots_reach(4));
  ::testing::internal::CaptureStderr();
  write_file(added / ".glimmets.json", "{}");
  ASSERT_TRUE(snapshots_reach(5));
  ::testing::internal::GetCapturedStderr();
}

// Every new session changes the folder list and so makes a new watcher, which tries every
// missing folder again: the log says so once per folder, and again only once that folder
// has been watched in between.
TEST_F(SettingsWatcherTest, AFolderThatCannotBeWatchedIsToldOnceUntilItHasBeenWatched) {
  fs::path gone = home / "gone";
  auto session_in = [&](const fs::path& cwd) {
    state.registry->lock_quietly()->project_entries.emplace(ProjectKey{(home / ".claude").string(), cwd.string()},
                                                            std::nullopt);
  };
  // How often each line of a log names each folder.
  auto count = [](const std::string& log, const std::string& says) {
    std::map<std::string, int> told;
    for (size_t at = log.find(says); at != std::string::npos; at = log.find(says, at + 1)) {
      size_t from = at + says.size();
      told[log.substr(from, log.find(" for settings", from) - from)] += 1;
    }
    return told;
  };
  const std::string cannot = "[glimmets] cannot watch ";
  const std::string now = "[glimmets] now watching ";

  std::string log;
  for (int i = 0; i < 20; ++i) {
    session_in(gone / std::to_string(i));
    log += look();
  }
  std::map<std::string, int> once{{gone.string(), 1}};
  for (int i = 0; i < 20; ++i) once[(gone / std::to_string(i)).string()] = 1;
  EXPECT_EQ(count(log, cannot), once);
  EXPECT_EQ(watcher.pending.size(), 21u);

  // Watched at last, then gone again: that is news once more.
  fs::create_directories(gone / "0");
  log = look();
  EXPECT_EQ(count(log, now), (std::map<std::string, int>{{gone.string(), 1}, {(gone / "0").string(), 1}}));
  EXPECT_EQ(count(log, cannot), (std::map<std::string, int>{}));
  fs::remove_all(gone);
  session_in(home / "elsewhere");
  const std::map<std::string, int> again{
      {gone.string(), 1}, {(gone / "0").string(), 1}, {(home / "elsewhere").string(), 1}};
  // The watches end as the watcher reads of the removal; each look until then finds them
  // still there.
  log.clear();
  EXPECT_TRUE(testing::eventually([&] {
    log += look();
    return count(log, cannot).size() == again.size();
  }, 60s));
  EXPECT_EQ(count(log, cannot), again);
  EXPECT_EQ(look(), "");  // retried quietly
  session_in(home / "other");
  EXPECT_EQ(look(), cannot + (home / "other").string() + " for settings, will retry: No such file or directory (os error 2)\n");
}

// No .glimmets.json is there to tell that an added project's folder went, or a folder above it:
// the watcher tells by the folders themselves, and again when the folder is back.
TEST_F(SettingsWatcherTest, AProjectFolderThatGoesAndComesBackIsReadAgain) {
  struct Case {
    const char* what;
    const char* project;  // under the home folder
    const char* away;     // what goes: the project's folder or one above it
    bool session;         // a session works in the project too
    bool trashed;         // moved aside, as a file manager's trash does, and back, rather than removed
  };
  const Case cases[] = {
      {"the folder removed", "a/gone", "a/gone", false, false},
      {"a folder above removed", "b/up/gone", "b/up", true, false},
      {"the folder moved to the trash", "c/gone", "c/gone", false, true},
      {"a folder above moved to the trash", "d/up/gone", "d/up", true, true},
      {"the folder just above an added project removed", "e/up/gone", "e/up", false, false},
      {"a folder two above an added project moved", "f/up/mid/gone", "f/up", false, true},
      {"the folder under home that holds an added project moved", "g/mid/gone", "g", false, true},
  };
  const std::string setup = (home / ".claude").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path project = home / c.project;
    fs::create_directories(project);
    {
      // Each row alone: a folder that an earlier row watched must not tell this one.
      auto registry = state.registry->lock_quietly();
      registry->projects = {{project.string(), setup}};
      registry->project_entries.clear();
      if (c.session) registry->project_entries.emplace(ProjectKey{setup, project.string()}, std::nullopt);
      list_projects(*registry);  // read once, as the window does
    }
    look();

    int seen = notices();
    if (c.trashed) {
      fs::create_directories((home / "trash" / c.away).parent_path());
      fs::rename(home / c.away, home / "trash" / c.away);
    } else {
      fs::remove_all(home / c.away);
    }
    if (!listed_after_notice(seen, project, true)) {
      ADD_FAILURE() << "the window was not told that the folder went";
      continue;
    }
    seen = notices();
    if (c.trashed) {
      fs::rename(home / "trash" / c.away, home / c.away);
    } else {
      fs::create_directories(project);
    }
    look();  // as the watcher's next look would
    EXPECT_TRUE(listed_after_notice(seen, project, false)) << "the window was not told that the folder is back";
  }
}

// A new session in a new folder, or a new project, changes the folder list while an edit
// is on its way: the edit is taken all the same, saved as editors save, with their swap
// file written beside.
TEST_F(SettingsWatcherTest, AnEditIsTakenWhileTheFolderListChanges) {
  fs::path project = home / "proj";
  fs::create_directories(project);
  write_file(project / ".glimmets.json", R"({"glimmet":{"color":"#111111"}})");
  const std::string setup = (home / ".claude").string();
  auto start_session = [&](const std::string& id, const fs::path& cwd) {
    fs::create_directories(cwd);
    auto sessions = lock_sessions(*state.sessions);
    note_config_dir(*sessions, setup);
    Glimmet& g = glimmet_entry(*sessions, id);
    g.sessionId = id;
    g.configDir = setup;
    g.cwd = cwd.string();
    build_snapshot(*sessions, *state.registry);
  };
  start_session("s1", project);
  look();
  const struct {
    const char* what;
    std::function<void(int)> change;  // the round
  } cases[] = {
      {"a session in a new folder", [&](int n) { start_session("s" + std::to_string(n + 2), home / "new" / std::to_string(n)); }},
      {"a project added", [&](int n) {
         fs::create_directories(home / "added" / std::to_string(n));
         state.registry->lock_quietly()->projects.push_back({(home / "added" / std::to_string(n)).string(), setup});
       }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string color = fmt::format("#2222{:02}", round);
    c.change(round++);
    write_file(project / ".glimmets.json.swp", "swap");
    write_file(project / ".glimmets.json.tmp", fmt::format(R"({{"glimmet":{{"color":"{}"}}}})", color));
    fs::rename(project / ".glimmets.json.tmp", project / ".glimmets.json");
    look();  // the folder list changed while the edit was not yet handed over
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] {
      return std::ranges::any_of(last.views, [&](const auto& v) { return v.appearance.color == color; });
    })) << "the edit was lost";
  }
}

// Whatever the order of adding a project and its folders going and coming, the window is
// told, and the list it reads then is right.
TEST_F(SettingsWatcherTest, AnAddedProjectsStateIsRightWhateverTheOrder) {
  struct Case {
    const char* what;
    std::vector<std::function<void(const fs::path& up)>> steps;  // a look after each
    bool gone;
  };
  auto remove = [](const fs::path& up) { fs::remove_all(up); };
  auto make = [](const fs::path& up) {
    fs::create_directories(up / "p");
    write_file(up / "p" / ".glimmets.json", "{}");
  };
  auto to_file = [](const fs::path& up) {
    fs::remove_all(up);
    write_file(up, "not a folder");
  };
  auto none = [](const fs::path&) {};
  const Case cases[] = {
      {"the folder above removed before the first look", {remove}, true},
      {"the folder above removed and made again before the first look",
       {[&](const fs::path& up) { remove(up), make(up); }},
       false},
      {"the folder above removed, looked at, made again", {remove, make}, false},
      {"the folder above made a file", {to_file}, true},
      {"the folder above made a file, then a folder again", {to_file, [&](const fs::path& up) {
                                                               fs::remove(up);
                                                               make(up);
                                                             }},
       false},
      {"nothing happens", {none}, false},
  };
  // The app's first look comes at its start, long before a project is added.
  fs::create_directories(home / "config");
  state.registry->lock_quietly()->config_dir = (home / "config").string();
  look();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path up = home / ("row" + std::to_string(n++)) / "up";
    const fs::path project = up / "p";
    make(up);
    int seen = notices();
    {
      auto registry = state.registry->lock_quietly();
      registry->projects = {{project.string(), (home / ".claude").string()}};
      list_projects(*registry);  // listed at once, as the window does after adding
    }
    for (const auto& step : c.steps) {
      step(up);
      look();  // as the watcher's next look would
    }
    EXPECT_TRUE(listed_after_notice(seen, project, c.gone)) << "the window was never told it is " << (c.gone ? "gone" : "there");
  }
}

// A folder on a project's path moved away, a link put there for a while to a folder that
// holds a project of the same name, then the folder moved back: the project's edits are
// still taken, not those behind the link, and its session's glimmet takes the project's
// settings again.
TEST_F(SettingsWatcherTest, AFolderThatWasALinkForAWhileIsWatchedForWhatItIsNow) {
  const fs::path project = home / "a" / "p";
  const fs::path elsewhere = home / "elsewhere" / "p";
  write_file(project / ".glimmets.json", R"({"glimmet":{"color":"#3366CC"}})");
  write_file(elsewhere / ".glimmets.json", R"({"glimmet":{"color":"#CC3333"}})");
  const std::string setup = (home / ".claude").string();
  auto tick = [&] {  // as the app's ticks build snapshots
    auto sessions = lock_sessions(*state.sessions);
    build_snapshot(*sessions, *state.registry);
  };
  {
    auto sessions = lock_sessions(*state.sessions);
    note_config_dir(*sessions, setup);
    Glimmet& g = glimmet_entry(*sessions, "s1");
    g.sessionId = "s1";
    g.configDir = setup;
    g.cwd = project.string();
    auto registry = state.registry->lock_quietly();
    registry->projects = {{project.string(), setup}};
    list_projects(*registry);
  }
  tick();
  look();
  int seen = notices();
  fs::rename(home / "a", home / "a.away");
  ASSERT_TRUE(listed_after_notice(seen, project, true));
  fs::create_directory_symlink(home / "elsewhere", home / "a");
  tick();
  look();
  seen = notices();
  fs::remove(home / "a");
  fs::rename(home / "a.away", home / "a");
  look();
  ASSERT_TRUE(listed_after_notice(seen, project, false));

  // Notice by notice, until the glimmet and the list show `color` (false after the hang guard).
  auto shows = [&](int seen, const std::string& color) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    std::unique_lock lock(mutex);
    do {
      bool glimmet = !last.views.empty() && last.views[0].appearance.color == color;
      lock.unlock();
      bool listed = false;
      for (const Project& p : list_projects(*state.registry->lock_quietly())) {
        listed = listed || (same_path(p.projectDir, project.string()) && p.patch.color == color);
      }
      lock.lock();
      if (glimmet && listed) return true;
    } while (changed.wait_until(lock, deadline, [&] { return settings_events > seen; }) && (seen = settings_events));
    return false;
  };
  EXPECT_TRUE(shows(seen, "#3366CC")) << "the session kept the settings found behind the link";
  seen = notices();
  write_file(project / ".glimmets.json", R"({"glimmet":{"color":"#345678"}})");
  EXPECT_TRUE(shows(seen, "#345678")) << "the edit was never seen";
}

TEST_F(SettingsWatcherTest, APanicInOneReloadStillReloadsTheNextPathOfTheBatch) {
  fs::path config = home / "config";
  state.registry->lock_quietly()->config_dir = config.string();
  std::atomic<int> calls{0};
  on_broadcast = [&] {
    if (calls++ == 0) throw std::runtime_error("boom");
  };
  FileBatch batch{{FileEvent{{(config / "defaults.json").string(), (home / "x" / ".glimmets.json").string()}}}, {}};
  ::testing::internal::CaptureStderr();
  on_settings_files_changed(watcher.reload, batch);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[glimmets] settings changed: " + (config / "defaults.json").string() +
                     "\n[glimmets] a settings reload panicked; carrying on without it\n"
                     "[glimmets] settings changed: " +
                     (home / "x" / ".glimmets.json").string() + "\n");
  EXPECT_EQ(snapshots, 1);
  EXPECT_EQ(settings_events, 1);

  // A batch of errors is dropped without a word.
  ::testing::internal::CaptureStderr();
  on_settings_files_changed(watcher.reload, FileBatch{{}, {"overflow"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace glimmets
