/*
 * Finds Claude Code sessions that were already running when the app starts and merges them into
 * the sessions. recover_live_sessions copies the setup list under the registry lock. With no lock
 * held, it scans the sessions folder of each Claude Code setup whose hooks are connected or need
 * repair. It keeps files whose process is alive and rebuilds each from its transcript. The finds
 * are sorted by start time and merged under one sessions lock; a snapshot built there is broadcast
 * after the lock is released.
 */
#include "app/startup_recovery.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/diag.hpp"
#include "core/merge.hpp"
#include "core/paths.hpp"
#include "core/recovery.hpp"
#include "setups/agent_install.hpp"
#include "setups/program.hpp"

namespace glimmets {
namespace {

// Folder closes the directory when it goes out of scope, including on the early returns.
struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

// The names in a folder in the order the system lists them, "." and ".." left out.
// An unreadable folder, or one that fails part way, gives what was read before.
std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  Folder folder(::opendir(path.c_str()));
  if (!folder) return names;
  while (const dirent* entry = ::readdir(folder.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// "a.json", but neither ".json" nor "a.JSON" nor "a.jsonl".
bool has_json_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // dot != 0 rejects a bare .json, and the compare is exact and case-sensitive: a.json passes, but
  // a.jsonl and a.JSON do not.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The first folder of "projects", as listed, holding the session's transcript.
std::optional<std::string> find_transcript(const std::string& configDir, const std::string& sessionId) {
  std::string projects = join_path(configDir, "projects");
  std::string file = sessionId + ".jsonl";
  for (const std::string& name : folder_names(projects)) {
    std::string path = join_path(join_path(projects, name), file);
    if (is_regular_file(path)) return path;
  }
  return std::nullopt;
}

struct Found {
  RecoveredSession session;
  std::uint64_t startedAt = 0;
};

void scan_setup(StartupRecovery& recovery, const std::string& configDir, std::vector<Found>& found) {
  std::string sessions = join_path(configDir, "sessions");
  for (const std::string& name : folder_names(sessions)) {
    if (!has_json_extension(name)) continue;
    std::string path = join_path(sessions, name);
    auto text = read_agent_file(path);
    std::optional<LiveSession> live = text ? read_live_session(*text) : std::nullopt;
    if (!live) {
      // An unreadable or unparsable file is logged and skipped; a dead process below is skipped
      // without a log.
      log("recovery skipped {}", path);
      continue;
    }
    if (!pid_alive(recovery.reader, live->pid, *recovery.liveness)) continue;
    auto transcript = find_transcript(configDir, live->sessionId);
    // A session without startedAtMs sorts as 0, ahead of every timed one.
    found.push_back({recover_from_transcript(*live, configDir, transcript), live->startedAtMs.value_or(0)});
  }
}

}  // namespace

StartupRecovery make_startup_recovery(const AppState& state, std::function<void(Snapshot)> broadcast) {
  StartupRecovery recovery;
  recovery.registry = state.registry;
  recovery.sessions = state.sessions;
  recovery.broadcast = std::move(broadcast);
  recovery.program = hook_executable();
  recovery.reader = make_process_reader();
  recovery.wall_ms = wall_clock_ms;
  return recovery;
}

void recover_live_sessions(StartupRecovery recovery) {
  std::vector<Setup> setups;
  {
    auto registry = lock_registry(*recovery.registry);
    setups = list_setups(*registry);
  }
  std::vector<Found> found;
  for (const Setup& setup : setups) {
    if (setup.agent != AgentKind::claudeCode) continue;
    auto status = claude_hooks_status(setup.configDir, recovery.program);
    // A status error, or any status other than these two, skips the setup.
    if (!status || (*status != ConnectionStatus::connected && *status != ConnectionStatus::needsRepair)) continue;
    scan_setup(recovery, setup.configDir, found);
  }
  // stable_sort keeps the folder listing order among equal start times.
  std::ranges::stable_sort(found, {}, &Found::startedAt);
  log("recovered {} live session(s)", found.size());

  std::optional<Snapshot> snapshot;
  {
    auto sessions = lock_sessions(*recovery.sessions);
    std::uint64_t nowMs = recovery.wall_ms();
    bool changed = false;
    for (const Found& f : found) changed |= merge_recovered(*sessions, f.session, nowMs);
    // build_snapshot needs the sessions lock, so it runs inside this block, while the broadcast
    // waits until the lock is released.
    if (changed) snapshot = build_snapshot(*sessions, *recovery.registry);
  }
  if (snapshot && recovery.broadcast) recovery.broadcast(std::move(*snapshot));
}

}  // namespace glimmets
