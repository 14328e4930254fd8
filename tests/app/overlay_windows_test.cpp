#include "app/overlay_windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "app/waiting.hpp"
#include "commands/overlay_commands.hpp"
#include "core/clock.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/views.hpp"

namespace glimmets {
namespace {

using testing::FakeShell;
using testing::TempDir;
using testing::monitor;
using testing::view;
using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Two monitors side by side, the left one primary with a 40 px dock, the right one at scale 2.
struct Desk {
  TempDir home{"overlays"};
  FakeShell fake;
  AppState state = make_app_state(home.path().string(), std::nullopt);
  ScreenKey left = "DP-1|1920x1080|0,0";
  ScreenKey right = "HDMI-1|2560x1440|1920,0";

  Desk() {
    fake.screens = {monitor("DP-1", 1920, 1080, 0, 0, 1.0, true, 40), monitor("HDMI-1", 2560, 1440, 1920, 0, 2.0)};
  }
  std::string path(const std::string& name) const { return (home.path() / name).string(); }
  void choose(const std::string& folder, size_t screen) {
    lock_prefs(*state.prefs)->screens.emplace(folder, describe_monitor(fake.screens.at(screen)));
  }
  // Session ids of the snapshot events each label got, in order.
  std::vector<std::string> events_for(const std::string& label) const {
    std::vector<std::string> ids;
    for (const auto& [to, text] : fake.events) {
      if (to != label) continue;
      auto json = parse_json(text.substr(text.find(' ') + 1));
      std::string list;
      for (const auto& glimmet : json->at("glimmets")) list += glimmet.at("sessionId").get<std::string>() + ";";
      ids.push_back(list);
    }
    return ids;
  }
};

TEST(GroupByScreen, ProjectFileFolderSetupFolderOrPrimary) {
  Desk desk;
  std::filesystem::create_directories(desk.path("proj/sub/deep"));
  std::filesystem::create_directories(desk.path("other"));
  testing::write_file(desk.home.path() / "proj/.glimmets.json", "{}");
  desk.choose(desk.path("proj"), 1);
  desk.choose(desk.path(".codex") + "/", 1);

  std::vector<GlimmetView> views = {view("in-project", desk.path("proj/sub/deep"), desk.path(".claude")),
                                    view("plain", desk.path("other"), desk.path(".claude")),
                                    view("codex", desk.path("other"), desk.path(".codex")),
                                    view("unresolvable", desk.path("gone"), desk.path(".claude"))};
  auto map = group_by_screen(desk.fake.shell, desk.state, views);
  ASSERT_EQ(map.size(), 2u);
  auto ids = [&](const ScreenKey& key) {
    std::string out;
    for (const auto& v : map.at(key)) out += v.sessionId + ";";
    return out;
  };
  EXPECT_EQ(ids(desk.left), "plain;unresolvable;");
  EXPECT_EQ(ids(desk.right), "in-project;codex;");

  // The lookups are kept: a second sorting walks no folders, and gives the same.
  EXPECT_EQ(lock_registry(*desk.state.registry)->project_roots.count(desk.path("gone")), 1u);
  EXPECT_EQ(group_by_screen(desk.fake.shell, desk.state, views), map);

  desk.fake.screens[0].primary = false;
  EXPECT_EQ(group_by_screen(desk.fake.shell, desk.state, views).begin()->first, "") << "no primary: the empty key";
}

TEST(SyncOverlays, OpensPlacedAndClickThroughAndSkipsAFailedScreen) {
  Desk desk;
  desk.fake.failing_opens = {"overlay-1"};
  sync_overlays(desk.fake.shell, desk.state, {desk.left, desk.right});
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"open overlay-1 /overlay", "open overlay-2 /overlay",
                                           "level overlay-2 1000", "size overlay-2 2560x1152",
                                           "move overlay-2 1920,288", "ignore overlay-2 true", "show overlay-2"}));
  const auto& spec = desk.fake.windows.at("overlay-2").spec;
  EXPECT_TRUE(spec.overlay);
  EXPECT_FALSE(spec.visible);
  EXPECT_EQ(spec.title, "Glimmmets");
  auto listed = list_overlays(desk.state);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].label, "overlay-2");
  EXPECT_EQ(listed[0].key, desk.right);

  sync_overlays(desk.fake.shell, desk.state, {desk.left, desk.right});
  EXPECT_TRUE(desk.fake.take_calls().empty()) << "no second attempt while the screen has glimmets";

  // The right screen empties: open for under 5000 ms, then closed with its page's records.
  (*desk.state.hit_boxes->lock_quietly())["overlay-2"] = {{1, 2, 3, 4}};
  (*desk.state.extents->lock_quietly())["overlay-2"] = 80;
  sync_overlays(desk.fake.shell, desk.state, {desk.left});
  desk.state.windows->lock_quietly()->seen[desk.right] = wall_clock_ms() - 4000;
  sync_overlays(desk.fake.shell, desk.state, {desk.left});
  EXPECT_TRUE(desk.fake.take_calls().empty());
  desk.state.windows->lock_quietly()->seen[desk.right] = wall_clock_ms() - 5000;
  sync_overlays(desk.fake.shell, desk.state, {desk.left});
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"destroy overlay-2"}));
  EXPECT_TRUE(list_overlays(desk.state).empty());
  EXPECT_TRUE(desk.state.hit_boxes->lock_quietly()->empty());
  EXPECT_TRUE(desk.state.extents->lock_quietly()->empty());
}

// A close is a message the main thread runs later. When the screen gains a glimmet
// again first, the overlay opens again under the same label, and the late message
// must leave that new window (and what its page reported) alone.
TEST(SyncOverlays, AQueuedCloseSparesTheWindowOpenedAgainBeforeItRuns) {
  Desk desk;
  std::deque<std::function<void()>> queued;  // window messages the main thread has not run yet
  bool from_another_thread = false;
  std::function<void()> meanwhile;  // what another thread does while the close is on its way
  auto destroy = desk.fake.shell.destroy_window;
  desk.fake.shell.destroy_window = [&](const std::string& label, std::optional<std::uint64_t> generation) {
    if (!from_another_thread) return destroy(label, generation);
    queued.push_back([=] { destroy(label, generation); });
    from_another_thread = false;  // the reopen runs its window work on the main thread
    if (meanwhile) meanwhile();
    from_another_thread = true;
  };
  auto close_from_the_loop = [&] {
    desk.state.windows->lock_quietly()->seen[desk.left] = wall_clock_ms() - 5000;
    from_another_thread = true;
    sync_overlays(desk.fake.shell, desk.state, {});
    from_another_thread = false;
  };
  sync_overlays(desk.fake.shell, desk.state, {desk.left});
  ASSERT_EQ(desk.fake.windows.at("overlay-1").spec.generation, 1u);

  // A broadcast opens the screen's overlay again before the main thread ran the close,
  // and its page reports its boxes.
  meanwhile = [&] {
    sync_overlays(desk.fake.shell, desk.state, {desk.left});
    (*desk.state.hit_boxes->lock_quietly())["overlay-1"] = {{1, 2, 3, 4}};
    (*desk.state.extents->lock_quietly())["overlay-1"] = 90;
  };
  close_from_the_loop();
  ASSERT_EQ(queued.size(), 1u);
  for (auto& task : std::exchange(queued, {})) task();
  ASSERT_TRUE(desk.fake.windows.contains("overlay-1")) << "the screen has a glimmet and no overlay";
  EXPECT_EQ(desk.fake.windows.at("overlay-1").spec.generation, 2u);
  EXPECT_EQ(list_overlays(desk.state), (std::vector<OverlayPair>{{desk.left, "overlay-1", 2}}));
  EXPECT_EQ(desk.state.hit_boxes->lock_quietly()->size(), 1u) << "the new page's boxes stay";
  EXPECT_EQ(desk.state.extents->lock_quietly()->size(), 1u);

  // Without a reopen the late close takes its window, as ever.
  meanwhile = nullptr;
  close_from_the_loop();
  for (auto& task : std::exchange(queued, {})) task();
  EXPECT_FALSE(desk.fake.windows.contains("overlay-1"));
  EXPECT_TRUE(list_overlays(desk.state).empty());
  EXPECT_TRUE(desk.state.hit_boxes->lock_quietly()->empty());

  // A close the main thread runs before the reopen takes the old window; the reopen
  // makes a new one.
  sync_overlays(desk.fake.shell, desk.state, {desk.left});
  close_from_the_loop();
  for (auto& task : std::exchange(queued, {})) task();
  EXPECT_FALSE(desk.fake.windows.contains("overlay-1"));
  sync_overlays(desk.fake.shell, desk.state, {desk.left});
  ASSERT_TRUE(desk.fake.windows.contains("overlay-1"));
  EXPECT_EQ(desk.fake.windows.at("overlay-1").spec.generation, 4u);
}

TEST(OpenOverlayWindow, StaleWindowGoesFirstExtentHiddenFlagAndNoNativeWindow) {
  Desk desk;
  desk.fake.windows["overlay-3"];  // an earlier window under the label, not gone yet
  (*desk.state.extents->lock_quietly())["overlay-3"] = 100.2;
  desk.state.overlays_hidden->store(true);
  ASSERT_TRUE(open_overlay_window(desk.fake.shell, desk.state, "overlay-3", desk.right));
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"destroy overlay-3", "open overlay-3 /overlay", "level overlay-3 1000",
                                           "size overlay-3 2560x201", "move overlay-3 1920,1239",
                                           "ignore overlay-3 true"}));

  desk.state.overlays_hidden->store(false);
  desk.fake.shell.set_window_level = nullptr;  // a desktop without native windows
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open_overlay_window(desk.fake.shell, desk.state, "overlay-4", "unplugged|1x1|0,0"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[glimmets] no native window for overlay-4: this desktop gives no native windows\n");
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"open overlay-4 /overlay", "ignore overlay-4 true", "show overlay-4"}))
      << "an unknown screen: not placed, still shown";

  desk.fake.failing_opens = {"overlay-5"};
  EXPECT_FALSE(open_overlay_window(desk.fake.shell, desk.state, "overlay-5", desk.left));
}

TEST(OverlayProbe, OneLineOnTheFirstProbeAndOnEachChange) {
  Desk desk;
  Guarded<ProbeStates> states("probe states");
  desk.fake.windows["overlay-1"].native = NativeWindow{1000, 0x141, true, true};
  desk.fake.windows["overlay-2"];  // no native side
  ::testing::internal::CaptureStderr();
  probe_overlay_window(desk.fake.shell, "overlay-1", states);
  probe_overlay_window(desk.fake.shell, "overlay-1", states);
  desk.fake.windows["overlay-1"].native->level = 100;
  probe_overlay_window(desk.fake.shell, "overlay-1", states);
  desk.fake.windows["overlay-1"].native->level = 101;  // same packed state
  probe_overlay_window(desk.fake.shell, "overlay-1", states);
  probe_overlay_window(desk.fake.shell, "overlay-2", states);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[glimmets] overlay-1 visible=true onActiveSpace=true level=1000 behaviour=0x141\n"
            "[glimmets] overlay-1 visible=true onActiveSpace=true level=100 behaviour=0x141\n");
  EXPECT_EQ(states.lock_quietly()->size(), 1u);
}

// One glimmet in the sessions, on the left screen.
Desk& with_glimmet(Desk& desk) {
  auto sessions = lock_sessions(*desk.state.sessions);
  note_config_dir(*sessions, desk.path(".claude"));
  Glimmet& g = glimmet_entry(*sessions, "s1");
  g.sessionId = "s1";
  g.configDir = desk.path(".claude");
  g.cwd = desk.path("w");
  return desk;
}

TEST(OverlayLoop, ClickThroughFollowsTheCursorOverAHitBox) {
  Desk desk;
  with_glimmet(desk);
  OverlayLoopState loop;
  auto t0 = Clock::now();
  overlay_pass(desk.fake.shell, desk.state, loop, t0);
  auto opened = desk.fake.take_calls();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.front(), "open overlay-1 /overlay");
  // The loop has not sent this placement itself yet: once more, then it holds still.
  EXPECT_EQ(Calls(opened.end() - 2, opened.end()), (Calls{"size overlay-1 1920x832", "move overlay-1 0,208"}));
  overlay_pass(desk.fake.shell, desk.state, loop, t0 + std::chrono::seconds(3));
  EXPECT_TRUE(desk.fake.take_calls().empty());

  // No boxes: nothing is asked of the desktop.
  desk.fake.queries = 0;
  overlay_pass(desk.fake.shell, desk.state, loop, t0 + std::chrono::milliseconds(3050));
  EXPECT_EQ(desk.fake.queries, 0);

  (*desk.state.hit_boxes->lock_quietly())["overlay-1"] = {{10, 0, 50, 20}};  // x 4 to 66, y 202 to 234
  struct Step {
    std::optional<Point> cursor;
    Calls calls;
  };
  int pass = 1;
  for (const auto& [cursor, calls] : std::vector<Step>{
           {Point{100, 500}, {}},
           {Point{4, 202}, {"ignore overlay-1 false"}},
           {Point{65, 233}, {}},
           {Point{66, 220}, {"ignore overlay-1 true"}},
           {Point{30, 210}, {"ignore overlay-1 false"}},
           {std::nullopt, {"ignore overlay-1 true"}},  // a failed query counts as outside
       }) {
    desk.fake.cursor = cursor;
    overlay_pass(desk.fake.shell, desk.state, loop, t0 + std::chrono::milliseconds(3050 + 50 * pass++));
    EXPECT_EQ(desk.fake.take_calls(), calls) << "pass " << pass;
  }

  // An emptied box list switches the window back once.
  desk.fake.cursor = Point{30, 210};
  overlay_pass(desk.fake.shell, desk.state, loop, t0 + std::chrono::milliseconds(3500));
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"ignore overlay-1 false"}));
  (*desk.state.hit_boxes->lock_quietly())["overlay-1"] = {};
  desk.fake.queries = 0;
  overlay_pass(desk.fake.shell, desk.state, loop, t0 + std::chrono::milliseconds(3550));
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"ignore overlay-1 true"}));
  EXPECT_EQ(desk.fake.queries, 0);
}

// Where the pointer can be asked off the main thread, the main thread is asked only
// for a window that may have moved: a new extent, a re-placement, a re-matching.
TEST(OverlayLoop, PointerAskedHereAndWindowsReadAgainOnlyWhenMoved) {
  Desk desk;
  with_glimmet(desk);
  int pointer_asks = 0;
  desk.fake.shell.pointer_position = [&] {
    ++pointer_asks;
    return desk.fake.cursor;
  };
  OverlayLoopState loop;
  auto t0 = Clock::now();
  overlay_pass(desk.fake.shell, desk.state, loop, t0);  // opens overlay-1 at 0,208 (no extent yet)
  (*desk.state.hit_boxes->lock_quietly())["overlay-1"] = {{10, 0, 50, 20}};  // x 4 to 66, y 202 to 234
  desk.fake.take_calls();
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };

  desk.fake.cursor = Point{100, 500};
  desk.fake.queries = 0;
  overlay_pass(desk.fake.shell, desk.state, loop, at(50));  // the window is read once
  EXPECT_EQ(desk.fake.queries, 2);
  struct Step {
    std::optional<Point> cursor;
    Calls calls;
  };
  int ms = 100;
  for (const auto& [cursor, calls] : std::vector<Step>{
           {Point{100, 500}, {}},
           {Point{4, 202}, {"ignore overlay-1 false"}},
           {Point{66, 220}, {"ignore overlay-1 true"}},
           {Point{30, 210}, {"ignore overlay-1 false"}},
           {std::nullopt, {"ignore overlay-1 true"}},  // a failed question counts as outside
       }) {
    desk.fake.cursor = cursor;
    overlay_pass(desk.fake.shell, desk.state, loop, at(ms));
    EXPECT_EQ(desk.fake.take_calls(), calls) << ms;
    ms += 50;
  }
  EXPECT_EQ(desk.fake.queries, 2) << "a still window is not read again";
  EXPECT_EQ(pointer_asks, 6);

  // set_shelf_extent moves the window 100 px down: read again, the box follows.
  (*desk.state.extents->lock_quietly())["overlay-1"] = 732;
  desk.fake.windows.at("overlay-1").position = {0, 308};
  desk.fake.cursor = Point{30, 310};
  overlay_pass(desk.fake.shell, desk.state, loop, at(400));
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"ignore overlay-1 false"}));
  EXPECT_EQ(desk.fake.queries, 4);
  overlay_pass(desk.fake.shell, desk.state, loop, at(450));
  EXPECT_EQ(desk.fake.queries, 4);

  // A re-matching reads every window, and one it re-places (here once more where the
  // extent put it) is read again after.
  overlay_pass(desk.fake.shell, desk.state, loop, at(2100));
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"size overlay-1 1920x732", "move overlay-1 0,308"}));
  EXPECT_EQ(desk.fake.queries, 6);
  overlay_pass(desk.fake.shell, desk.state, loop, at(2150));
  EXPECT_EQ(desk.fake.queries, 8);
  EXPECT_FALSE(desk.fake.windows.at("overlay-1").ignoring);
  overlay_pass(desk.fake.shell, desk.state, loop, at(2200));
  EXPECT_EQ(desk.fake.queries, 8);
}

// The left screen's overlay open with a box under the cursor, taking the pointer.
Clock::time_point pointer_over_overlay(Desk& desk, OverlayLoopState& loop) {
  with_glimmet(desk);
  auto t0 = Clock::now();
  overlay_pass(desk.fake.shell, desk.state, loop, t0);
  (*desk.state.hit_boxes->lock_quietly())["overlay-1"] = {{10, 0, 50, 20}};
  desk.fake.cursor = Point{30, 210};
  overlay_pass(desk.fake.shell, desk.state, loop, t0 + std::chrono::milliseconds(50));
  desk.fake.take_calls();
  return t0;
}

TEST(OverlayLoop, AWindowReopenedBetweenPassesIsSwitchedAgain) {
  Desk desk;
  OverlayLoopState loop;
  auto t0 = pointer_over_overlay(desk, loop);
  ASSERT_FALSE(desk.fake.windows.at("overlay-1").ignoring);

  // Closed and opened again under the same label by a broadcast between two passes:
  // the new window ignores the pointer, and the loop must know it.
  {
    auto windows = desk.state.windows->lock_quietly();
    windows->seen[desk.left] = 0;
    plan_sync(*windows, {}, wall_clock_ms());
  }
  desk.fake.windows.erase("overlay-1");
  sync_overlays(desk.fake.shell, desk.state, {desk.left});
  (*desk.state.hit_boxes->lock_quietly())["overlay-1"] = {{10, 0, 50, 20}};
  ASSERT_TRUE(desk.fake.windows.at("overlay-1").ignoring);
  desk.fake.take_calls();
  overlay_pass(desk.fake.shell, desk.state, loop, t0 + std::chrono::milliseconds(100));
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"ignore overlay-1 false"}));
  EXPECT_FALSE(desk.fake.windows.at("overlay-1").ignoring);
}

TEST(OverlayLoop, AfterAFailedPassEveryOverlayLetsThePointerThrough) {
  Desk desk;
  OverlayLoopState loop;
  auto t0 = pointer_over_overlay(desk, loop);
  desk.fake.shell.cursor_position = []() -> std::optional<Point> { throw std::runtime_error("lost the display"); };
  EXPECT_ANY_THROW(overlay_pass(desk.fake.shell, desk.state, loop, t0 + std::chrono::milliseconds(100)));
  release_overlays(desk.fake.shell, desk.state, loop);
  EXPECT_EQ(desk.fake.take_calls(), (Calls{"ignore overlay-1 true"}));
  EXPECT_TRUE(desk.fake.windows.at("overlay-1").ignoring);
}

TEST(EmitSnapshot, EachOverlayItsOwnScreenAndTheSettingsWindowAll) {
  Desk desk;
  std::filesystem::create_directories(desk.path("right"));
  desk.choose(desk.path("right"), 1);
  desk.fake.windows["settings"];
  Snapshot snapshot{1, {view("a", desk.path("left"), desk.path(".claude")),
                        view("b", desk.path("right"), desk.path(".claude")),
                        view("c", desk.path("left"), desk.path(".claude"))}};
  emit_snapshot(desk.fake.shell, desk.state, snapshot);
  EXPECT_EQ(desk.events_for("overlay-1"), (std::vector<std::string>{"a;c;"}));
  EXPECT_EQ(desk.events_for("overlay-2"), (std::vector<std::string>{"b;"}));
  EXPECT_EQ(desk.events_for("settings"), (std::vector<std::string>{"a;b;c;"}));
  EXPECT_EQ(list_overlays(desk.state)[0].key, desk.left);

  // The right screen loses its glimmet: its overlay stays for now and gets an empty list.
  emit_snapshot(desk.fake.shell, desk.state, Snapshot{2, {snapshot.views[0]}});
  EXPECT_EQ(desk.events_for("overlay-2"), (std::vector<std::string>{"b;", ""}));
  EXPECT_EQ(desk.events_for("settings").back(), "a;");

  // A snapshot built earlier that reaches the sending step late goes nowhere.
  emit_snapshot(desk.fake.shell, desk.state, Snapshot{1, snapshot.views});
  EXPECT_EQ(desk.events_for("overlay-1").size(), 2u);
  EXPECT_EQ(desk.events_for("settings").size(), 2u);
}

}  // namespace
}  // namespace glimmets

namespace glimmets {
namespace {

// The overlay loop and a broadcasting thread race while the test's own thread plays
// the desktop's main thread, running posted window work and the pages' commands. No
// lock may be held while a thread waits for the main thread, or this hangs.
TEST(OverlayThreads, LoopBroadcastsAndCommandsShareTheWindows) {
  Desk desk;
  std::filesystem::create_directories(desk.path("right"));
  desk.choose(desk.path("right"), 1);
  desk.fake.cursor = Point{5000, 5000};

  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> tasks;
  auto main_id = std::this_thread::get_id();
  Shell& shell = desk.fake.shell;
  shell.on_main_thread = [main_id] { return std::this_thread::get_id() == main_id; };
  shell.post = [&](std::function<void()> task) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    posted.notify_one();
  };
  // Window messages from other threads are queued for the main thread, as the desktop's are.
  auto on_main = [&shell](std::function<void()> task) {
    if (shell.on_main_thread()) return task();
    shell.post(std::move(task));
  };
  auto destroy = shell.destroy_window;
  auto show = shell.show_window;
  auto ignore = shell.ignore_cursor;
  auto size = shell.set_window_size;
  auto move = shell.set_window_position;
  auto emit = shell.emit_to;
  shell.destroy_window = [=](const std::string& label, std::optional<std::uint64_t> generation) {
    on_main([=] { destroy(label, generation); });
  };
  shell.show_window = [=](const std::string& label) { on_main([=] { show(label); }); };
  shell.ignore_cursor = [=](const std::string& label, bool on) { on_main([=] { ignore(label, on); }); };
  shell.set_window_size = [=](const std::string& label, std::uint32_t w, std::uint32_t h) {
    on_main([=] { size(label, w, h); });
  };
  shell.set_window_position = [=](const std::string& label, std::int32_t x, std::int32_t y) {
    on_main([=] { move(label, x, y); });
  };
  shell.emit_to = [=](const std::string& label, const std::string& event, const std::string& payload) {
    on_main([=] { (void)emit(label, event, payload); });
    return Result<void>{};
  };
  Dispatcher dispatcher = base_dispatcher();
  add_overlay_commands(dispatcher, shell, desk.state);

  std::atomic<int> running = 2;
  std::thread loop_thread([&] {
    OverlayLoopState loop;
    auto t0 = Clock::now();
    for (int pass = 0; pass < 150; ++pass) overlay_pass(shell, desk.state, loop, t0 + std::chrono::seconds(pass));
    running -= 1;
    posted.notify_one();
  });
  std::thread broadcaster([&] {
    for (int i = 0; i < 150; ++i) {
      Snapshot snapshot;
      {
        auto sessions = lock_sessions(*desk.state.sessions);
        note_config_dir(*sessions, desk.path(".claude"));
        Glimmet& g = glimmet_entry(*sessions, "s" + std::to_string(i % 3));
        g.sessionId = "s" + std::to_string(i % 3);
        g.configDir = desk.path(".claude");
        g.cwd = desk.path(i % 2 == 0 ? "right" : "left");
        snapshot = build_snapshot(*sessions, *desk.state.registry);
      }
      emit_snapshot(shell, desk.state, snapshot);
    }
    running -= 1;
    posted.notify_one();
  });

  int calls = 0;
  for (;;) {
    std::unique_lock lock(mutex);
    posted.wait_for(lock, std::chrono::milliseconds(5), [&] { return !tasks.empty() || running == 0; });
    if (tasks.empty() && running == 0) break;
    std::deque<std::function<void()>> now;
    now.swap(tasks);
    lock.unlock();
    for (auto& task : now) task();
    for (const char* label : {"overlay-1", "overlay-2"}) {
      std::string args = fmt::format(R"({{"rects":[[0,0,10,10]],"height":{}}})", ++calls % 300);
      for (const char* name : {"set_hit_boxes", "set_shelf_extent", "shelf_room"}) {
        dispatch(dispatcher, {name, label, args}, [](CommandAnswer answer) { EXPECT_TRUE(answer); });
      }
    }
  }
  loop_thread.join();
  broadcaster.join();

  // Each screen got one window, and with the pointer far away both let it through.
  std::vector<std::string> overlays;
  for (const auto& [label, window] : desk.fake.windows) {
    overlays.push_back(label);
    EXPECT_TRUE(window.ignoring) << label;
    EXPECT_TRUE(window.shown) << label;
  }
  EXPECT_EQ(overlays, (std::vector<std::string>{"overlay-1", "overlay-2"}));
  EXPECT_EQ(list_overlays(desk.state).size(), 2u);
}

}  // namespace
}  // namespace glimmets
