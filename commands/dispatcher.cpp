/*
 * Checks and routes each named command the pages send. dispatch refuses a call that is not from
 * the app's own pages or not granted to the calling window's label, finds the command's spec,
 * checks that each shared record it takes is registered, then parses the argument text and checks
 * every declared argument by its kind. Only when all of that passes does it hand the parsed object
 * to the body registered under the name. Every refusal answers through the responder and returns,
 * so a call is answered by a refusal or by its body, never both. Bodies wrapped by off_main_thread
 * are queued on one worker thread, started on first use, which runs them in arrival order.
 */
#include "commands/dispatcher.hpp"

#include <fmt/core.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>

#include "commands/permissions.hpp"
#include "core/asks.hpp"
#include "setups/prefs.hpp"
#include "setups/settings_save.hpp"

namespace glimmets {
namespace {

using enum ArgKind;

// Built on first use and kept for the whole process, so the pointers find_command returns stay
// valid. Each entry's args are checked in the listed order, so the first missing or ill-typed one
// decides the message the page gets.
const std::vector<CommandSpec>& specs() {
  static const std::vector<CommandSpec> kSpecs = {
      {"add_folder", {"registry"}, {{"path", string}}},
      {"add_project", {"registry", "sessions"}, {{"cwd", string}, {"configDir", string}}},
      {"answer_ask", {"sessions", "registry", "waiting"}, {{"askId", askId}, {"reply", reply}}},
      {"bench_enabled", {}, {}},
      {"bench_report", {}, {{"line", string}}},
      {"click_glimmet", {"sessions", "registry"}, {{"sessionId", string}}},
      {"connect_setup", {"registry"}, {{"configDir", string}}},
      {"connect_speech", {"sessions", "registry"}, {{"configDir", string}, {"wanted", boolean}}},
      {"disconnect_setup", {"registry"}, {{"configDir", string}}},
      {"dismiss", {"sessions", "registry", "waiting"}, {{"sessionId", string}}},
      {"get_snapshot", {"sessions", "registry"}, {}},
      {"hold_below_menus", {}, {{"below", boolean}}},
      {"list_settings", {"registry", "prefs"}, {}},
      {"open_debug_panel", {}, {}},
      {"open_disk_access_settings", {}, {}},
      {"quit_app", {}, {}},
      {"remove_setup", {"registry", "sessions"}, {{"configDir", string}}},
      {"save_defaults", {"sessions", "registry"}, {{"patch", settingsPatch}, {"base", settingsPatch}}},
      {"save_project", {"sessions", "registry"},
       {{"projectDir", string}, {"patch", settingsPatch}, {"base", settingsPatch}}},
      {"save_setup", {"sessions", "registry"},
       {{"configDir", string}, {"patch", settingsPatch}, {"base", settingsPatch}}},
      {"set_autostart", {}, {{"enabled", boolean}}},
      {"set_glimmets_hidden", {}, {{"hidden", boolean}}},
      {"set_hit_boxes", {"state"}, {{"rects", rectList}}},
      {"set_paranoid", {"prefs", "sessions", "registry"}, {{"enabled", boolean}}},
      {"set_screen", {"prefs", "sessions", "registry"}, {{"display", displayOrNull}, {"cleared", boolean}}},
      {"set_screen_for", {"prefs", "sessions", "registry"},
       {{"path", string}, {"display", displayOrNull}, {"cleared", boolean}}},
      {"set_shelf_extent", {"state"}, {{"height", number}}},
      {"shelf_room", {}, {}},
      {"simulate", {"sessions", "registry"}, {{"configDir", string}, {"event", any}}},
      {"simulate_reading", {"sessions", "registry"}, {{"sessionId", string}, {"reading", simReading}}},
  };
  return kSpecs;
}

// For example, ("path", "add_folder", "expected a string") gives "invalid args `path` for command
// `add_folder`: expected a string".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// The reader's message inside an "invalid args" text made for this key and command.
std::string_view detail_of(std::string_view text, std::string_view key, std::string_view command) {
  // With an empty detail the head ends in ": ", so removing it leaves only the reader's own
  // message; a text made for another key or command is returned whole.
  std::string head = invalid_args(key, command, "");
  if (text.starts_with(head)) text.remove_prefix(head.size());
  return text;
}

// The text carries no key or command; dispatch wraps it with invalid_args.
Result<void> expect(bool ok, std::string_view what) {
  if (ok) return {};
  return fail(fmt::format("invalid type: expected {}", what));
}

// The members of a record object: each must be there and pass its own check.
Result<void> check_record(const Json& value, std::string_view record,
                          std::initializer_list<std::pair<std::string_view, bool (*)(const Json&)>> fields) {
  // Fields are checked in the listed order and the first missing or ill-fitting one is reported;
  // members not listed are not looked at.
  if (!value.is_object()) return fail(fmt::format("invalid type: expected struct {}", record));
  for (const auto& [name, fits] : fields) {
    auto found = value.find(name);
    if (found == value.end()) return fail(fmt::format("missing field `{}`", name));
    if (!fits(*found)) return fail(fmt::format("invalid value for field `{}` of struct {}", name, record));
  }
  return {};
}

bool is_number(const Json& v) { return v.is_number(); }
bool is_text(const Json& v) { return v.is_string(); }
bool is_u64(const Json& v) { return v.is_number_unsigned(); }
// 4294967295 passes and 4294967296 fails; negative numbers never count as unsigned.
bool is_u32(const Json& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFu; }

// Returns only the detail of a failure; dispatch adds the "invalid args" head naming the key and
// command.
Result<void> check_arg(const Json& value, ArgKind kind, std::string_view key, std::string_view command) {
  switch (kind) {
    case string: return expect(value.is_string(), "a string");
    case boolean: return expect(value.is_boolean(), "a boolean");
    case number: return expect(value.is_number(), "a number");
    case askId:
      // Negative numbers and those written with a fraction or exponent read as other kinds.
      return expect(value.is_number_unsigned(), "a whole number from 0 to 18446744073709551615");
    case any: return {};
    case reply: {
      // The value is written back to compact text and read by the same reader answer_ask uses
      // later, and the reader's error is passed on unchanged.
      auto read = read_reply(write_compact(value));
      if (!read) return std::unexpected(read.error());
      return {};
    }
    case rectList: {
      if (!value.is_array()) return fail("invalid type: expected a sequence of struct Rect");
      for (const auto& rect : value) {
        // A rectangle may also come as the array [x, y, width, height].
        if (rect.is_array()) {
          // A list of any other length fails, for example [1, 2, 3] gives "invalid length 3,
          // expected struct Rect with 4 elements".
          if (rect.size() != 4) {
            return fail(fmt::format("invalid length {}, expected struct Rect with 4 elements", rect.size()));
          }
          for (const auto& number : rect) {
            if (!number.is_number()) return fail("invalid type: expected a number in struct Rect");
          }
          continue;
        }
        auto checked = check_record(rect, "Rect", {{"x", is_number}, {"y", is_number},
                                                    {"width", is_number}, {"height", is_number}});
        if (!checked) return checked;
      }
      return {};
    }
    case settingsPatch: {
      // The value is wrapped in a one-key object so the patch reader sees it under its own key, as
      // in the full argument object.
      Json arguments = Json::object();
      arguments[std::string(key)] = value;
      auto read = read_settings_patch(arguments, key, command);
      // The reader's error already carries the invalid-args head for this key and command;
      // detail_of strips it so dispatch does not add it a second time.
      if (!read) return fail(std::string(detail_of(read.error().message, key, command)));
      return {};
    }
    case displayOrNull: {
      // Null is a valid value here and is not read further.
      if (value.is_null()) return {};
      auto read = read_display(value);
      if (!read) return std::unexpected(read.error());
      return {};
    }
    case simReading:
      return check_record(value, "SimReading", {{"model", is_text}, {"contextTokens", is_u64},
                                                {"linesAdded", is_u32}, {"linesRemoved", is_u32}});
  }
  // Reached only for a value outside the listed kinds.
  return {};
}

// Records refuse a key given twice, at the top of the argument object or inside an
// argument's value; a value taken as it came keeps the last of them.
std::optional<std::string> repeated_in(std::string_view text, const std::vector<std::string>& top_keys,
                                       const ArgSpec& arg) {
  // A key written twice at the top, as in {"path":"a","path":"b"}, appears twice in top_keys and
  // is reported even though parsing kept "b".
  if (std::count(top_keys.begin(), top_keys.end(), arg.key) > 1) return std::string(arg.key);
  // An argument of kind any is taken as it came, so keys repeated inside its value are allowed.
  if (arg.kind == any) return std::nullopt;
  // Only the argument's own member text is searched, so a repeat inside another argument is not
  // blamed on this one.
  auto value = member_text(text, arg.key);
  return value ? repeated_key(*value) : std::nullopt;
}

// The body of open_disk_access_settings: Linux keeps no list of programs with full disk
// access, so there is no settings pane to open.
void open_disk_access_settings(const CommandCall&, const Json&, Responder answer) {
  // Always answers with a failure and never touches the arguments.
  answer(fail("this system has no full disk access settings to open"));
}

// One thread runs the bodies moved off the main thread, in the order they came: two of
// them writing the same file (added.json, an agent's settings) never race each other.
struct Worker {
  // Guards both the queue and started; the worker thread holds it only to take a task.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  // Set under the mutex, so at most one worker thread is ever started.
  bool started = false;
};

void run_on_worker(std::function<void()> task) {
  static auto* worker = new Worker;  // never destroyed: its detached thread uses it to the end
  std::lock_guard lock(worker->mutex);
  // The thread is started lazily by the first queued task, while the lock is held.
  if (!worker->started) {
    std::thread([] {
      ::pthread_setname_np(::pthread_self(), "glimmets-commands");
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock waiting(worker->mutex);
          // The predicate also covers tasks pushed before the thread first waits and wakeups with
          // an empty queue.
          worker->wake.wait(waiting, [] { return !worker->tasks.empty(); });
          next = std::move(worker->tasks.front());
          worker->tasks.pop_front();
        }
        // Runs outside the lock so new tasks can be queued meanwhile; an exception escaping here
        // would end the process, which is why off_main_thread catches inside each task.
        next();
      }
    }).detach();
    worker->started = true;
  }
  // Pushed and signalled under the lock, so the worker cannot miss the notification between its
  // check and its wait.
  worker->tasks.push_back(std::move(task));
  worker->wake.notify_one();
}

}  // namespace

// A view of the static table, valid for the whole process.
std::span<const CommandSpec> command_specs() { return specs(); }

// A linear scan of the table; returns nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : specs()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::string not_available_text(std::string_view name) {
  return fmt::format("the command {} is not available yet", name);
}

// record_registered is left unset, so every shared record counts as registered.
Dispatcher base_dispatcher() {
  Dispatcher dispatcher;
  dispatcher.bodies.emplace("open_disk_access_settings", open_disk_access_settings);
  return dispatcher;
}

void dispatch(const Dispatcher& dispatcher, const CommandCall& call, const Responder& answer) {
  // The shell's own operations are granted in the same table but are never commands.
  auto names = command_names();
  bool is_command = std::find(names.begin(), names.end(), call.name) != names.end();
  // All three refusals give the same text, so the page cannot tell which check failed.
  if (!call.from_own_pages || !is_command || !may_call(call.name, call.window_label)) {
    answer(fail(not_allowed_text(call.name)));
    return;
  }
  const CommandSpec* spec = find_command(call.name);
  // Reached when a name the permission table lists as a command has no entry in the spec table.
  if (spec == nullptr) {
    answer(fail(fmt::format("Command {} not found", call.name)));
    return;
  }
  // Records are checked in spec order and the first unregistered one is named in the answer.
  for (auto field : spec->records) {
    if (dispatcher.record_registered && !dispatcher.record_registered(field)) {
      answer(fail(fmt::format("the shared record `{}` that command `{}` takes is not registered",
                              field, call.name)));
      return;
    }
  }
  // Any JSON value that is no object holds none of the arguments; only raw bytes, or a
  // text that is no JSON at all, are a bytes payload.
  Json args = Json::object();
  // Text that parses to a non-object such as [1, 2] leaves args as an empty object, so the first
  // declared argument is then reported missing.
  std::optional<Json> parsed;
  if (!call.args_are_bytes && !call.args.empty()) {
    auto read = parse_json(call.args, RepeatedKey::lastWins);
    if (read) parsed = std::move(*read);
  }
  if (parsed && parsed->is_object()) {
    args = std::move(*parsed);
  } else if ((call.args_are_bytes || !call.args.empty()) && !parsed && !spec->args.empty()) {
    auto key = spec->args.front().key;
    answer(fail(invalid_args(key, call.name,
                             fmt::format("command {} expected a value for key {} but the IPC "
                                         "call used a bytes payload",
                                         call.name, key))));
    return;
  }
  // Which argument holds a repeated key is worked out only when the text has one.
  std::vector<std::string> top_keys;
  // The whole text is searched for any repeated key first; finding the argument that holds it
  // costs more and is done only when one exists.
  bool has_repeat = !args.empty() && repeated_key(call.args).has_value();
  if (has_repeat) top_keys = top_level_keys(call.args);
  for (const auto& arg : spec->args) {
    auto found = args.find(arg.key);
    if (found == args.end()) {
      answer(fail(invalid_args(arg.key, call.name,
                               fmt::format("command {} missing required key {}", call.name, arg.key))));
      return;
    }
    if (has_repeat) {
      if (auto repeated = repeated_in(call.args, top_keys, arg)) {
        answer(fail(invalid_args(arg.key, call.name, fmt::format("duplicate field `{}`", *repeated))));
        return;
      }
    }
    // Duplicates are checked before the type, so a repeated key is reported even when its last
    // value would pass.
    auto checked = check_arg(*found, arg.kind, arg.key, call.name);
    if (!checked) {
      answer(fail(invalid_args(arg.key, call.name, checked.error().message)));
      return;
    }
  }
  // Looked up only after every check, so a command without a body still has its arguments checked
  // before it answers that it is not available.
  auto body = dispatcher.bodies.find(call.name);
  if (body == dispatcher.bodies.end()) {
    answer(fail(not_available_text(call.name)));
    return;
  }
  // A body that throws after answering must not answer twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Responder once = [answered, answer](CommandAnswer result) {
    if (!answered->exchange(true)) answer(std::move(result));
  };
  // A throw before answering is turned into a failure answer; a throw after answering is swallowed
  // by once.
  try {
    body->second(call, args, once);
  } catch (const std::exception& error) {
    once(fail(fmt::format("the command {} failed: {}", call.name, error.what())));
  } catch (...) {
    once(fail(fmt::format("the command {} failed", call.name)));
  }
}

// The returned body only queues the work and returns; the task captures call, args and answer by
// value because the caller's references end with that return.
CommandBody off_main_thread(CommandBody body) {
  return [body = std::move(body)](const CommandCall& call, const Json& args, Responder answer) {
    // The name is captured by value so the message is built without the call.
    auto failed = [answer, name = call.name](std::string_view why) {
      answer(fail(fmt::format("the command {} failed: {}", name, why)));
    };
    // The dispatcher's own catch answers a worker that cannot be started.
    run_on_worker([body, call, args, answer, failed] {
      // The answer here is the dispatcher's once wrapper, so a body that answers and then throws
      // still answers only once.
      try {
        body(call, args, answer);
      } catch (const std::exception& error) {
        failed(error.what());
      } catch (...) {
        failed("an unknown fault");
      }
    });
  };
}

}  // namespace glimmets
