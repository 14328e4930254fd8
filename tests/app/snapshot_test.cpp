/*
 * Tests the snapshot path from session state to windows. write_snapshot turns GlimmetViews into
 * compact JSON. build_snapshot derives views from Sessions together with a guarded Registry that
 * keeps setup colours, settings files and cached loads. deliver_in_order keeps any window from
 * receiving an older snapshot after a newer one. The BuildSnapshot fixture roots the registry at a
 * temp folder, where tests create setup and project folders with settings files and then check
 * colours, layered appearance, read caching and listing order. The last test races threads through
 * snapshot_step.
 */
#include "app/snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/waiting.hpp"
#include "support/temp_dir.hpp"
#include "support/view_json.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::glimmet_view_json;
using testing::TempDir;
using testing::write_file;

// The config folder is noted before the entry is made. glimmet_entry finds or creates the entry by
// id, and the reference is returned so callers can set more fields, such as state.
Glimmet& add_glimmet(Sessions& sessions, const std::string& id, const std::string& configDir,
                     const std::string& cwd) {
  note_config_dir(sessions, configDir);
  Glimmet& g = glimmet_entry(sessions, id);
  g.sessionId = id;
  g.configDir = configDir;
  g.cwd = cwd;
  return g;
}

TEST(WriteSnapshot, EmptyListIsTheBareObject) { EXPECT_EQ(write_snapshot({}), R"({"glimmets":[]})"); }

// full sets nearly every field so each one is written with a value; bare keeps the defaults so
// their nulls and zeros show.
TEST(WriteSnapshot, GoldenBytesWithEscapesNullsAndQuestions) {
  GlimmetView full;
  full.sessionId = "s-1";
  full.configDir = "/h/.claude";
  full.cwd = "/w/caf\xC3\xA9";
  full.project = "caf\xC3\xA9";
  full.state = GlimmetState::needsYou;
  full.bubble = std::string("q\"b\\s\b\t\n\f\r\x01\x1f/\x7f\0", 15);
  full.bubbleDanger = true;
  full.noticedAtMs = 1797235200000;
  // The largest 64-bit value checks that ask ids are written as exact integers without loss.
  full.ask = AskView{18446744073709551615ull,
                     "AskUserQuestion",
                     "Pick",
                     false,
                     true,
                     false,
                     {Question{"Which?", "H", {{"a", "first"}, {"b", std::nullopt}}, true},
                      Question{"Or?", "H2", {{"c…", std::nullopt}}, false, true}},
                     true,
                     true};
  full.moreAsks = 2;
  full.claudePid = 4294967295u;
  full.family = ModelFamily::opus;
  // A zero token count is written as 0, whereas bare's unset count is written as null.
  full.contextTokens = 0;
  full.contextLimit = 200000;
  full.linesAdded = 3;
  SubagentView sub;
  sub.toolUseId = "toolu_1";
  sub.subagentType = "Explore";
  sub.family = ModelFamily::haiku;
  sub.done = true;
  sub.launchedAtMs = 5;
  full.subagents = {sub};
  full.hiddenSubagents = 1;
  // Slot 1 gives "#5E9E96", the second palette colour, while bare keeps the default "#D97757".
  full.appearance = builtin_appearance(1);

  GlimmetView bare;
  bare.sessionId = "s-2";
  bare.otherModel = "gpt-5";
  bare.appearance.onDone = OnDone::pester;
  bare.appearance.bubbleTextSize = BubbleTextSize::huge;
  bare.appearance.size = GlimmetSize::L;

  const std::string expected =
      R"({"glimmets":[{"sessionId":"s-1","configDir":"/h/.claude","cwd":"/w/café","project":"café",)"
      R"("state":"needsYou","bubble":"q\"b\\s\b\t\n\f\r\u0001\u001f/)"
      "\x7f"
      R"(\u0000","bubbleDanger":true,"bubbleSpeech":false,"noticedAtMs":1797235200000,"doneAtMs":null,)"
      R"("hushed":false,"ask":{"id":18446744073709551615,"tool":"AskUserQuestion","text":"Pick",)"
      R"("danger":false,"allowable":true,"allowUnseen":false,"questions":[{"question":"Which?",)"
      R"("header":"H","options":[{"label":"a","description":"first"},{"label":"b"}],"multiSelect":true},)"
      R"({"question":"Or?","header":"H2","options":[{"label":"c…"}],"multiSelect":false,"cut":true}],)"
      R"("fromSubagent":true,"cut":true},"moreAsks":2,"claudePid":4294967295,"family":"opus","otherModel":null,)"
      R"("contextTokens":0,"contextLimit":200000,"linesAdded":3,"linesRemoved":0,)"
      R"("subagents":[{"toolUseId":"toolu_1","agentId":null,"subagentType":"Explore","family":"haiku",)"
      R"("state":"done","bubble":null,"bubbleDanger":false,"task":null,"launchedAtMs":5,)"
      R"("contextTokens":null,"contextLimit":null}],"hiddenSubagents":1,)"
      R"("appearance":{"color":"#5E9E96","size":"M","character":"crab","onDone":"sleep","sound":false,)"
      R"("nudgeAfterSec":6,"knockAfterSec":14,"maxVisibleSubagents":10,"sizeByModel":true,)"
      R"("subagentBubbles":true,"subagentCommands":true,"typewriterBubbles":true,"bubblesOnHover":false,)"
      R"("bubbleTextSize":"small"}},)"
      R"({"sessionId":"s-2","configDir":"","cwd":"","project":"","state":"idle","bubble":null,)"
      R"("bubbleDanger":false,"bubbleSpeech":false,"noticedAtMs":null,"doneAtMs":null,"hushed":false,)"
      R"("ask":null,"moreAsks":0,"claudePid":null,"family":null,"otherModel":"gpt-5","contextTokens":null,)"
      R"("contextLimit":null,"linesAdded":0,"linesRemoved":0,"subagents":[],"hiddenSubagents":0,)"
      R"("appearance":{"color":"#D97757","size":"L","character":"crab","onDone":"pester","sound":false,)"
      R"("nudgeAfterSec":6,"knockAfterSec":14,"maxVisibleSubagents":10,"sizeByModel":true,)"
      R"("subagentBubbles":true,"subagentCommands":true,"typewriterBubbles":true,"bubblesOnHover":false,)"
      R"("bubbleTextSize":"huge"}}]})";
  std::vector<GlimmetView> views = {full, bare};
  EXPECT_EQ(write_snapshot(views), expected);

  // The same text the general JSON writer makes of the pages' objects.
  Json object = {{"glimmets", Json::array({glimmet_view_json(full), glimmet_view_json(bare)})}};
  // The hand-written writer must match the general JSON writer byte for byte.
  EXPECT_EQ(write_snapshot(views), write_compact(object));
}

TEST(WriteSnapshot, InvalidUtf8IsRepairedNotPassedOn) {
  GlimmetView view;
  // The literal is split so that 'b' is not read as another hex digit of the \xFF escape.
  view.bubble = std::string("a\xFF" "b");
  std::string text = write_snapshot({view});
  // The invalid byte is replaced by a fixed three-byte sequence in place, and the text around it
  // is kept.
  EXPECT_NE(text.find("\"bubble\":\"a\xEF\xBF\xBD" "b\""), std::string::npos);
}

class BuildSnapshot : public ::testing::Test {
 protected:
  TempDir dir{"snapshot"};
  Guarded<Registry> registry{"registry"};
  Sessions sessions;

  // Only home is set; tests set config_dir themselves when they need app-wide defaults.
  void SetUp() override { registry.lock_quietly()->home = dir.path().string(); }
  std::string folder(const std::string& name) {
    fs::create_directories(dir / name);
    return (dir / name).string();
  }
  // The colour of each view, in snapshot order.
  std::vector<std::string> colours() {
    std::vector<std::string> out;
    for (const GlimmetView& v : build_snapshot(sessions, registry).views) out.push_back(v.appearance.color);
    return out;
  }
};

TEST_F(BuildSnapshot, PaletteSlotsFollowTheOrderSetupsAreFirstMetAndLastTheWholeRun) {
  // Seven setups against six palette colours, so the seventh wraps to the first, "#D97757".
  for (int i = 0; i < 7; ++i) {
    std::string setup = folder(".claude-" + std::to_string(i));
    add_glimmet(sessions, "s" + std::to_string(i), setup, "");
  }
  EXPECT_EQ(colours(), (std::vector<std::string>{"#D97757", "#5E9E96", "#9A86C6", "#C9A74A", "#D46A8C",
                                                 "#7C9BC9", "#D97757"}));

  // The second setup's sessions end; a new session of it later gets its old colour.
  remove_glimmet_entry(sessions, "s1");
  // A build with s1 gone must not free its setup's slot: s9 of .claude-1 later gets "#5E9E96"
  // back.
  build_snapshot(sessions, registry);
  add_glimmet(sessions, "s9", (dir / ".claude-1").string(), "");
  auto views = build_snapshot(sessions, registry).views;
  EXPECT_EQ(views.back().sessionId, "s9");
  EXPECT_EQ(views.back().appearance.color, "#5E9E96");

  // A setup reached through a link and directly is one setup with one colour.
  fs::create_directory_symlink(dir / ".claude-3", dir / "linked");
  // The link resolves to .claude-3, so it shares slot 3's "#C9A74A", and seen still holds 7
  // setups.
  add_glimmet(sessions, "t", (dir / "linked").string(), "");
  views = build_snapshot(sessions, registry).views;
  EXPECT_EQ(views.back().appearance.color, "#C9A74A");
  EXPECT_EQ(registry.lock_quietly()->seen.size(), 7u);
}

TEST_F(BuildSnapshot, LayersApplyDefaultsThenSetupThenProject) {
  std::string config = folder("appconfig");
  registry.lock_quietly()->config_dir = config;
  // The app-wide defaults turn sound on and set size S, which every session inherits unless a
  // later layer overrides it.
  write_file(dir / "appconfig" / "defaults.json", R"({"sound":true,"glimmet":{"size":"S"}})");
  std::string plain = folder(".claude");
  std::string closed = folder(".claude-closed");
  // The .claude setup sets character owl and raises nudgeAfterSec to 20.
  write_file(dir / ".claude" / "glimmets.json", R"({"glimmet":{"character":"owl"},"pester":{"nudgeAfterSec":20}})");
  // This setup turns project files off, so its session ignores proj/.glimmets.json.
  write_file(dir / ".claude-closed" / "glimmets.json", R"({"projectOverrides":false})");
  std::string project = folder("proj/sub");
  // The file sits in proj while the sessions work in proj/sub, so the project file is found in a
  // parent folder.
  write_file(dir / "proj" / ".glimmets.json", R"({"glimmet":{"size":"L"},"onDone":"stop"})");

  add_glimmet(sessions, "a", plain, project);
  add_glimmet(sessions, "b", closed, project);
  add_glimmet(sessions, "c", plain, "");
  auto views = build_snapshot(sessions, registry).views;
  ASSERT_EQ(views.size(), 3u);

  struct Expect {
    GlimmetSize size;
    std::string character;
    OnDone onDone;
    std::uint64_t nudge, knock;
  };
  const Expect expected[] = {
      {GlimmetSize::L, "owl", OnDone::stop, 14, 20},   // project over setup over defaults; swapped
      {GlimmetSize::S, "crab", OnDone::sleep, 6, 14},  // the setup turns project files off
      {GlimmetSize::S, "owl", OnDone::sleep, 14, 20},  // no working folder: no project layer
  };
  for (size_t i = 0; i < 3; ++i) {
    const Appearance& a = views[i].appearance;
    EXPECT_TRUE(a.sound) << i;
    EXPECT_EQ(a.size, expected[i].size) << i;
    EXPECT_EQ(a.character, expected[i].character) << i;
    EXPECT_EQ(a.onDone, expected[i].onDone) << i;
    EXPECT_EQ(a.nudgeAfterSec, expected[i].nudge) << i;
    EXPECT_EQ(a.knockAfterSec, expected[i].knock) << i;
  }
  // Both pairs are recorded, the turned-off one too; the empty working folder is not.
  auto held = registry.lock_quietly();
  // There are two entries: (plain, project) and (closed, project). Session c, with an empty
  // working folder, adds none.
  ASSERT_EQ(held->project_entries.size(), 2u);
  for (const auto& [key, file] : held->project_entries) {
    EXPECT_EQ(file, std::optional<std::string>((dir / "proj" / ".glimmets.json").string()));
  }
}

// Counters of real file reads, reset before each build being measured.
std::atomic<int> settings_reads{0};
std::atomic<int> defaults_reads{0};
SettingsLoad counted_settings(const std::string& path) {
  ++settings_reads;
  return load_settings_file(path);
}
SettingsLoad counted_defaults(const std::string& path) {
  ++defaults_reads;
  return load_defaults_file(path);
}

TEST_F(BuildSnapshot, AWarmBuildReadsNoSettingsFileUntilOneIsMarkedStale) {
  registry.lock_quietly()->config_dir = folder("appconfig");
  std::string setup = folder(".claude");
  write_file(dir / ".claude" / "glimmets.json", R"({"glimmet":{"character":"owl"}})");
  std::string project = folder("proj");
  write_file(dir / "proj" / ".glimmets.json", R"({"sound":true})");
  for (int i = 0; i < 5; ++i) add_glimmet(sessions, "s" + std::to_string(i), setup, project);

  SnapshotLoaders loaders{counted_settings, counted_defaults};
  settings_reads = defaults_reads = 0;
  build_snapshot(sessions, registry, loaders);
  // Five sessions share one setup and one project, so each file is read once and then reused.
  EXPECT_EQ(settings_reads, 2);  // the setup's file and the project's, once each
  EXPECT_EQ(defaults_reads, 1);

  settings_reads = defaults_reads = 0;
  auto warm = build_snapshot(sessions, registry, loaders);
  EXPECT_EQ(settings_reads, 0);
  EXPECT_EQ(defaults_reads, 0);
  EXPECT_EQ(warm.views[0].appearance.character, "owl");

  write_file(dir / ".claude" / "glimmets.json", R"({"glimmet":{"character":"fox"}})");
  // Marking the file stale makes the next build read just that file again.
  registry.lock_quietly()->stale.insert((dir / ".claude" / "glimmets.json").string());
  auto fresh = build_snapshot(sessions, registry, loaders);
  EXPECT_EQ(settings_reads, 1);
  // The last session shares the setup, so it sees the new character too, and the sequence grows.
  EXPECT_EQ(fresh.views[4].appearance.character, "fox");
  EXPECT_GT(fresh.sequence, warm.sequence);
}

TEST_F(BuildSnapshot, ListsEveryGlimmetInCreationOrderGoneOnesToo) {
  add_glimmet(sessions, "zz", "", "");
  // Creation order rules, not id order: "zz" comes before "aa", and a gone entry is still listed.
  add_glimmet(sessions, "aa", "", "").state = GlimmetState::gone;
  auto views = build_snapshot(sessions, registry).views;
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].sessionId, "zz");
  EXPECT_EQ(views[1].state, GlimmetState::gone);
  // A session without a config folder has no setup file, not one in the app's working folder.
  auto held = registry.lock_quietly();
  // An empty config folder is not resolved, so nothing is noted as seen.
  EXPECT_TRUE(held->seen.empty());
  EXPECT_TRUE(held->setup_settings.empty());
}

TEST(DeliverInOrder, AnOlderSnapshotNeverFollowsANewerOneToTheSameWindow) {
  SnapshotOrder order;
  std::vector<std::pair<std::string, std::uint64_t>> sent;
  // Dereferencing the result gives true when the send ran and false when the sequence was older.
  auto deliver = [&](const std::string& label, std::uint64_t sequence) {
    return *deliver_in_order(order, label, sequence, [&]() -> Result<void> {
      sent.emplace_back(label, sequence);
      return {};
    });
  };
  EXPECT_TRUE(deliver("overlay-1", 5));
  // 4 is older than the 5 already sent to overlay-1, so it is dropped without sending.
  EXPECT_FALSE(deliver("overlay-1", 4));
  EXPECT_TRUE(deliver("settings", 4));  // each window keeps its own order
  // An equal sequence is sent again; only a strictly older one is dropped.
  EXPECT_TRUE(deliver("overlay-1", 5));
  EXPECT_TRUE(deliver("overlay-1", 6));
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"overlay-1", 5}, {"settings", 4}, {"overlay-1", 5}, {"overlay-1", 6}}));

  // A failing send passes its error through instead of a bool.
  auto failed = deliver_in_order(order, "main", 1, [] { return Result<void>(fail("no window")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no window");
}

TEST(DeliverInOrder, ThreadsRacingEndWithTheNewestSnapshotDelivered) {
  SharedSessions sessions("sessions");
  auto registry = std::make_shared<Guarded<Registry>>("registry");
  SnapshotOrder order;
  std::mutex page_mutex;
  std::uint64_t page = 0;  // what the page holds: each event replaces it
  // Each step builds a snapshot and returns a broadcast that delivers it to the "settings" page
  // through the shared order.
  auto step = snapshot_step(registry, [&](Snapshot snapshot) {
    (void)deliver_in_order(order, "settings", snapshot.sequence, [&]() -> Result<void> {
      std::lock_guard lock(page_mutex);
      page = snapshot.sequence;
      return {};
    });
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // 4 threads times 200 steps is 800 snapshots, and the final page must hold sequence 800.
      for (int i = 0; i < 200; ++i) {
        std::function<void()> broadcast;
        {
          auto held = lock_sessions(sessions);
          // The snapshot is built under the sessions lock, but the broadcast runs after the lock
          // is released, so deliveries can arrive out of order and deliver_in_order must drop the
          // older ones.
          broadcast = step(*held);
        }
        broadcast();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(page, 800u);
}

}  // namespace
}  // namespace glimmets
