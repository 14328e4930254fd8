#include "commands/desktop_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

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

// The settings window lists setups with the palette slots they will have: one not yet
// seen gets the next free slot. When a setup's first session is seen, the slot it takes
// may differ, so the window is told to read the setups again, once per setup.
TEST(DesktopAppParts, ASetupTakingItsPaletteSlotHasTheSettingsWindowReadTheSetupsAgain) {
  testing::TempDir home("parts");
  testing::FakeShell fake;
  std::vector<std::string> sent;
  fake.shell.emit_all = [&sent](const std::string& event, const std::string& payload) -> Result<void> {
    sent.push_back(event + " " + payload);
    return {};
  };
  AppState state = make_app_state(home.path().string(), std::nullopt);
  auto broadcast = desktop_app_parts(fake.shell).broadcast(state);
  auto meet = [&](const std::string& session, const char* folder) {
    std::filesystem::create_directories(home / folder);
    auto sessions = lock_sessions(*state.sessions);
    note_config_dir(*sessions, (home / folder).string());
    Glimmet& glimmet = glimmet_entry(*sessions, session);
    glimmet.sessionId = session;
    glimmet.configDir = (home / folder).string();
  };
  auto build = [&] { return build_snapshot(*lock_sessions(*state.sessions), *state.registry); };
  const std::vector<std::string> once = {"settings-changed null"};
  const std::vector<std::string> twice = {"settings-changed null", "settings-changed null"};

  meet("a", ".codex");
  broadcast(build());
  EXPECT_EQ(sent, once);
  broadcast(build());
  EXPECT_EQ(sent, once) << "no setup took a slot";

  // A snapshot built without a broadcast (the overlay loop's) meets the next setup
  // first: the broadcast after it tells.
  meet("b", ".claude");
  (void)build();
  broadcast(build());
  EXPECT_EQ(sent, twice);
}

}  // namespace
}  // namespace glimmets
