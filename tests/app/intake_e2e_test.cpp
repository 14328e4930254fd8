// Real hook processes, as the agents start them, against an intake the test runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "core/asks.hpp"
#include "core/ask_queue.hpp"
#include "core/views.hpp"
#include "app/ticker.hpp"
#include "core/clock.hpp"
#include "support/command_output.hpp"
#include "support/intake.hpp"
#include "support/process.hpp"

extern char** environ;

namespace glimmets {
namespace {

#ifdef GLIMMETS_EXECUTABLE
namespace fs = std::filesystem;
using std::chrono::seconds;

// One `glimmmets hook` process with its standard input from a file.
class HookProcess {
 public:
  HookProcess(const fs::path& folder, const Json& event) : out_(folder / fmt::format("out-{}", ++count_)) {
    fs::path in = folder / fmt::format("in-{}", count_);
    std::ofstream(in) << write_compact(event);
    std::string config = (folder / ".claude").string();
    const char* argv[] = {GLIMMETS_EXECUTABLE, "hook", "--config-dir", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HookProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once the hook has ended; -1 when it did not end in time.
  int finish(std::chrono::seconds limit = seconds(30)) {
    int status = 0;
    bool ended = testing::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string output() const {
    std::ifstream in(out_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static inline int count_ = 0;
  fs::path out_;
  pid_t pid_ = -1;
};

class HookToIntake : public ::testing::Test, public testing::RunningIntake {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }

  Json claude_event(std::string_view kind, Json fields = Json::object()) {
    Json e = testing::event(kind, "e2e-session", std::move(fields));
    e["cwd"] = "/srv/e2e";
    return e;
  }
  // Runs a hook that does not wait for an answer to its end. It ends once its line is
  // sent, which may be before the app has handled it.
  void run(const Json& event) {
    HookProcess hook(home.root(), event);
    EXPECT_EQ(hook.finish(), 0) << event["hook_event_name"];
    EXPECT_EQ(hook.output(), "");
  }
  std::optional<GlimmetView> seen() {
    auto held = lock_sessions(sessions);
    auto views = plain_views(*held);
    return views.empty() ? std::nullopt : std::optional(views.front());
  }
  GlimmetView view() { return seen().value_or(GlimmetView{}); }
  // The view once the line that should bring it has been handled.
  GlimmetView view_in(GlimmetState state) {
    testing::eventually([&] { return seen() && seen()->state == state; });
    return view();
  }
  // The id of the ask the glimmet shows once its hook is filed as waiting.
  std::optional<std::uint64_t> waiting_ask() {
    std::optional<std::uint64_t> id;
    testing::eventually([&] {
      auto held = lock_sessions(sessions);
      auto table = lock_waiting(waiting);
      for (const auto& [sessionId, glimmet] : held->glimmets) {
        if (!glimmet.asks.empty() && table->contains(glimmet.asks.back().id)) id = glimmet.asks.back().id;
      }
      return id.has_value();
    });
    return id;
  }
  Json permission(const char* command) {
    return claude_event("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}});
  }
};

TEST_F(HookToIntake, EventsReachTheRegistryAndAnswersReachTheHook) {
  run(claude_event("SessionStart", {{"source", "startup"}}));
  EXPECT_EQ(view_in(GlimmetState::idle).sessionId, "e2e-session");
  run(claude_event("UserPromptSubmit", {{"prompt", "clean up"}}));
  run(claude_event("PreToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "t1"}, {"tool_input", {{"command", "ls -la"}}}}));
  testing::eventually([&] { return view().bubble.value_or("").find("ls -la") != std::string::npos; });
  GlimmetView working = view();
  EXPECT_EQ(working.sessionId, "e2e-session");
  EXPECT_EQ(working.cwd, "/srv/e2e");
  EXPECT_EQ(working.state, GlimmetState::working);
  EXPECT_NE(working.bubble.value_or("").find("ls -la"), std::string::npos) << working.bubble.value_or("");

  // Answered through the waiting-hooks table, as the ask panel's answer is.
  HookProcess asking(home.root(), permission("rm -rf build"));
  auto id = waiting_ask();
  ASSERT_TRUE(id);
  {
    // It waits a long time while the app starts child processes: none may inherit it,
    // or the hook would never see the end of the stream.
    auto held = lock_sessions(sessions);
    auto table = lock_waiting(waiting);
    int fd = table->at(*id).get();
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  }
  GlimmetView needs = view();
  EXPECT_EQ(needs.state, GlimmetState::needsYou);
  ASSERT_TRUE(needs.ask);
  EXPECT_EQ(needs.ask->id, *id);
  EXPECT_TRUE(needs.ask->danger);
  {
    auto held = lock_sessions(sessions);
    std::optional<Waiting> hook;
    {
      auto table = lock_waiting(waiting);
      hook = take_waiting(*table, *id);
    }
    ASSERT_TRUE(hook);
    EXPECT_TRUE(send_line(hook->get(), write_reply_line(Reply{Decision::allowUnseen, {}})));
    hook->reset();
    remove_ask(*held, *id);
  }
  EXPECT_EQ(asking.finish(), 0);
  EXPECT_EQ(asking.output(),
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})" "\n");
  EXPECT_FALSE(view().ask);
  EXPECT_EQ(view().state, GlimmetState::working);

  // A hook killed while it waits is found by the probe, and its ask goes.
  HookProcess killed(home.root(), permission("git push --force"));
  auto gone_id = waiting_ask();
  ASSERT_TRUE(gone_id);
  killed.kill();
  {
    auto held = lock_sessions(sessions);
    std::vector<std::uint64_t> gone;
    {
      auto table = lock_waiting(waiting);
      gone = probe_waiting(*table);
    }
    EXPECT_EQ(gone, std::vector<std::uint64_t>{*gone_id});
    for (std::uint64_t ask : gone) remove_ask(*held, ask);
  }
  EXPECT_FALSE(view().ask);

  // A new prompt ends the ask: its hook is let go and prints nothing.
  HookProcess dropped(home.root(), permission("make deploy"));
  ASSERT_TRUE(waiting_ask());
  run(claude_event("UserPromptSubmit", {{"prompt", "no, wait"}}));
  EXPECT_EQ(dropped.finish(), 0);
  EXPECT_EQ(dropped.output(), "");
  EXPECT_FALSE(view().ask);
  EXPECT_TRUE(lock_waiting(waiting)->empty());

  run(claude_event("SessionEnd", {{"reason", "exit"}}));
  EXPECT_EQ(view_in(GlimmetState::leaving).state, GlimmetState::leaving);
}

// The hook cuts a long command on its way; the ask and the bubble show where.
TEST_F(HookToIntake, ACommandCutOnItsWayEndsWithTheCutMark) {
  run(claude_event("SessionStart", {{"source", "startup"}}));
  struct Case {
    size_t length;
    bool cut;
  };
  for (const Case c : {Case{300, false}, Case{512, false}, Case{513, true}, Case{1400, true}}) {
    std::string command = "echo " + std::string(c.length - 5, 'x');
    HookProcess asking(home.root(), permission(command.c_str()));
    ASSERT_TRUE(waiting_ask()) << c.length;
    auto ask = view().ask;
    ASSERT_TRUE(ask) << c.length;
    EXPECT_EQ(ask->cut, c.cut) << c.length;
    EXPECT_EQ(ask->text, c.cut ? "Bash " + command.substr(0, 512) + "…" : "Bash " + command) << c.length;
    run(claude_event("UserPromptSubmit", {{"prompt", "next"}}));
    EXPECT_EQ(asking.finish(), 0);
    EXPECT_FALSE(view().ask);
  }

  // A question's option cut on its way ends with the mark, and so does only its question.
  std::string label = std::string(498, 'l') + " BUT ALSO DELETE THE BACKUPS";
  Json options = {{{"label", label}}, {{"label", "No"}}};
  Json input = {{"questions",
                 {{{"question", "Clean?"}, {"header", "Clean"}, {"options", {{{"label", "Yes"}}, {{"label", "No"}}}}},
                  {{"question", "How?"}, {"header", "How"}, {"options", options}}}}};
  HookProcess asking(home.root(),
                     claude_event("PermissionRequest", {{"tool_name", "AskUserQuestion"}, {"tool_input", input}}));
  ASSERT_TRUE(waiting_ask());
  auto ask = view().ask;
  ASSERT_TRUE(ask && ask->questions.size() == 2);
  EXPECT_TRUE(ask->cut);
  EXPECT_EQ(ask->text, "Clean?");
  EXPECT_FALSE(ask->questions[0].cut);
  EXPECT_TRUE(ask->questions[1].cut);
  EXPECT_EQ(ask->questions[1].options[0].label, label.substr(0, 512) + "…");
  run(claude_event("UserPromptSubmit", {{"prompt", "next"}}));
  EXPECT_EQ(asking.finish(), 0);

  // A dangerous command shows whole in its bubble, so its cut shows there too.
  std::string danger = "rm -rf ~/" + std::string(600, 'x');
  run(claude_event("PreToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "t9"}, {"tool_input", {{"command", danger}}}}));
  testing::eventually([&] { return view().bubbleDanger; });
  EXPECT_EQ(view().bubble, "Bash " + danger.substr(0, 512) + "…");
}

// How a stand-in agent runs its hooks and who takes in what it leaves behind.
struct AgentStyle {
  bool shell = true;        // through "/bin/sh -c" (a shell that forks the hook), else the hook itself
  bool own_session = false;  // each hook leads a session of its own, as Codex CLI and Claude Code run them
  bool subreaper = false;    // its parent is a long-lived subreaper in a session of its own
};

// An agent that lives on and runs hook commands one at a time, under a parent that outlives
// it: a subreaper, or one that leaves the agent's orphans to whatever adopts them.
class StandInAgent {
 public:
  StandInAgent(const fs::path& home, std::string_view agent_option, AgentStyle style = {})
      : parent_({"/usr/bin/python3", "-c", kScript,
                 fmt::format("{} hook {}--config-dir {}", testing::shell_word(GLIMMETS_EXECUTABLE), agent_option,
                             testing::shell_word((home / "cfg").string())),
                 style.shell ? "shell" : "direct", style.own_session ? "own-session" : "shared-session",
                 style.subreaper ? "subreaper" : "parent"},
                {"HOME=" + home.string(), "GLIMMETS_SOCKET=test.sock", "PATH=/usr/bin:/bin"}, home,
                home / "agent.err", testing::Process::Group::ownSession),
        folder_(home) {
    auto line = parent_.wait_for([](const std::string& l) { return l.starts_with("agent "); }, seconds(60));
    if (line) pid_ = std::stoi(line->second.substr(6));
  }

  pid_t pid() const { return pid_; }
  // Runs one hook to its end and answers its exit status.
  std::optional<std::string> run(const Json& event) {
    auto ran = command("run", event, "ran ");
    return ran ? std::optional(ran->substr(4)) : std::nullopt;
  }
  // Starts one hook and ends before the hook reads who runs it; answers the process it
  // started (the shell, or the hook itself).
  std::optional<pid_t> die_running(const Json& event) {
    auto dying = command("die", event, "dying ");
    return dying ? std::optional(std::stoi(dying->substr(6))) : std::nullopt;
  }
  // Ends the agent; false when it has not ended in time.
  bool end() {
    parent_.send("exit");
    return testing::eventually([&] { return testing::process_ended(pid_); }, seconds(60));
  }

 private:
  std::optional<std::string> command(std::string_view verb, const Json& event, std::string_view answer) {
    fs::path in = folder_ / fmt::format("event-{}", ++count_);
    std::ofstream(in) << write_compact(event);
    parent_.send(fmt::format("{} {}", verb, in.string()));
    auto got = parent_.wait_for([&](const std::string& line) { return line.starts_with(answer); }, seconds(60),
                                answered_);
    if (!got) return std::nullopt;
    answered_ = got->first + 1;
    return got->second;
  }

  static constexpr const char* kScript =
      "import ctypes, os, shlex, signal, subprocess, sys, time\n"
      "hook, how, session, parent = sys.argv[1:5]\n"
      "if parent == 'subreaper':\n"
      "    ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER\n"
      "def start(path, wait):\n"
      "    new = session == 'own-session'\n"
      "    if how == 'shell':\n"
      "        argv, stdin = ['/bin/sh', '-c', hook + ' < ' + path + '; exit $?'], None\n"
      "    else:\n"
      "        argv, stdin = shlex.split(hook), open(path)\n"
      "    if wait:\n"
      "        return subprocess.run(argv, stdin=stdin, start_new_session=new).returncode\n"
      "    os.setsid() if new else None\n"
      "    os.dup2(stdin.fileno(), 0) if stdin else None\n"
      "    os.execv(argv[0], argv)\n"
      "agent = os.fork()\n"
      "if agent == 0:\n"
      "    os.setsid()  # the agent's terminal session, apart from its parent's\n"
      "    me = os.getpid()\n"
      "    print('agent', me, flush=True)\n"
      "    for line in sys.stdin:\n"
      "        verb, _, path = line.strip().partition(' ')\n"
      "        if verb == 'run':\n"
      "            print('ran', start(path, True), flush=True)\n"
      "        elif verb == 'die':\n"
      "            child = os.fork()\n"
      "            if child == 0:\n"
      "                while os.getppid() == me:\n"
      "                    time.sleep(0.001)  # until the agent has ended and this was adopted\n"
      "                start(path, False)\n"
      "                os._exit(127)\n"
      "            print('dying', child, flush=True)\n"
      "            os._exit(0)\n"
      "        else:\n"
      "            os._exit(0)\n"
      "    os._exit(0)\n"
      "signal.signal(signal.SIGCHLD, lambda *_: None)\n"
      "while True:\n"
      "    try:\n"
      "        os.waitpid(-1, 0)\n"
      "    except ChildProcessError:\n"
      "        signal.pause()\n";
  testing::Process parent_;
  fs::path folder_;
  pid_t pid_ = -1;
  size_t count_ = 0;
  size_t answered_ = 0;
};

// The ticker's process checks, run on the app's real process table with the clocks moved by hand.
class ProcessChecks {
 public:
  explicit ProcessChecks(SharedSessions& sessions) {
    ticker_.sessions = std::shared_ptr<SharedSessions>(std::shared_ptr<void>(), &sessions);
    ticker_.waiting = std::make_shared<SharedWaiting>("waiting-hooks");
    ticker_.registry = std::make_shared<Guarded<Registry>>("registry");
    ticker_.reader = make_process_reader();
    ticker_.liveness = &liveness_;
    ticker_.wall_ms = [this] { return now_ms_; };
    ticker_.monotonic = [this] { return mono_; };
    ticker_.last_liveness_check = mono_;
  }
  void run() {
    now_ms_ += 30'000;
    mono_ += kLivenessInterval;
    tick(ticker_);
  }

 private:
  Guarded<LivenessMap> liveness_{"process-liveness"};
  std::uint64_t now_ms_ = wall_clock_ms();
  std::chrono::steady_clock::time_point mono_{};
  Ticker ticker_;
};

// A glimmet lives as long as the agent that runs its hooks, whoever takes in what the
// agent leaves behind when it ends as a hook starts.
TEST_F(HookToIntake, AGlimmetLivesAsLongAsTheAgentThatRunsItsHooks) {
  auto codex = [](std::string_view kind, Json fields) {
    fields["cwd"] = "/srv/e2e";
    return testing::event(kind, "codex-session", std::move(fields));
  };
  auto claude = [](std::string_view kind, Json fields) {
    fields["cwd"] = "/srv/e2e";
    return testing::event(kind, "claude-session", std::move(fields));
  };
  const Json codex_start = codex("SessionStart", {{"source", "startup"}});
  const Json codex_asks =
      codex("PermissionRequest", {{"tool_name", "shell"}, {"tool_input", {{"command", "ls"}}}});
  const Json claude_start = claude("SessionStart", {{"source", "startup"}});
  const Json claude_prompt = claude("UserPromptSubmit", {{"prompt", "go"}});
  struct Case {
    const char* why;
    const char* agent_option;
    AgentStyle style;
    std::vector<Json> events;       // run while the agent lives
    std::optional<Json> last_words;  // the hook the agent ends with as it starts
  };
  const Case cases[] = {
      {"lives", "--agent codex ", {}, {codex_start, codex_asks}, std::nullopt},
      {"lives under a subreaper", "", {.subreaper = true}, {claude_start, claude_prompt}, std::nullopt},
      {"lives, each hook a session", "--agent codex ", {.own_session = true, .subreaper = true},
       {codex_start, codex_asks}, std::nullopt},
      {"dies as its shell starts", "", {}, {}, claude_start},
      {"dies as its shell starts, under a subreaper", "", {.subreaper = true}, {}, claude_start},
      {"dies as its hook starts, under a subreaper", "", {.shell = false, .subreaper = true}, {}, claude_start},
      {"dies as its hook starts", "", {.shell = false}, {claude_start}, claude_prompt},
      {"dies as a session's shell starts, under a subreaper", "--agent codex ",
       {.own_session = true, .subreaper = true}, {codex_start}, codex_asks},
      {"dies as a session's hook starts", "--agent codex ", {.shell = false, .own_session = true}, {codex_start},
       codex_asks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    lock_sessions(sessions)->glimmets.clear();
    StandInAgent agent(home.root(), c.agent_option, c.style);
    ASSERT_GT(agent.pid(), 0);
    for (const Json& event : c.events) ASSERT_EQ(agent.run(event), "0");
    std::optional<pid_t> started;
    if (c.last_words) {
      started = agent.die_running(*c.last_words);
      ASSERT_TRUE(started);
    }
    const Json& last = c.last_words ? *c.last_words : c.events.back();
    std::string id = last["session_id"];
    auto glimmet = [&] {
      auto held = lock_sessions(sessions);
      auto found = held->glimmets.find(id);
      return found == held->glimmets.end() ? std::optional<Glimmet>() : std::optional(found->second);
    };
    // The last event has been handled once the glimmet is there, past idle when it was not the first.
    ASSERT_TRUE(testing::eventually([&] {
      return glimmet() && (last["hook_event_name"] == "SessionStart" || glimmet()->state != GlimmetState::idle);
    }));
    ProcessChecks checks(sessions);
    auto state = [&] { return glimmet().transform([](const Glimmet& g) { return g.state; }); };
    if (started) {
      ASSERT_TRUE(testing::eventually([&] { return testing::process_ended(*started); }, seconds(60)));
      // Gone at the latest once its leaving has run its course.
      auto left = [&] { return !state() || state() == GlimmetState::leaving || state() == GlimmetState::gone; };
      checks.run();
      if (!left()) checks.run();
      EXPECT_TRUE(left()) << "the agent has ended";
      continue;
    }
    EXPECT_EQ(glimmet()->pid, static_cast<std::uint32_t>(agent.pid()));
    checks.run();
    checks.run();
    EXPECT_TRUE(state() && state() != GlimmetState::leaving) << "the agent still runs";

    ASSERT_TRUE(agent.end());
    checks.run();
    EXPECT_EQ(state(), GlimmetState::leaving);
  }
}
#endif

}  // namespace
}  // namespace glimmets
