#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/state.hpp"
#include "commands/app_commands.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

// The running app's commands over a shell fake: one primary screen, the settings
// window open, so every broadcast shows as an event to "settings".
namespace glimmets::testing {

template <class Args>
void set_call_args(Args& out, const std::string& text) {
  if constexpr (std::is_same_v<Args, std::string>) {
    out = text;
  } else {
    out = Json::parse(text);
  }
}

struct CommandBench {
  TempDir home{"commands"};
  FakeShell fake;
  AppState state = make_app_state(home.path().string(), std::nullopt);
  Dispatcher dispatcher;

  CommandBench() {
    fake.screens = {monitor("DP-1", 1920, 1080, 0, 0, 1.0, true)};
    fake.windows["settings"];
    dispatcher = app_dispatcher(fake.shell, state);
  }

  Result<Json> call(const std::string& name, const std::string& args = "{}", const std::string& label = "settings") {
    CommandCall call;
    call.name = name;
    call.window_label = label;
    set_call_args(call.args, args);
    // Some bodies answer from a thread of their own.
    auto answers = std::make_shared<std::promise<Result<Json>>>();
    auto answer = answers->get_future();
    dispatch(dispatcher, call, [answers](Result<Json> got) { answers->set_value(std::move(got)); });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
    return answer.get();
  }

  // Snapshots the settings window got since the last look.
  int broadcasts() {
    int count = 0;
    for (const auto& [label, event] : fake.events) count += label == "settings";
    fake.events.clear();
    return count;
  }
};

}  // namespace glimmets::testing
