/*
 * Tests the tray menu and the settings window spec against a FakeShell whose Shell callbacks write
 * into maps and a call log instead of opening real windows. build_tray hands its click handler to
 * make_tray, and click flips a check mark before calling that handler, so the handler sees the
 * mark a real menu would leave. The tests cover the menu layout, opening settings only once,
 * hiding overlays through the shared overlays_hidden flag, and putting the launch-at-login mark
 * back when enabling autostart fails.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace glimmets {
namespace {

// A shell that keeps windows and check marks in maps and logs every window message.
struct FakeShell {
  // The constructor fills these callbacks with lambdas that capture this, so a FakeShell must stay
  // where it was built: a copy's callbacks would still write into the original.
  Shell shell;
  // has_window checks only that the key exists, so a label counts as a window whether its flag is
  // true or false.
  std::map<std::string, bool> windows;  // label to shown
  // Check item id to mark. make_tray seeds it from the spec, and set_tray_check and click change
  // it.
  std::map<std::string, bool> checks;
  // One "verb label" string per window call; tests compare the whole log in order.
  std::vector<std::string> calls;
  // Set by make_tray. Clicking before build_tray calls an empty std::function, which throws
  // std::bad_function_call.
  std::function<void(const std::string&)> on_item;
  Result<bool> autostart = false;
  // Makes enable_autostart fail with the message the last test expects in stderr.
  bool autostart_fails = false;

  FakeShell() {
    shell.has_window = [this](const std::string& label) { return windows.contains(label); };
    shell.open_window = [this](const WindowSpec& spec) -> Result<void> {
      calls.push_back("open " + spec.label + " " + spec.route);
      windows[spec.label] = false;
      return {};
    };
    shell.show_window = [this](const std::string& label) { calls.push_back("show " + label); };
    shell.hide_window = [this](const std::string& label) { calls.push_back("hide " + label); };
    shell.focus_window = [this](const std::string& label) { calls.push_back("focus " + label); };
    shell.make_tray = [this](const TraySpec& spec, std::function<void(const std::string&)> handler) -> Result<void> {
      for (const auto& item : spec.items) {
        if (item.kind == TrayItem::check) checks[item.id] = item.checked;
      }
      on_item = std::move(handler);
      return {};
    };
    // at() throws for an id that make_tray never registered as a check item.
    shell.tray_check = [this](const std::string& id) -> std::optional<bool> { return checks.at(id); };
    shell.set_tray_check = [this](const std::string& id, bool on) { checks[id] = on; };
    shell.autostart_enabled = [this] { return autostart; };
    shell.enable_autostart = [this]() -> Result<void> {
      if (autostart_fails) return fail("no autostart folder");
      return {};
    };
    // Disabling always succeeds, so only turning launch at login on can fail here.
    shell.disable_autostart = [] { return Result<void>{}; };
  }

  // A click switches the mark first, as a real menu does.
  void click(const std::string& id) {
    // Only check items flip; a plain item such as "settings" just reaches the handler.
    if (checks.contains(id)) checks[id] = !checks[id];
    on_item(id);
  }
};

TEST(TraySpec, ItemsInOrder) {
  auto spec = tray_spec(true);
  EXPECT_EQ(spec.id, "glimmets");
  EXPECT_EQ(spec.tooltip, "Glimmmets");
  // Indices below rely on this order: settings, two check items, a separator, then quit.
  ASSERT_EQ(spec.items.size(), 5u);
  EXPECT_EQ(spec.items[0].text, "Settings\u2026");
  EXPECT_EQ(spec.items[1].kind, TrayItem::check);
  EXPECT_FALSE(spec.items[1].checked);
  EXPECT_TRUE(spec.items[2].checked);
  EXPECT_EQ(spec.items[3].kind, TrayItem::separator);
  EXPECT_EQ(spec.items[4].text, "Quit Glimmmets");
}

TEST(TraySpec, TheSettingsWindowOpensAt1120By780AndShrinksTo820By560) {
  WindowSpec spec = settings_window_spec();
  EXPECT_EQ(spec.label, "settings");
  EXPECT_EQ(spec.route, "/settings");
  EXPECT_EQ(spec.width, 1120);
  EXPECT_EQ(spec.height, 780);
  EXPECT_EQ(spec.min_width, 820);
  EXPECT_EQ(spec.min_height, 560);
  EXPECT_TRUE(spec.resizable);
}

// The first click finds no settings window, so it opens it and then shows and focuses it. The
// second click sees has_window true and only shows and focuses.
TEST(TrayMenu, SettingsOpensOnceThenFocuses) {
  FakeShell fake;
  AppState state = make_app_state("/home/x", std::nullopt);
  ASSERT_TRUE(build_tray(fake.shell, state));
  fake.click("settings");
  fake.click("settings");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"open settings /settings", "show settings", "focus settings",
                                                  "show settings", "focus settings"}));
}

TEST(TrayMenu, HideGlimmetsHidesOpenOverlaysAndSetsTheFlag) {
  FakeShell fake;
  AppState state = make_app_state("/home/x", std::nullopt);
  // overlay-1 is listed but has no window in the fake, so it gets no hide or show call; the log
  // names only overlay-0.
  state.windows->lock()->labels = {{"a|1x1|0,0", "overlay-0"}, {"b|1x1|1,0", "overlay-1"}};
  fake.windows["overlay-0"] = true;  // overlay-1 has no window yet
  ASSERT_TRUE(build_tray(fake.shell, state));
  fake.click("hide-glimmets");
  // The first click flips the mark to true and the handler hides and sets the flag; the second
  // flips it back and shows.
  EXPECT_TRUE(state.overlays_hidden->load());
  fake.click("hide-glimmets");
  EXPECT_FALSE(state.overlays_hidden->load());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"hide overlay-0", "show overlay-0"}));

  // The settings window hides them too: the tray's mark follows, so its next click shows them.
  fake.calls.clear();
  // Hiding from the settings side also sets the tray mark to true, so the next click flips it to
  // false and shows overlay-0 again.
  set_glimmets_hidden(fake.shell, state, true);
  EXPECT_TRUE(fake.checks["hide-glimmets"]);
  fake.click("hide-glimmets");
  EXPECT_FALSE(state.overlays_hidden->load());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"hide overlay-0", "show overlay-0"}));
}

TEST(TrayMenu, LaunchAtLoginFailureUndoesTheClick) {
  FakeShell fake;
  // A failed autostart_enabled answer is read as off, which the mark check below confirms.
  fake.autostart = fail("broken");  // a failed question starts unticked
  fake.autostart_fails = true;
  AppState state = make_app_state("/home/x", std::nullopt);
  ASSERT_TRUE(build_tray(fake.shell, state));
  EXPECT_FALSE(fake.checks["launch-at-login"]);
  testing::internal::CaptureStderr();
  // The click flips the mark to true; enabling then fails, the handler logs the message and sets
  // the mark back to false.
  fake.click("launch-at-login");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[glimmets] cannot change launch at login: no autostart folder\n");
  EXPECT_FALSE(fake.checks["launch-at-login"]);
}

}  // namespace
}  // namespace glimmets
