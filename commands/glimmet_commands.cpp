/*
 * Bodies for the commands that read and act on glimmets, bound by add_glimmet_commands around one
 * shared Glimmets value holding the shell reference and the app state. Each body that changes
 * sessions builds its snapshot while the sessions lock is held and emits it only after the lock is
 * released. answer_ask splits its work into two lock spans with the hook's reply sent between
 * them. The bench helpers read GLIMMETS_BENCH afresh on each call and clean the page's timing line
 * before writing it to standard output.
 */
#include "commands/glimmet_commands.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/overlay_windows.hpp"
#include "app/snapshot.hpp"
#include "core/ask_queue.hpp"
#include "core/asks.hpp"
#include "core/clock.hpp"
#include "core/diag.hpp"
#include "core/glimmets.hpp"
#include "core/text.hpp"
#include "ipc/socket.hpp"

namespace glimmets {
namespace {

// The byte cap bench_line keeps; a character that would pass it ends the line.
constexpr size_t kBenchLineBytes = 4096;

// Holds a reference, so the shell must outlive every body bound to this value.
struct Glimmets {
  const Shell& shell;
  AppState state;
};

// The lock is held only while the snapshot is built and is released on return.
Snapshot current_snapshot(const AppState& state) {
  auto sessions = lock_sessions(*state.sessions);
  return build_snapshot(*sessions, *state.registry);
}

// The snapshot text as a page's answer: the same bytes the event would carry.
Json snapshot_answer(const std::vector<GlimmetView>& views) {
  // Text that fails to parse is answered as an empty glimmets list rather than as a failure.
  auto parsed = parse_json(write_snapshot(views));
  return parsed ? std::move(*parsed) : Json::object({{"glimmets", Json::array()}});
}

// A caller that is an overlay window gets only its own screen's glimmets, an empty list when that
// screen has none; any other window gets all of them.
void get_snapshot(const Glimmets& app, const CommandCall& call, const Responder& answer) {
  Snapshot snapshot = current_snapshot(app.state);
  for (const OverlayPair& pair : list_overlays(app.state)) {
    if (pair.label != call.window_label) continue;
    ScreenMap screens = group_by_screen(app.shell, app.state, snapshot.views);
    auto found = screens.find(pair.key);
    answer(snapshot_answer(found == screens.end() ? std::vector<GlimmetView>{} : found->second));
    return;
  }
  answer(snapshot_answer(snapshot.views));
}

void click_glimmet(const Glimmets& app, const Json& args, const Responder& answer) {
  std::optional<Snapshot> snapshot;
  {
    auto sessions = lock_sessions(*app.state.sessions);
    // A snapshot is built and emitted only when hush_done reports a change; the page is answered
    // with null either way.
    if (hush_done(*sessions, args.at("sessionId").get<std::string>())) {
      snapshot = build_snapshot(*sessions, *app.state.registry);
    }
  }
  if (snapshot) emit_snapshot(app.shell, app.state, *snapshot);
  answer(Json(nullptr));
}

void dismiss(const Glimmets& app, const Json& args, const Responder& answer) {
  std::optional<Snapshot> snapshot;
  {
    auto sessions = lock_sessions(*app.state.sessions);
    std::uint64_t now = wall_clock_ms();
    auto found = sessions->glimmets.find(args.at("sessionId").get<std::string>());
    // An unknown id, or a glimmet already leaving or gone, leaves sessions untouched and answers
    // false.
    if (found != sessions->glimmets.end() && found->second.state != GlimmetState::leaving &&
        found->second.state != GlimmetState::gone) {
      start_leaving(found->second, now, false);
      prune_waiting_hooks(*sessions, *app.state.waiting);
      snapshot = build_snapshot(*sessions, *app.state.registry);
    }
  }
  if (!snapshot) return answer(Json(false));
  emit_snapshot(app.shell, app.state, *snapshot);
  answer(Json(true));
}

// Writes the one reply line and closes the connection, whatever happens.
Result<void> send_reply(Waiting connection, const Reply& reply) {
  if (auto blocking = set_blocking(connection.get(), true); !blocking) return blocking;
  return send_line(connection.get(), write_reply_line(reply));
}

void answer_ask(const Glimmets& app, const Json& args, const Responder& answer) {
  // The dispatcher has checked that askId is an unsigned whole number, so this read fits.
  std::uint64_t ask_id = args.at("askId").get<std::uint64_t>();
  // The dispatcher has read the reply once already; it cannot fail here.
  Reply reply = read_reply(write_compact(args.at("reply"))).value_or(Reply{});
  std::optional<Waiting> connection;
  {
    auto sessions = lock_sessions(*app.state.sessions);
    // Either allow decision is rewritten by the paranoid flag, to allow when it is set and to
    // allowUnseen otherwise; other decisions go out unchanged.
    if (reply.decision == Decision::allow || reply.decision == Decision::allowUnseen) {
      reply.decision = sessions->paranoid ? Decision::allow : Decision::allowUnseen;
    }
    auto waiting = lock_waiting(*app.state.waiting);
    // take_waiting removes the connection, so a second answer for the same ask finds none and
    // answers false.
    connection = take_waiting(*waiting, ask_id);
  }
  // The connection is ours alone now; a slow hook must not hold up the sessions.
  bool taken = false;
  // taken stays false when no hook was waiting or the send failed; a failed send is only logged.
  if (connection) {
    auto sent = send_reply(std::move(*connection), reply);
    if (sent) {
      taken = true;
    } else {
      log("the hook for ask {} did not take its answer: {}", ask_id, sent.error().message);
    }
  }
  std::optional<Snapshot> snapshot;
  {
    auto sessions = lock_sessions(*app.state.sessions);
    // The ask is removed in a second lock span, and the glimmets are re-sent only if it was still
    // listed.
    if (remove_ask(*sessions, ask_id)) snapshot = build_snapshot(*sessions, *app.state.registry);
  }
  if (snapshot) emit_snapshot(app.shell, app.state, *snapshot);
  answer(Json(taken));
}

// Prints only when the flag is set and answers null either way; the flush makes each line appear
// at once.
void bench_report(const Json& args, const Responder& answer) {
  if (read_bench_flag()) {
    std::string line = bench_line(args.at("line").get<std::string>()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  answer(Json(nullptr));
}

}  // namespace

// Builds under the lock inside current_snapshot and emits after it is released.
void broadcast_snapshot(const Shell& shell, const AppState& state) {
  Snapshot snapshot = current_snapshot(state);
  emit_snapshot(shell, state, snapshot);
}

bool read_bench_flag() {
  const char* value = std::getenv("GLIMMETS_BENCH");
  if (value == nullptr || !is_valid_utf8(value)) return false;
  // For example " Off " trims and lowers to "off" and gives false, while "1" or "yes" gives true.
  std::string word = ascii_lower(trim(value));
  return !(word.empty() || word == "0" || word == "no" || word == "off" || word == "false");
}

// The text is made valid UTF-8 first so next_char always steps over whole characters.
std::string bench_line(std::string_view line) {
  std::string clean = to_valid_utf8(line);
  std::string out;
  size_t at = 0;
  while (at < clean.size()) {
    size_t start = at;
    char32_t c = next_char(clean, at);
    // C0 and C1 control characters, newline included, are dropped, so the newline bench_report
    // adds is the only line break.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // Stops before a character that would pass the cap, so a 2-byte character after 4095 kept
    // bytes ends the line at 4095.
    if (out.size() + (at - start) > kBenchLineBytes) break;
    out.append(clean, start, at - start);
  }
  return out;
}

void add_glimmet_commands(Dispatcher& dispatcher, const Shell& shell, AppState state) {
  // One shared value is captured by every body below, so they all see the same shell and state.
  auto app = std::make_shared<Glimmets>(Glimmets{shell, std::move(state)});
  auto& bodies = dispatcher.bodies;
  bodies["get_snapshot"] = [app](const CommandCall& call, const Json&, Responder answer) {
    get_snapshot(*app, call, answer);
  };
  bodies["click_glimmet"] = [app](const CommandCall&, const Json& args, Responder answer) {
    click_glimmet(*app, args, answer);
  };
  bodies["dismiss"] = [app](const CommandCall&, const Json& args, Responder answer) { dismiss(*app, args, answer); };
  bodies["answer_ask"] = [app](const CommandCall&, const Json& args, Responder answer) {
    answer_ask(*app, args, answer);
  };
  // Reads the variable on every call, so a change in the environment shows at the next call.
  bodies["bench_enabled"] = [](const CommandCall&, const Json&, Responder answer) { answer(Json(read_bench_flag())); };
  bodies["bench_report"] = [](const CommandCall&, const Json& args, Responder answer) { bench_report(args, answer); };
  // The debug window that could call these is never opened; they read nothing.
  bodies["simulate"] = [](const CommandCall&, const Json&, Responder answer) { answer(Json(false)); };
  bodies["simulate_reading"] = [](const CommandCall&, const Json&, Responder answer) { answer(Json(false)); };
  bodies["open_debug_panel"] = [](const CommandCall&, const Json&, Responder answer) { answer(Json(nullptr)); };
}

}  // namespace glimmets
