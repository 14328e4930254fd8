#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

// The one handler of the pages' named commands: the permission check by the calling
// window's label, the name, the shared records, the arguments, then the body.
namespace glimmets {

enum class ArgKind {
  string,
  boolean,
  number,
  askId,  // a whole JSON number from 0 to 2^64-1
  any,
  reply,
  rectList,
  settingsPatch,
  displayOrNull,
  simReading,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  std::vector<std::string_view> records;  // shared records it takes, by field name, in order
  std::vector<ArgSpec> args;              // in the order they are read
};

// The 30 commands, in the order of the permission table.
std::span<const CommandSpec> command_specs();
const CommandSpec* find_command(std::string_view name);

struct CommandCall {
  std::string name;
  std::string window_label;  // the calling web view's own label, never the page's word
  std::string args;          // the argument object as JSON text; empty counts as {}
  bool from_own_pages = true;
  bool args_are_bytes = false;  // the call sent raw bytes, not a JSON argument object
};

using CommandAnswer = Result<Json>;
// Called exactly once per call, now or (for work moved off the main thread) later.
using Responder = std::function<void(CommandAnswer)>;
// `args` is the argument object after every declared argument was checked.
using CommandBody = std::function<void(const CommandCall& call, const Json& args, Responder answer)>;

struct Dispatcher {
  std::map<std::string, CommandBody, std::less<>> bodies;
  // Whether the app registered a shared record; unset means all of them are.
  std::function<bool(std::string_view field)> record_registered;
};

// A dispatcher with the bodies this build has; the others answer that they are not
// available yet. Later bodies are added to `bodies` by name.
Dispatcher base_dispatcher();

void dispatch(const Dispatcher& dispatcher, const CommandCall& call, const Responder& answer);

// The body run on the commands' worker thread, answering from there when its work
// ends: for commands that run programs or wait on files other programs write, so that
// the caller (the main thread) never waits for them. Such bodies run one at a time, in
// the order they were called.
CommandBody off_main_thread(CommandBody body);

// "the command {} is not available yet"
std::string not_available_text(std::string_view name);

}  // namespace glimmets
