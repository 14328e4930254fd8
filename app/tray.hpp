#pragma once

#include <string>

#include "app/shell.hpp"
#include "app/state.hpp"

// The tray: "Settings…", "Hide glimmets", "Launch at login" and quit, and what each
// choice does.
namespace glimmets {

// The check items, which the settings window's switches keep in step.
inline constexpr const char* kHideGlimmetsItem = "hide-glimmets";
inline constexpr const char* kLaunchAtLoginItem = "launch-at-login";

// The settings window: label "settings" on "/settings", 1120 x 780; its page may write
// the clipboard, for the hook program's Copy.
WindowSpec settings_window_spec();

// The tray's menu, "Launch at login" ticked as given.
TraySpec tray_spec(bool launch_at_login);

// Builds the tray with the shell; its menu choices go to on_tray_menu_event. The
// state's hidden flag starts false.
Result<void> build_tray(const Shell& shell, const AppState& state);

// One menu choice, on the main thread; failures are logged.
void on_tray_menu_event(const Shell& shell, const AppState& state, const std::string& id);

// Hides or shows every open overlay and sets the hidden flag that overlays opened later
// follow; the tray's "Hide glimmets" mark, where there is one, says the same. Main thread.
void set_glimmets_hidden(const Shell& shell, const AppState& state, bool hidden);

// Shows, then focuses a window.
void show_and_focus(const Shell& shell, const std::string& label);

}  // namespace glimmets
