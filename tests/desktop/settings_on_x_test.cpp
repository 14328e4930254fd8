// The settings window as its user meets it: the built app on an X server without a tray
// host (tests/desktop/with-display.sh), so the window opens at start, in a scratch home
// that holds a Claude Code configuration folder. The real pointer connects the setup's
// hooks, gives it a new colour and removes it; files and screenshots tell what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "setups/agent_install.hpp"
#include "x_user.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Box;
using testing::Patch;
using testing::RealApp;
using testing::Rgb;
using testing::rgb;
using testing::write_file;

// The settings window's light colours.
const Rgb kInk = rgb("#141413");
const Rgb kLineStrong = rgb("#D3CDBF");
const Rgb kDanger = rgb("#B5462B");
const Rgb kClay = rgb("#D97757");
const Rgb kTint = rgb("#F6F3EC");
const Rgb kBodyInk = rgb("#3D3B37");
constexpr int kBandHeight = 80;

// A Claude Code settings file as a user's might be: keys of its own and a hook of its own.
constexpr std::string_view kUserSettings = R"json({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "model": "sonnet",
  "permissions": {"allow": ["Bash(npm test)"], "deny": ["Read(./.env)"]},
  "env": {"EDITOR": "vi"},
  "statusLine": {"type": "command", "command": "echo ready"},
  "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "/usr/bin/true"}]}]}
})json";

// The app's window that is not an overlay: its X id and where it is.
std::optional<std::pair<std::string, Box>> settings_window_of(const RealApp& app) {
  for (const auto& id : testing::windows_of(app.pid())) {
    auto box = testing::window_box(id);
    if (box && box->width >= 800 && box->height >= 500 && box->bottom() < testing::kLeftMonitor.bottom()) {
      return std::pair(id, *box);
    }
  }
  return std::nullopt;
}

std::optional<Box> settings_window(const RealApp& app) {
  auto window = settings_window_of(app);
  return window ? std::optional(window->second) : std::nullopt;
}

// The program's path as the app reports it and writes it into hooks: its real path, also
// for a build configured through a link to the checkout.
std::string app_program() { return fs::canonical(GLIMMETS_EXECUTABLE).string(); }

// The pane's scrollbar, as the web engine draws it along the window's right edge: a thumb
// on a track, with an arrow button at each end as long as the bar is wide.
const Rgb kScrollTrack = rgb("#F1F1F1");
const Rgb kScrollThumb = rgb("#C1C1C1");

struct Scrollbar {
  Box thumb;
  int width = 0;
  int below = 0;  // rows of the track and the lower button under the thumb
};

std::optional<Scrollbar> scrollbar(const QImage& image, Box window) {
  Box bar{window.right() - 24, window.y, 24, window.height};
  for (const Patch& patch : testing::patches(image, bar, kScrollThumb, 100)) {
    const Box& thumb = patch.box;
    if (thumb.width < 6 || thumb.width > 16 || thumb.height < 20) continue;
    int left = thumb.x, right = thumb.right();
    while (left > bar.x && testing::near(image.pixel(left - 1, thumb.center_y()), kScrollTrack)) --left;
    while (right < bar.right() && testing::near(image.pixel(right, thumb.center_y()), kScrollTrack)) ++right;
    // Down the bar's left edge, which the arrow does not reach.
    int below = 0;
    while (thumb.bottom() + below < image.height() &&
           testing::near(image.pixel(left, thumb.bottom() + below), kScrollTrack)) {
      ++below;
    }
    return Scrollbar{thumb, right - left, below};
  }
  return std::nullopt;
}

// Whether the pane shows its foot, as its scrollbar tells: the thumb reaches down to the
// lower arrow button, with no track between them.
bool pane_at_foot(const QImage& image, Box window) {
  auto bar = scrollbar(image, window);
  return bar && bar->below <= bar->width;
}

// Turns the wheel over the pane under (x, y) until a screenshot shows the pane at its foot
// and `found` answers something in that same picture; that answer, or none. A page not
// ready for the wheel yet leaves the pane where it was, and the wheel turns again.
template <typename Found>
auto at_pane_foot(RealApp& app, Box window, int x, int y, const std::string& name, QImage& shot, Found found)
    -> decltype(found(shot)) {
  decltype(found(shot)) answer{};
  if (!testing::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y))) return answer;
  testing::poll_until([&] {
    shot = app.shots().take(name);
    if (!pane_at_foot(shot, window)) {
      testing::xdotool("click --repeat 10 5");
      return false;
    }
    answer = found(shot);
    return static_cast<bool>(answer);
  });
  return answer;
}

// Turns the wheel down over the pane under (x, y) one click at a time until `found`
// answers something for a screenshot; that answer, or none. After each click the pictures
// count only once the scrollbar's thumb has moved: the page has taken that click.
template <typename Found>
auto scrolled_down_until(RealApp& app, Box window, int x, int y, const std::string& name, QImage& shot,
                         Found found) -> decltype(found(shot)) {
  decltype(found(shot)) answer{};
  if (!testing::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y))) return answer;
  std::optional<Box> turned_at;  // the thumb when the wheel last turned
  testing::poll_until([&] {
    shot = app.shots().take(name);
    auto bar = scrollbar(shot, window);
    if (turned_at && (!bar || bar->thumb == *turned_at)) return false;
    answer = found(shot);
    if (answer) return true;
    turned_at = bar ? std::optional(bar->thumb) : std::nullopt;
    if (turned_at) testing::xdotool("click 5");
    return false;
  });
  return answer;
}

// Solid buttons of one colour with light text on them: 30 px tall, topmost first.
std::vector<Box> solid_buttons(const QImage& image, Box region, Rgb fill) {
  std::vector<Box> found;
  for (const Patch& patch : testing::patches(image, region, fill, 300)) {
    const Box& b = patch.box;
    if (b.height >= 27 && b.height <= 34 && b.width >= 50 && b.width <= 160 && patch.fill() > 0.6) found.push_back(b);
  }
  return found;
}

// Buttons drawn as an outline of `border`: its top and bottom edges are runs of the
// same span 30 px apart.
std::vector<Box> outlined_buttons(const QImage& image, Box region, Rgb border) {
  region = testing::clipped(image, region);
  struct Run {
    int y, x0, x1;
  };
  std::vector<Run> runs;
  for (int y = region.y; y < region.bottom(); ++y) {
    int start = -1;
    for (int x = region.x; x <= region.right(); ++x) {
      bool on = x < region.right() && testing::near(image.pixel(x, y), border, 3);
      if (on && start < 0) start = x;
      if (!on && start >= 0) {
        if (x - start >= 40) runs.push_back({y, start, x});
        start = -1;
      }
    }
  }
  std::vector<Box> found;
  for (const Run& top : runs) {
    for (const Run& bottom : runs) {
      int height = bottom.y - top.y + 1;
      if (height >= 27 && height <= 34 && std::abs(top.x0 - bottom.x0) <= 1 && std::abs(top.x1 - bottom.x1) <= 1) {
        found.push_back({top.x0, top.y, top.x1 - top.x0, height});
      }
    }
  }
  return found;
}

// The colour button's well: a small, nearly full square of the setup's colour (the
// sprites in that colour are never that full).
std::optional<Box> colour_well(const QImage& image, Box region, Rgb colour) {
  for (const Patch& patch : testing::patches(image, region, colour, 100)) {
    const Box& b = patch.box;
    if (b.width >= 12 && b.width <= 32 && b.height >= 12 && b.height <= 32 && patch.fill() > 0.85) return b;
  }
  return std::nullopt;
}

// Pure blue on the picker's hue slider: where its hue is 240°.
std::optional<Box> hue_slider_blue(const QImage& image, Box region) {
  for (const Patch& patch : testing::patches(image, region, Rgb{0, 0, 255}, 6)) {
    if (patch.box.height >= 6 && patch.box.width <= 8) return patch.box;
  }
  return std::nullopt;
}

Json read_json(const fs::path& path) {
  auto parsed = parse_json(testing::read_file(path).value_or(""));
  return parsed ? *parsed : Json();
}

// Every key of the user's file is still there as it was; of its hooks, the user's own
// Stop hook still is.
void expect_user_keys_kept(const fs::path& settings) {
  Json before = Json::parse(kUserSettings);
  Json after = read_json(settings);
  ASSERT_TRUE(after.is_object()) << testing::read_file(settings).value_or("");
  for (const auto& [key, value] : before.items()) {
    if (key != "hooks") {
      EXPECT_EQ(after[key], value) << key;
    }
  }
  ASSERT_TRUE(after.contains("hooks") && after["hooks"].contains("Stop")) << after.dump();
  bool kept = false;
  for (const auto& group : after["hooks"]["Stop"]) kept = kept || group == before["hooks"]["Stop"][0];
  EXPECT_TRUE(kept) << "the user's own Stop hook went: " << after["hooks"].dump();
}

TEST(SettingsOnX, ASetupIsConnectedRecolouredAndRemovedWithThePointer) {
  RealApp app("settings");
  const fs::path claude = app.home() / ".claude";
  write_file(claude / "settings.json", kUserSettings);
  fs::create_directories(claude / "projects");
  fs::create_directories(app.home() / "proj");
  ASSERT_TRUE(app.start());
  // A glimmet of that setup on the primary monitor, below the window.
  ASSERT_EQ(app.hook(claude, write_compact(Json{{"hook_event_name", "SessionStart"}, {"session_id", "proj"},
                                                 {"cwd", (app.home() / "proj").string()}})),
            0);
  std::optional<Box> window;
  ASSERT_TRUE(testing::poll_until([&] { return (window = settings_window(app)).has_value(); }))
      << "the settings window did not open";
  QImage shot;

  // The hooks row's Connect is the topmost solid ink button (the speech one is dimmed
  // until the hooks are in).
  auto connect = testing::look_for(app.shots(), "setup-pane", shot, [&](const QImage& image) -> std::optional<Box> {
    auto buttons = solid_buttons(image, *window, kInk);
    return buttons.empty() ? std::nullopt : std::optional(buttons.front());
  });
  ASSERT_TRUE(connect) << "no Connect button; see " << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), connect->center_x(), connect->center_y()));
  EXPECT_TRUE(testing::poll_until([&] {
    auto status = claude_hooks_status(claude.string(), app_program());
    return status && *status == ConnectionStatus::connected;
  })) << testing::read_file(claude / "settings.json").value_or("");
  expect_user_keys_kept(claude / "settings.json");
  // The window tells so in a notice at its foot, which stays until its "×" (at its
  // right end) is clicked.
  auto notice_in = [&](const QImage& image) -> std::optional<Box> {
    for (const Patch& patch : testing::patches(image, *window, kInk, 3000)) {
      if (patch.box.width >= 300 && patch.box.height >= 30 && patch.box.height <= 60) return patch.box;
    }
    return std::nullopt;
  };
  auto notice = testing::look_for(app.shots(), "hooks-connected", shot, notice_in);
  ASSERT_TRUE(notice) << "no notice of the connection; see " << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), notice->right() - 25, notice->center_y()));
  EXPECT_TRUE(testing::poll_until([&] { return !notice_in(app.shots().take("notice-closed")); }))
      << "the notice stayed";

  // A new colour: the colour button opens the picker, and a click on the hue slider's
  // blue commits it. The pane is scrolled until the button is in the window's upper half
  // first, so the picker that opens under it stays inside the window and above the notice
  // at its foot.
  auto well = scrolled_down_until(app, *window, window->x + 500, window->y + 400, "colour-button", shot,
                                  [&](const QImage& image) -> std::optional<Box> {
                                    auto found = colour_well(image, *window, kClay);
                                    bool upper = found && found->center_y() < window->y + window->height / 2;
                                    return upper ? found : std::nullopt;
                                  });
  ASSERT_TRUE(well) << "no colour button showing " << kClay << " in the window's upper half; see "
                    << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), well->center_x(), well->center_y()));
  auto blue = testing::look_for(app.shots(), "colour-picker", shot,
                                [&](const QImage& image) { return hue_slider_blue(image, *window); });
  ASSERT_TRUE(blue) << "no hue slider; see " << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), blue->center_x(), blue->center_y()));
  std::string colour;
  ASSERT_TRUE(testing::poll_until([&] {
    Json saved = read_json(claude / "glimmets.json");
    if (saved.is_object() && saved.contains("glimmet") && saved["glimmet"].contains("color")) {
      colour = saved["glimmet"]["color"].get<std::string>();
    }
    return !colour.empty();
  })) << "no colour was saved";
  // Hue 240° at the old colour's saturation and brightness.
  Rgb recoloured = rgb(colour);
  EXPECT_TRUE(testing::near(qRgb(recoloured.r, recoloured.g, recoloured.b), rgb("#5757D9"), 6))
      << colour << " is not the blue that was clicked";
  Box band{testing::kLeftMonitor.x, testing::kLeftMonitor.bottom() - kBandHeight, testing::kLeftMonitor.width,
           kBandHeight};
  EXPECT_TRUE(testing::look_for(app.shots(), "shelf-recoloured", shot, [&](const QImage& image) {
    return testing::count_pixels(image, band, recoloured) >= 150 && testing::count_pixels(image, band, kClay) == 0;
  })) << "the glimmet did not take " << colour << "; see " << app.shots().last();

  // Removal, at the foot of the pane: "Remove setup…", then the red "Remove".
  auto remove = at_pane_foot(app, *window, window->x + 500, window->y + 500, "remove-setup", shot,
                             [&](const QImage& image) -> std::optional<Box> {
                               auto buttons = outlined_buttons(image, *window, kLineStrong);
                               if (buttons.empty()) return std::nullopt;
                               return *std::max_element(buttons.begin(), buttons.end(),
                                                        [](const Box& a, const Box& b) { return a.y < b.y; });
                             });
  ASSERT_TRUE(remove) << "no Remove setup… button at the pane's foot; see " << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), remove->center_x(), remove->center_y()));
  auto confirm = testing::look_for(app.shots(), "remove-confirm", shot, [&](const QImage& image) -> std::optional<Box> {
    auto buttons = solid_buttons(image, *window, kDanger);
    return buttons.empty() ? std::nullopt : std::optional(buttons.back());
  });
  ASSERT_TRUE(confirm) << "no red Remove button; see " << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), confirm->center_x(), confirm->center_y()));
  const fs::path added = app.home() / ".config/dev.vantrel.glimmmets/added.json";
  EXPECT_TRUE(testing::poll_until([&] {
    Json record = read_json(added);
    return record.is_object() && record.contains("removed") &&
           std::find(record["removed"].begin(), record["removed"].end(), Json(claude.string())) !=
               record["removed"].end();
  })) << testing::read_file(added).value_or("no added.json");
  EXPECT_TRUE(testing::poll_until([&] {
    auto status = claude_hooks_status(claude.string(), app_program());
    return status && *status == ConnectionStatus::notConnected;
  })) << "the hooks stayed: " << testing::read_file(claude / "settings.json").value_or("");
  expect_user_keys_kept(claude / "settings.json");
  // It leaves the window: nothing there is drawn in its colour any more.
  EXPECT_TRUE(testing::look_for(app.shots(), "setup-removed", shot, [&](const QImage& image) {
    return testing::count_pixels(image, *window, recoloured) == 0;
  })) << "the setup is still shown; see " << app.shots().last();
}

// With no setup the window opens on General, whose foot holds the hook program's path
// on a tinted row with its Copy button at the right end. Until the page has the app's
// overview the row shows no path, and the pane above it is shorter.
TEST(SettingsOnX, CopyPutsTheHookProgramsPathOnTheXClipboard) {
  RealApp app("copy");
  ASSERT_TRUE(app.start());
  std::optional<Box> window;
  ASSERT_TRUE(testing::poll_until([&] { return (window = settings_window(app)).has_value(); }))
      << "the settings window did not open";
  QImage shot;
  auto row = at_pane_foot(app, *window, window->x + 500, window->y + 400, "hook-program", shot,
                          [&](const QImage& image) -> std::optional<Box> {
                            std::optional<Box> lowest;
                            for (const Patch& patch : testing::patches(image, *window, kTint, 2000)) {
                              const Box& b = patch.box;
                              if (b.width >= 300 && b.height >= 40 && b.height <= 56 && (!lowest || b.y > lowest->y)) {
                                lowest = b;
                              }
                            }
                            // The path is drawn left of the Copy button.
                            if (!lowest) return std::nullopt;
                            Box path{lowest->x, lowest->y, lowest->width - 120, lowest->height};
                            return testing::count_pixels(image, path, kBodyInk, 60) >= 50 ? lowest : std::nullopt;
                          });
  ASSERT_TRUE(row) << "no hook program row showing a path at the pane's foot; see " << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), row->right() - 30, row->center_y()));
  const std::string program = app_program();
  std::optional<std::string> pasted;
  EXPECT_TRUE(testing::poll_until([&] { return (pasted = testing::clipboard_text()) == program; }))
      << "the clipboard holds " << pasted.value_or("nothing") << "; see " << app.shots().last();
}

// Where no tray shows, the General pane has the tray menu's "Hide glimmets" and quit.
TEST(SettingsOnX, WithoutATrayTheWindowHidesTheGlimmetsAndQuitsTheApp) {
  RealApp app("tray-items");
  fs::create_directories(app.home() / "proj");
  ASSERT_TRUE(app.start());
  std::optional<Box> window;
  ASSERT_TRUE(testing::poll_until([&] { return (window = settings_window(app)).has_value(); }))
      << "the settings window did not open";
  // The card's switch is the topmost one, off; Quit is the outlined button on its row.
  const Rgb off = rgb("#CFC9BB"), on = kInk;
  auto switch_in = [&](const QImage& image, Rgb fill) -> std::optional<Box> {
    for (const Patch& patch : testing::patches(image, *window, fill, 300)) {
      const Box& b = patch.box;
      // The knob and its shadow take a bite out of one end.
      if (b.width >= 20 && b.width <= 46 && b.height >= 18 && b.height <= 28 && patch.fill() > 0.5) return b;
    }
    return std::nullopt;
  };
  QImage shot;
  auto card = testing::look_for(app.shots(), "tray-menu", shot, [&](const QImage& image) -> std::optional<std::pair<Box, Box>> {
    auto hide = switch_in(image, off);
    if (!hide) return std::nullopt;
    for (const Box& b : outlined_buttons(image, *window, kLineStrong)) {
      if (b.x > hide->right() && std::abs(b.center_y() - hide->center_y()) <= 4) return std::pair(*hide, b);
    }
    return std::nullopt;
  });
  ASSERT_TRUE(card) << "no Hide glimmets switch with a Quit button beside it; see " << app.shots().last();
  auto [hide, quit] = *card;

  ASSERT_EQ(app.hook(app.home() / ".claude", write_compact(Json{{"hook_event_name", "SessionStart"},
                                                                {"session_id", "proj"},
                                                                {"cwd", (app.home() / "proj").string()}})),
            0);
  Box band{testing::kLeftMonitor.x, testing::kLeftMonitor.bottom() - kBandHeight, testing::kLeftMonitor.width,
           kBandHeight};
  auto glimmet_shown = [&](const QImage& image) { return testing::count_pixels(image, band, kClay) >= 150; };
  ASSERT_TRUE(testing::look_for(app.shots(), "shelf", shot, glimmet_shown)) << "no glimmet; see " << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), hide.center_x(), hide.center_y()));
  EXPECT_TRUE(testing::look_for(app.shots(), "hidden", shot, [&](const QImage& image) {
    return switch_in(image, on) && testing::count_pixels(image, band, kClay) == 0;
  })) << "the glimmet still shows, or the switch is off; see " << app.shots().last();
  ASSERT_TRUE(testing::click_on_app(app.pid(), hide.center_x(), hide.center_y()));
  EXPECT_TRUE(testing::look_for(app.shots(), "shown", shot, [&](const QImage& image) {
    return switch_in(image, off) && glimmet_shown(image);
  })) << "the glimmet did not come back; see " << app.shots().last();

  ASSERT_TRUE(testing::click_on_app(app.pid(), quit.center_x(), quit.center_y()));
  EXPECT_EQ(app.ended(), 0) << testing::read_file(app.log("app.log")).value_or("");
}

// The sidebar's agent marks below the brand, each in its setup's colour: where the
// topmost mark of `colour` is, if one shows.
std::optional<int> mark_at(const QImage& image, Box window, Rgb colour) {
  Box sidebar{window.x, window.y + 70, 248, window.height - 70};
  std::optional<int> top;
  for (const Patch& patch : testing::patches(image, sidebar, colour, 20)) {
    if (patch.box.width <= 24 && patch.box.height <= 24 && (!top || patch.box.y < *top)) top = patch.box.y;
  }
  return top;
}

// Palette slots follow the order in which setups' first sessions come. The window
// lists "default" first and gives it the first colour until a session says otherwise:
// when "work" is seen first, work takes clay and default teal, in the window as on the
// shelf.
TEST(SettingsOnX, ASetupsColourInTheWindowIsItsGlimmetsColourOnTheShelf) {
  RealApp app("palette");
  const fs::path claude = app.home() / ".claude";
  const fs::path work = app.home() / ".claude-work";
  fs::create_directories(claude / "projects");
  fs::create_directories(work / "projects");
  fs::create_directories(app.home() / "proj");
  ASSERT_TRUE(app.start());
  std::optional<Box> window;
  ASSERT_TRUE(testing::poll_until([&] { return (window = settings_window(app)).has_value(); }))
      << "the settings window did not open";
  const Rgb teal = rgb("#5E9E96");
  // Whether the sidebar shows `upper`'s mark above `lower`'s.
  auto marks_in_order = [&](Rgb upper, Rgb lower) {
    return [&, upper, lower](const QImage& image) {
      auto above = mark_at(image, *window, upper), below = mark_at(image, *window, lower);
      return above && below && *above < *below;
    };
  };
  QImage shot;
  ASSERT_TRUE(testing::look_for(app.shots(), "setups-listed", shot, marks_in_order(kClay, teal)))
      << "default in clay above work in teal; see " << app.shots().last();

  Box band{testing::kLeftMonitor.x, testing::kLeftMonitor.bottom() - kBandHeight, testing::kLeftMonitor.width,
           kBandHeight};
  auto session = [&](const fs::path& config, const std::string& id) {
    return app.hook(config, write_compact(Json{{"hook_event_name", "SessionStart"}, {"session_id", id},
                                               {"cwd", (app.home() / "proj").string()}}));
  };
  ASSERT_EQ(session(work, "w"), 0);
  ASSERT_TRUE(testing::look_for(app.shots(), "work-on-shelf", shot, [&](const QImage& image) {
    return testing::count_pixels(image, band, kClay) >= 150;
  })) << "work's glimmet is not clay; see " << app.shots().last();
  EXPECT_TRUE(testing::look_for(app.shots(), "window-recoloured", shot, marks_in_order(teal, kClay)))
      << "the window still shows the colours it listed first; see " << app.shots().last();

  ASSERT_EQ(session(claude, "d"), 0);
  EXPECT_TRUE(testing::look_for(app.shots(), "default-on-shelf", shot, [&](const QImage& image) {
    return testing::count_pixels(image, band, teal) >= 150 && testing::count_pixels(image, band, kClay) >= 150 &&
           marks_in_order(teal, kClay)(image);
  })) << "default's glimmet is not teal beside work's clay; see " << app.shots().last();
}

// A start while the app runs: the running app shows its settings window again, and the
// later start ends with one line, leaving one shelf. Root's later start needs no sandbox
// decision, as it draws no page.
TEST(SettingsOnX, ALaterStartBringsBackTheRunningAppsSettingsWindowAndEnds) {
  RealApp app("relaunch");
  fs::create_directories(app.home() / "proj");
  ASSERT_TRUE(app.start());
  ASSERT_EQ(app.hook(app.home() / ".claude", write_compact(Json{{"hook_event_name", "SessionStart"},
                                                                {"session_id", "proj"},
                                                                {"cwd", (app.home() / "proj").string()}})),
            0);
  ASSERT_TRUE(testing::poll_until([&] { return app.overlay_on(testing::kLeftMonitor).has_value(); }))
      << "no shelf";
  std::vector<std::vector<std::string>> starts = {app.env()};
  if (::geteuid() == 0) {
    starts.push_back(app.env({"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"}));
  }
  for (size_t start = 0; start < starts.size(); ++start) {
    SCOPED_TRACE(start == 0 ? "as the app was started" : "by root, the sandbox not asked off");
    std::optional<std::pair<std::string, Box>> window;
    ASSERT_TRUE(testing::poll_until([&] { return (window = settings_window_of(app)).has_value(); }))
        << "the settings window did not open";
    // On a loaded machine the window lets a close pass unheeded now and then while it is
    // still busy with its page: it is asked again every second until it goes.
    int looks = 0;
    ASSERT_TRUE(testing::poll_until([&] {
      if (looks++ % 10 == 0) testing::close_window(window->first);
      return !settings_window(app);
    })) << "the settings window stayed";

    fs::path log = app.log("later-" + std::to_string(start) + ".log");
    testing::Child later({GLIMMETS_EXECUTABLE}, starts[start], log);
    EXPECT_EQ(later.ended(), 0) << testing::read_file(log).value_or("");
    std::string said = testing::read_file(log).value_or("");
    std::vector<std::string> ours;
    for (const auto& line : testing::lines_of(said)) {
      if (line.starts_with("[glimmets] ")) ours.push_back(line);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{
                        "[glimmets] another Glimmets instance is running; it shows its settings window"}))
        << said;
    EXPECT_TRUE(testing::poll_until([&] { return settings_window(app).has_value(); }))
        << "the running app's settings window did not come back";
  }
  // One shelf along the bottom of the screen, whoever drew it.
  std::istringstream visible(
      testing::command_output("xdotool search --all --onlyvisible --name '' 2>/dev/null"));
  int shelves = 0;
  for (std::string id; visible >> id;) {
    auto box = testing::window_box(id);
    if (box && box->width == testing::kLeftMonitor.width && box->bottom() == testing::kLeftMonitor.bottom()) ++shelves;
  }
  EXPECT_EQ(shelves, 1);
}

}  // namespace
}  // namespace glimmets
