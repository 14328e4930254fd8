/*
 * Describes the tray menu and the settings window, and turns menu choices into calls on the
 * shell's callbacks, any of which may be absent. build_tray asks whether autostart is on to tick
 * "Launch at login", resets the shared hidden flag, and hands the shell a handler that copies the
 * state but holds the shell by reference, so the shell must outlive the tray. Hiding copies the
 * overlay labels under the Windows lock, then calls the shell with no lock held.
 */
#include "app/tray.hpp"

#include <vector>

#include "core/diag.hpp"
#include "core/identity.hpp"

namespace glimmets {

WindowSpec settings_window_spec() {
  return WindowSpec{.label = "settings", .route = "/settings", .title = std::string(kProductName),
                    .width = 1120, .height = 780, .min_width = 820, .min_height = 560, .writes_clipboard = true};
}

TraySpec tray_spec(bool launch_at_login) {
  return TraySpec{
      .id = "glimmets",
      .tooltip = std::string(kProductName),
      .items = {
          {TrayItem::plain, "settings", "Settings\u2026", false},
          {TrayItem::check, kHideGlimmetsItem, "Hide glimmets", false},
          {TrayItem::check, kLaunchAtLoginItem, "Launch at login", launch_at_login},
          {TrayItem::separator, "", "", false},
          {TrayItem::quit, "quit", "Quit Glimmmets", false},
      }};
}

Result<void> build_tray(const Shell& shell, const AppState& state) {
  if (!shell.make_tray) return fail("this desktop shell has no tray");
  // A failed question counts as off and is not reported.
  bool on = false;
  if (shell.autostart_enabled) {
    auto enabled = shell.autostart_enabled();
    on = enabled && *enabled;
  }
  if (state.overlays_hidden) state.overlays_hidden->store(false);
  // The state copy shares the same records through its shared pointers, so the handler sees later
  // changes.
  return shell.make_tray(tray_spec(on), [&shell, state](const std::string& id) {
    on_tray_menu_event(shell, state, id);
  });
}

void show_and_focus(const Shell& shell, const std::string& label) {
  if (shell.show_window) shell.show_window(label);
  if (shell.focus_window) shell.focus_window(label);
}

void set_glimmets_hidden(const Shell& shell, const AppState& state, bool hidden) {
  std::vector<std::string> labels;
  if (state.windows) {
    // Labels are copied out so the Windows lock is released before any shell call and is held only
    // briefly.
    auto windows = state.windows->lock_quietly();
    for (const auto& [key, label] : windows->labels) labels.push_back(label);
  }
  for (const auto& label : labels) {
    // Labels with no open window are skipped.
    if (!shell.has_window(label)) continue;
    if (hidden) {
      shell.hide_window(label);
    } else {
      shell.show_window(label);
    }
  }
  if (state.overlays_hidden) state.overlays_hidden->store(hidden);
  if (shell.set_tray_check) shell.set_tray_check(kHideGlimmetsItem, hidden);
}

void on_tray_menu_event(const Shell& shell, const AppState& state, const std::string& id) {
  if (id == "settings") {
    // An open settings window is reused rather than opened a second time.
    if (shell.has_window("settings")) {
      show_and_focus(shell, "settings");
      return;
    }
    auto opened = shell.open_window(settings_window_spec());
    if (!opened) {
      log("cannot open settings: {}", opened.error().message);
      return;
    }
    show_and_focus(shell, "settings");
  } else if (id == kHideGlimmetsItem) {
    // The item's check as the shell reports it after the click decides the setting. A missing
    // tray_check, or a failed read, counts as not hidden.
    set_glimmets_hidden(shell, state, shell.tray_check && shell.tray_check(id).value_or(false));
  } else if (id == kLaunchAtLoginItem) {
    bool on = shell.tray_check && shell.tray_check(id).value_or(false);
    // Enable or disable is picked from the check. A missing callback becomes a failure, so it is
    // logged like any other.
    auto& change = on ? shell.enable_autostart : shell.disable_autostart;
    auto changed = change ? change() : fail("launch at login is not available here");
    if (!changed) {
      log("cannot change launch at login: {}", changed.error().message);
      // On failure the mark is set back to the old value, so it matches the unchanged setting.
      if (shell.set_tray_check) shell.set_tray_check(id, !on);
    }
  }
}

}  // namespace glimmets
