// Hook lines through the app's end of the socket: clients in this process connect,
// send one envelope line each and close, as hooks do; the listener, its reader
// threads, the line loop and the line handler apply them to 200 live sessions. A
// line counts once the registry holds its change. Figure: lines per second.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.hpp"
#include "core/envelope.hpp"
#include "app/line_handler.hpp"
#include "ipc/listener.hpp"

namespace {

namespace fs = std::filesystem;
using glimmets::Json;

constexpr int kSessions = 200;
constexpr int kLines = 10000;
constexpr int kClients = 4;
// What a readings worker spends on git per request; it misses every offer meanwhile.
constexpr auto kWorkerBusy = std::chrono::milliseconds(5);

std::string session_id(int i) { return "7a1c3e5f-2b4d-4f6a-8c0e-" + std::to_string(100000000000 + i); }

struct Scratch {
  fs::path root;
  Scratch() {
    char pattern[] = "/tmp/glimmets-bench-intake-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("GLIMMETS_SOCKET", "bench.sock", 1);
    // A short transcript per session: every line makes its session's reading due.
    std::string line = R"({"type":"assistant","isSidechain":false,"message":{"model":"claude-sonnet-4-5",)"
                       R"("usage":{"input_tokens":1200,"cache_read_input_tokens":48000}}})"
                       "\n";
    fs::create_directories(root / "projects");
    for (int i = 0; i < kSessions; ++i) {
      std::ofstream(transcript(i)) << R"({"type":"user","message":{"role":"user","content":"go"}})" "\n" << line;
    }
  }
  ~Scratch() { fs::remove_all(root); }
  fs::path transcript(int i) const { return root / "projects" / (session_id(i) + ".jsonl"); }
  fs::path socket() const { return root / ".glimmets" / "bench.sock"; }
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

std::string line_for(int session, Json event, std::uint64_t at) {
  glimmets::Envelope e;
  e.configDir = "/home/me/.claude";
  e.pids = {{static_cast<std::uint32_t>(30000 + session), "sh"}, {static_cast<std::uint32_t>(20000 + session), "node"}};
  e.termEnv = {{"TERM_PROGRAM", "iTerm.app"}};
  e.receivedAtMs = at;
  event["session_id"] = session_id(session);
  event["cwd"] = "/home/me/projects/service-" + std::to_string(session % 37);
  event["transcript_path"] = scratch().transcript(session).string();
  e.event = std::move(event);
  return glimmets::write_envelope_line(e);
}

std::vector<std::string> warmup_lines() {
  std::vector<std::string> lines;
  std::uint64_t at = 1'797'235'200'000;
  for (int i = 0; i < kSessions; ++i) {
    lines.push_back(line_for(i, {{"hook_event_name", "SessionStart"}, {"source", "startup"}}, at++));
    lines.push_back(line_for(i, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "Fix the tests"}}, at++));
  }
  return lines;
}

// Tool calls and their results, as a busy hour of 200 sessions sends them.
std::vector<std::string> stream_lines() {
  std::vector<std::string> lines;
  std::mt19937_64 rng(20261214);
  std::uint64_t at = 1'797'236'000'000;
  const std::string file = "/home/me/projects/service/src/components/checkout/PaymentForm.tsx";
  for (int n = 0; n < kLines; ++n) {
    int session = static_cast<int>(rng() % kSessions);
    int roll = static_cast<int>(rng() % 100);
    Json event;
    std::string use = "toolu_" + std::to_string(n);
    if (roll < 35) {
      event = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Read"}, {"tool_use_id", use},
               {"tool_input", {{"file_path", file + "?" + std::to_string(n)}}}};
    } else if (roll < 55) {
      event = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", use},
               {"tool_input", {{"command", "npm test -- --grep case" + std::to_string(n)}}}};
    } else if (roll < 90) {
      event = {{"hook_event_name", "PostToolUse"}, {"tool_name", "Read"}, {"tool_use_id", use},
               {"tool_input", {{"file_path", file}}}, {"tool_response", {{"type", "text"}}}};
    } else if (roll < 95) {
      event = {{"hook_event_name", "Stop"}, {"stop_hook_active", false}};
    } else {
      event = {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "Now the linter " + std::to_string(n)}};
    }
    lines.push_back(line_for(session, std::move(event), at += 7));
  }
  return lines;
}

bool send_one(const fs::path& socket, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return sent;
}

// Sends the lines from kClients threads, then one marker line; answers once the
// marker is applied, which in accept order means every line before it is too.
bool send_all_and_wait(glimmets::SharedSessions& sessions, const std::vector<std::string>& lines,
                       const std::string& marker_id) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (size_t i = c; i < lines.size(); i += kClients) {
        if (!send_one(scratch().socket(), lines[i])) ok = false;
      }
    });
  }
  for (auto& t : clients) t.join();
  Json marker = {{"hook_event_name", "SessionStart"}, {"session_id", marker_id}, {"cwd", "/m"}};
  glimmets::Envelope e;
  e.configDir = "/home/me/.claude";
  e.event = marker;
  if (!send_one(scratch().socket(), glimmets::write_envelope_line(e))) ok = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!glimmets::lock_sessions(sessions)->glimmets.contains(marker_id)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ok;
}

struct Running {
  glimmets::SharedSessions sessions{"sessions"};
  glimmets::SharedWaiting waiting{"waiting-hooks"};
  std::atomic<std::uint64_t> snapshots{0};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<bool> stopping{false};
  std::thread worker;
  glimmets::ReadingChannel channel = glimmets::make_reading_channel();
  glimmets::SnapshotStep snapshot = [this](const glimmets::Sessions&) {
    ++snapshots;
    return std::function<void()>();
  };

  Running() {
    worker = std::thread([this, receiver = std::move(channel.receiver)]() mutable {
      while (receiver.receive()) {
        ++requests;
        std::this_thread::sleep_for(kWorkerBusy);
      }
    });
  }
  ~Running() {
    channel.sender = glimmets::ReadingSender();
    worker.join();
  }
};

// Opens the socket and starts the line loop with the app's line handler. Answers the
// listening descriptor, whose shutdown ends the loop; none when the socket could not
// be opened, and the benchmark is then skipped.
std::optional<int> start_intake(benchmark::State& state, Running& app, std::thread& loop) {
  auto listener = glimmets::open_listener("bench.sock");
  if (!listener) {
    state.SkipWithError(listener.error().message.c_str());
    return std::nullopt;
  }
  int listening = listener->socket.get();
  glimmets::LineContext context{app.sessions, app.waiting, std::move(app.channel.sender), app.snapshot};
  loop = std::thread(glimmets::run_line_loop, glimmets::line_handler_for(std::move(context)), std::move(*listener));
  return listening;
}

void intake_lines(benchmark::State& state) {
  scratch();
  const std::vector<std::string> warmup = warmup_lines();
  const std::vector<std::string> lines = stream_lines();
  Running app;
  std::thread loop;
  auto listening = start_intake(state, app, loop);
  if (!listening) return;
  if (!send_all_and_wait(app.sessions, warmup, "warm")) state.SkipWithError("the warm-up was not applied");

  int round = 0;
  for (auto _ : state) {
    if (!send_all_and_wait(app.sessions, lines, "marker-" + std::to_string(round++))) {
      state.SkipWithError("lines were lost");
      break;
    }
  }
  state.counters["snapshots/line"] = static_cast<double>(app.snapshots) / static_cast<double>(round * kLines);
  state.counters["requests"] = static_cast<double>(app.requests);
  state.SetItemsProcessed(state.iterations() * kLines);
  ::shutdown(*listening, SHUT_RD);
  loop.join();
}

BENCHMARK(intake_lines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// For comparison: the same connections carrying lines the readers refuse (not UTF-8,
// dropped without a word): accept, reader threads and the line loop, no handler.
void intake_plumbing(benchmark::State& state) {
  scratch();
  const std::vector<std::string> lines(kLines, "\xff\n");
  Running app;
  std::thread loop;
  auto listening = start_intake(state, app, loop);
  if (!listening) return;
  int round = 0;
  for (auto _ : state) {
    if (!send_all_and_wait(app.sessions, lines, "plumbing-" + std::to_string(round++))) {
      state.SkipWithError("the marker was lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  ::shutdown(*listening, SHUT_RD);
  loop.join();
}

BENCHMARK(intake_plumbing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// For comparison: the line handler alone on the same lines, each on a socket pair,
// one thread, no accept, no reader thread.
void handler_only(benchmark::State& state) {
  const std::vector<std::string> warmup = warmup_lines();
  const std::vector<std::string> lines = stream_lines();
  Running app;
  glimmets::LineContext context{app.sessions, app.waiting, std::move(app.channel.sender), app.snapshot};
  auto handle = [&](const std::string& line) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    glimmets::handle_hook_line(context, glimmets::HookLine{line, glimmets::UniqueFd(fds[0])});
    ::close(fds[1]);
  };
  for (const std::string& line : warmup) handle(line);
  for (auto _ : state) {
    for (const std::string& line : lines) handle(line);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(handler_only)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  auto times = glimmets::bench::run_benchmarks(argc, argv);
  double per_round_ns = 0;
  for (const auto& [name, ns] : times) {
    if (name.starts_with("intake_lines")) per_round_ns = ns;
  }
  if (per_round_ns <= 0) return 1;
  glimmets::bench::print_figure("intake", kLines / (per_round_ns / 1e9), "lines/s");
}
