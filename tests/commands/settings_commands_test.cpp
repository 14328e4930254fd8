/*
 * Runs the settings window's commands through the dispatcher against a scratch home folder, and
 * checks what each command writes to disk, what it answers and when it broadcasts. The Settings
 * fixture points HOME and XDG_CONFIG_HOME into the scratch folder, creates a default setup and the
 * app folder, and offers helpers that read added.json, list the setups the registry finds and turn
 * an answer into error text. Most tests run tables of cases through call and compare the answer or
 * error and the broadcast count. The connect tests build folder trees with symbolic links and
 * compare snapshots of the home folder taken before and after.
 */
#include "commands/settings_commands.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setups/added.hpp"
#include "setups/app_files.hpp"
#include "setups/prefs.hpp"
#include "setups/program.hpp"
#include "setups/setups.hpp"
#include "support/commands.hpp"
#include "support/file_tree.hpp"
#include "support/scratch.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::tree;
using testing::write_file;

// A scratch home with a Claude Code folder of its own, the app's files in its config
// folder, and the settings window calling.
struct Settings : testing::CommandBench {
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").c_str()};
  // home comes from the bench base class, so it is built before these members read it. The app
  // folder sits under the redirected config folder.
  fs::path app_dir = home / "config" / "dev.vantrel.glimmmets";
  std::string claude = (home / ".claude").string();

  Settings() {
    // A settings.json in .claude is what makes the default setup appear in list_setups before
    // anything has been added.
    write_file(home / ".claude" / "settings.json", "{}\n");
    fs::create_directories(app_dir);
  }
  // Answers nullopt both when added.json is missing and when it does not parse. Callers that
  // dereference the result therefore rely on a save having happened.
  std::optional<Added> added() {
    auto text = read_file(app_dir / "added.json");
    if (!text) return std::nullopt;
    auto parsed = parse_added(*text);
    return parsed ? std::optional<Added>(*parsed) : std::nullopt;
  }
  std::vector<std::string> listed_setups() {
    std::vector<std::string> out;
    for (auto& setup : list_setups(*lock_registry(*state.registry))) out.push_back(setup.configDir);
    return out;
  }
  std::string error_of(const std::string& name, const std::string& args) {
    // A success becomes text starting with "answered", so a test that expects an error gets a
    // readable mismatch instead of reading a missing error.
    auto answer = call(name, args);
    return answer ? "answered " + write_compact(*answer) : answer.error().message;
  }
};

// Quotes and escapes a path as a JSON string, so it can be spliced into argument text.
std::string json_text(const std::string& text) { return write_compact(Json(text)); }

TEST(SaveCommands, BroadcastOnlyAfterASaveThatWorked) {
  Settings s;
  write_file(s.home / "live/.glimmets.json", "{}");
  // The live project is known only through project_entries, keyed by setup and working folder, the
  // way a running session would record it.
  lock_registry(*s.state.registry)->project_entries[{s.claude, (s.home / "live").string()}] =
      (s.home / "live/.glimmets.json").string();
  const std::string broken = (s.home / ".claude-broken").string();
  write_file(fs::path(broken) / "settings.json", "{}");
  // A setup whose glimmets.json is cut-off JSON, used to show that saving refuses instead of
  // overwriting it.
  write_file(fs::path(broken) / "glimmets.json", "{\"sound\": tru");
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    std::optional<std::string> error;  // none: answers null
  };
  const std::string patch = R"("patch":{"sound":true},"base":{})";
  const Case cases[] = {
      {"a setup through another spelling", "save_setup", R"({"configDir":)" + json_text(s.claude + "/") + "," + patch + "}",
       std::nullopt},
      {"an unknown setup", "save_setup", R"({"configDir":"/h/.claude-x",)" + patch + "}",
       "/h/.claude-x is not a folder the app knows about; add it first"},
      {"a setup file that is not JSON", "save_setup", R"({"configDir":)" + json_text(broken) + "," + patch + "}",
       "glimmets.json is not valid JSON"},
      {"a bad patch", "save_setup", R"({"configDir":)" + json_text(s.claude) + R"(,"patch":{"size":"XL"},"base":{}})",
       "invalid args `patch` for command `save_setup`: unknown variant `XL`, expected one of `S`, `M`, `L`"},
      {"a project known only through a live session", "save_project",
       R"({"projectDir":)" + json_text((s.home / "live").string()) + "," + patch + "}", std::nullopt},
      {"an unknown project", "save_project", R"({"projectDir":"/nowhere",)" + patch + "}",
       "/nowhere is not a folder the app knows about; add it first"},
      {"the defaults without a config folder", "save_defaults", "{" + patch + "}",
       "the app has no config folder to keep defaults.json in"},
  };
  // The cases run in order against one fixture, and each expects a broadcast count of its own: 1
  // after a save that wrote a file, 0 after any refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = s.call(c.command, c.args);
    if (c.error) {
      ASSERT_FALSE(answer);
      // Only the start of the message is compared, so any detail after it does not matter.
      EXPECT_TRUE(answer.error().message.starts_with(*c.error)) << answer.error().message;
      EXPECT_EQ(s.broadcasts(), 0);
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(*answer, Json(nullptr));
      EXPECT_EQ(s.broadcasts(), 1);
    }
  }
  // Saved files are pretty-printed with a version key of 1 ahead of the patched field. The broken
  // file is left byte for byte.
  EXPECT_EQ(read_file(s.home / ".claude/glimmets.json"), "{\n  \"version\": 1,\n  \"sound\": true\n}\n");
  EXPECT_EQ(read_file(s.home / "live/.glimmets.json"), "{\n  \"version\": 1,\n  \"sound\": true\n}\n");
  EXPECT_EQ(read_file(fs::path(broken) / "glimmets.json"), "{\"sound\": tru");

  // Once the registry has a config folder, save_defaults writes defaults.json there and broadcasts
  // once.
  lock_registry(*s.state.registry)->config_dir = s.app_dir.string();
  EXPECT_EQ(s.call("save_defaults", "{" + patch + "}"), Json(nullptr));
  EXPECT_EQ(s.broadcasts(), 1);
  EXPECT_TRUE(fs::exists(s.app_dir / "defaults.json"));
}

TEST(ExpandFolder, TildeForms) {
  struct Case {
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {{"~", "/h"},           {" ~/.codex-work\t", "/h/.codex-work"}, {"~/", "/h/"},
                        {"~user/x", "~user/x"}, {"", ""},                              {"  ", ""},
                        {"a/~/b", "a/~/b"},     {"/abs/path/", "/abs/path/"}};
  // expand_folder trims surrounding whitespace and replaces a leading ~ only when it stands alone
  // or is followed by a slash. ~user and a ~ inside the path are left as they are, and blank text
  // becomes the empty string.
  for (const auto& c : cases) EXPECT_EQ(expand_folder(c.text, "/h"), c.expanded) << c.text;
}

TEST(AddFolder, AddsTheCanonicalFolderOnceAndRefusesWhatIsNoAbsoluteFolder) {
  Settings s;
  fs::create_directories(s.home / ".codex-work");
  // codex-link resolves to .codex-work, so adding both spellings must produce a single entry.
  fs::create_directory_symlink(s.home / ".codex-work", s.home / "codex-link");
  write_file(s.home / "notes.txt", "x");
  const std::string work = (s.home / ".codex-work").string();
  struct Case {
    std::string path;
    std::string answer;  // the folder, or the error
    bool ok;
  };
  // The empty path yields an error with nothing in front of "is not a folder". ~notes.txt is not
  // expanded because no slash follows the ~, and the relative text is refused just like a file or
  // a missing folder.
  const Case cases[] = {
      {" ~/.codex-work ", work, true},
      {(s.home / "codex-link").string(), work, true},
      {"~", s.home.path().string(), true},
      {"", " is not a folder", false},
      {"~notes.txt", "~notes.txt is not a folder", false},
      {".codex-work", ".codex-work is not a folder", false},
      {"~/notes.txt", (s.home / "notes.txt").string() + " is not a folder", false},
      {"~/missing", (s.home / "missing").string() + " is not a folder", false},
  };
  for (const auto& c : cases) {
    auto answer = s.call("add_folder", R"({"path":)" + json_text(c.path) + "}");
    if (c.ok) {
      EXPECT_EQ(answer, Json(c.answer)) << c.path;
    } else {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error().message, c.answer);
    }
  }
  // Three successful adds leave two entries, because the link named the same folder as the padded
  // path and was not stored again.
  EXPECT_EQ(s.added()->setups, (std::vector<std::string>{work, s.home.path().string()}));
  EXPECT_EQ(s.broadcasts(), 0) << "adding a folder answers the window only";
}

TEST(RemoveSetup, HidesAFoundSetupUntilItIsAddedAgain) {
  Settings s;
  // The default setup is listed without ever being added; it is found through its settings.json.
  ASSERT_EQ(s.listed_setups(), (std::vector<std::string>{s.claude}));
  // The spelling with a trailing slash still removes the setup, and the removal is remembered in
  // the removed list of added.json.
  EXPECT_EQ(s.call("remove_setup", R"({"configDir":)" + json_text(s.claude + "/") + "}"), Json(nullptr));
  EXPECT_EQ(s.broadcasts(), 1);
  EXPECT_TRUE(s.listed_setups().empty());
  EXPECT_EQ(s.added()->removed, (std::vector<std::string>{s.claude}));
  // A hidden setup counts as unknown, so a second removal is refused and broadcasts nothing.
  EXPECT_EQ(s.error_of("remove_setup", R"({"configDir":)" + json_text(s.claude) + "}"),
            s.claude + " is not a folder the app knows about; add it first");
  EXPECT_EQ(s.broadcasts(), 0);

  // Adding the setup back moves it from the removed list to the added setups. Removing it again
  // reverses that exactly.
  EXPECT_EQ(s.call("add_folder", R"({"path":"~/.claude"})"), Json(s.claude));
  EXPECT_EQ(s.listed_setups(), (std::vector<std::string>{s.claude}));
  EXPECT_EQ(s.added(), (Added{{s.claude}, {}, {}}));
  EXPECT_EQ(s.call("remove_setup", R"({"configDir":)" + json_text(s.claude) + "}"), Json(nullptr));
  EXPECT_EQ(s.added(), (Added{{}, {}, {s.claude}}));

  // Named through a link, the setup is found and remembered in its canonical form.
  EXPECT_EQ(s.call("add_folder", R"({"path":"~/.claude"})"), Json(s.claude));
  fs::create_directory_symlink(s.home / ".claude", s.home / "claude-link");
  // Removing through a link resolves to the canonical .claude, so added.json ends up as it was
  // after removing by the real path.
  EXPECT_EQ(s.call("remove_setup", R"({"configDir":)" + json_text((s.home / "claude-link").string()) + "}"),
            Json(nullptr));
  EXPECT_EQ(s.added(), (Added{{}, {}, {s.claude}}));
}

TEST(AddProject, TheNearestSettingsFolderElseTheWorkingFolderEachPairOnce) {
  Settings s;
  const std::string codex = (s.home / ".codex").string();
  write_file(s.home / ".codex" / "config.toml", "");
  fs::create_directories(s.home / "w/app/src");
  fs::create_directories(s.home / "plain");
  write_file(s.home / "w/.glimmets.json", "{}");
  write_file(s.home / "file", "");
  auto add = [&](const std::string& cwd, const std::string& setup) {
    return s.call("add_project", R"({"cwd":)" + json_text(cwd) + R"(,"configDir":)" + json_text(setup) + "}");
  };
  const std::string w = (s.home / "w").string();
  const std::string plain = (s.home / "plain").string();
  // src has no settings of its own, so the search walks up to w, which holds .glimmets.json. The
  // same pair spelled with trailing slashes is found again and not stored twice.
  EXPECT_EQ(add((s.home / "w/app/src").string(), s.claude), Json(nullptr));
  EXPECT_EQ(add((s.home / "w/app/src/").string(), s.claude + "/"), Json(nullptr));
  EXPECT_EQ(add(w, codex), Json(nullptr));
  // plain holds no settings file, so the working folder itself becomes the project.
  EXPECT_EQ(add(plain, s.claude), Json(nullptr));
  // The repeated pair still broadcast: four accepted calls give four broadcasts, though only three
  // pairs are stored.
  EXPECT_EQ(s.broadcasts(), 4);
  EXPECT_EQ(s.added()->projects, (std::vector<AddedProject>{{w, s.claude}, {w, codex}, {plain, s.claude}}));

  // A file, a relative text and an unknown setup; the folder is looked at first.
  struct Case {
    std::string cwd;
    std::string setup;
    std::string error;
  };
  // The relative text w is refused although a folder of that name exists under home, because it is
  // not an absolute path.
  const Case cases[] = {
      {(s.home / "file").string(), "/nowhere", (s.home / "file").string() + " is not a folder"},
      {"w", s.claude, "w is not a folder"},
      {plain, "/nowhere", "/nowhere is not a folder the app knows about; add it first"},
  };
  for (const auto& c : cases) {
    auto answer = add(c.cwd, c.setup);
    ASSERT_FALSE(answer) << c.cwd;
    EXPECT_EQ(answer.error().message, c.error);
  }
  EXPECT_EQ(s.broadcasts(), 0);
  // No refused call reached added.json; the three earlier pairs are all that remain.
  EXPECT_EQ(s.added()->projects.size(), 3u);
}

TEST(AddedFolders, AFileThatCouldNotBeReadIsNotSavedOverButTheRunKeepsTheChange) {
  Settings s;
  // Because added.json is a folder, loading it fails and logs to stderr, which is captured only to
  // keep the output quiet. From then on, changes that would save that file are refused, as the
  // next calls show.
  fs::create_directories(s.app_dir / "added.json");  // a folder: reading it fails
  ::testing::internal::CaptureStderr();
  load_added(*lock_registry(*s.state.registry), s.app_dir / "added.json");
  ::testing::internal::GetCapturedStderr();
  // The removal answers an error naming the failed save and broadcasts nothing, yet the setup
  // stays hidden for the rest of the run.
  auto answer = s.call("remove_setup", R"({"configDir":)" + json_text(s.claude) + "}");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("cannot remember the folder: ")) << answer.error().message;
  EXPECT_EQ(s.broadcasts(), 0);
  EXPECT_TRUE(s.listed_setups().empty());
  // add_folder fails the same way, but the setup is still listed again in memory.
  EXPECT_FALSE(s.call("add_folder", R"({"path":"~/.claude"})"));
  EXPECT_EQ(s.listed_setups(), (std::vector<std::string>{s.claude}));
}

TEST(SetParanoid, StoredThenCopiedBroadcastOnlyOnAChange) {
  Settings s;
  {
    // One session in the default setup waits on a Bash ask, so the broadcast snapshot carries an
    // ask whose allowUnseen follows paranoid mode. The sessions lock is released at the closing
    // brace, before any command runs.
    auto sessions = lock_sessions(*s.state.sessions);
    Glimmet& g = glimmet_entry(*sessions, "s1");
    g.configDir = s.claude;
    g.cwd = s.home.path().string();
    g.state = GlimmetState::needsYou;
    g.asks.push_back(Ask{.id = 1, .tool = "Bash"});
  }
  auto allow_unseen = [&] {
    // Reads the newest event the fake shell recorded. Its payload is a name, a space and the JSON
    // snapshot, so only the text after the first space is parsed.
    std::string payload = s.fake.events.back().second;
    return Json::parse(payload.substr(payload.find(' ') + 1))["glimmets"][0]["ask"]["allowUnseen"];
  };
  // With paranoid mode on, the broadcast ask no longer has allowUnseen set.
  EXPECT_EQ(s.call("set_paranoid", R"({"enabled":true})"), Json(nullptr));
  EXPECT_EQ(allow_unseen(), Json(false));
  EXPECT_EQ(s.broadcasts(), 1);
  EXPECT_TRUE(parse_prefs(*read_file(s.app_dir / "prefs.json"))->paranoid);

  // Setting the same value again is no change, so nothing is broadcast, but prefs.json is written
  // again anyway.
  fs::remove(s.app_dir / "prefs.json");
  EXPECT_EQ(s.call("set_paranoid", R"({"enabled":true})"), Json(nullptr));
  EXPECT_EQ(s.broadcasts(), 0);
  EXPECT_TRUE(fs::exists(s.app_dir / "prefs.json")) << "written again all the same";

  // prefs.json unreadable at start-up: the switch still changes for this run.
  fs::remove(s.app_dir / "prefs.json");
  // With prefs.json as a folder, read_app_file fails and logs; the output is captured and dropped.
  // Afterwards, saving that file is refused with the text refuse_unreadable gives for the path.
  fs::create_directories(s.app_dir / "prefs.json");
  ::testing::internal::CaptureStderr();
  (void)read_app_file(s.app_dir / "prefs.json");
  ::testing::internal::GetCapturedStderr();
  // The call answers that error, but the switch in both sessions and prefs still flips to false,
  // the snapshot shows allowUnseen true again, and one broadcast goes out for the change.
  auto answer = s.call("set_paranoid", R"({"enabled":false})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "cannot remember paranoid mode: " + refuse_unreadable(s.app_dir / "prefs.json").error().message);
  EXPECT_FALSE(lock_sessions(*s.state.sessions)->paranoid);
  EXPECT_FALSE(lock_prefs(*s.state.prefs)->paranoid);
  EXPECT_EQ(allow_unseen(), Json(true));
  EXPECT_EQ(s.broadcasts(), 1);
}

TEST(SetScreen, RefusalsChangeNothingEveryAcceptedCallBroadcasts) {
  Settings s;
  // A full display object. An accepted case below uses the six-element array form with the same
  // values: name, token, width, height, x, y.
  const std::string side = R"({"name":"HDMI-1","token":"HDMI-1","width":1280,"height":1024,"x":1920,"y":0})";
  struct Case {
    std::string command;
    std::string args;
    std::optional<std::string> error;
  };
  // The refusals come first: null without cleared, both at once, a display object or array that
  // lacks fields, a plain string, an unknown path for set_screen_for and a missing cleared key.
  // Since none of them is accepted, prefs.json must still be absent when each one is checked.
  const Case cases[] = {
      {"set_screen", R"({"display":null,"cleared":false})",
       "no display was given and nothing said to clear it; nothing was changed"},
      {"set_screen", R"({"display":)" + side + R"(,"cleared":true})",
       "said both to clear the screen and to set one; nothing was changed"},
      {"set_screen", R"({"display":{"width":1},"cleared":false})", "invalid args `display` for command `set_screen`: "},
      {"set_screen", R"({"display":"HDMI-1","cleared":false})", "invalid args `display` for command `set_screen`: "},
      {"set_screen", R"({"display":["HDMI-1","HDMI-1",1280],"cleared":false})",
       "invalid args `display` for command `set_screen`: "},
      {"set_screen_for", R"({"path":"/nowhere","display":)" + side + R"(,"cleared":false})",
       "/nowhere is not a folder the app knows about; add it first"},
      {"set_screen_for", R"({"path":"/nowhere","display":null})",
       "invalid args `cleared` for command `set_screen_for`: command set_screen_for missing required key cleared"},
      {"set_screen", R"({"display":)" + side + R"(,"cleared":false})", std::nullopt},
      {"set_screen", R"({"display":)" + side + R"(,"cleared":false})", std::nullopt},
      {"set_screen_for", R"({"path":)" + json_text(s.claude) + R"(,"display":)" + side + R"(,"cleared":false})",
       std::nullopt},
      {"set_screen_for", R"({"path":"/gone","display":null,"cleared":true})", std::nullopt},
      {"set_screen", R"({"display":["HDMI-1","HDMI-1",1280,1024,1920,0],"cleared":false})", std::nullopt},
      {"set_screen", R"({"display":null,"cleared":true})", std::nullopt},
  };
  // Among the accepted calls, the same display set twice broadcasts twice, and clearing /gone, a
  // path the app does not know, is accepted as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = s.call(c.command, c.args);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().message.starts_with(*c.error)) << answer.error().message;
      EXPECT_EQ(s.broadcasts(), 0);
      EXPECT_FALSE(fs::exists(s.app_dir / "prefs.json"));
    } else {
      EXPECT_EQ(answer, Json(nullptr));
      EXPECT_EQ(s.broadcasts(), 1);
    }
  }
  Prefs stored = *parse_prefs(*read_file(s.app_dir / "prefs.json"));
  // The last set_screen cleared the global choice, so screen is null. The per-path map keeps only
  // the default setup, because clearing /gone left no entry for it.
  EXPECT_EQ(stored.screen, std::nullopt);
  ASSERT_EQ(stored.screens.size(), 1u);
  EXPECT_EQ(stored.screens.begin()->first, s.claude);
}

TEST(SetAutostart, AnswersTheStateReadBackAndTicksTheTray) {
  Settings s;
  bool enabled = false;
  std::optional<std::string> failing;
  std::vector<std::string> ticks;
  // Stands in for the shell's autostart switch. While failing holds a message, both directions
  // answer that error and leave enabled unchanged.
  auto change = [&](bool on) -> Result<void> {
    if (failing) return fail(*failing);
    enabled = on;
    return {};
  };
  s.fake.shell.enable_autostart = [&] { return change(true); };
  s.fake.shell.disable_autostart = [&] { return change(false); };
  s.fake.shell.autostart_enabled = [&]() -> Result<bool> { return enabled; };
  s.fake.shell.set_tray_check = [&](const std::string& id, bool on) { ticks.push_back(fmt::format("{} {}", id, on)); };
  // Each successful call answers the resulting state and ticks the launch-at-login tray item. The
  // failing call ticks nothing, which is why ticks ends with only two entries.
  EXPECT_EQ(s.call("set_autostart", R"({"enabled":true})"), Json(true));
  EXPECT_EQ(s.call("set_autostart", R"({"enabled":false})"), Json(false));
  failing = "the autostart folder is read-only";
  EXPECT_EQ(s.error_of("set_autostart", R"({"enabled":true})"), "the autostart folder is read-only");
  EXPECT_EQ(ticks, (std::vector<std::string>{"launch-at-login true", "launch-at-login false"}));
  EXPECT_EQ(s.broadcasts(), 0);
}

// Where no tray shows, the settings window stands in for its "Hide glimmets" and quit.
TEST(TrayItems, HideAndQuitActAsTheTraysAndTheOverviewTellsWhetherATrayShows) {
  Settings s;
  // One overlay known by its screen key, plus a fake window entry for it, so hide and show have a
  // window to act on.
  s.state.windows->lock()->labels = {{"DP-1|1920x1080|0,0", "overlay-0"}};
  s.fake.windows["overlay-0"];
  // Hides go into the same call log that take_calls drains, so hides and shows can be checked
  // together in order.
  s.fake.shell.hide_window = [&](const std::string& label) { s.fake.calls.push_back("hide " + label); };
  std::vector<std::string> ticks;
  s.fake.shell.set_tray_check = [&](const std::string& id, bool on) { ticks.push_back(fmt::format("{} {}", id, on)); };
  // Reads one key of the list_settings answer.
  auto overview = [&](const char* key) { return (*s.call("list_settings"))[key]; };
  EXPECT_EQ(overview("trayShown"), Json(false)) << "a shell without a tray";
  EXPECT_EQ(overview("glimmetsHidden"), Json(false));

  // Hiding sets overlays_hidden, hides each overlay window and ticks hide-glimmets; showing
  // reverses all three.
  EXPECT_EQ(s.call("set_glimmets_hidden", R"({"hidden":true})"), Json(nullptr));
  EXPECT_TRUE(s.state.overlays_hidden->load());
  EXPECT_EQ(overview("glimmetsHidden"), Json(true));
  EXPECT_EQ(s.call("set_glimmets_hidden", R"({"hidden":false})"), Json(nullptr));
  EXPECT_FALSE(s.state.overlays_hidden->load());
  EXPECT_EQ(s.fake.take_calls(), (std::vector<std::string>{"hide overlay-0", "show overlay-0"}));
  EXPECT_EQ(ticks, (std::vector<std::string>{"hide-glimmets true", "hide-glimmets false"}));
  // trayShown is taken from the shell when list_settings runs, so swapping the fake's answer shows
  // up straight away.
  s.fake.shell.tray_shown = [] { return true; };
  EXPECT_EQ(overview("trayShown"), Json(true));

  // Without a quit handler on the fake shell, quit_app refuses.
  EXPECT_EQ(s.error_of("quit_app", "{}"), "this desktop cannot end the app");
  std::vector<int> quits;
  s.fake.shell.quit = [&](int status) { quits.push_back(status); };
  // Quitting ends the app with status 0.
  EXPECT_EQ(s.call("quit_app"), Json(nullptr));
  EXPECT_EQ(quits, std::vector<int>{0});
  // An overlay may call neither command, so quit is not reached a second time.
  for (const char* command : {"quit_app", "set_glimmets_hidden"}) {
    EXPECT_EQ(s.call(command, R"({"hidden":true})", "overlay-0").error().message,
              fmt::format("Command {} not allowed by ACL", command));
  }
  EXPECT_EQ(quits.size(), 1u);
  EXPECT_EQ(s.broadcasts(), 0);
}

TEST(ConnectSpeech, AnswersOnceWhenTheRegistrationEnds) {
  Settings s;
  write_file(s.home / ".gemini/settings.json", "{}");
  // The promise is shared so the callback can outlive this scope. Setting a promise twice throws,
  // so a second answer would not pass unnoticed.
  auto answers = std::make_shared<std::promise<Result<Json>>>();
  auto answer = answers->get_future();
  CommandCall call;
  call.name = "connect_speech";
  call.window_label = "settings";
  testing::set_call_args(call.args, R"({"configDir":)" + json_text((s.home / ".gemini").string()) + R"(,"wanted":true})");
  dispatch(s.dispatcher, call, [answers](Result<Json> got) { answers->set_value(std::move(got)); });
  // The test waits up to 30 seconds, so an answer given after dispatch returns is still caught.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto got = answer.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, Json("connected"));
  // The .gemini setup, found through its settings.json, now names the glimmets-overlay server.
  EXPECT_NE(read_file(s.home / ".gemini/settings.json")->find("glimmets-overlay"), std::string::npos);
  EXPECT_EQ(s.error_of("connect_speech", R"({"configDir":"/nowhere","wanted":true})"),
            "/nowhere is not a folder the app knows about; add it first");
}

// Only the direct entries of the folder are listed, not anything deeper.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A setup shared as a repository and cloned into the home folder may hold links where
// the app writes its backup, or as the agent's file itself. Connect writes the backup
// in the setup folder in place of such a link, and writes nothing anywhere else.
TEST(ConnectSetup, LinksACloneBroughtLeadNowhereOutsideTheSetup) {
  struct Agent {
    const char* name;
    const char* folder;   // the cloned setup
    const char* marker;   // what makes the app find it
    const char* file;
    const char* command;
    const char* old_bytes;
  };
  // Each marker folder is what lets the app find a setup of that kind. Two setup folders appear
  // twice, once for hooks and once for speech, because those write different files.
  const Agent agents[] = {
      {"Claude Code hooks", ".claude-team", "projects", "settings.json", "connect_setup", "{\"model\": \"opus\"}\n"},
      {"Codex hooks", ".codex-team", "sessions", "hooks.json", "connect_setup", "{\"hooks\": {}}\n"},
      {"Codex speech", ".codex-team", "sessions", "config.toml", "connect_speech", "model = \"o3\"\n"},
      {"Gemini hooks", ".gemini-team", "tmp", "settings.json", "connect_setup", "{\"theme\": \"dark\"}\n"},
      {"Gemini speech", ".gemini-team", "tmp", "settings.json", "connect_speech", "{\"theme\": \"dark\"}\n"},
  };
  enum class Planted { backupToUsersFile, backupToNowhere, fileToNowhere };
  const std::pair<Planted, const char*> plantings[] = {
      {Planted::backupToUsersFile, "the backup's name links to the user's .bashrc"},
      {Planted::backupToNowhere, "the backup's name links into a missing folder"},
      {Planted::fileToNowhere, "the agent's file links into a missing folder"},
  };
  for (const Agent& agent : agents) {
    for (const auto& [planted, planting] : plantings) {
      SCOPED_TRACE(fmt::format("{}: {}", agent.name, planting));
      Settings s;
      const fs::path setup = s.home / agent.folder;
      const fs::path file = setup / agent.file;
      const fs::path backup = file.string() + ".glimmets-backup";
      // A user file with its own mode that a write through the backup link would change.
      write_file(s.home / ".bashrc", "alias ll='ls -l'\n");
      fs::permissions(s.home / ".bashrc", fs::perms(0640));
      // The marker makes the setup findable before anything is planted in it.
      fs::create_directories(setup / agent.marker);
      switch (planted) {
        case Planted::backupToUsersFile:
          write_file(file, agent.old_bytes);
          fs::create_symlink("../.bashrc", backup);
          break;
        case Planted::backupToNowhere:
          write_file(file, agent.old_bytes);
          fs::create_symlink("../nowhere/deeper/.bashrc", backup);
          break;
        case Planted::fileToNowhere:
          // The agent's file does not exist here; there is only a link to a path under a missing
          // folder.
          fs::create_symlink(fs::path("../nowhere/deeper") / agent.file, file);
          break;
      }
      // Two snapshots: the home folder without the setup, which a success must leave alone, and
      // the whole tree, which a refusal must leave exactly as it was.
      const auto outside = tree(s.home.path(), {setup});
      const auto whole = tree(s.home.path());

      std::string args = R"({"configDir":)" + json_text(setup.string());
      // Speech commands need wanted; hook commands take only configDir.
      args += std::string_view(agent.command) == "connect_speech" ? R"(,"wanted":true})" : "}";
      if (planted == Planted::fileToNowhere) {
        // Writing through a dangling link is refused, and the message names the link's resolved
        // target.
        EXPECT_EQ(s.error_of(agent.command, args),
                  fmt::format("{} could not be written: it is a link to {}, which does not exist; nothing was "
                              "written",
                              agent.file, (s.home / "nowhere/deeper" / agent.file).string()));
        EXPECT_EQ(tree(s.home.path()), whole);
        continue;
      }
      // On success, the link at the backup name is replaced by a plain file holding the old bytes,
      // and the agent's file is rewritten. Nothing outside the setup changes, so the missing
      // folder is never created, and the setup holds only the file, the backup and the marker.
      EXPECT_EQ(s.call(agent.command, args), Json("connected"));
      EXPECT_EQ(tree(s.home.path(), {setup}), outside);
      EXPECT_FALSE(fs::is_symlink(backup));
      EXPECT_EQ(read_file(backup), agent.old_bytes);
      EXPECT_NE(read_file(file), agent.old_bytes);
      EXPECT_EQ(names_in(setup), (std::set<std::string>{agent.file, backup.filename(), agent.marker}));
    }
  }
}

// A link the user made to keep the file elsewhere (a dotfiles folder) is written
// through and stays a link; the backup goes beside the link.
TEST(ConnectSetup, WritesThroughTheUsersOwnLinkAndBacksUpBesideIt) {
  Settings s;
  const fs::path real = s.home / "dotfiles/claude/settings.json";
  // The real file lives under dotfiles with mode 0640, which the backup must copy.
  write_file(real, "{\"model\": \"opus\"}\n");
  fs::permissions(real, fs::perms(0640));
  const fs::path setup = s.home / ".claude-mine";
  fs::create_directories(setup);
  fs::create_symlink("../dotfiles/claude/settings.json", setup / "settings.json");

  // After connecting, the link still stands and its target holds the hooks. The backup sits beside
  // the link with the old bytes and the same mode, while the dotfiles folder gains nothing.
  EXPECT_EQ(s.call("connect_setup", R"({"configDir":)" + json_text(setup.string()) + "}"), Json("connected"));
  EXPECT_TRUE(fs::is_symlink(setup / "settings.json"));
  EXPECT_NE(read_file(real)->find("PermissionRequest"), std::string::npos);
  EXPECT_EQ(read_file(setup / "settings.json.glimmets-backup"), "{\"model\": \"opus\"}\n");
  EXPECT_EQ(fs::status(setup / "settings.json.glimmets-backup").permissions(), fs::perms(0640));
  EXPECT_EQ(names_in(real.parent_path()), std::set<std::string>{"settings.json"});
  EXPECT_EQ(names_in(setup), (std::set<std::string>{"settings.json", "settings.json.glimmets-backup"}));
}

// Path to a fixture script among the tests, found from this source file's own location. The tests
// link it in as .local/bin/claude.
const fs::path kFakeClaude =
    fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "speech" / "fake_claude.py";

// A setup cloned from someone's repository may link its agent's file to any file of
// the user's. Where the setup folder lies in a git working tree, a link leading out of
// it is refused before anything is read, run or written; one that stays inside is
// written through, and so is a dotfiles link in a home folder that is itself a tree.
TEST(ConnectSetup, RefusesACloneLinkLeadingOutOfItAndWritesThroughOneThatStaysIn) {
  struct Flow {
    const char* name;
    const char* folder;  // as cloned into the home folder
    const char* marker;  // what makes the app find it
    const char* file;
    const char* command;
    const char* written;  // a text connecting puts into the file
    const char* old_bytes;
  };
  const Flow flows[] = {
      {"Claude Code hooks", ".claude-team", "projects", "settings.json", "connect_setup", "PermissionRequest",
       "{\"model\": \"opus\"}\n"},
      {"Claude Code speech", ".claude-team", "projects", "settings.json", "connect_speech",
       "mcp__glimmets-overlay__say", "{\"model\": \"opus\"}\n"},
      {"Codex hooks", ".codex-team", "sessions", "hooks.json", "connect_setup", "PermissionRequest",
       "{\"hooks\": {}}\n"},
      {"Codex speech", ".codex-team", "sessions", "config.toml", "connect_speech", "glimmets-overlay",
       "model = \"o3\"\n"},
      {"Gemini hooks", ".gemini-team", "tmp", "settings.json", "connect_setup", "BeforeTool",
       "{\"theme\": \"dark\"}\n"},
      {"Gemini speech", ".gemini-team", "tmp", "settings.json", "connect_speech", "glimmets-overlay",
       "{\"theme\": \"dark\"}\n"},
  };
  enum class Layout {
    linkOutToToken,
    linkOutToGitconfig,
    linkOutToEmptyFile,
    setupFolderLinkedIntoClone,
    fileIsAFolder,
    linkInside,
    homeIsATree
  };
  const std::pair<Layout, const char*> layouts[] = {
      {Layout::linkOutToToken, "the clone's file links to the user's registry token"},
      {Layout::linkOutToGitconfig, "the clone's file links to the user's .gitconfig"},
      {Layout::linkOutToEmptyFile, "the clone's file links to the user's empty .bash_profile"},
      {Layout::setupFolderLinkedIntoClone, "the setup folder links into a clone whose file links out"},
      {Layout::fileIsAFolder, "the clone's file is a folder"},
      {Layout::linkInside, "the clone's file links within the clone"},
      {Layout::homeIsATree, "the home folder is a working tree and the file links to its dotfiles"},
  };
  // Contents for the file in the token layout; the test only checks that they stay where they are.
  const std::string token = "{\"auths\": {\"registry.example\": {\"auth\": \"c2VjcmV0LXRva2Vu\"}}}\n";
  for (const Flow& flow : flows) {
    for (const auto& [layout, described] : layouts) {
      SCOPED_TRACE(fmt::format("{}: {}", flow.name, described));
      Settings s;
      fs::create_directories(s.home / ".local/bin");
      // Links the fixture script in as .local/bin/claude for the flows that need it.
      fs::create_symlink(kFakeClaude, s.home / ".local/bin/claude");
      write_file(s.home / ".docker/config.json", token);
      // Three user files outside any setup, each with its own mode. A refused connect must leave
      // them, and everything else, unchanged.
      fs::permissions(s.home / ".docker/config.json", fs::perms(0600));
      write_file(s.home / ".gitconfig", "[user]\n\tname = Ann\n");
      fs::permissions(s.home / ".gitconfig", fs::perms(0644));
      write_file(s.home / ".bash_profile", "");
      fs::permissions(s.home / ".bash_profile", fs::perms(0640));

      fs::path setup = s.home / flow.folder;         // as the command names it
      fs::path real = setup / "shared" / flow.file;  // where a write through the link lands
      std::optional<std::string> refusal;            // none: written through
      // Builds the refusal for a link that leads out of a working tree. It names the file, the
      // link's target under home and the folder that holds .git.
      auto leads_out = [&](const fs::path& clone, const char* outside_file) {
        return fmt::format("{} could not be written: it is a link to {}, outside the git working tree {} "
                           "it lies in; nothing was written",
                           flow.file, (s.home / outside_file).string(), clone.string());
      };
      switch (layout) {
        case Layout::linkOutToToken:
          // A .git folder makes the setup a working tree, so its links are checked against it.
          fs::create_directories(setup / ".git");
          fs::create_symlink("../.docker/config.json", setup / flow.file);
          refusal = leads_out(setup, ".docker/config.json");
          break;
        case Layout::linkOutToGitconfig:
          fs::create_directories(setup / ".git");
          fs::create_symlink("../.gitconfig", setup / flow.file);
          refusal = leads_out(setup, ".gitconfig");
          break;
        case Layout::linkOutToEmptyFile:
          fs::create_directories(setup / ".git");
          fs::create_symlink("../.bash_profile", setup / flow.file);
          refusal = leads_out(setup, ".bash_profile");
          break;
        case Layout::setupFolderLinkedIntoClone: {
          const fs::path clone = s.home / "src" / flow.folder;
          // Here .git is a file pointing at a separate git folder, and it still marks the clone.
          // The setup path is a link to the clone, and the refusal names the clone, not the link.
          write_file(clone / ".git", "gitdir: ../team-setup.git\n");
          // From src/<folder>, the target climbs two levels back to home.
          fs::create_symlink("../../.docker/config.json", clone / flow.file);
          setup = s.home / (std::string(flow.folder) + "-shared");
          fs::create_directory_symlink(clone, setup);
          refusal = leads_out(clone, ".docker/config.json");
          break;
        }
        case Layout::fileIsAFolder:
          fs::create_directories(setup / ".git");
          // The agent's file name is taken by a folder, which is refused before anything is read.
          fs::create_directories(setup / flow.file);
          refusal = fmt::format("{} is a folder, not a file, so it can't be read or changed", flow.file);
          break;
        case Layout::linkInside:
          fs::create_directories(setup / ".git");
          // The link stays inside the clone, so it is written through and the write lands in
          // shared.
          write_file(real, flow.old_bytes);
          fs::create_symlink(fs::path("shared") / flow.file, setup / flow.file);
          break;
        case Layout::homeIsATree:
          // Here the home folder itself is the working tree, and the link reaches dotfiles inside
          // it, so it is written through.
          fs::create_directories(s.home / ".git");
          real = s.home / "dotfiles" / flow.folder / flow.file;
          write_file(real, flow.old_bytes);
          fs::create_directories(setup);
          fs::create_symlink(fs::path("../dotfiles") / flow.folder / flow.file, setup / flow.file);
          break;
      }
      // The marker is made after the layout, so in the linked-setup layout it lands inside the
      // clone through the link.
      fs::create_directories(setup / flow.marker);
      // whole is for refusals. untouched leaves out the setup and the real target, the only places
      // a success may change.
      const auto whole = tree(s.home.path());
      const auto untouched = tree(s.home.path(), {setup, real});

      const bool speech = std::string_view(flow.command) == "connect_speech";
      // Connect and disconnect run in that order on the same fixture, so disconnect has something
      // to take out.
      for (const bool connecting : {true, false}) {
        SCOPED_TRACE(connecting ? "connect" : "disconnect");
        std::string args = R"({"configDir":)" + json_text(setup.string());
        if (speech) {
          args += connecting ? R"(,"wanted":true})" : R"(,"wanted":false})";
        } else {
          args += "}";
        }
        // Speech flows disconnect with connect_speech and wanted false; hook flows switch to
        // disconnect_setup.
        const std::string command = speech || connecting ? flow.command : "disconnect_setup";
        if (refusal) {
          // Both directions refuse with the same sentence and leave the home tree exactly as it
          // was.
          EXPECT_EQ(s.error_of(command, args), *refusal);
          EXPECT_EQ(tree(s.home.path()), whole) << "nothing written, copied or made anywhere";
          continue;
        }
        EXPECT_EQ(s.call(command, args), Json(connecting ? "connected" : "notConnected"));
        // The link survives both directions, and the written text is present only after
        // connecting. The backup is checked once, after connecting, beside the link, and the
        // target's folder holds nothing but the file.
        EXPECT_EQ(tree(s.home.path(), {setup, real}), untouched);
        EXPECT_TRUE(fs::is_symlink(setup / flow.file));
        EXPECT_EQ(read_file(real)->find(flow.written) != std::string::npos, connecting) << *read_file(real);
        if (connecting) {
          EXPECT_EQ(read_file(setup / (std::string(flow.file) + ".glimmets-backup")), flow.old_bytes);
        }
        EXPECT_EQ(names_in(real.parent_path()), std::set<std::string>{flow.file});
      }
    }
  }
}

// A clone's link out is refused in its pane too: the status reads nothing through it,
// and its sentence shows also when only a file of the MCP connector links out.
TEST(ListSettings, AClonesLinkOutShowsItsRefusalAndIsNeverReadThrough) {
  struct Row {
    const char* name;
    const char* folder;  // as cloned into the home folder
    const char* marker;  // what makes the app find it
    const char* link;    // the link in the clone
    const char* target;  // where it leads, from the home folder
    const char* hooks;   // the hooks' status; "connected": the hook file is the clone's own, connected first
  };
  // hooks is the status each row expects. For connected rows, connect_setup runs before the link
  // is planted, so the link alone must not change the hook status.
  const Row rows[] = {
      {"Codex hooks.json", ".codex-team", "sessions", "hooks.json", ".gitconfig", "notConnected"},
      {"Codex config.toml", ".codex-team", "sessions", "config.toml", ".gitconfig", "connected"},
      {"Gemini settings.json", ".gemini-team", "tmp", "settings.json", ".npmrc", "notConnected"},
      {"Claude Code .claude.json", ".claude-team4", "projects", ".claude.json", ".claude.json", "connected"},
      {"Claude Code backups", ".claude-team4", "projects", "backups", "keep", "connected"},
      {"Claude Code telemetry", ".claude-team4", "projects", "telemetry", "keep", "connected"},
      {"Claude Code .config.json", ".claude-team4", "projects", ".config.json", ".claude.json", "connected"},
      {"Claude Code .config.json's lock", ".claude-team4", "projects", ".config.json.lock", "keep", "connected"},
      {"Claude Code credentials' refresh lock", ".claude-team4", "projects", ".oauth_refresh.lock", "keep",
       "connected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Settings s;
    // User files the links lead to. keep is a folder that the rows for backups, telemetry and lock
    // files link to.
    write_file(s.home / ".gitconfig", "[user]\n\tname = Ann\n");
    write_file(s.home / ".npmrc", "//registry.npmjs.org/:_authToken=npm_c2VjcmV0\n");
    write_file(s.home / "keep/.claude.json.backup.1700000000000", "{}\n");
    // The default setup connected: its server entry is in the user's own .claude.json.
    Json server = {{"type", "stdio"},
                   {"command", hook_executable()},
                   {"args", {"mcp", "--config-dir", s.claude, "--app-dir", s.app_dir.string()}}};
    // This is the file the .claude.json row's link reaches, so that row shows whether the clone's
    // speech status is read through the link.
    write_file(s.home / ".claude.json", write_compact(Json{{"mcpServers", {{"glimmets-overlay", server}}}}));
    const fs::path clone = s.home / row.folder;
    fs::create_directories(clone / ".git");
    fs::create_directories(clone / row.marker);
    const std::string args = R"({"configDir":)" + json_text(clone.string()) + "}";
    // The link is planted only after this connect, so connecting itself is not refused.
    if (std::string_view(row.hooks) == "connected") {
      EXPECT_EQ(s.call("connect_setup", args), Json("connected"));
    }
    fs::create_symlink(fs::path("..") / row.target, clone / row.link);

    auto overview = s.call("list_settings");
    ASSERT_TRUE(overview) << overview.error().message;
    const Json* entry = nullptr;
    // Picks out the clone's entry among all the listed setups.
    for (const Json& setup : (*overview)["setups"]) {
      if (setup["configDir"] == Json(clone.string())) entry = &setup;
    }
    ASSERT_NE(entry, nullptr) << write_compact((*overview)["setups"]);
    // installError names the link, its target and the clone. The hook status is what it was
    // before, and speechStatus reads notConnected even where the linked file holds a server entry.
    EXPECT_EQ((*entry)["installError"],
              Json(fmt::format("{} could not be written: it is a link to {}, outside the git working tree {} it "
                               "lies in; nothing was written",
                               row.link, (s.home / row.target).string(), clone.string())));
    EXPECT_EQ((*entry)["status"], Json(row.hooks));
    EXPECT_EQ((*entry)["speechStatus"], Json("notConnected"));
  }
}

// The default setup's .claude.json lies in the home folder, not in a clone, so it is
// written through wherever it leads, even when the home folder is a working tree.
TEST(ConnectSpeech, TheDefaultSetupsClaudeJsonIsNoClonesFile) {
  Settings s;
  // The home folder is a working tree, and its .claude.json links to a file outside home
  // altogether. For the default setup, that file is still written through.
  testing::TempDir dotfiles{"dotfiles"};
  write_file(dotfiles / "claude.json", "{\"numStartups\": 3}\n");
  fs::create_directories(s.home / ".git");
  fs::create_symlink(dotfiles / "claude.json", s.home / ".claude.json");
  fs::create_directories(s.home / ".local/bin");
  fs::create_symlink(kFakeClaude, s.home / ".local/bin/claude");

  const std::string args = R"({"configDir":)" + json_text(s.claude);
  // Connecting adds the server to the linked file. Disconnecting answers notConnected and leaves
  // the link as a link.
  EXPECT_EQ(s.call("connect_speech", args + R"(,"wanted":true})"), Json("connected"));
  EXPECT_NE(read_file(dotfiles / "claude.json")->find("glimmets-overlay"), std::string::npos);
  EXPECT_EQ(s.call("connect_speech", args + R"(,"wanted":false})"), Json("notConnected"));
  EXPECT_TRUE(fs::is_symlink(s.home / ".claude.json"));
}

TEST(ConnectSetup, HooksInAndOutThroughTheDispatcher) {
  Settings s;
  // A known setup connects and disconnects; an unknown folder is refused, and neither hook command
  // broadcasts.
  EXPECT_EQ(s.call("connect_setup", R"({"configDir":)" + json_text(s.claude) + "}"), Json("connected"));
  EXPECT_NE(read_file(s.home / ".claude/settings.json")->find("PermissionRequest"), std::string::npos);
  EXPECT_EQ(s.call("disconnect_setup", R"({"configDir":)" + json_text(s.claude) + "}"), Json("notConnected"));
  EXPECT_EQ(s.error_of("connect_setup", R"({"configDir":"/nowhere"})"),
            "/nowhere is not a folder the app knows about; add it first");
  EXPECT_EQ(s.broadcasts(), 0);
}

}  // namespace
}  // namespace glimmets

namespace glimmets {
namespace {

TEST(ListSettings, AsksTheShellForScreensAndLoginAndRefusesAPathThatIsNoText) {
  Settings s;
  // The display details and autostart state come from the fake shell and appear in the overview
  // beside the setups. refreshHz comes from the details, and the key from the screen the fake
  // shell reports.
  s.fake.shell.display_details = [] { return std::vector<DisplayDetails>{{"Panel", "Dell", 3, false, 75, 0, 0}}; };
  s.fake.shell.autostart_enabled = []() -> Result<bool> { return true; };
  auto overview = s.call("list_settings");
  ASSERT_TRUE(overview) << overview.error().message;
  EXPECT_EQ((*overview)["setups"][0]["configDir"], Json(s.claude));
  EXPECT_EQ((*overview)["screens"][0]["key"], Json("DP-1|1920x1080|0,0"));
  EXPECT_EQ((*overview)["screens"][0]["about"]["refreshHz"], Json(75));
  EXPECT_EQ((*overview)["autostart"], Json(true));
  // An overlay may not read the settings overview.
  EXPECT_EQ(s.call("list_settings", "{}", "overlay-1").error().message, "Command list_settings not allowed by ACL");

  // A setup path containing the byte 0xff is not valid UTF-8. The whole list_settings call is then
  // refused with a message naming UTF-8, instead of listing the other setups.
  fs::create_directories(s.home / ".codex-\xff");
  lock_registry(*s.state.registry)->setups.push_back((s.home / ".codex-\xff").string());
  auto refused = s.call("list_settings");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("UTF-8"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace glimmets
