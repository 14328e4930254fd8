#include "commands/desktop_app.hpp"

#include <atomic>
#include <utility>

#include "app/liveness.hpp"
#include "app/overlay_windows.hpp"
#include "app/setup_app.hpp"
#include "app/tray.hpp"
#include "commands/app_commands.hpp"
#include "core/diag.hpp"
#include "core/json.hpp"
#include "repo/readings_worker.hpp"

namespace glimmets {
namespace {

constexpr const char* kSettingsChanged = "settings-changed";

Result<void> emit_settings_changed(const Shell& shell) {
  if (!shell.emit_all) return fail("this desktop cannot send events to its pages");
  return shell.emit_all(kSettingsChanged, "null");
}

// Whether `taken` is more than any count announced before; it becomes the announced one.
bool more_than_announced(std::atomic<std::size_t>& announced, std::size_t taken) {
  std::size_t known = announced.load();
  while (taken > known) {
    if (announced.compare_exchange_weak(known, taken)) return true;
  }
  return false;
}

std::optional<std::uint64_t> recorded_start(std::uint32_t pid) {
  auto map = liveness_map().lock_quietly();
  auto found = map->find(pid);
  if (found == map->end()) return std::nullopt;
  return found->second;
}

}  // namespace

CommandHandler command_handler(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher](const std::string& label, const std::string& command, const Json& arguments,
                      CommandReply reply) {
    CommandCall call;
    call.name = command;
    call.window_label = label;
    if (arguments.is_binary()) {
      // The shell hands on as bytes a text it could not read. One that reads as JSON with
      // a key given twice is still an argument object, and is refused by that key.
      const auto& bytes = arguments.get_binary();
      std::string text(bytes.begin(), bytes.end());
      call.args_are_bytes = !parse_json(text, RepeatedKey::lastWins);
      if (!call.args_are_bytes) call.args = std::move(text);
    } else if (!arguments.is_null()) {
      call.args = write_compact(arguments);
    }
    dispatch(*dispatcher, call, std::move(reply));
  };
}

AppParts desktop_app_parts(const Shell& shell) {
  AppParts parts;
  parts.broadcast = [&shell](const AppState& state) {
    auto announced = std::make_shared<std::atomic<std::size_t>>(0);
    return std::function<void(Snapshot)>([&shell, state, announced](Snapshot snapshot) {
      emit_snapshot(shell, state, snapshot);
      // A setup whose first session came took the next palette slot, which need not be
      // the one the settings window gave it when it listed the setups: the window reads
      // them again. Snapshots built without a broadcast take slots too, so the count
      // is compared rather than what this build added.
      if (more_than_announced(*announced, snapshot.slots_taken)) {
        if (auto sent = emit_settings_changed(shell); !sent) log("{}", sent.error().message);
      }
    });
  };
  parts.commands = [&shell](const AppState& state) {
    return command_handler(std::make_shared<const Dispatcher>(app_dispatcher(shell, state, recorded_start)));
  };
  parts.setup = [&shell](const AppState& state, std::function<void(Snapshot)> broadcast) {
    SetupParts setup = standard_setup_parts(shell, state, broadcast);
    setup.start_readings = [state, broadcast](ReadingReceiver receiver) {
      return start_readings_worker(std::move(receiver), *state.sessions, snapshot_step(state.registry, broadcast));
    };
    setup.start_state_threads = [&shell, state, broadcast] {
      return start_state_threads(state, broadcast, [&shell] { return emit_settings_changed(shell); });
    };
    setup.build_tray = [&shell, state] { return build_tray(shell, state); };
    return setup_app(shell, state, std::move(setup));
  };
  return parts;
}

}  // namespace glimmets
