#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/liveness.hpp"
#include "app/snapshot.hpp"
#include "app/state.hpp"
#include "platform/process_table.hpp"

// At start-up, the Claude Code sessions that were already running get their glimmets
// from the agent's own files: each live-session file of a setup with this program's
// hooks whose process still runs, rebuilt from its transcript.
namespace glimmets {

struct StartupRecovery {
  std::shared_ptr<Guarded<Registry>> registry;
  std::shared_ptr<SharedSessions> sessions;
  std::function<void(Snapshot)> broadcast;  // run with no lock held
  std::string program;                      // the path the hooks run; "" when unknown
  ProcessReader reader;                     // this thread's own
  Guarded<LivenessMap>* liveness = &liveness_map();
  std::function<std::uint64_t()> wall_ms;
};

// This program's path, the real clock and a /proc reader.
StartupRecovery make_startup_recovery(const AppState& state, std::function<void(Snapshot)> broadcast);

// Runs once, on "glimmets-startup": files are read with no lock held, then every
// session is merged under one taking of the sessions lock and at most one snapshot
// is broadcast.
void recover_live_sessions(StartupRecovery recovery);

}  // namespace glimmets
