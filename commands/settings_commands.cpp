/*
 * Registers the settings window's commands with the dispatcher, each as a plain function that gets
 * one shared SettingsApp, the call, its arguments and a responder. Edits to the setup list lock
 * the registry, change its setups, removed or projects lists, release the lock and only then write
 * them with write_added. The save commands and most edits answer through answer_saved, which
 * broadcasts a fresh snapshot before answering null. Shell features are optional callbacks, so
 * each command that needs one checks it first and fails with a text when the desktop lacks it.
 * Work on the shell's screens, tray or windows goes through run_on_main.
 */
#include "commands/settings_commands.hpp"

#include <fmt/core.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "app/overlay_windows.hpp"
#include "app/speech_connect.hpp"
#include "app/tray.hpp"
#include "commands/glimmet_commands.hpp"
#include "core/paths.hpp"
#include "core/projects.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"
#include "setups/added.hpp"
#include "setups/agent_install.hpp"
#include "setups/screen_choices.hpp"
#include "setups/settings_overview.hpp"
#include "setups/settings_save.hpp"

namespace glimmets {
namespace {

// The shell is held by reference and the state by value; one instance is shared by every
// registered body.
struct SettingsApp {
  const Shell& shell;
  AppState state;
  RecordedStart recorded_start;
};

using Body = void (*)(const SettingsApp& app, const CommandCall& call, const Json& args, const Responder& answer);

std::string text_arg(const Json& args, std::string_view key) { return args.at(key).get<std::string>(); }

// An answer of null after the broadcast, or the failure's text.
void answer_saved(const SettingsApp& app, const Result<void>& saved, const Responder& answer) {
  // A failed save answers with its error and broadcasts nothing.
  if (!saved) return answer(std::unexpected(saved.error()));
  broadcast_snapshot(app.shell, app.state);
  answer(Json(nullptr));
}

std::string not_a_folder(std::string_view path) { return fmt::format("{} is not a folder", path); }

// A folder the user named, as the file system sees it after following links. The app
// started at login runs in "/", so a relative text would name something unintended.
bool is_absolute_folder(const std::string& path) {
  // An empty or relative text is refused before the file system is asked; the error_code overload
  // turns any lookup failure into false instead of an exception.
  if (path.empty() || path.front() != '/') return false;
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// When the path cannot be made canonical, the text as given is kept, so later comparisons go
// through same_path rather than exact text.
std::string canonical_or_same(const std::string& path) { return canonical_path(path).value_or(path); }

// A linear scan with a predicate, so list entries are compared with same_path and not by plain
// equality.
template <class T, class Equal>
bool contains(const std::vector<T>& list, const Equal& equal) {
  for (const auto& item : list) {
    if (equal(item)) return true;
  }
  return false;
}

// Each overview source is filled only when the shell offers it; screens are read on the main
// thread and become an empty OverviewScreens when that read fails.
void list_settings(const SettingsApp& app, const CommandCall&, const Json&, const Responder& answer) {
  const Shell& shell = app.shell;
  OverviewSources sources;
  sources.screens = [&shell] {
    auto read = run_on_main<OverviewScreens>(shell, [&shell] {
      OverviewScreens screens;
      if (shell.monitors) screens.monitors = shell.monitors();
      if (shell.display_details) screens.details = shell.display_details();
      return screens;
    });
    return read.value_or(OverviewScreens{});
  };
  if (shell.autostart_enabled) sources.autostart = shell.autostart_enabled;
  if (shell.tray_shown) sources.tray_shown = shell.tray_shown;
  // Reports false when the state holds no hidden flag at all.
  sources.glimmets_hidden = [&app] { return app.state.overlays_hidden && app.state.overlays_hidden->load(); };
  Json overview = settings_overview(*app.state.registry, *app.state.prefs, sources);
  // A path that is not UTF-8 cannot be sent as a JSON string.
  if (auto written = write_compact_strict(overview); !written) return answer(std::unexpected(written.error()));
  answer(std::move(overview));
}

// The patch is read before the base, and the first one that fails is the error returned.
Result<std::pair<SettingsPatch, SettingsPatch>> patch_and_base(const CommandCall& call, const Json& args) {
  auto patch = read_settings_patch(args, "patch", call.name);
  if (!patch) return std::unexpected(patch.error());
  auto base = read_settings_patch(args, "base", call.name);
  if (!base) return std::unexpected(base.error());
  return std::pair{std::move(*patch), std::move(*base)};
}

void save_setup(const SettingsApp& app, const CommandCall& call, const Json& args, const Responder& answer) {
  auto patches = patch_and_base(call, args);
  if (!patches) return answer(std::unexpected(patches.error()));
  answer_saved(app, save_setup_settings(*app.state.registry, text_arg(args, "configDir"), patches->first,
                                        patches->second),
               answer);
}

void save_project(const SettingsApp& app, const CommandCall& call, const Json& args, const Responder& answer) {
  auto patches = patch_and_base(call, args);
  if (!patches) return answer(std::unexpected(patches.error()));
  answer_saved(app, save_project_settings(*app.state.registry, text_arg(args, "projectDir"), patches->first,
                                          patches->second),
               answer);
}

void save_defaults(const SettingsApp& app, const CommandCall& call, const Json& args, const Responder& answer) {
  auto patches = patch_and_base(call, args);
  if (!patches) return answer(std::unexpected(patches.error()));
  answer_saved(app, save_defaults_settings(*app.state.registry, patches->first, patches->second), answer);
}

void add_folder(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  // The home folder is read under a short lock of its own, released before the file system checks
  // below run.
  std::string expanded = expand_folder(text_arg(args, "path"), lock_registry(*app.state.registry)->home);
  if (!is_absolute_folder(expanded)) return answer(fail(not_a_folder(expanded)));
  std::string folder = canonical_or_same(expanded);
  {
    auto registry = lock_registry(*app.state.registry);
    // Adding a folder back takes it off the removed list, and it is appended to setups only when
    // no equal path is there, so adding twice leaves one entry.
    std::erase_if(registry->removed, [&](const std::string& path) { return same_path(path, folder); });
    if (!contains(registry->setups, [&](const std::string& path) { return same_path(path, folder); })) {
      registry->setups.push_back(folder);
    }
  }
  if (auto written = write_added(*app.state.registry); !written) return answer(std::unexpected(written.error()));
  // Answers the stored folder path rather than null, and broadcasts no snapshot, unlike
  // remove_setup.
  answer(Json(folder));
}

void remove_setup(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  // The setup must already be known; an unknown configDir answers find_setup's error and changes
  // nothing.
  auto found = find_setup(*app.state.registry, text_arg(args, "configDir"));
  if (!found) return answer(std::unexpected(found.error()));
  std::string folder = canonical_or_same(*found);
  {
    auto registry = lock_registry(*app.state.registry);
    // The reverse of add_folder: every equal path leaves setups and at most one copy is recorded
    // in removed.
    std::erase_if(registry->setups, [&](const std::string& path) { return same_path(path, folder); });
    if (!contains(registry->removed, [&](const std::string& path) { return same_path(path, folder); })) {
      registry->removed.push_back(folder);
    }
  }
  answer_saved(app, write_added(*app.state.registry), answer);
}

void add_project(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  std::string cwd = text_arg(args, "cwd");
  if (!is_absolute_folder(cwd)) return answer(fail(not_a_folder(cwd)));
  auto found = find_setup(*app.state.registry, text_arg(args, "configDir"));
  if (!found) return answer(std::unexpected(found.error()));
  {
    auto registry = lock_registry(*app.state.registry);
    std::string working = canonical_or_same(cwd);
    std::string setup = canonical_or_same(*found);
    std::string project;
    // The project folder is the one holding the project settings file found from the working
    // folder, else project_root of that folder.
    if (auto file = find_project_settings(working, registry->home)) {
      project = std::filesystem::path(*file).parent_path().string();
    } else {
      project = project_root(working, registry->home);
    }
    AddedProject added{project, setup};
    // A project counts as known only when both its folder and its setup match, so one folder may
    // be added under several setups.
    if (!contains(registry->projects, [&](const AddedProject& known) {
          return same_path(known.dir, added.dir) && same_path(known.setup, added.setup);
        })) {
      registry->projects.push_back(std::move(added));
    }
  }
  answer_saved(app, write_added(*app.state.registry), answer);
}

void set_autostart(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  const Shell& shell = app.shell;
  // All three callbacks are required, since the answer is the state read back after the change,
  // not the requested value.
  if (!shell.enable_autostart || !shell.disable_autostart || !shell.autostart_enabled) {
    return answer(fail("this desktop cannot start the app at login"));
  }
  auto changed = args.at("enabled").get<bool>() ? shell.enable_autostart() : shell.disable_autostart();
  if (!changed) return answer(std::unexpected(changed.error()));
  auto enabled = shell.autostart_enabled();
  if (!enabled) return answer(std::unexpected(enabled.error()));
  // The tray's check mark follows the state read back, and is set on the main thread; its result
  // is not looked at.
  if (shell.set_tray_check) {
    bool on = *enabled;
    (void)run_on_main<bool>(shell, [&shell, on] {
      shell.set_tray_check(kLaunchAtLoginItem, on);
      return true;
    });
  }
  answer(Json(*enabled));
}

// The tray's "Hide glimmets", for a desktop that shows no tray.
void hide_glimmets_body(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  // Fails unless the shell can show, hide and test windows; otherwise the change runs on the main
  // thread and the answer is null.
  if (!app.shell.has_window || !app.shell.hide_window || !app.shell.show_window) {
    return answer(fail("this desktop cannot hide windows"));
  }
  bool hidden = args.at("hidden").get<bool>();
  (void)run_on_main<bool>(app.shell, [&app, hidden] {
    set_glimmets_hidden(app.shell, app.state, hidden);
    return true;
  });
  answer(Json(nullptr));
}

// The tray's "Quit Glimmmets": the process ends as that item ends it.
void quit_app(const SettingsApp& app, const CommandCall&, const Json&, const Responder& answer) {
  if (!app.shell.quit) return answer(fail("this desktop cannot end the app"));
  // Answers null only after quit(0) has been called.
  app.shell.quit(0);
  answer(Json(nullptr));
}

void set_paranoid(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  bool enabled = args.at("enabled").get<bool>();
  // The preference is set in memory even when remember_prefs fails; that failure is answered only
  // after the sessions and snapshot are updated.
  Result<void> written;
  {
    auto prefs = lock_prefs(*app.state.prefs);
    prefs->paranoid = enabled;
    written = remember_prefs(*prefs);
  }
  std::optional<Snapshot> snapshot;
  {
    auto sessions = lock_sessions(*app.state.sessions);
    // The two locks are taken one after the other, never together; a snapshot is built only when
    // the sessions' flag changes and is emitted after the lock is released.
    if (sessions->paranoid != enabled) {
      sessions->paranoid = enabled;
      snapshot = build_snapshot(*sessions, *app.state.registry);
    }
  }
  if (snapshot) emit_snapshot(app.shell, app.state, *snapshot);
  if (!written) return answer(fail(fmt::format("cannot remember paranoid mode: {}", written.error().message)));
  answer(Json(nullptr));
}

Result<std::optional<Display>> display_arg(const CommandCall& call, const Json& args) {
  auto display = read_display_arg(args);
  if (!display) {
    // Wraps the reader's message in the argument error text under the called command's name.
    return fail(fmt::format("invalid args `display` for command `{}`: {}", call.name, display.error().message));
  }
  return display;
}

void set_screen(const SettingsApp& app, const CommandCall& call, const Json& args, const Responder& answer) {
  auto display = display_arg(call, args);
  if (!display) return answer(std::unexpected(display.error()));
  // The broadcast is handed in as a callback, so assign_general_screen decides whether a snapshot
  // goes out.
  auto set = assign_general_screen(*app.state.prefs, *display, args.at("cleared").get<bool>(),
                                   [&app] { broadcast_snapshot(app.shell, app.state); });
  if (!set) return answer(std::unexpected(set.error()));
  answer(Json(nullptr));
}

void set_screen_for(const SettingsApp& app, const CommandCall& call, const Json& args, const Responder& answer) {
  auto display = display_arg(call, args);
  if (!display) return answer(std::unexpected(display.error()));
  // Same as set_screen, for the setup or project named by "path".
  auto set = assign_screen(*app.state.prefs, *app.state.registry, text_arg(args, "path"), *display,
                           args.at("cleared").get<bool>(), [&app] { broadcast_snapshot(app.shell, app.state); });
  if (!set) return answer(std::unexpected(set.error()));
  answer(Json(nullptr));
}

void connect_hooks_body(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  // Whatever connect_setup returns, success or failure, is turned into the answer by
  // answer_install.
  answer(answer_install(connect_setup(*app.state.registry, text_arg(args, "configDir"))));
}

void disconnect_hooks_body(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  answer(answer_install(disconnect_setup(*app.state.registry, text_arg(args, "configDir"))));
}

// Answers from the registration's own thread when it ends; the shell's handler
// carries the answer to the page.
void connect_speech(const SettingsApp& app, const CommandCall&, const Json& args, const Responder& answer) {
  // Both arguments are read before the task starts, on the calling thread.
  SpeechConnectArgs speech{text_arg(args, "configDir"), args.at("wanted").get<bool>()};
  SpeechConnectContext context{*app.state.sessions, *app.state.registry, app.recorded_start};
  connect_speech_task(speech, context, answer);
}

}  // namespace

// Example: text "  ~/code " with home "/home/a" becomes join_path("/home/a", "code"); "~other" has
// no slash after the tilde and is returned trimmed but unchanged.
std::string expand_folder(std::string_view text, const std::string& home) {
  std::string_view trimmed = trim(text);
  if (trimmed == "~") return home;
  if (trimmed.starts_with("~/")) return join_path(home, trimmed.substr(2));
  return std::string(trimmed);
}

void add_settings_commands(Dispatcher& dispatcher, const Shell& shell, AppState state, RecordedStart recorded_start) {
  // Made once and shared by every body through this pointer, so it lives as long as any registered
  // body does.
  auto app = std::make_shared<SettingsApp>(SettingsApp{shell, std::move(state), std::move(recorded_start)});
  const std::pair<const char*, Body> bodies[] = {
      {"list_settings", list_settings},   {"save_setup", save_setup},
      {"save_project", save_project},     {"save_defaults", save_defaults},
      {"add_folder", add_folder},         {"remove_setup", remove_setup},
      {"add_project", add_project},       {"set_autostart", set_autostart},
      {"set_paranoid", set_paranoid},     {"set_screen", set_screen},
      {"set_screen_for", set_screen_for}, {"connect_setup", connect_hooks_body},
      {"disconnect_setup", disconnect_hooks_body}, {"connect_speech", connect_speech},
      {"set_glimmets_hidden", hide_glimmets_body}, {"quit_app", quit_app},
  };
  // These edit an agent's configuration or the app's setup list, waiting on file locks
  // and flushes that other programs share; connect_speech runs a program of its own.
  const std::set<std::string_view> off_main = {"connect_setup", "disconnect_setup", "remove_setup",
                                               "add_folder", "add_project"};
  for (const auto& [name, body] : bodies) {
    CommandBody run = [app, body](const CommandCall& call, const Json& args, Responder answer) {
      body(*app, call, args, answer);
    };
    // An existing body under the same name is replaced; names in off_main are wrapped so they run
    // on the commands' worker thread.
    dispatcher.bodies[name] = off_main.contains(name) ? off_main_thread(std::move(run)) : std::move(run);
  }
}

}  // namespace glimmets
