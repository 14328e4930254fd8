#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_fwd.hpp"
#include "core/sessions.hpp"

// Permission asks: the hook's own judgement of a call, the app's reply, the agent's
// decision output, and what an ask shows.
namespace glimmets {

// Attached by the hook to a permission request (and a Bash call) as "glimmets_check".
struct AskCheck {
  bool danger = false;
  bool allowable = false;
  // The hook cut the call's input on its way, and with it the text the call shows.
  bool cut = false;

  bool operator==(const AskCheck&) const = default;
};

// Each string of a call's input reaches the app cut to this many characters.
inline constexpr size_t kToolInputChars = 512;

AskCheck check_ask(std::string_view tool_name, const Json& tool_input);
Result<AskCheck> read_ask_check(const Json& value);
Json ask_check_json(const AskCheck& check);

enum class Decision : std::uint8_t { allow, allowUnseen, deny, answer };

// The app's answer to a waiting permission hook.
struct Reply {
  Decision decision = Decision::deny;
  std::vector<std::vector<std::uint64_t>> answers;  // "answer" only: chosen option indexes per question

  bool operator==(const Reply&) const = default;
};

Result<Reply> read_reply(std::string_view line);
// One compact line, "decision" first, ended by "\n".
std::string write_reply_line(const Reply& reply);

// The decision output Claude Code reads from the hook, or nothing when the agent
// should ask in its own terminal.
std::optional<Json> hook_output(const Json& event, const Reply& reply);

// The text an ask shows of a call: the first question, the line to say, or the whole summary.
std::string call_text(std::string_view tool_name, const Json& tool_input, std::string_view cwd);
// What an ask shows: its text with the danger and speech flags.
ToolBubble ask_text(std::string_view tool_name, const Json& tool_input, std::string_view cwd);
std::vector<Question> read_questions(std::string_view tool_name, const Json& tool_input);

}  // namespace glimmets
