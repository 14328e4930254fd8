// 200 live sessions and a mixed stream of 100,000 hook events, each applied with
// ingest_event, which compares the plain views before and after it. Figure: events
// per second through the registry.
#include "bench/support.hpp"
#include "core/events.hpp"
#include "core/sessions.hpp"
#include "core/views.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using glimmets::Envelope;
using glimmets::Json;

constexpr int kSessions = 200;
constexpr int kEvents = 100000;

struct Stream {
  std::vector<Envelope> warmup;  // each session started and prompted
  std::vector<Envelope> events;
};

// The id is a fixed prefix plus 100000000000 + i, so all ids have the same length and are distinct
// per session; i = 7 ends in "100000000007".
std::string session_id(int i) { return "5f0c7a2e-1b3d-4c8e-9a6f-" + std::to_string(100000000000 + i); }

// Every field is derived from the session index alone, so all envelopes of one session agree on
// agent, config dir, pids, cwd and transcript path, whichever event they carry.
Envelope envelope_for(int session, Json event, std::uint64_t at) {
  static const std::string kDirs[] = {"/home/me/.claude", "/home/me/.claude-work", "/home/me/.codex",
                                      "/home/me/.gemini"};
  Envelope e;
  // Agent by session % 4: 2 gives codex, 3 gives gemini, 0 and 1 give claudeCode; session 6 is
  // codex and half of all sessions are claudeCode.
  e.agent = session % 4 == 2 ? glimmets::AgentKind::codex
            : session % 4 == 3 ? glimmets::AgentKind::gemini
                               : glimmets::AgentKind::claudeCode;
  // Indexed by the same residue as the agent, so session 6 gets "/home/me/.codex".
  e.configDir = kDirs[session % 4];
  // Pids are offset by the session index; session 5 gets 30005 "sh" and 20005 "node".
  e.pids = {{static_cast<std::uint32_t>(30000 + session), "sh"}, {static_cast<std::uint32_t>(20000 + session), "node"}};
  e.receivedAtMs = at;
  event["session_id"] = session_id(session);
  // Cwd cycles over 37 folders, so sessions 3 and 40 share "service-3".
  event["cwd"] = "/home/me/projects/service-" + std::to_string(session % 37);
  event["transcript_path"] = "/home/me/.claude/projects/-home-me-projects-service/" + session_id(session) + ".jsonl";
  e.event = std::move(event);
  return e;
}

// tool_use_id is built from n, so each stream position has its own id unless the caller passes an
// earlier n.
Json tool_event(const char* kind, const char* tool, Json input, int n) {
  return {{"hook_event_name", kind}, {"tool_name", tool}, {"tool_use_id", "toolu_" + std::to_string(n)},
          {"tool_input", std::move(input)}};
}

// A fixed seed and start time make the stream identical on every run; each event draws its session
// and then its roll, so reordering the draws changes the stream.
Stream make_stream() {
  Stream s;
  std::mt19937_64 rng(20261214);
  // Raised by 1 for each warm-up envelope and by 7 for each stream event, so receivedAtMs
  // increases over the whole stream.
  std::uint64_t at = 1'765'700'000'000;
  for (int i = 0; i < kSessions; ++i) {
    s.warmup.push_back(envelope_for(i, {{"hook_event_name", "SessionStart"}, {"source", "startup"},
                                        {"model", i % 3 ? "claude-sonnet-4-5" : "claude-opus-4-5"}}, at++));
    s.warmup.push_back(envelope_for(i, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "Fix the tests"}}, at++));
  }
  const std::string file = "/home/me/projects/service/src/components/checkout/PaymentForm.tsx";
  for (int n = 0; n < kEvents; ++n) {
    int session = static_cast<int>(rng() % kSessions);
    // The roll, 0 to 99, picks the event by cumulative thresholds, so each branch's share is the
    // gap between them: roll < 16 is 16 %, 40 ≤ roll < 70 is 30 % PostToolUse Read.
    int roll = static_cast<int>(rng() % 100);
    at += 7;
    Json event;
    if (roll < 16) {
      event = tool_event("PreToolUse", "Read", {{"file_path", file}}, n);
    } else if (roll < 28) {
      event = tool_event("PreToolUse", "Bash", {{"command", "npm test -- --watch=false 2>&1 | tail -40"}}, n);
    } else if (roll < 36) {
      event = tool_event("PreToolUse", "Grep", {{"pattern", "usePayment"}, {"path", "/home/me/projects/service/src"}}, n);
    } else if (roll < 40) {
      event = tool_event("PreToolUse", "Edit", {{"file_path", file}, {"old_string", "a"}, {"new_string", "b"}}, n);
    } else if (roll < 70) {
      event = tool_event("PostToolUse", "Read", {{"file_path", file}}, n);
    } else if (roll < 73) {
      event = tool_event("PreToolUse", "Task", {{"description", "Explore the checkout flow"}, {"subagent_type", "Explore"}}, n);
    } else if (roll < 75) {
      event = {{"hook_event_name", "SubagentStart"}, {"agent_id", "agent-" + std::to_string(n)}, {"agent_type", "Explore"}};
    } else if (roll < 81) {
      event = tool_event("PreToolUse", "Read", {{"file_path", file}}, n);
      // Points 1 to 50 positions back: at n = 100, a draw of 0 gives "agent-99". That position
      // need not have been a SubagentStart of this session, so both known and unknown agent ids
      // reach ingest_event.
      event["agent_id"] = "agent-" + std::to_string(n - 1 - static_cast<int>(rng() % 50));
      event["agent_type"] = "Explore";
    } else if (roll < 83) {
      event = {{"hook_event_name", "SubagentStop"}, {"agent_id", "agent-" + std::to_string(n - 1 - static_cast<int>(rng() % 50))}};
    } else if (roll < 85) {
      // Uses an id 1 to 50 positions back, which may or may not belong to an earlier Task call.
      event = tool_event("PostToolUse", "Task", Json::object(), n - 1 - static_cast<int>(rng() % 50));
      event["tool_response"] = {{"isAsync", false}};
    } else if (roll < 88) {
      event = tool_event("PermissionRequest", "Bash", {{"command", "rm -rf dist && npm run build"}}, n);
      event["glimmets_check"] = {{"danger", true}, {"allowable", true}};
    } else if (roll < 90) {
      event = tool_event("PostToolUse", "Bash", {{"command", "rm -rf dist && npm run build"}}, n);
    } else if (roll < 92) {
      event = {{"hook_event_name", "Notification"}, {"notification_type", "permission_prompt"},
               {"message", "Claude needs your permission to use Bash"}};
    } else if (roll < 95) {
      event = {{"hook_event_name", "Stop"}, {"stop_hook_active", false}};
    } else if (roll < 98) {
      event = {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "Now make the linter happy as well"}};
    } else {
      event = {{"hook_event_name", "PreCompact"}, {"trigger", "auto"}};
    }
    s.events.push_back(envelope_for(session, std::move(event), at));
  }
  return s;
}

// The function-local static builds the stream once, on first use, and both benchmarks share it, so
// its generation stays outside every timing.
const Stream& stream() {
  static const Stream s = make_stream();
  return s;
}

void ingest_200(benchmark::State& state) {
  const Stream& s = stream();
  std::int64_t changes = 0;
  for (auto _ : state) {
    // A fresh registry per iteration gives each pass the same starting states; creating it and
    // applying the 400 warm-up envelopes is untimed.
    state.PauseTiming();
    glimmets::Sessions sessions;
    for (const Envelope& e : s.warmup) glimmets::ingest_event(sessions, e);
    // Warm-up must leave exactly one glimmet per session, or the timed figures would describe a
    // different registry.
    if (sessions.glimmets.size() != kSessions) state.SkipWithError("the warm-up must start every session");
    state.ResumeTiming();
    for (const Envelope& e : s.events) changes += glimmets::ingest_event(sessions, e).changed ? 1 : 0;
    benchmark::DoNotOptimize(sessions);
  }
  // The average of changed events per iteration: two iterations with 120,000 changes in all give
  // 60,000.
  state.counters["changed"] = static_cast<double>(changes) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// MinTime(2.0) keeps iterating for at least two seconds of run time.
BENCHMARK(ingest_200)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// For comparison: one whole list of plain views over the same 200 sessions, the cost
// of telling a change by building every view (and of the line handler's own list).
void plain_views_200(benchmark::State& state) {
  // The registry is filled once, untimed, with warm-up and the whole stream; only plain_views is
  // timed.
  const Stream& s = stream();
  glimmets::Sessions sessions;
  for (const Envelope& e : s.warmup) glimmets::ingest_event(sessions, e);
  for (const Envelope& e : s.events) glimmets::ingest_event(sessions, e);
  for (auto _ : state) benchmark::DoNotOptimize(glimmets::plain_views(sessions));
}

BENCHMARK(plain_views_200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto times = glimmets::bench::run_benchmarks(argc, argv);
  double per_stream_ns = 0;
  for (const auto& [name, ns] : times) {
    // Matched by prefix because the registered run's name carries a suffix after the slash.
    if (name.starts_with("ingest_200/")) per_stream_ns = ns;
  }
  if (per_stream_ns <= 0) return 1;
  // Events per second from nanoseconds per iteration: 50 ms (5e7 ns) gives 100,000 / 0.05 =
  // 2,000,000.
  glimmets::bench::print_figure("ingest_200", kEvents / (per_stream_ns / 1e9), "events/s");
}
