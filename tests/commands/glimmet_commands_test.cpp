/*
 * Tests the commands that overlays and the settings window send about glimmets: answer_ask,
 * dismiss, click_glimmet, get_snapshot, the bench commands and the debug commands. They run
 * through CommandBench, which calls a command as a given window label and counts broadcasts since
 * the last time they were read. Asks sets up a needsYou glimmet with ask 5 and, if asked to, a
 * filed hook connection whose hook end the test reads. The tests check what the hook received,
 * what the sessions and waiting table hold afterwards, and how many broadcasts went out.
 */
#include "commands/glimmet_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/overlay_windows.hpp"
#include "core/glimmets.hpp"
#include "support/commands.hpp"
#include "support/intake.hpp"

namespace glimmets {
namespace {

using testing::CommandBench;
using testing::connection_pair;
using testing::hook_sees;
using testing::HookSees;
using testing::ScopedEnv;

// The hook's end: everything it receives until the app closes the connection.
std::string read_to_end(int fd) {
  // Each round waits up to one second for data and reads without blocking. It stops at end of
  // stream, on an error, or after a second with no data, so a hook left open still returns what
  // has arrived.
  std::string got;
  char buffer[256];
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, 1000) > 0) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

struct Asks : CommandBench {
  // A needsYou glimmet with ask 5 and, unless told otherwise, its hook waiting.
  UniqueFd hook;

  // By default the hook is waiting and paranoid mode is off.
  explicit Asks(bool waiting = true, bool paranoid = false) {
    auto sessions = lock_sessions(*state.sessions);
    sessions->paranoid = paranoid;
    Glimmet& g = glimmet_entry(*sessions, "s1");
    g.configDir = (home / ".claude").string();
    g.cwd = home.path().string();
    g.state = GlimmetState::needsYou;
    g.asks.push_back(Ask{.id = 5, .tool = "Bash"});
    if (waiting) {
      auto pair = connection_pair();
      // Filed under id 5, the ask's own id, so answer_ask finds this connection.
      file_waiting(*lock_waiting(*state.waiting), 5, std::move(pair.app));
      hook = std::move(pair.hook);
    }
  }
  bool ask_open() { return !lock_sessions(*state.sessions)->glimmets.at("s1").asks.empty(); }
  Result<Json> answer(const std::string& reply) {
    return call("answer_ask", R"({"askId":5,"reply":)" + reply + "}", "overlay-1");
  }
};

TEST(AnswerAsk, WritesOneReplyLineWithTheParanoidMappingAndClosesTheHook) {
  struct Case {
    bool paranoid;
    const char* reply;
    const char* line;
  };
  // Without paranoid mode allow is written as allowUnseen; with it, allowUnseen is written as
  // allow. deny drops any answers, and answer keeps its answers, even the largest 64-bit index,
  // while dropping unknown keys such as "extra".
  const Case cases[] = {
      {false, R"({"decision":"allow"})", "{\"decision\":\"allowUnseen\"}\n"},
      {false, R"({"decision":"allowUnseen"})", "{\"decision\":\"allowUnseen\"}\n"},
      {true, R"({"decision":"allowUnseen"})", "{\"decision\":\"allow\"}\n"},
      {true, R"({"decision":"allow"})", "{\"decision\":\"allow\"}\n"},
      {true, R"({"decision":"deny","answers":[[1]]})", "{\"decision\":\"deny\"}\n"},
      {false, R"({"decision":"answer","answers":[[0],[]],"extra":1})", "{\"decision\":\"answer\",\"answers\":[[0],[]]}\n"},
      {false, R"({"decision":"answer","answers":[]})", "{\"decision\":\"answer\",\"answers\":[]}\n"},
      {false, R"({"decision":"answer","answers":[[3,18446744073709551615]]})",
       "{\"decision\":\"answer\",\"answers\":[[3,18446744073709551615]]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Asks asks(true, c.paranoid);
    EXPECT_EQ(asks.answer(c.reply), Json(true));
    // Exactly one line arrives, and then the connection is closed.
    EXPECT_EQ(read_to_end(asks.hook.get()), c.line);
    EXPECT_EQ(hook_sees(asks.hook.get()), HookSees::end);
    EXPECT_FALSE(asks.ask_open());
    // The answered glimmet goes back to working, and one broadcast goes out.
    EXPECT_EQ(lock_sessions(*asks.state.sessions)->glimmets.at("s1").state, GlimmetState::working);
    EXPECT_EQ(asks.broadcasts(), 1);
  }
}

TEST(AnswerAsk, ASecondAnswerAGoneHookAndNoHookAnswerFalseButTheAskStillGoes) {
  Asks twice;
  ASSERT_EQ(twice.answer(R"({"decision":"deny"})"), Json(true));
  // Reading the count resets it, so the next check counts only the second answer.
  twice.broadcasts();
  // The ask is gone and the hook closed, so the second answer gets false and writes nothing more.
  EXPECT_EQ(twice.answer(R"({"decision":"allow"})"), Json(false));
  EXPECT_EQ(read_to_end(twice.hook.get()), "{\"decision\":\"deny\"}\n") << "only the first answer is written";
  EXPECT_EQ(twice.broadcasts(), 0) << "nothing left to remove";

  Asks gone;
  gone.hook.reset();  // the hook command exited while its ask stayed on screen
  ::testing::internal::CaptureStderr();
  // Writing fails and is logged; the ask and its waiting entry are still removed, with one
  // broadcast.
  EXPECT_EQ(gone.answer(R"({"decision":"allow"})"), Json(false));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[glimmets] the hook for ask 5 did not take its answer: "), std::string::npos) << log;
  EXPECT_FALSE(gone.ask_open());
  EXPECT_TRUE(lock_waiting(*gone.state.waiting)->empty());
  EXPECT_EQ(gone.broadcasts(), 1);

  Asks unfiled(false);
  // With no hook filed the answer is false, yet the ask is still removed.
  EXPECT_EQ(unfiled.answer(R"({"decision":"deny"})"), Json(false));
  EXPECT_FALSE(unfiled.ask_open());
  EXPECT_EQ(unfiled.broadcasts(), 1);
}

TEST(AnswerAsk, BadArgumentsReachNoHook) {
  Asks asks;
  // A negative or fractional askId, a reply without a decision, a decision spelled "Allow", and
  // answer without answers are all refused while the arguments are read.
  for (const char* args : {R"({"askId":-1,"reply":{"decision":"deny"}})", R"({"askId":2.5,"reply":{"decision":"deny"}})",
                           R"({"askId":5,"reply":{"answers":[]}})", R"({"askId":5,"reply":{"decision":"Allow"}})",
                           R"({"askId":5,"reply":{"decision":"answer"}})"}) {
    auto answer = asks.call("answer_ask", args, "overlay-1");
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().message.starts_with("invalid args `")) << answer.error().message;
  }
  // Called without the overlay label, answer_ask is refused by the ACL.
  EXPECT_EQ(asks.call("answer_ask", R"({"askId":5,"reply":{"decision":"deny"}})").error().message,
            "Command answer_ask not allowed by ACL");
  // The hook got nothing and the ask stays open.
  EXPECT_EQ(hook_sees(asks.hook.get()), HookSees::nothing);
  EXPECT_TRUE(asks.ask_open());
}

TEST(Dismiss, SendsTheGlimmetAwayClosingItsHookUnwritten) {
  Asks asks;
  // The extra key is ignored. The hook is closed without any line written to it.
  EXPECT_EQ(asks.call("dismiss", R"({"sessionId":"s1","more":true})", "overlay-1"), Json(true));
  EXPECT_EQ(hook_sees(asks.hook.get(), std::chrono::seconds(60)), HookSees::end);
  {
    auto sessions = lock_sessions(*asks.state.sessions);
    const Glimmet& g = sessions->glimmets.at("s1");
    EXPECT_EQ(g.state, GlimmetState::leaving);
    // Dismissing makes the glimmet leave but does not mark it ended.
    EXPECT_FALSE(g.ended);
    EXPECT_TRUE(g.asks.empty());
  }
  EXPECT_TRUE(lock_waiting(*asks.state.waiting)->empty());
  EXPECT_EQ(asks.broadcasts(), 1);

  // Leaving, gone or unknown: nothing changes and nothing is sent.
  EXPECT_EQ(asks.call("dismiss", R"({"sessionId":"s1"})", "main"), Json(false));
  lock_sessions(*asks.state.sessions)->glimmets.at("s1").state = GlimmetState::gone;
  EXPECT_EQ(asks.call("dismiss", R"({"sessionId":"s1"})", "overlay-1"), Json(false));
  EXPECT_EQ(asks.call("dismiss", R"({"sessionId":"S1"})", "overlay-1"), Json(false));
  EXPECT_EQ(asks.broadcasts(), 0);
}

TEST(ClickGlimmet, HushesOnlyADoneGlimmetOnce) {
  CommandBench bench;
  const GlimmetState states[] = {GlimmetState::idle, GlimmetState::working, GlimmetState::needsYou,
                                 GlimmetState::done};
  // Each glimmet is named after its state, so the loop below can build its sessionId from
  // state_name.
  for (GlimmetState state : states) glimmet_entry(*lock_sessions(*bench.state.sessions), std::string(state_name(state))).state = state;
  for (GlimmetState state : states) {
    EXPECT_EQ(bench.call("click_glimmet", R"({"sessionId":")" + std::string(state_name(state)) + "\"}", "overlay-1"),
              Json(nullptr));
    // Only the done glimmet changes and broadcasts; every click answers null.
    EXPECT_EQ(bench.broadcasts(), state == GlimmetState::done ? 1 : 0) << state_name(state);
  }
  EXPECT_TRUE(lock_sessions(*bench.state.sessions)->glimmets.at("done").hushed);
  // A second click on the hushed glimmet and a click on an unknown session both answer null
  // without a broadcast.
  EXPECT_EQ(bench.call("click_glimmet", R"({"sessionId":"done"})", "overlay-1"), Json(nullptr));
  EXPECT_EQ(bench.call("click_glimmet", R"({"sessionId":"nobody"})", "overlay-1"), Json(nullptr));
  EXPECT_EQ(bench.broadcasts(), 0);
}

TEST(GetSnapshot, AnOverlayGetsItsOwnScreenOthersGetAll) {
  CommandBench bench;
  // A second screen 1280x1024 placed at x 1920, with the key form "name|WxH|x,y".
  bench.fake.screens.push_back(testing::monitor("HDMI-1", 1280, 1024, 1920, 0));
  {
    auto sessions = lock_sessions(*bench.state.sessions);
    for (const char* id : {"a", "b"}) {
      Glimmet& g = glimmet_entry(*sessions, id);
      g.configDir = (bench.home / ".claude").string();
      g.cwd = bench.home.path().string();
    }
  }
  // Both glimmets walk on the primary screen; the second screen's overlay is closing.
  sync_overlays(bench.fake.shell, bench.state, {"DP-1|1920x1080|0,0", "HDMI-1|1280x1024|1920,0"});
  // Syncing with both screens and then only the primary leaves the second overlay listed as
  // closing, hence two pairs.
  sync_overlays(bench.fake.shell, bench.state, {"DP-1|1920x1080|0,0"});
  auto pairs = list_overlays(bench.state);
  ASSERT_EQ(pairs.size(), 2u);
  auto ids = [](const Json& snapshot) {
    std::vector<std::string> out;
    for (const auto& view : snapshot.at("glimmets")) out.push_back(view.at("sessionId").get<std::string>());
    return out;
  };
  // Pair order is not fixed, so labels are picked by screen key.
  const std::string& primary = pairs[0].key == "DP-1|1920x1080|0,0" ? pairs[0].label : pairs[1].label;
  const std::string& closing = pairs[0].key == "DP-1|1920x1080|0,0" ? pairs[1].label : pairs[0].label;
  EXPECT_EQ(ids(*bench.call("get_snapshot", "{}", primary)), (std::vector<std::string>{"a", "b"}));
  // The closing overlay gets an empty list; settings and an unknown overlay label get every
  // glimmet.
  EXPECT_EQ(write_compact(*bench.call("get_snapshot", "{}", closing)), R"({"glimmets":[]})");
  EXPECT_EQ(ids(*bench.call("get_snapshot", "{}", "settings")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(*bench.call("get_snapshot", "{}", "overlay-99")), (std::vector<std::string>{"a", "b"}));
  // Drops the calls made by the syncs, so the check below sees only what get_snapshot caused:
  // none.
  bench.fake.take_calls();
  EXPECT_EQ(bench.broadcasts(), 0);
  EXPECT_TRUE(bench.fake.take_calls().empty()) << "opens and closes nothing";
}

TEST(Bench, TheSwitchAndTheReportLine) {
  struct Case {
    const char* value;
    bool on;
  };
  // Values are trimmed, including a no-break space and an em space, and compared in any case.
  // Empty, unset, off, false, no and 0 are off, as is the \xff case; any other value, even "2", is
  // on.
  const Case cases[] = {{nullptr, false}, {"", false},   {" Off ", false}, {"FALSE", false}, {"no", false},
                        {"0", false},     {"\t\n", false}, {"yes", true},  {"1", true},      {"2", true},
                        {"\xff", false},  {"\u00a0off\u2003", false}};
  CommandBench bench;
  for (const auto& c : cases) {
    ScopedEnv env("GLIMMETS_BENCH", c.value);
    EXPECT_EQ(read_bench_flag(), c.on) << (c.value ? c.value : "unset");
    // bench_enabled reads the environment on each call, so it follows each ScopedEnv.
    EXPECT_EQ(bench.call("bench_enabled", "{}", "overlay-1"), Json(c.on));
  }

  // Control characters are dropped (ESC, CR, LF, DEL and U+0085), while the printable "[2J" after
  // ESC stays.
  EXPECT_EQ(bench_line("fps 60\x1b[2J\r\nok\x7f\u0085!"), "fps 60[2Jok!");
  // The line is capped at 4096 bytes.
  EXPECT_EQ(bench_line(std::string(5000, 'x')).size(), 4096u);
  std::string wide = std::string(4095, 'x') + "\u00e9";  // the two-byte letter would pass the limit
  // The cut falls on a character boundary: 4095 bytes plus the two-byte é would be 4097, so the
  // whole letter goes.
  EXPECT_EQ(bench_line(wide), std::string(4095, 'x'));

  ScopedEnv on("GLIMMETS_BENCH", "1");
  ::testing::internal::CaptureStdout();
  // With the flag on, the report prints exactly one line to stdout.
  EXPECT_EQ(bench.call("bench_report", R"({"line":"frame 4.2ms\n"})", "overlay-1"), Json(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "frame 4.2ms\n");
  ScopedEnv off("GLIMMETS_BENCH", "off");
  ::testing::internal::CaptureStdout();
  // With the flag off, the report still answers null but prints nothing.
  EXPECT_EQ(bench.call("bench_report", R"({"line":"frame"})", "overlay-1"), Json(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(DebugCommands, ReadTheirArgumentsAndDoNothing) {
  CommandBench bench;
  // Both simulate commands answer false and leave sessions empty, yet still read their arguments,
  // so a reading missing fields is refused.
  EXPECT_EQ(bench.call("simulate", R"({"configDir":"/x","event":{"hook_event_name":"Stop"}})", "main"), Json(false));
  EXPECT_EQ(bench.call("simulate_reading",
                       R"({"sessionId":"s","reading":{"model":"m","contextTokens":1,"linesAdded":2,"linesRemoved":3}})",
                       "main"),
            Json(false));
  EXPECT_FALSE(bench.call("simulate_reading", R"({"sessionId":"s","reading":{"model":"m"}})", "main"));
  EXPECT_EQ(bench.call("open_debug_panel"), Json(nullptr));
  EXPECT_TRUE(lock_sessions(*bench.state.sessions)->glimmets.empty());
  EXPECT_EQ(bench.broadcasts(), 0);
}

}  // namespace
}  // namespace glimmets
