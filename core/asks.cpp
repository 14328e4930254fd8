/*
 * Judges a tool call that a permission hook is asked about, reads and writes the app's one-line
 * JSON reply, and turns that reply into the hook's decision JSON or into nothing. check_ask sets
 * the danger and allowable flags that travel with an ask. hook_output runs check_ask again on the
 * event's input before it honors a plain allow, and it honors an answer only when answers_object
 * fits every question. call_text, ask_text and read_questions build what an ask shows from the
 * same tool input.
 */
#include "core/asks.hpp"

#include <fmt/core.h>

#include <array>
#include <utility>

#include "core/bubbles.hpp"
#include "core/danger.hpp"
#include "core/json.hpp"
#include "core/say_tool.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

// Longest string, in characters, that a plain "allow" may let through unseen.
constexpr size_t kAllowableStringChars = 512;

constexpr std::string_view kDenyMessage = "The user denied this from Glimmmets.";

// Pairs a tool name with the input keys that a plain allow accepts for it; keys_allowed compares
// input members against this list.
struct AllowedKeys {
  std::string_view tool;
  std::vector<std::string_view> keys;
};

// The tools whose calls a plain "allow" may let through, and the input keys they may carry.
const std::array<AllowedKeys, 6> kAllowedKeys = {{
    {"Bash", {"command", "description", "timeout", "run_in_background", "dangerouslyDisableSandbox"}},
    {"Read", {"file_path", "offset", "limit", "pages"}},
    {"Grep",
     {"pattern", "path", "glob", "type", "output_mode", "-A", "-B", "-C", "context", "-i", "-n", "head_limit",
      "offset", "multiline"}},
    {"Glob", {"pattern", "path"}},
    {"WebFetch", {"url", "prompt"}},
    {"WebSearch", {"query", "allowed_domains", "blocked_domains"}},
}};
const AllowedKeys kSayKeys = {"say", {"text"}};

// Say tools are recognized through is_say_tool before the table is searched. An unknown tool gets
// null, which makes check_ask mark the call not allowable.
const AllowedKeys* allowed_keys(std::string_view tool) {
  if (is_say_tool(tool)) return &kSayKeys;
  for (const auto& entry : kAllowedKeys) {
    if (entry.tool == tool) return &entry;
  }
  return nullptr;
}

// Null input counts as having no keys. Null-valued members are skipped, so
// {"command":"ls","timeout":null} passes for Bash. Any other key not on the list fails.
// dangerouslyDisableSandbox passes only when it is exactly false, so true or a string rejects the
// call.
bool keys_allowed(const AllowedKeys& allowed, const Json& input) {
  if (input.is_null()) return true;
  if (!input.is_object()) return false;
  for (const auto& [key, value] : input.items()) {
    if (value.is_null()) continue;
    bool known = false;
    for (std::string_view k : allowed.keys) known = known || k == key;
    if (!known) return false;
    if (key == "dangerouslyDisableSandbox" && value != Json(false)) return false;
  }
  return true;
}

// The inverse of reply_tag, used by write_reply_line; the final "deny" is reached only for a value
// outside the four enumerators.
std::string_view decision_word(Decision decision) {
  switch (decision) {
    case Decision::allow: return "allow";
    case Decision::allowUnseen: return "allowUnseen";
    case Decision::deny: return "deny";
    case Decision::answer: return "answer";
  }
  return "deny";
}

// Every element must itself be an array whose items json_as reads as uint64, and any other shape
// gives the same error. So [[0],[1,2]] reads as two lists, while [0] fails.
Result<std::vector<std::vector<std::uint64_t>>> read_answers(const Json& value) {
  auto wrong = [] { return fail("invalid type for \"answers\": expected a list of lists of option indexes"); };
  if (!value.is_array()) return wrong();
  std::vector<std::vector<std::uint64_t>> answers;
  for (const auto& list : value) {
    if (!list.is_array()) return wrong();
    auto& indexes = answers.emplace_back();
    for (const auto& index : list) {
      auto read = json_as<std::uint64_t>(index, "answers");
      if (!read) return wrong();
      indexes.push_back(*read);
    }
  }
  return answers;
}

// Maps indexes to labels in the order they were chosen, so indexes {2,0} give option 2's label and
// then option 0's. An index past the end, or an option without a string label, voids the whole
// answer rather than being skipped.
std::optional<std::vector<std::string>> chosen_labels(const std::vector<std::uint64_t>& indexes,
                                                      const Json& options) {
  if (!options.is_array()) return std::nullopt;
  std::vector<std::string> labels;
  for (std::uint64_t index : indexes) {
    if (index >= options.size()) return std::nullopt;
    const std::string* label = string_member(options[index], "label");
    if (label == nullptr) return std::nullopt;
    labels.push_back(*label);
  }
  return labels;
}

// A question without a string "question" counts as the empty text, so two such questions count as
// repeated. This matters because the answers object is keyed by question text, and a repeat would
// overwrite the earlier answer.
bool repeated_question(const Json& questions) {
  if (!questions.is_array()) return false;
  std::vector<std::string_view> seen;
  for (const auto& question : questions) {
    const std::string* text = string_member(question, "question");
    std::string_view current = text != nullptr ? std::string_view(*text) : std::string_view();
    for (std::string_view earlier : seen) {
      if (earlier == current) return true;
    }
    seen.push_back(current);
  }
  return false;
}

// The answer text per question, or nothing when an answer does not fit its question.
std::optional<Json> answers_object(const Json& questions, const std::vector<std::vector<std::uint64_t>>& answers) {
  // There must be exactly one answer list per question, in the same order.
  if (answers.size() != questions.size() || repeated_question(questions)) return std::nullopt;
  Json out = Json::object();
  for (size_t i = 0; i < questions.size(); ++i) {
    const Json& question = questions[i];
    const std::string* text = string_member(question, "question");
    const Json* options = member(question, "options");
    if (text == nullptr || options == nullptr || !options->is_array()) return std::nullopt;
    const auto& chosen = answers[i];
    const Json* multi = member(question, "multiSelect");
    // With a boolean multiSelect, at least one option must be chosen, and more than one only when
    // the flag is true. Without the flag, exactly one is required.
    if (multi != nullptr && multi->is_boolean()) {
      if (chosen.empty() || (!multi->get<bool>() && chosen.size() > 1)) return std::nullopt;
    } else if (chosen.size() != 1) {
      return std::nullopt;
    }
    auto labels = chosen_labels(chosen, *options);
    if (!labels) return std::nullopt;
    std::string joined;
    // Labels are joined with ", ", so the choices "Red" and "Blue" become "Red, Blue".
    for (size_t k = 0; k < labels->size(); ++k) joined += (k == 0 ? "" : ", ") + (*labels)[k];
    out[*text] = std::move(joined);
  }
  return out;
}

// Only AskUserQuestion can be answered. The original input is kept, "answers" is added to it, and
// the behavior is allow. Any mismatch yields nothing, which hook_output passes on as nothing.
std::optional<Json> answer_decision(std::string_view tool_name, const Json& tool_input, const Reply& reply) {
  if (tool_name != "AskUserQuestion") return std::nullopt;
  const Json* questions = member(tool_input, "questions");
  if (questions == nullptr || !questions->is_array()) return std::nullopt;
  auto answers = answers_object(*questions, reply.answers);
  if (!answers) return std::nullopt;
  Json updated = tool_input.is_object() ? tool_input : Json::object();
  updated["answers"] = std::move(*answers);
  Json decision = Json::object();
  decision["behavior"] = "allow";
  decision["updatedInput"] = std::move(updated);
  return decision;
}

Result<Decision> reply_tag(std::string_view text) {
  if (text == "allow") return Decision::allow;
  if (text == "allowUnseen") return Decision::allowUnseen;
  if (text == "deny") return Decision::deny;
  if (text == "answer") return Decision::answer;
  return fail("unknown decision, expected one of \"allow\", \"allowUnseen\", \"deny\", \"answer\"");
}

// A missing label stays empty. A blank description is dropped, so the option's description is left
// unset.
QuestionOption read_option(const Json& element) {
  QuestionOption option;
  if (const std::string* label = string_member(element, "label")) option.label = *label;
  const std::string* description = string_member(element, "description");
  if (description != nullptr && !is_blank(*description)) option.description = *description;
  return option;
}

// A question's first question, or the line a say call gives; none for other calls.
std::optional<std::string> own_call_text(std::string_view tool_name, const Json& tool_input) {
  if (tool_name == "AskUserQuestion") {
    const Json* questions = member(tool_input, "questions");
    if (questions != nullptr && questions->is_array() && !questions->empty()) {
      if (const std::string* first = string_member(questions->front(), "question")) return *first;
    }
  }
  if (is_say_tool(tool_name)) {
    const std::string* text = string_member(tool_input, "text");
    if (text != nullptr && !is_blank(*text)) {
      // Tags are stripped after trimming, so "  <wave>Hi</wave> " becomes "<wave>Hi</wave>" and
      // then "Say: Hi".
      std::string plain(trim(*text));
      for (std::string_view tag : {"<wave>", "</wave>", "<shake>", "</shake>", "<bounce>", "</bounce>", "<bold>",
                                   "</bold>"}) {
        plain = replace_all(plain, tag, "");
      }
      return fmt::format("Say: {}", plain);
    }
  }
  return std::nullopt;
}

}  // namespace

// Only Bash calls can be flagged as dangerous, through is_dangerous on their command. A call is
// allowable only when its tool has an entry, its keys pass keys_allowed, and strings_within
// accepts the input against kAllowableStringChars.
AskCheck check_ask(std::string_view tool_name, const Json& tool_input) {
  AskCheck check;
  if (tool_name == "Bash") {
    const std::string* command = string_member(tool_input, "command");
    check.danger = command != nullptr && is_dangerous(*command, 0);
  }
  const AllowedKeys* allowed = allowed_keys(tool_name);
  check.allowable = allowed != nullptr && keys_allowed(*allowed, tool_input) &&
                    strings_within(tool_input, kAllowableStringChars);
  return check;
}

// The object form takes each of danger, allowable and cut as an optional boolean, and a missing
// one stays false. The array form holds up to two booleans, read in order as danger and then
// allowable, so it can never set cut. For example, [true] gives danger only.
Result<AskCheck> read_ask_check(const Json& value) {
  auto flag = [](const Json& v, std::string_view name) -> Result<bool> {
    if (!v.is_boolean()) return fail(fmt::format("invalid type for \"{}\": expected a boolean", name));
    return v.get<bool>();
  };
  AskCheck check;
  const std::array<std::pair<std::string_view, bool*>, 3> fields{
      {{"danger", &check.danger}, {"allowable", &check.allowable}, {"cut", &check.cut}}};
  if (value.is_object()) {
    for (auto [name, field] : fields) {
      const Json* given = member(value, name);
      if (given == nullptr) continue;
      auto read = flag(*given, name);
      if (!read) return std::unexpected(read.error());
      *field = *read;
    }
    return check;
  }
  if (value.is_array()) {
    if (value.size() > 2) {
      return fail(fmt::format("invalid length {}, expected a permission check with 2 elements", value.size()));
    }
    for (size_t i = 0; i < value.size(); ++i) {
      auto read = flag(value[i], fields[i].first);
      if (!read) return std::unexpected(read.error());
      *fields[i].second = *read;
    }
    return check;
  }
  return fail("invalid type: expected a permission check as an object or an array");
}

Json ask_check_json(const AskCheck& check) {
  Json out = Json::object();
  out["danger"] = check.danger;
  out["allowable"] = check.allowable;
  // Only when true, so the check of a whole call reads as it always has.
  if (check.cut) out["cut"] = true;
  return out;
}

// Trailing CR and LF are stripped before parsing, so a line read together with its ending still
// parses. "decision" is always required; "answers" is required only for answer and is not read
// otherwise.
Result<Reply> read_reply(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto value = parse_json(line);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return fail("invalid type: expected a reply as an object");
  const Json* tag = member(*value, "decision");
  if (tag == nullptr) return fail("missing field `decision`");
  if (!tag->is_string()) return fail("invalid type for \"decision\": expected a string");
  auto decision = reply_tag(tag->get_ref<const std::string&>());
  if (!decision) return std::unexpected(decision.error());
  Reply reply{.decision = *decision};
  if (reply.decision == Decision::answer) {
    const Json* answers = member(*value, "answers");
    if (answers == nullptr) return fail("missing field `answers`");
    auto read = read_answers(*answers);
    if (!read) return std::unexpected(read.error());
    reply.answers = std::move(*read);
  }
  return reply;
}

// answers are written only for the answer decision, so a Reply with answers and another decision
// loses them in the write and read round trip.
std::string write_reply_line(const Reply& reply) {
  Json out = Json::object();
  out["decision"] = decision_word(reply.decision);
  if (reply.decision == Decision::answer) {
    Json answers = Json::array();
    for (const auto& indexes : reply.answers) answers.push_back(indexes);
    out["answers"] = std::move(answers);
  }
  return write_compact(out) + "\n";
}

// An event without a string tool_name gives nothing, and a missing tool_input is treated as an
// empty object.
std::optional<Json> hook_output(const Json& event, const Reply& reply) {
  const std::string* tool_name = string_member(event, "tool_name");
  if (tool_name == nullptr) return std::nullopt;
  const Json* given = member(event, "tool_input");
  const Json tool_input = given != nullptr ? *given : Json::object();

  Json decision = Json::object();
  switch (reply.decision) {
    case Decision::allow:
      // A plain allow holds only if the check still passes on the input as received now; otherwise
      // the result is nothing, and the agent asks in its own terminal.
      if (!check_ask(*tool_name, tool_input).allowable) return std::nullopt;
      decision["behavior"] = "allow";
      break;
    case Decision::allowUnseen:
      // AskUserQuestion cannot be allowed unseen; it gets nothing here and can only be settled by
      // an answer reply.
      if (*tool_name == "AskUserQuestion") return std::nullopt;
      decision["behavior"] = "allow";
      break;
    case Decision::deny:
      decision["behavior"] = "deny";
      decision["message"] = kDenyMessage;
      break;
    case Decision::answer: {
      auto answered = answer_decision(*tool_name, tool_input, reply);
      if (!answered) return std::nullopt;
      decision = std::move(*answered);
      break;
    }
  }
  // The decision is wrapped under hookSpecificOutput, beside the event name PermissionRequest.
  Json specific = Json::object();
  specific["hookEventName"] = "PermissionRequest";
  specific["decision"] = std::move(decision);
  Json out = Json::object();
  out["hookSpecificOutput"] = std::move(specific);
  return out;
}

// The call's own text wins. Otherwise the full-mode summary is used, not the brief bubble text.
std::string call_text(std::string_view tool_name, const Json& tool_input, std::string_view cwd) {
  if (auto own = own_call_text(tool_name, tool_input)) return std::move(*own);
  return summarize_tool_use(tool_name, tool_input, cwd, true);
}

// The call's own text carries no danger or speech flags. Otherwise the text is the full summary,
// uncut, while the flags come from tool_bubble.
ToolBubble ask_text(std::string_view tool_name, const Json& tool_input, std::string_view cwd) {
  if (auto own = own_call_text(tool_name, tool_input)) return ToolBubble{.text = std::move(*own)};
  ToolBubble flags = tool_bubble(tool_name, tool_input, cwd);
  return ToolBubble{.text = summarize_tool_use(tool_name, tool_input, cwd, true),
                    .danger = flags.danger,
                    .speech = flags.speech};
}

std::vector<Question> read_questions(std::string_view tool_name, const Json& tool_input) {
  if (tool_name != "AskUserQuestion") return {};
  const Json* list = member(tool_input, "questions");
  if (list == nullptr || !list->is_array()) return {};
  std::vector<Question> questions;
  for (const auto& element : *list) {
    Question& q = questions.emplace_back();
    if (const std::string* text = string_member(element, "question")) q.question = *text;
    if (const std::string* header = string_member(element, "header")) q.header = *header;
    const Json* options = member(element, "options");
    if (options != nullptr && options->is_array()) {
      for (const auto& option : *options) q.options.push_back(read_option(option));
    }
    const Json* multi = member(element, "multiSelect");
    q.multiSelect = multi != nullptr && multi->is_boolean() && multi->get<bool>();
  }
  // A question without options, or a question text that repeats an earlier one, empties the whole
  // list. This keeps it in line with the repeat rule in answers_object.
  for (size_t i = 0; i < questions.size(); ++i) {
    if (questions[i].options.empty()) return {};
    for (size_t k = 0; k < i; ++k) {
      if (questions[k].question == questions[i].question) return {};
    }
  }
  return questions;
}

}  // namespace glimmets
