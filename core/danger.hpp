#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A static reading of a shell command: can it destroy data or history, escalate
// privileges, format a disk, or run code fetched from the network or fed through a
// pipe? Nothing is executed or looked up.
namespace glimmets {

// Analyses nested this deep answer "dangerous" without looking further.
inline constexpr int kMaxDangerDepth = 5;

// The verdict the app asks for. `depth` is how deep the command sits inside
// substitutions, shells and evals: 0 for a command as the agent gave it.
bool is_dangerous(std::string_view command, int depth);

// The steps of that reading, open to tests of their own: the app asks is_dangerous
// alone.

struct CommandSegment {
  std::vector<std::string> words;  // quotes and escapes resolved
  bool piped = false;              // ended at "|" or "|&"
};

struct ParsedCommand {
  std::vector<CommandSegment> segments;
  std::vector<std::string> substitutions;  // inner texts of $(…), <(…), >(…) and `…`
};

struct ProgramCall {
  std::string program;  // the text after the last "/" of its word
  std::vector<std::string> arguments;
};

bool simple_command_danger(const std::vector<std::string>& words, int depth);
ParsedCommand split_command(std::string_view text);
std::optional<ProgramCall> strip_wrappers(const std::vector<std::string>& words);
std::vector<std::string> drop_redirections(const std::vector<std::string>& arguments);
bool reads_program_from_stdin(std::string_view program, const std::vector<std::string>& arguments);
bool has_flag(const std::vector<std::string>& arguments, char letter, std::string_view long_option);
bool fetches_code(std::string_view text);

}  // namespace glimmets
