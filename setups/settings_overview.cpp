/*
 * Builds the settings window's overview as JSON. settings_overview copies the setups, projects and
 * cached defaults out of the registry under its lock. With no lock held, it then turns each setup
 * into an entry with hook and speech states read from the agent's files, each project into a plain
 * entry, and each monitor into a screen entry. The screen choices kept in prefs are keyed against
 * the displays just described, so screen_entries has to run before the prefs are read.
 */
#include "setups/settings_overview.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "platform/app_dirs.hpp"
#include "setups/agent_install.hpp"
#include "setups/agent_speech.hpp"
#include "setups/program.hpp"
#include "setups/project_list.hpp"
#include "setups/speech_install.hpp"

namespace glimmets {
namespace {

// An absent text becomes JSON null rather than an empty string.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json text_list(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

// Takes the first of HOME and USERPROFILE that is set, in that order. When neither is set it
// answers an empty string, and the speech checks below then receive that empty string as the home.
std::string home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) return value;
  }
  return {};
}

// The status word comes from the hook file; when the hook file cannot be read, it reads
// notConnected. The speech status also starts at notConnected and is looked up only when the
// speech-link check passes. Claude Code setups use the Claude-specific check and read the Claude
// JSON, and every other agent uses its single agent link.
Json setup_entry(const Setup& setup, const std::string& program, const std::string& home, const std::string& app_dir) {
  Json entry = Json::object();
  entry["configDir"] = setup.configDir;
  entry["agent"] = agent_name(setup.agent);
  entry["profile"] = setup.profile;
  entry["patch"] = settings_patch_json(setup.patch);
  entry["warnings"] = text_list(setup.warnings);
  entry["error"] = text_or_null(setup.error);
  entry["index"] = setup.index;
  auto hooks = hooks_status(setup.configDir, program);
  entry["status"] = status_word(hooks.value_or(ConnectionStatus::notConnected));
  std::optional<std::string> banner;
  // A hook-file error takes the banner first, so a speech refusal is shown only when the hook file
  // was fine.
  if (!hooks) banner = hooks.error().message;
  ConnectionStatus speech = ConnectionStatus::notConnected;
  const bool claude = setup.agent == AgentKind::claudeCode;
  auto kept_in = claude ? refuse_claude_speech_links(setup.configDir, home)
                        : refuse_agent_speech_link(setup.agent, setup.configDir);
  if (!kept_in) {
    // A speech file refused while the hook file is fine still needs its sentence shown.
    if (!banner) banner = kept_in.error().message;
  } else if (claude) {
    // A failed speech status leaves speech at notConnected and adds nothing to the banner.
    auto status = claude_speech_status(read_claude_json(setup.configDir, home), setup.configDir, program, app_dir);
    if (status) speech = *status;
  } else if (auto status = agent_speech_status(setup.agent, setup.configDir, program, app_dir)) {
    speech = *status;
  }
  entry["installError"] = text_or_null(banner);
  entry["speechStatus"] = status_word(speech);
  return entry;
}

Json project_entry(const Project& project) {
  Json entry = Json::object();
  entry["projectDir"] = project.projectDir;
  entry["file"] = project.file;
  entry["configDir"] = project.configDir;
  entry["patch"] = settings_patch_json(project.patch);
  entry["warnings"] = text_list(project.warnings);
  entry["error"] = text_or_null(project.error);
  entry["folderGone"] = project.folderGone;
  return entry;
}

Json details_entry(const DisplayDetails& details) {
  Json about = Json::object();
  about["name"] = details.name;
  about["maker"] = text_or_null(details.maker);
  about["id"] = details.id;
  about["builtin"] = details.builtin;
  about["refreshHz"] = details.refreshHz ? Json(*details.refreshHz) : Json(nullptr);
  return about;
}

// The details of the one display at the monitor's corner; none when none or several are.
const DisplayDetails* details_at(const std::vector<DisplayDetails>& details, const Monitor& monitor) {
  // A second display at the same corner makes the match ambiguous, so the loop gives up rather
  // than picking one. For example, two details both at (0,0) give that monitor no details at all.
  const DisplayDetails* match = nullptr;
  for (const auto& entry : details) {
    if (entry.x != monitor.x || entry.y != monitor.y) continue;
    if (match != nullptr) return nullptr;
    match = &entry;
  }
  return match;
}

// The first pass finds the key of the first monitor flagged primary, and every monitor whose key
// equals it is then marked primary. Each described display is appended to `displays` in monitor
// order, for the prefs lookups that follow.
Json screen_entries(const OverviewScreens& screens, std::vector<Display>& displays) {
  std::optional<ScreenKey> primary;
  for (const Monitor& monitor : screens.monitors) {
    if (monitor.primary) {
      primary = screen_key(describe_monitor(monitor));
      break;
    }
  }
  Json list = Json::array();
  for (const Monitor& monitor : screens.monitors) {
    Display display = describe_monitor(monitor);
    ScreenKey key = screen_key(display);
    Json entry = Json::object();
    entry["primary"] = primary && *primary == key;
    entry["width"] = monitor.width;
    entry["height"] = monitor.height;
    entry["x"] = monitor.x;
    entry["y"] = monitor.y;
    entry["display"] = display_json(display);
    // Passed through the same to_valid_utf8 as `screen` and the assignments, so they compare as
    // the same texts.
    entry["key"] = to_valid_utf8(key);
    const DisplayDetails* about = details_at(screens.details, monitor);
    entry["about"] = about != nullptr ? details_entry(*about) : Json(nullptr);
    list.push_back(std::move(entry));
    displays.push_back(std::move(display));
  }
  return list;
}

}  // namespace

Json settings_overview(Guarded<Registry>& shared_registry, Guarded<Prefs>& shared_prefs,
                       const OverviewSources& sources) {
  std::string program = hook_executable();
  std::vector<Setup> setups;
  std::vector<Project> projects;
  LoadedSettings defaults;
  std::string defaults_file;
  {
    auto registry = lock_registry(shared_registry);
    setups = list_setups(*registry);
    projects = list_projects(*registry);
    // cached_defaults may read defaults.json again and update the cache while the lock is held.
    // Without a config folder, defaults_file stays an empty string.
    defaults = cached_defaults(registry->defaults_settings, registry->stale, registry->config_dir);
    if (registry->config_dir) defaults_file = join_path(*registry->config_dir, "defaults.json");
  }
  std::string home = home_folder();
  auto app_dir = app_config_dir();
  std::string app = app_dir ? app_dir->string() : std::string();

  Json setup_list = Json::array();
  for (const Setup& setup : setups) setup_list.push_back(setup_entry(setup, program, home, app));
  Json project_list = Json::array();
  for (const Project& project : projects) project_list.push_back(project_entry(project));

  // An empty screens source gives no monitors, so the screen list is empty and there are no
  // displays for the prefs keys below.
  OverviewScreens screens = sources.screens ? sources.screens() : OverviewScreens{};
  std::vector<Display> displays;
  Json screen_list = screen_entries(screens, displays);

  Json screen = nullptr;
  Json assignments = Json::object();
  {
    auto prefs = lock_prefs(shared_prefs);
    // With no screen chosen, `screen` stays null.
    if (prefs->screen) screen = to_valid_utf8(screen_key_for(*prefs->screen, displays));
    // In byte order of the folder texts, which is not the path order of the map.
    std::map<std::string, std::string> sorted;
    for (const auto& [folder, choice] : prefs->screens) {
      sorted[to_valid_utf8(folder)] = to_valid_utf8(screen_key_for(choice, displays));
    }
    for (auto& [folder, key] : sorted) assignments[folder] = key;
  }
  bool autostart = false;
  // An absent source or a failed answer reads as off. The source is called with no lock held.
  if (sources.autostart) autostart = sources.autostart().value_or(false);
  // Read under a second, separate prefs lock, taken after the autostart call.
  bool paranoid = lock_prefs(shared_prefs)->paranoid;

  Json overview = Json::object();
  overview["setups"] = std::move(setup_list);
  overview["projects"] = std::move(project_list);
  overview["binary"] = to_valid_utf8(program);
  overview["autostart"] = autostart;
  overview["paranoid"] = paranoid;
  // Where no tray shows, the window offers the tray's items.
  overview["trayShown"] = sources.tray_shown && sources.tray_shown();
  overview["glimmetsHidden"] = sources.glimmets_hidden && sources.glimmets_hidden();
  overview["hasDebugPanel"] = false;
  // Linux keeps no list of programs allowed to read other programs' data.
  overview["diskAccess"] = "unsupported";
  overview["screens"] = std::move(screen_list);
  overview["screen"] = std::move(screen);
  overview["assignments"] = std::move(assignments);
  Json defaults_entry = Json::object();
  defaults_entry["file"] = defaults_file;
  defaults_entry["patch"] = settings_patch_json(defaults.patch);
  defaults_entry["warnings"] = text_list(defaults.warnings);
  defaults_entry["error"] = text_or_null(defaults.error);
  overview["defaults"] = std::move(defaults_entry);
  return overview;
}

}  // namespace glimmets
