#include "commands/desktop_app.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"

namespace glimmets {
namespace {

// The shell hands on what it could not read as JSON as bytes.
Json bytes_of(std::string_view text) { return Json::binary(Json::binary_t::container_type(text.begin(), text.end())); }

// The handler answers through its reply, maybe from another thread.
CommandAnswer answer_of(const CommandHandler& handler, const std::string& command, const Json& arguments) {
  std::promise<CommandAnswer> answer;
  auto answered = answer.get_future();
  handler("overlay-1", command, arguments, [&answer](CommandAnswer result) { answer.set_value(std::move(result)); });
  return answered.get();
}

TEST(CommandHandler, BytesThatReadAsJsonWithARepeatedKeyAreRefusedByThatKey) {
  auto dispatcher = std::make_shared<Dispatcher>(base_dispatcher());
  dispatcher->bodies["dismiss"] = [](const CommandCall&, const Json&, Responder answer) { answer(Json(true)); };
  CommandHandler handler = command_handler(dispatcher);

  auto repeated = answer_of(handler, "dismiss", bytes_of(R"({"sessionId":"a","sessionId":"b"})"));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message, "invalid args `sessionId` for command `dismiss`: duplicate field `sessionId`");

  auto raw = answer_of(handler, "dismiss", bytes_of("\x01\x02"));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message,
            "invalid args `sessionId` for command `dismiss`: command dismiss expected a value for key sessionId but "
            "the IPC call used a bytes payload");

  EXPECT_EQ(answer_of(handler, "dismiss", Json::parse(R"({"sessionId":"a"})")), Json(true));
}

}  // namespace
}  // namespace glimmets
