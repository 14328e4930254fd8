#pragma once

#include <string>
#include <string_view>

#include "app/shell.hpp"
#include "app/state.hpp"
#include "commands/dispatcher.hpp"

// The commands through which the pages read the glimmets and act on them: the current
// snapshot, hushing and dismissing a glimmet, answering a waiting permission hook, the
// overlay's frame-timing report, and the debug window's commands, which do nothing here.
namespace glimmets {

// Builds the snapshot under the sessions lock and sends it once the lock is released.
void broadcast_snapshot(const Shell& shell, const AppState& state);

// GLIMMETS_BENCH, read afresh: false when unset, not UTF-8, blank, "0", "no", "off" or
// "false" (trimmed, any case).
bool read_bench_flag();

// The page's timing line as it is printed: control characters dropped, at most 4 KiB,
// cut on a character boundary.
std::string bench_line(std::string_view line);

// Adds get_snapshot, click_glimmet, dismiss, answer_ask, bench_enabled, bench_report,
// simulate, simulate_reading and open_debug_panel. The shell must outlive the dispatcher.
void add_glimmet_commands(Dispatcher& dispatcher, const Shell& shell, AppState state);

}  // namespace glimmets
