/*
 * Checks the JSON that settings_overview builds from a registry, preferences and overview sources.
 * It covers the order of the top-level keys, the entries built for setups, projects and defaults
 * from files in a temporary home, and how screens, their details and stored screen choices are
 * shown. The Overview fixture points HOME and XDG_CONFIG_HOME at a fresh temporary folder and
 * gives the registry that home before any build, so each test sees only the files it wrote. Tests
 * change the registry, preferences or sources first and call build last.
 */
#include "setups/settings_overview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Keys come out in the order the Json object iterates them, so comparing against a literal vector
// checks their order as well as which keys there are.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Height is fixed at 1080 and y is not set here; the expected JSON shows y as 0. The tests' keys
// such as "eDP-1|1920x1080|0,0" are built from these name, width, height, x and y values.
Monitor screen(std::string name, std::uint32_t width, std::int32_t x, bool primary = false) {
  Monitor m;
  m.name = std::move(name);
  m.width = width;
  m.height = 1080;
  m.x = x;
  m.primary = primary;
  return m;
}

// Members are built in declaration order, so home exists before home_env and xdg read its path;
// reordering the fields would hand them an unmade path.
struct Overview {
  TempDir home{"overview"};
  ScopedEnv home_env{"HOME", home.path().c_str()};
  // The config home also sits inside the temporary folder, so no real user configuration can leak
  // into an overview.
  ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").c_str()};
  Guarded<Registry> registry{"registry"};
  Guarded<Prefs> prefs{"prefs"};
  OverviewSources sources;

  // Setups such as home/.claude and home/.gemini are looked up under this registry home, which is
  // why the tests write their files under o.home.
  Overview() { lock_registry(registry)->home = home.path().string(); }
  // Each call reads the registry, preferences and sources afresh, so build must come after every
  // change a test makes to them.
  Json build() { return settings_overview(registry, prefs, sources); }
};

// With no files and default sources, the overview still has all thirteen keys, in this fixed
// order.
TEST(SettingsOverview, KeysInTheWindowsOrderWithNothingKnown) {
  Overview o;
  Json overview = o.build();
  EXPECT_EQ(keys_of(overview), (std::vector<std::string>{"setups", "projects", "binary", "autostart", "paranoid",
                                                         "trayShown", "glimmetsHidden", "hasDebugPanel", "diskAccess", "screens", "screen",
                                                         "assignments", "defaults"}));
  EXPECT_EQ(write_compact(overview["setups"]), "[]");
  EXPECT_EQ(write_compact(overview["projects"]), "[]");
  // The binary entry is filled in even when nothing else is known.
  EXPECT_FALSE(overview["binary"].get<std::string>().empty());
  EXPECT_EQ(overview["autostart"], Json(false));
  EXPECT_EQ(overview["hasDebugPanel"], Json(false));
  EXPECT_EQ(overview["diskAccess"], Json("unsupported"));
  EXPECT_EQ(overview["screen"], Json(nullptr));
  EXPECT_EQ(write_compact(overview["assignments"]), "{}");
  // The defaults entry always has file, patch, warnings and error, even with no config folder; the
  // file is then an empty string and the error null.
  EXPECT_EQ(write_compact(overview["defaults"]), R"({"file":"","patch":{},"warnings":[],"error":null})");
}

TEST(SettingsOverview, SetupsProjectsAndDefaultsEntries) {
  Overview o;
  // A settings.json that does not parse shows up as a string installError on its setup, while that
  // setup's glimmets.json is still read.
  write_file(o.home / ".claude/settings.json", "{\"hooks\": [}");
  // The key odd is not carried into the setup's patch, and glimmet.size is lifted to a top-level
  // size beside profile.
  write_file(o.home / ".claude/glimmets.json", R"({"glimmet": {"size": "L"}, "profile": "Work", "odd": 1})");
  write_file(o.home / ".gemini/settings.json", "{}");
  // A project file that is not valid JSON gives that project a string error instead of leaving it
  // out of the list.
  write_file(o.home / "p/.glimmets.json", "{");
  write_file(o.home / "config/defaults.json", R"({"pester": {"nudgeAfterSec": 30}})");
  const std::string claude = (o.home / ".claude").string();
  {
    auto r = lock_registry(o.registry);
    r->projects = {{(o.home / "p").string(), claude}};
    r->config_dir = (o.home / "config").string();
  }
  // A failing autostart source is shown as off, not as an error.
  o.sources.autostart = []() -> Result<bool> { return fail("no autostart folder"); };
  lock_prefs(o.prefs)->paranoid = true;
  Json overview = o.build();

  // The .claude setup comes before the .gemini one, and each gets its agent name from its folder.
  ASSERT_EQ(overview["setups"].size(), 2u);
  const Json& first = overview["setups"][0];
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"configDir", "agent", "profile", "patch", "warnings", "error",
                                                      "index", "status", "installError", "speechStatus"}));
  EXPECT_EQ(first["configDir"], Json(claude));
  EXPECT_EQ(first["agent"], Json("claude-code"));
  EXPECT_EQ(first["profile"], Json("Work"));
  EXPECT_EQ(write_compact(first["patch"]), R"({"size":"L","profile":"Work"})");
  EXPECT_EQ(first["status"], Json("notConnected"));
  EXPECT_TRUE(first["installError"].is_string()) << "a settings.json that is not JSON says why";
  EXPECT_EQ(first["speechStatus"], Json("notConnected"));
  const Json& second = overview["setups"][1];
  EXPECT_EQ(second["agent"], Json("gemini"));
  EXPECT_EQ(write_compact(second["patch"]), "{}");
  EXPECT_EQ(second["installError"], Json(nullptr));

  ASSERT_EQ(overview["projects"].size(), 1u);
  const Json& project = overview["projects"][0];
  EXPECT_EQ(keys_of(project),
            (std::vector<std::string>{"projectDir", "file", "configDir", "patch", "warnings", "error", "folderGone"}));
  EXPECT_EQ(project["file"], Json((o.home / "p/.glimmets.json").string()));
  EXPECT_TRUE(project["error"].is_string());
  EXPECT_EQ(project["folderGone"], Json(false));

  EXPECT_EQ(overview["autostart"], Json(false)) << "an error reads as off";
  EXPECT_EQ(overview["paranoid"], Json(true));
  EXPECT_EQ(overview["defaults"]["file"], Json((o.home / "config/defaults.json").string()));
  // The defaults file's pester.nudgeAfterSec is flattened to a top-level nudgeAfterSec in its
  // patch.
  EXPECT_EQ(write_compact(overview["defaults"]["patch"]), R"({"nudgeAfterSec":30})");
}

TEST(SettingsOverview, ScreensTheirDetailsAndTheChoices) {
  Overview o;
  // The last two values place each detail: laptop sits at 0,0 like eDP-1, while twin_a and twin_b
  // both sit at 1920,0, where DP-2 is.
  DisplayDetails laptop{"Built-in", std::nullopt, 7, true, 60, 0, 0};
  DisplayDetails twin_a{"A", "Dell", 8, false, std::nullopt, 1920, 0};
  DisplayDetails twin_b = twin_a;
  twin_b.id = 9;
  o.sources.screens = [&] {
    return OverviewScreens{{screen("eDP-1", 1920, 0, true), screen("DP-2", 2560, 1920)}, {laptop, twin_a, twin_b}};
  };
  // Display fields are name, token, width, height, x and y, and its key is written as
  // name|WxH|x,y, for example "DP-2|2560x1080|1920,0".
  const Display side{"DP-2", "DP-2", 2560, 1080, 1920, 0};
  {
    auto p = lock_prefs(o.prefs);
    p->screen = Stored{side};
    // A stored plain token is passed through as it is, with no matching screen needed.
    p->screens.emplace("/b/x", Stored{std::string("gone-token")});
    p->screens.emplace("/a/b", Stored{Display{"HDMI-9", "HDMI-9", 800, 600, -800, 0}});
    p->screens.emplace("/a-b", Stored{side});  // before "/a/b" by bytes, after it by path
  }
  Json overview = o.build();
  const Json& screens = overview["screens"];
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(keys_of(screens[0]),
            (std::vector<std::string>{"primary", "width", "height", "x", "y", "display", "key", "about"}));
  EXPECT_EQ(write_compact(screens[0]),
            R"({"primary":true,"width":1920,"height":1080,"x":0,"y":0,)"
            R"("display":{"name":"eDP-1","token":"eDP-1","width":1920,"height":1080,"x":0,"y":0},)"
            R"("key":"eDP-1|1920x1080|0,0","about":{"name":"Built-in","maker":null,"id":7,"builtin":true,"refreshHz":60}})");
  EXPECT_EQ(screens[1]["primary"], Json(false));
  // Because two details share DP-2's place, neither is chosen for it.
  EXPECT_EQ(screens[1]["about"], Json(nullptr)) << "two displays at one place tell nothing";
  EXPECT_EQ(overview["screen"], Json("DP-2|2560x1080|1920,0"));
  // Assignments are ordered by bytes, so "/a-b" comes before "/a/b", and each value is either the
  // key of its stored display or the stored token string.
  EXPECT_EQ(write_compact(overview["assignments"]),
            R"({"/a-b":"DP-2|2560x1080|1920,0","/a/b":"HDMI-9|800x600|-800,0","/b/x":"gone-token"})");
}

}  // namespace
}  // namespace glimmets
