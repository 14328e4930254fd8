// The shelf as its user sees it: the built app on an X server with two monitors
// (tests/desktop/with-display.sh) and a compositing manager, fed by real hook runs and
// real Claude Code sessions against fake_model.py, checked by the pixels of screenshots
// and answered with the real pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "platform/child_process.hpp"
#include "setups/agent_install.hpp"
#include "support/process.hpp"
#include "x_user.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Box;
using testing::kLeftMonitor;
using testing::kRightMonitor;
using testing::Patch;
using testing::RealApp;
using testing::Rgb;
using testing::rgb;
using testing::write_file;

const fs::path kAgentsDir = fs::path(__FILE__).parent_path().parent_path() / "agents";

// The sprite's body letter is drawn in the glimmet's own colour.
const Rgb kClay = rgb("#D97757");
const Rgb kInk = rgb("#141413");
// A glimmet of size M is 72 x 70 and stands on the bottom of its overlay.
constexpr int kBandHeight = 80;

Box bottom_band(Box monitor) { return {monitor.x, monitor.bottom() - kBandHeight, monitor.width, kBandHeight}; }

std::string session_event(const std::string& kind, const std::string& session, const fs::path& cwd) {
  return write_compact(Json{{"hook_event_name", kind}, {"session_id", session}, {"cwd", cwd.string()}});
}

TEST(ShelfOnX, EachOverlayDrawsItsScreensGlimmetsInTheirColours) {
  if (!testing::two_monitors()) GTEST_SKIP() << "one monitor only";
  RealApp app("shelf-drawn");
  struct Glimmet {
    std::string setup;
    std::string settings;  // the setup's glimmets.json; none: the palette's first colour
    std::string folder;
    Rgb body;
    bool right;
  };
  const std::vector<Glimmet> glimmets = {
      {".claude", "", "right-a", kClay, true},
      {".claude-teal", R"({"glimmet":{"color":"#5E9E96"}})", "right-b", rgb("#5E9E96"), true},
      {".claude-blue", R"({"glimmet":{"color":"#3D7BD9","character":"bee"}})", "right-c", rgb("#3D7BD9"), true},
      {".claude-plum", R"({"glimmet":{"color":"#B0527A","character":"shiba"}})", "left", rgb("#B0527A"), false},
  };
  std::vector<fs::path> right_folders;
  for (const auto& g : glimmets) {
    fs::create_directories(app.home() / g.setup);
    fs::create_directories(app.home() / g.folder);
    if (!g.settings.empty()) write_file(app.home() / g.setup / "glimmets.json", g.settings);
    if (g.right) right_folders.push_back(app.home() / g.folder);
  }
  app.put_on_right_monitor(right_folders);
  ASSERT_TRUE(app.start());

  for (const auto& g : glimmets) {
    ASSERT_EQ(app.hook(app.home() / g.setup, session_event("SessionStart", g.folder, app.home() / g.folder)), 0);
  }
  // One of them is at work: it walks.
  ASSERT_EQ(app.hook(app.home() / ".claude-teal",
                     write_compact(Json{{"hook_event_name", "UserPromptSubmit"}, {"session_id", "right-b"},
                                        {"cwd", (app.home() / "right-b").string()}, {"prompt", "tidy up"}})),
            0);

  QImage shot;
  auto all_drawn = [&](const QImage& image) {
    for (const auto& g : glimmets) {
      if (testing::count_pixels(image, bottom_band(g.right ? kRightMonitor : kLeftMonitor), g.body) < 150) return false;
    }
    return true;
  };
  EXPECT_TRUE(testing::look_for(app.shots(), "glimmets-drawn", shot, all_drawn))
      << "not every glimmet showed in its colour; see " << app.shots().last();
  EXPECT_TRUE(app.overlay_on(kRightMonitor)) << "no overlay along the right monitor's bottom";
  EXPECT_TRUE(app.overlay_on(kLeftMonitor)) << "no overlay along the left monitor's bottom";
  // Each screen shows its own glimmets only.
  for (const auto& g : glimmets) {
    Box other = bottom_band(g.right ? kLeftMonitor : kRightMonitor);
    EXPECT_EQ(testing::count_pixels(shot, other, g.body), 0) << g.body << " drawn on the wrong monitor";
  }
  // Transparent where nothing is drawn: the band's top row keeps the root window's grey.
  Box empty{kRightMonitor.x, kRightMonitor.bottom() - kBandHeight - 1, kRightMonitor.width, 1};
  EXPECT_GT(testing::count_pixels(shot, empty, Rgb{128, 128, 128}, 0), kRightMonitor.width / 2)
      << "the overlay is not see-through";
}

// The glimmet's bubble: a patch of its colour above the band, wide and tall enough for a line.
std::optional<Box> bubble_in(const QImage& image, Box monitor) {
  Box above{monitor.x, monitor.bottom() - 340, monitor.width, 340 - kBandHeight};
  for (const Patch& patch : testing::patches(image, above, kClay, 400)) {
    if (patch.box.width >= 80 && patch.box.height >= 20) return patch.box;
  }
  return std::nullopt;
}

// The glimmet itself: the largest patch of its colour in the band.
std::optional<Box> glimmet_in(const QImage& image, Box monitor) {
  std::optional<Patch> largest;
  for (const Patch& patch : testing::patches(image, bottom_band(monitor), kClay, 150)) {
    if (!largest || patch.pixels > largest->pixels) largest = patch;
  }
  return largest ? std::optional(largest->box) : std::nullopt;
}

// A glimmet that waits for its user does not walk: its bubble stands where it rests above
// it, over the glimmet on the shelf. The bubble when one shows there.
std::optional<Box> bubble_over_glimmet(const QImage& image, Box monitor) {
  auto bubble = bubble_in(image, monitor);
  auto glimmet = glimmet_in(image, monitor);
  if (!bubble || !glimmet) return std::nullopt;
  bool over = bubble->x <= glimmet->center_x() && glimmet->center_x() < bubble->right() &&
              bubble->bottom() <= glimmet->y;
  return over ? bubble : std::nullopt;
}

// A session "asking" in `folder` that waits for its user: its glimmet stands still under a
// bubble in its own colour.
::testing::AssertionResult wait_for_user(RealApp& app, const fs::path& claude, const fs::path& folder) {
  bool sent = app.hook(claude, session_event("SessionStart", "asking", folder)) == 0 &&
              app.hook(claude, write_compact(Json{{"hook_event_name", "Notification"}, {"session_id", "asking"},
                                                  {"cwd", folder.string()}, {"notification_type", "permission_prompt"},
                                                  {"message", "Claude needs your permission to use Bash"}})) == 0;
  return sent ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "a hook run failed";
}

// Where a click falls on the overlay's empty part: a spot showing the window below all
// around it, clear of every box the page may report there (a sprite's box holds clear
// pixels around the character, and the core lets the pointer in 6 px around each box).
std::optional<std::pair<int, int>> empty_spot(const QImage& image, Box overlay, Rgb below) {
  constexpr int kClear = 40;
  for (int y = overlay.bottom() - kClear - 1; y > overlay.y + kClear; y -= 7) {
    for (int x = overlay.x + kClear; x < overlay.right() - kClear; x += 7) {
      Box around{x - kClear, y - kClear, 2 * kClear + 1, 2 * kClear + 1};
      if (testing::count_pixels(image, around, below, 0) == around.width * around.height) return std::pair{x, y};
    }
  }
  return std::nullopt;
}

// A press on a bubble released outside it ends there: hovering the bubble afterwards drags
// nothing, and the overlay keeps letting the pointer through its empty part.
TEST(ShelfOnX, APressOnABubbleReleasedOutsideItLeavesTheStripClickThrough) {
  if (!testing::two_monitors()) GTEST_SKIP() << "one monitor only";
  const Rgb below = rgb("#2E4A62");
  testing::ClickCatcher catcher({kRightMonitor.x, 424, kRightMonitor.width, 600}, below);
  RealApp app("shelf-press");
  fs::path claude = app.home() / ".claude", folder = app.home() / "asking";
  fs::create_directories(claude);
  fs::create_directories(folder);
  app.put_on_right_monitor({folder});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_for_user(app, claude, folder));

  QImage shot;
  auto bubble = testing::look_for(app.shots(), "bubble", shot, [&](const QImage& image) {
    return bubble_over_glimmet(image, kRightMonitor);
  });
  ASSERT_TRUE(bubble) << "no bubble standing above the glimmet; see " << app.shots().last();
  auto overlay = app.overlay_on(kRightMonitor);
  ASSERT_TRUE(overlay);
  auto spot = empty_spot(shot, *overlay, below);
  ASSERT_TRUE(spot) << "no empty spot on the overlay " << *overlay;

  ASSERT_TRUE(testing::point_at(app.pid(), bubble->center_x(), bubble->center_y(), true));
  ASSERT_TRUE(testing::xdotool("mousedown 1"));
  ASSERT_TRUE(testing::xdotool("mousemove --sync " + std::to_string(spot->first) + " " + std::to_string(spot->second)));
  ASSERT_TRUE(testing::xdotool("mouseup 1"));
  ASSERT_TRUE(testing::point_at(app.pid(), bubble->x + 10, bubble->center_y(), true));
  for (int x = bubble->x + 20; x < bubble->right() - 10; x += 10) {
    ASSERT_TRUE(testing::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(bubble->center_y())));
  }

  size_t before = catcher.presses().size();
  bool through = testing::click_past_app(app.pid(), spot->first, spot->second);
  if (!through) app.shots().take("kept");
  ASSERT_TRUE(through) << "the overlay kept the pointer over its empty part; see " << app.shots().last();
  EXPECT_TRUE(testing::poll_until([&] { return catcher.presses().size() > before; }))
      << "the click on the overlay's empty part never reached the window below";
}

// ---------------------------------------------------------------- stacking under a window manager

// A pop-up shown at `near`: a small override-redirect window on the screen, as menus are,
// with a corner or an edge at that point.
std::optional<Box> menu_near(std::pair<int, int> near) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::optional<Box> found;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  for (int i = 0; tree != nullptr && i < xcb_query_tree_children_length(tree) && !found; ++i) {
    xcb_window_t window = xcb_query_tree_children(tree)[i];
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (attributes != nullptr && geometry != nullptr && attributes->override_redirect &&
        attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->width < 600 && geometry->height < 400 &&
        near.first > geometry->x - 40 && near.first < geometry->x + geometry->width + 40 &&
        near.second > geometry->y - 40 && near.second < geometry->y + geometry->height + 40) {
      found = Box{geometry->x, geometry->y, geometry->width, geometry->height};
    }
    std::free(attributes);
    std::free(geometry);
  }
  std::free(tree);
  xcb_disconnect(c);
  return found;
}

// A maximised window covers the shelf's strip. The shelf stays drawn above it when the
// window comes, when it is clicked, and while a glimmet's menu (drawn above them both) is
// open; the X tests without a window manager cannot tell, since the stacking is its work.
TEST(ShelfUnderAWindowManager, StaysAboveAMaximisedWindowWhileAGlimmetsMenuIsOpen) {
  if (!testing::window_manager_runs()) GTEST_SKIP() << "no window manager (GLIMMETS_TEST_WM)";
  RealApp app("shelf-stacking");
  fs::path claude = app.home() / ".claude", folder = app.home() / "asking";
  fs::create_directories(claude);
  fs::create_directories(folder);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_for_user(app, claude, folder));
  QImage shot;
  auto drawn = [&](const QImage& image) { return bubble_in(image, kLeftMonitor) && glimmet_in(image, kLeftMonitor); };
  ASSERT_TRUE(testing::look_for(app.shots(), "shelf", shot, drawn))
      << "no glimmet under a bubble; see " << app.shots().last();

  const Rgb editor = rgb("#2E4A62");
  testing::ClickCatcher window({kLeftMonitor.x, kLeftMonitor.y, 800, 600}, editor, testing::ClickCatcher::maximised);
  auto covered = [&](const QImage& image) {
    Box top{kLeftMonitor.x, kLeftMonitor.y + 100, kLeftMonitor.width, 400};
    return testing::count_pixels(image, top, editor, 0) > top.width * top.height * 9 / 10;
  };
  ASSERT_TRUE(testing::look_for(app.shots(), "maximised", shot, covered))
      << "the window was not maximised over the screen; see " << app.shots().last();
  EXPECT_TRUE(drawn(shot)) << "the shelf went under a newly mapped window; see " << app.shots().last();
  // A click on the window focuses and raises it; the window manager lets the press through
  // to the window once it has.
  ASSERT_TRUE(testing::xdotool("mousemove --sync 960 300 click 1"));
  ASSERT_TRUE(testing::poll_until([&] { return !window.presses().empty(); })) << "the click never reached the window";
  EXPECT_TRUE(testing::look_for(app.shots(), "window-clicked", shot, drawn))
      << "the shelf went under the window it was clicked; see " << app.shots().last();

  auto glimmet = glimmet_in(shot, kLeftMonitor);
  ASSERT_TRUE(glimmet);
  QImage before = shot;
  std::pair<int, int> at{glimmet->center_x(), glimmet->y + glimmet->height * 2 / 3};
  ASSERT_TRUE(testing::point_at(app.pid(), at.first, at.second, true));
  ASSERT_TRUE(testing::xdotool("click 3"));
  std::optional<Box> menu;
  ASSERT_TRUE(testing::poll_until([&] { return (menu = menu_near(at)).has_value(); }))
      << "no menu at the glimmet";
  // The menu is drawn once none of the window's colour shows where it lies.
  auto menu_drawn = [&](const QImage& image) { return testing::count_pixels(image, *menu, editor, 0) == 0; };
  ASSERT_TRUE(testing::look_for(app.shots(), "menu-open", shot, menu_drawn))
      << "the menu is not drawn above the window; see " << app.shots().last();
  // Where the menu does not lie over them, the glimmet and its bubble show as before.
  Box shelf{kLeftMonitor.x, kLeftMonitor.bottom() - 340, kLeftMonitor.width, 340};
  Box under = testing::clipped(shot, {std::max(shelf.x, menu->x), std::max(shelf.y, menu->y),
                                      std::min(shelf.right(), menu->right()) - std::max(shelf.x, menu->x),
                                      std::min(shelf.bottom(), menu->bottom()) - std::max(shelf.y, menu->y)});
  auto beside_menu = [&](const QImage& image) {
    return testing::count_pixels(image, shelf, kClay) - testing::count_pixels(image, under, kClay);
  };
  ASSERT_GT(beside_menu(before), 1000);
  EXPECT_GT(beside_menu(shot), beside_menu(before) * 4 / 5)
      << "the glimmet and its bubble went under the window; see " << app.shots().last();
  ASSERT_TRUE(testing::xdotool("key Escape"));
  ASSERT_TRUE(testing::poll_until([&] { return !menu_near(at); })) << "the menu stayed";
  EXPECT_TRUE(testing::look_for(app.shots(), "menu-closed", shot, drawn))
      << "the shelf went under the window; see " << app.shots().last();
}

// ---------------------------------------------------------------- asks

// Whether the pixels just above and left of a box show one colour that is not the
// panel's ink: the box sits on a panel of that fill.
bool on_a_panel(const QImage& image, const Box& b) {
  QRgb above = image.pixel(b.center_x(), b.y - 3), left = image.pixel(b.x - 4, b.center_y());
  return above == left && !testing::near(above, kInk, 40);
}

// The ask panel's Allow button: a solid patch of the panel's ink on the panel's fill
// (the glimmet's colour). Deny is its outlined twin, one gap to the right.
std::optional<Box> allow_button(const QImage& image, Box region) {
  for (const Patch& patch : testing::patches(image, region, kInk, 400)) {
    const Box& b = patch.box;
    if (b.width < 40 || b.height < 20 || b.height > 60 || patch.fill() < 0.6 || !on_a_panel(image, b)) continue;
    Box deny{b.right() + 8, b.y, b.width, b.height};
    int outline = testing::count_pixels(image, deny, kInk);
    if (outline > 2 * b.width && outline < deny.width * deny.height / 2) return b;
  }
  return std::nullopt;
}

std::optional<Box> deny_button(const QImage& image, Box region) {
  auto allow = allow_button(image, region);
  if (!allow) return std::nullopt;
  return Box{allow->right() + 8, allow->y, allow->width, allow->height};
}

class ShelfAsks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::two_monitors()) GTEST_SKIP() << "one monitor only";
    const char* path = std::getenv("PATH");
    node_ = find_program("node", path ? path : "");
    auto python = find_program("python3", path ? path : "");
    if (!node_ || !python || ::access((kAgentsDir / "node_modules/.bin/claude").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no node, python3 or Claude Code (tests/agents/install.sh)";
    }
    app_.emplace("shelf-asks");
    model_.emplace(std::vector<std::string>{python->string(), (kAgentsDir / "fake_model.py").string(), "--port", "0",
                                            "--log", app_->log("model.jsonl").string()},
                   app_->env(), app_->root().path(), app_->log("model.err"));
    auto port = model_->wait_for([](const std::string& line) { return line.starts_with("port "); }, 120s);
    ASSERT_TRUE(port);
    port_ = port->second.substr(5);
    write_file(claude() / "settings.json", "{}\n");
    ASSERT_EQ(connect_hooks(claude().string(), GLIMMETS_EXECUTABLE), ConnectionStatus::connected);
  }

  fs::path claude() const { return app_->home() / ".claude"; }

  std::vector<std::string> agent_env() const {
    return app_->env({"PATH=" + node_->parent_path().string() + ":/usr/bin:/bin", "CLAUDE_CONFIG_DIR=" + claude().string(),
                      "TMPDIR=" + (app_->root() / "tmp").string(), "ANTHROPIC_BASE_URL=http://127.0.0.1:" + port_,
                      "ANTHROPIC_API_KEY=dummy", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1", "DISABLE_AUTOUPDATER=1",
                      "DISABLE_TELEMETRY=1", "NO_COLOR=1"});
  }

  // One `claude -p` session in `folder` on a thread of its own.
  std::thread session(const fs::path& folder, std::optional<ChildResult>& ended) {
    fs::create_directories(folder);
    fs::create_directories(app_->root() / "tmp");
    return std::thread([this, folder, &ended] {
      ChildRun run{kAgentsDir / "node_modules/.bin/claude",
                   {"-p", "glimmets-capture: list the files here, then finish."},
                   agent_env(),
                   folder,
                   180s,
                   true};
      if (auto done = run_child(run)) ended = std::move(*done);
    });
  }

  // Finds the button on the right monitor's overlay once its panel has stood still for
  // longer than the page's settling rule (it lets go of a press on a panel that has only
  // just come or moved), clicks it, and waits for the panel to go.
  void press(const std::string& name, const std::function<std::optional<Box>(const QImage&, Box)>& find) {
    constexpr auto kSettled = 700ms;  // the page's 400 ms, and a margin
    QImage shot;
    std::optional<Box> seen;
    testing::Clock::time_point seen_since;
    auto still = testing::look_for(app_->shots(), name, shot, [&](const QImage& image) -> std::optional<Box> {
      auto now = find(image, kRightMonitor);
      if (now != seen) {
        seen = now;
        seen_since = testing::Clock::now();
      }
      return seen && testing::Clock::now() - seen_since >= kSettled ? seen : std::nullopt;
    });
    ASSERT_TRUE(still) << "no " << name << " button on the right monitor; see " << app_->shots().last();
    ASSERT_TRUE(testing::click_on_app(app_->pid(), still->center_x(), still->center_y()));
    EXPECT_TRUE(testing::poll_until([&] { return !find(app_->shots().take(name + "-pressed"), kRightMonitor); }))
        << "the panel stayed after the click on " << name << "; see " << app_->shots().last();
  }

  std::string model_log() const { return testing::read_file(app_->log("model.jsonl")).value_or(""); }

  std::optional<fs::path> node_;
  std::optional<RealApp> app_;
  std::optional<testing::Process> model_;
  std::string port_;
};

TEST_F(ShelfAsks, AllowAndDenyAreClickedOnThePanelAndTheRestOfTheOverlayLetsClicksThrough) {
  const Rgb below = rgb("#2E4A62");
  // Mapped before the app's windows, so they stack above it.
  testing::ClickCatcher catcher({kRightMonitor.x, 424, kRightMonitor.width, 600}, below);
  fs::path allowed = app_->home() / "allowed", denied = app_->home() / "denied";
  fs::path waiting = app_->home() / "waiting";
  app_->put_on_right_monitor({allowed, denied, waiting});
  ASSERT_TRUE(app_->start());
  // A second glimmet beside the asking one keeps a bubble up and the overlay open. It waits
  // too, so it stands: a walker's bubble passing under a panel pushes the panel up, and the
  // panel takes no press until it has stood still again.
  fs::create_directories(waiting);
  fs::create_directories(app_->home() / ".claude-waiting");
  write_file(app_->home() / ".claude-waiting" / "glimmets.json", R"({"glimmet":{"color":"#C9A74A"}})");
  ASSERT_EQ(app_->hook(app_->home() / ".claude-waiting", session_event("SessionStart", "waiting", waiting)), 0);
  ASSERT_EQ(app_->hook(app_->home() / ".claude-waiting",
                       write_compact(Json{{"hook_event_name", "Notification"}, {"session_id", "waiting"},
                                          {"cwd", waiting.string()}, {"notification_type", "permission_prompt"},
                                          {"message", "Claude needs your permission to use Bash"}})),
            0);

  std::optional<ChildResult> first;
  std::thread agent = session(allowed, first);
  press("allow", allow_button);
  agent.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->exit_code, 0) << first->err;
  EXPECT_TRUE(fs::exists(allowed / "glimmets-permission-probe.txt")) << "the allowed command did not run";

  // Between the asks: the overlay's empty part lets a click through to the window below.
  auto overlay = app_->overlay_on(kRightMonitor);
  ASSERT_TRUE(overlay) << "the overlay closed";
  QImage shot = app_->shots().take("click-through");
  auto spot = empty_spot(shot, *overlay, below);
  ASSERT_TRUE(spot) << "no empty spot on the overlay " << *overlay;
  size_t before = catcher.presses().size();
  // The pointer left the panel's place: the overlay lets it through once the page has
  // reported its boxes without the panel.
  ASSERT_TRUE(testing::click_past_app(app_->pid(), spot->first, spot->second))
      << "the overlay kept the pointer over its empty part";
  EXPECT_TRUE(testing::poll_until([&] { return catcher.presses().size() > before; }))
      << "the click on the overlay's empty part never reached the window below";
  if (catcher.presses().size() > before) {
    EXPECT_EQ(catcher.presses().back(), *spot);
  }

  std::optional<ChildResult> second;
  agent = session(denied, second);
  press("deny", deny_button);
  agent.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code, 0) << second->err;
  EXPECT_FALSE(fs::exists(denied / "glimmets-permission-probe.txt")) << "the denied command ran";
  EXPECT_NE(model_log().find("The user denied this from Glimmmets."), std::string::npos)
      << "the agent never told the model of the denial";
}

TEST_F(ShelfAsks, AQuestionIsAnsweredByClickingOneOfItsOptions) {
  auto tmux = find_program("tmux", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!tmux) GTEST_SKIP() << "no tmux for Claude Code's interactive session";
  fs::path asked = app_->home() / "asked";
  fs::create_directories(asked);
  app_->put_on_right_monitor({asked});
  ASSERT_TRUE(app_->start());

  // Claude Code offers its question tool in interactive sessions only: one runs in a
  // terminal of a private tmux server, asking nothing first.
  write_file(claude() / ".claude.json",
             write_compact(Json{{"hasCompletedOnboarding", true},
                                {"customApiKeyResponses", {{"approved", {"dummy"}}, {"rejected", Json::array()}}},
                                {"projects", {{asked.string(), {{"hasTrustDialogAccepted", true},
                                                                {"hasCompletedProjectOnboarding", true}}}}}}));
  std::string launcher = "#!/bin/sh\ncd " + testing::shell_word(asked.string()) + " || exit 1\nexec env -i";
  for (const auto& var : agent_env()) {
    if (!var.starts_with("DISPLAY=")) launcher += " " + testing::shell_word(var);
  }
  launcher += " TERM=xterm-256color " + testing::shell_word((kAgentsDir / "node_modules/.bin/claude").string()) +
              " --permission-mode default 2>" + testing::shell_word(app_->log("claude-tui.err").string()) + "\n";
  write_file(app_->root() / "launch-claude", launcher);
  fs::permissions(app_->root() / "launch-claude", fs::perms::owner_all);
  std::string server = "tmux -S " + testing::shell_word((app_->root() / "tmux").string()) + " -f /dev/null ";
  struct EndServer {
    std::string command;
    ~EndServer() { std::system((command + "kill-server >/dev/null 2>&1").c_str()); }
  } end_server{server};
  ASSERT_EQ(std::system((server + "new-session -d -s ask -x 160 -y 45 " +
                         testing::shell_word((app_->root() / "launch-claude").string()))
                            .c_str()),
            0);
  auto screen = [&] { return testing::command_output(server + "capture-pane -p -t ask 2>/dev/null"); };
  ASSERT_TRUE(testing::poll_until([&] {
    std::string shown = screen();
    return shown.find("for shortcuts") != std::string::npos || shown.find("manual mode") != std::string::npos;
  })) << screen();
  const std::string prompt = "glimmets-question: ask me which folder to list.";
  ASSERT_EQ(std::system((server + "send-keys -t ask -l " + testing::shell_word(prompt)).c_str()), 0);
  ASSERT_TRUE(testing::poll_until([&] { return screen().find(prompt) != std::string::npos; })) << screen();
  ASSERT_EQ(std::system((server + "send-keys -t ask Enter").c_str()), 0);

  // The options are solid buttons of the panel's ink, one a row: "Here", then "Home".
  auto second_option = [](const QImage& image, Box region) -> std::optional<Box> {
    std::vector<Box> options;
    for (const Patch& patch : testing::patches(image, region, kInk, 400)) {
      const Box& b = patch.box;
      if (b.width >= 120 && b.height >= 25 && b.height <= 70 && patch.fill() > 0.6 && on_a_panel(image, b)) {
        options.push_back(b);
      }
    }
    if (options.size() != 2) return std::nullopt;
    return options[0].y < options[1].y ? options[1] : options[0];
  };
  press("option", second_option);
  EXPECT_TRUE(testing::poll_until([&] {
    for (std::string line : testing::lines_of(model_log())) {
      auto entry = parse_json(line);
      if (!entry || !entry->contains("results")) continue;
      for (const auto& result : (*entry)["results"]) {
        if (result[0] == Json("toolu_glimmets_question") && result[1].get<std::string>().find("Home") != std::string::npos) {
          return true;
        }
      }
    }
    return false;
  })) << "the model never got the answer; the terminal shows:\n" << screen();
}

}  // namespace
}  // namespace glimmets
