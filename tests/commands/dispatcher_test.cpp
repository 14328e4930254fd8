/*
 * Tests dispatch, which takes a CommandCall (command name, window label and argument text), checks
 * the ACL for that label, reads each argument the command declares, and only then calls a body
 * from the Dispatcher's bodies map with a Responder. The run helper captures every answer, so each
 * test can check that exactly one came back. Recording swaps several bodies for ones that keep the
 * arguments reaching them, which shows that refused or badly formed calls never get that far. The
 * last test shows bodies wrapped in off_main_thread answering later, from one worker thread, in
 * the order they were called.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace glimmets {
namespace {

// The argument text goes in unparsed; dispatch does the parsing.
std::string args(std::string_view text) { return std::string(text); }

struct Outcome {
  int answers = 0;
  std::optional<CommandAnswer> last;
};

// Counts answers so a test can catch dispatch or a body answering twice or not at all; only the
// last answer is kept.
Outcome run(const Dispatcher& dispatcher, CommandCall call) {
  Outcome outcome;
  dispatch(dispatcher, call, [&](CommandAnswer answer) {
    ++outcome.answers;
    outcome.last = std::move(answer);
  });
  return outcome;
}

// Requires exactly one answer. A missing or successful answer gives "(no error)", so a comparison
// against an expected message fails readably.
std::string error_of(const Outcome& outcome) {
  EXPECT_EQ(outcome.answers, 1);
  if (!outcome.last || outcome.last->has_value()) return "(no error)";
  return outcome.last->error().message;
}

// A dispatcher whose dismiss and answer_ask bodies record what reached them.
struct Recording {
  // Starts from base_dispatcher, so the ACL and argument reading are base_dispatcher's and only
  // these bodies are replaced.
  Dispatcher dispatcher = base_dispatcher();
  std::optional<Json> seen;
  Recording() {
    for (auto name : {"dismiss", "answer_ask", "set_hit_boxes", "simulate_reading", "set_screen"}) {
      // Records the arguments and answers true; seen stays empty while no call gets past the
      // checks.
      dispatcher.bodies[name] = [this](const CommandCall&, const Json& args, Responder answer) {
        seen = args;
        answer(Json(true));
      };
    }
  }
};

TEST(Dispatch, RefusedCallsNeverReachTheBody) {
  Recording recording;
  struct Case {
    CommandCall call;
    std::string error;
  };
  for (const auto& [call, error] : {
           // The settings window may not answer asks or call get_snapshots, and a bare "overlay"
           // label without a number is refused dismiss. The fifth case differs from an allowed
           // overlay dismiss only in its last field, and is still refused.
           Case{{"answer_ask", "settings", args(R"({"askId":1,"reply":{"decision":"deny"}})")},
                "Command answer_ask not allowed by ACL"},
           Case{{"get_snapshots", "settings", {}}, "Command get_snapshots not allowed by ACL"},
           Case{{"say", "overlay-1", {}}, "Command say not allowed by ACL"},
           Case{{"dismiss", "overlay", args(R"({"sessionId":"s"})")}, "Command dismiss not allowed by ACL"},
           Case{{"dismiss", "overlay-1", args(R"({"sessionId":"s"})"), false}, "Command dismiss not allowed by ACL"},
           // A shell operation that every window is granted is still no command.
           Case{{"emit_event", "settings", args(R"({"event":"x","payload":{}})")}, "Command emit_event not allowed by ACL"},
       }) {
    EXPECT_EQ(error_of(run(recording.dispatcher, call)), error) << call.name;
  }
  // None of the refused calls reached a body.
  EXPECT_FALSE(recording.seen);
}

TEST(Dispatch, ArgumentErrorsNameKeyCommandAndDetail) {
  Recording recording;
  struct Case {
    std::string name, label, text, error;
  };
  // Every error reads "invalid args `key` for command `name`: detail". askId must be a whole
  // number in the unsigned 64-bit range, so -1, 2.5 and even 1e2 are refused. A bytes payload and
  // text that does not parse get the same bytes message. A duplicate key is caught at any depth
  // but reported under the top-level argument that holds it, such as `reply` for a repeated
  // "decision".
  for (const auto& [name, label, text, error] : {
           Case{"dismiss", "overlay-2", "{}",
                "invalid args `sessionId` for command `dismiss`: command dismiss missing required key sessionId"},
           Case{"dismiss", "overlay-2", R"({"sessionId":5})",
                "invalid args `sessionId` for command `dismiss`: invalid type: expected a string"},
           Case{"answer_ask", "overlay-2", R"({"askId":-1,"reply":{"decision":"deny"}})",
                "invalid args `askId` for command `answer_ask`: invalid type: expected a whole number from 0 to 18446744073709551615"},
           Case{"answer_ask", "overlay-2", R"({"askId":2.5,"reply":{"decision":"deny"}})",
                "invalid args `askId` for command `answer_ask`: invalid type: expected a whole number from 0 to 18446744073709551615"},
           Case{"answer_ask", "overlay-2", R"({"askId":1e2,"reply":{"decision":"deny"}})",
                "invalid args `askId` for command `answer_ask`: invalid type: expected a whole number from 0 to 18446744073709551615"},
           Case{"set_hit_boxes", "overlay-2", R"({"rects":[{"x":1,"y":2,"width":3}]})",
                "invalid args `rects` for command `set_hit_boxes`: missing field `height`"},
           Case{"set_hit_boxes", "overlay-2", R"({"rects":[7]})",
                "invalid args `rects` for command `set_hit_boxes`: invalid type: expected struct Rect"},
           Case{"simulate_reading", "main", R"({"sessionId":"s","reading":{"model":"m","contextTokens":-1,"linesAdded":0,"linesRemoved":0}})",
                "invalid args `reading` for command `simulate_reading`: invalid value for field `contextTokens` of struct SimReading"},
           Case{"dismiss", "main", "bytes",
                "invalid args `sessionId` for command `dismiss`: command dismiss expected a value for key sessionId but the IPC call used a bytes payload"},
           Case{"dismiss", "main", "{not json",
                "invalid args `sessionId` for command `dismiss`: command dismiss expected a value for key sessionId but the IPC call used a bytes payload"},
           // JSON that is no object holds no argument.
           Case{"dismiss", "main", R"(["s1"])",
                "invalid args `sessionId` for command `dismiss`: command dismiss missing required key sessionId"},
           Case{"dismiss", "main", "7",
                "invalid args `sessionId` for command `dismiss`: command dismiss missing required key sessionId"},
           // A key given twice is refused by the argument that holds it.
           Case{"dismiss", "main", R"({"sessionId":"a","sessionId":"b"})",
                "invalid args `sessionId` for command `dismiss`: duplicate field `sessionId`"},
           Case{"answer_ask", "overlay-2", R"({"askId":1,"reply":{"decision":"deny","decision":"allow"}})",
                "invalid args `reply` for command `answer_ask`: duplicate field `decision`"},
           Case{"save_setup", "settings",
                R"({"configDir":"/c","patch":{"color":"#111111","color":"#222222"},"base":{}})",
                "invalid args `patch` for command `save_setup`: duplicate field `color`"},
           Case{"set_hit_boxes", "overlay-2", R"({"rects":[{"x":1,"y":2,"width":3,"height":4,"x":5}]})",
                "invalid args `rects` for command `set_hit_boxes`: duplicate field `x`"},
           // Arguments are read in order, each whole before the next.
           Case{"set_screen", "settings", R"({"display":{"width":1}})",
                "invalid args `display` for command `set_screen`: missing field `height`"},
           Case{"save_setup", "settings", R"({"configDir":"/c","patch":{"size":"XL"}})",
                "invalid args `patch` for command `save_setup`: unknown variant `XL`, expected one of `S`, `M`, `L`"},
       }) {
    CommandCall call{name, label, text};
    // Only the literal text "bytes" marks the call as a bytes payload; "{not json" stays text that
    // fails to parse, yet it gets the same message.
    call.args_are_bytes = text == "bytes";
    EXPECT_EQ(error_of(run(recording.dispatcher, call)), error) << text;
  }
  // A reply without "decision" fails on reply, after askId passed.
  auto reply = error_of(run(recording.dispatcher, {"answer_ask", "overlay-0", args(R"({"askId":3,"reply":{}})")}));
  EXPECT_TRUE(reply.starts_with("invalid args `reply` for command `answer_ask`: ")) << reply;
  // Not one of these calls reached a body.
  EXPECT_FALSE(recording.seen);
}

TEST(Dispatch, AValueTakenAsItCameKeepsTheLastOfARepeatedKey) {
  Dispatcher dispatcher = base_dispatcher();
  std::optional<Json> seen;
  // "simulate" reads its arguments as whole values, so a repeated key is not refused.
  dispatcher.bodies["simulate"] = [&seen](const CommandCall&, const Json& args, Responder answer) {
    seen = args;
    answer(Json(false));
  };
  // "event" has "a" twice and the body gets a = 2, the last one, unlike the struct-typed arguments
  // above, which refuse repeats.
  auto outcome = run(dispatcher, {"simulate", "main", args(R"({"configDir":"/c","event":{"a":1,"a":2},"x":0,"x":1})")});
  ASSERT_TRUE(outcome.last && outcome.last->has_value());
  EXPECT_EQ((*seen)["event"], Json::parse(R"({"a":2})"));
}

TEST(Dispatch, GoodCallsReachTheBodyWithExtraKeysKept) {
  Recording recording;
  // The extra key passes the checks and stays in the arguments the body receives.
  auto outcome = run(recording.dispatcher, {"dismiss", "main", args(R"({"sessionId":"s1","extra":[1]})")});
  ASSERT_EQ(outcome.answers, 1);
  EXPECT_EQ(*outcome.last, Json(true));
  EXPECT_EQ((*recording.seen)["sessionId"], "s1");

  // A null display is accepted.
  EXPECT_TRUE(run(recording.dispatcher, {"set_screen", "settings", args(R"({"display":null,"cleared":true})")}).last->has_value());
  // The largest unsigned 64-bit value, 18446744073709551615, is accepted as askId, the top of the
  // allowed range.
  EXPECT_TRUE(run(recording.dispatcher, {"answer_ask", "overlay-9",
                                         args(R"({"askId":18446744073709551615,"reply":{"decision":"answer","answers":[[0]]}})")})
                  .last->has_value());
}

TEST(Dispatch, MissingBodiesAndRecordsAnswerClearly) {
  Dispatcher dispatcher = base_dispatcher();
  // base_dispatcher has no get_snapshot body, so the answer says it is not available;
  // open_disk_access_settings answers with a fixed refusal.
  EXPECT_EQ(error_of(run(dispatcher, {"get_snapshot", "settings", {}})),
            "the command get_snapshot is not available yet");
  EXPECT_EQ(error_of(run(dispatcher, {"open_disk_access_settings", "settings", {}})),
            "this system has no full disk access settings to open");
  // With record_registered saying "registry" is missing, the error names both that field and the
  // command.
  dispatcher.record_registered = [](std::string_view field) { return field != "registry"; };
  auto error = error_of(run(dispatcher, {"get_snapshot", "overlay-1", {}}));
  EXPECT_NE(error.find("`registry`"), std::string::npos) << error;
  EXPECT_NE(error.find("`get_snapshot`"), std::string::npos) << error;
}

TEST(Dispatch, AThrowingBodyAnswersOnce) {
  // The body answers and then throws; dispatch absorbs the throw without sending a second answer.
  Dispatcher dispatcher;
  dispatcher.bodies["shelf_room"] = [](const CommandCall&, const Json&, Responder answer) {
    answer(Json(nullptr));
    throw std::runtime_error("late");
  };
  auto outcome = run(dispatcher, {"shelf_room", "overlay-1", {}});
  EXPECT_EQ(outcome.answers, 1);
  EXPECT_TRUE(outcome.last->has_value());
}

}  // namespace
}  // namespace glimmets

namespace glimmets {
namespace {

// Bodies moved off the caller's thread answer from the worker, once each, in the order
// they were called, also when one throws; the caller is not held while they work.
TEST(OffMainThread, TheCallerGoesOnAndTheBodiesAnswerInTurnFromTheWorker) {
  // The dismiss body waits on this on the worker until the main thread has checked that nothing
  // answered yet.
  std::promise<void> release;
  auto released = release.get_future().share();
  Dispatcher dispatcher = base_dispatcher();
  dispatcher.bodies["dismiss"] = off_main_thread([released](const CommandCall&, const Json&, Responder answer) {
    released.wait();
    answer(Json("dismissed"));
  });
  // This body never uses its Responder; the wrapper answers for it with "the command click_glimmet
  // failed: no disk".
  dispatcher.bodies["click_glimmet"] = off_main_thread([](const CommandCall&, const Json&, Responder) {
    throw std::runtime_error("no disk");
  });
  std::mutex mutex;
  std::vector<std::string> answers;
  std::set<std::thread::id> threads;
  // Held through a shared_ptr so every copy of record keeps the same promise.
  auto all = std::make_shared<std::promise<void>>();
  auto done = all->get_future();
  auto record = [&, all](CommandAnswer answer) {
    std::lock_guard lock(mutex);
    answers.push_back(answer ? write_compact(*answer) : answer.error().message);
    threads.insert(std::this_thread::get_id());
    // Set once, when the second answer arrives.
    if (answers.size() == 2) all->set_value();
  };
  dispatch(dispatcher, {"dismiss", "overlay-1", R"({"sessionId":"s"})"}, record);
  dispatch(dispatcher, {"click_glimmet", "overlay-1", R"({"sessionId":"s"})"}, record);
  {
    std::lock_guard lock(mutex);
    // Both dispatch calls have returned while dismiss is still blocked, and click_glimmet cannot
    // answer first because answers come in call order.
    EXPECT_TRUE(answers.empty()) << "answered before the work ended";
  }
  release.set_value();
  // The 60-second bound turns a hang into a failure instead of a blocked test run.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answers, (std::vector<std::string>{"\"dismissed\"", "the command click_glimmet failed: no disk"}));
  // One worker thread answered both, and it is not the test's thread.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace glimmets
