/*
 * Builds the one line that a bubble shows for a tool call, in a brief form for ordinary bubbles
 * and a full form for asks and dangerous commands. tool_bubble chooses between the say text, an
 * uncut full summary for a dangerous Bash command, and a brief summary cut to kBriefBubbleChars.
 * summarize_tool_use joins a label with the per-tool detail from tool_detail. Paths go through
 * relative_path, and in brief mode through shorten_path. In brief mode, Bash commands go through
 * command_headline, which keeps the first non-blank line up to a pipe and can reduce a git command
 * to its subcommand.
 */
#include "core/bubbles.hpp"

#include <fmt/core.h>

#include <array>
#include <vector>

#include "core/danger.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

constexpr size_t kBriefBubbleChars = 48;
constexpr size_t kSpeechBubbleChars = 140;
// A relative path longer than kShortPathChars is shortened to its last pieces, as many as fit
// within kPathTailChars.
constexpr size_t kShortPathChars = 32;
constexpr size_t kPathTailChars = 31;
// Appended when a headline leaves out later lines, a pipe, or, for git, a chained command.
constexpr std::string_view kMore = " | …";

// Options of git that take the next word as their value, so it is not the subcommand.
constexpr std::array<std::string_view, 7> kGitValueOptions = {
    "-C", "-c", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--config-env"};

bool is_slash(char c) { return c == '/' || c == '\\'; }

std::string path_form(std::string_view path, std::string_view cwd, bool full) {
  return full ? relative_path(path, cwd) : shorten_path(path, cwd);
}

// The label of an MCP tool in a bubble: its server and tool in plain words.
std::string mcp_label(std::string_view tool_name) {
  std::string_view rest = tool_name.substr(5);
  size_t split = rest.find("__");
  if (split == std::string_view::npos) return std::string(tool_name);
  std::string_view server = rest.substr(0, split);
  std::string_view tool = rest.substr(split + 2);
  if (server.starts_with("plugin_")) {
    server.remove_prefix(7);
    size_t underscore = server.find('_');
    if (underscore != std::string_view::npos) server.remove_prefix(underscore + 1);
  } else if (server.starts_with("claude_ai_") || server.starts_with("claude-in-")) {
    server.remove_prefix(10);
  }
  return fmt::format("{} {}", server, replace_all(tool, "_", " "));
}

// With pattern foo, path /w/src, cwd /w, full mode and glob *.cpp, the result is "\"foo\" in src
// (glob *.cpp)". A path equal to cwd turns into an empty string and is left out.
std::optional<std::string> grep_detail(const Json& input, std::string_view cwd, bool full) {
  auto pattern = optional_string(input, "pattern");
  if (!pattern) return std::nullopt;
  std::string detail;
  auto path = optional_string(input, "path");
  std::string shown = path ? path_form(*path, cwd, full) : std::string();
  if (!shown.empty()) {
    detail = fmt::format("\"{}\" in {}", *pattern, shown);
  } else {
    detail = fmt::format("\"{}\"", *pattern);
  }
  if (full) {
    std::vector<std::string> items;
    for (std::string_view key : {"glob", "type"}) {
      if (auto value = optional_string(input, key)) items.push_back(fmt::format("{} {}", key, *value));
    }
    if (!items.empty()) {
      std::string joined;
      for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
      detail = fmt::format("{} ({})", detail, joined);
    }
  }
  return detail;
}

std::optional<std::string> glob_detail(const Json& input, std::string_view cwd, bool full) {
  auto pattern = optional_string(input, "pattern");
  // Brief mode, or a missing or empty path, gives the pattern alone. A path equal to cwd is shown
  // as ".", as in "*.h in .".
  if (!pattern || !full) return pattern;
  auto path = optional_string(input, "path");
  if (!path || path->empty()) return pattern;
  std::string relative = relative_path(*path, cwd);
  return fmt::format("{} in {}", *pattern, relative.empty() ? "." : relative);
}

// Each tool reads its own key. An unknown tool or a missing key gives nothing, and
// summarize_tool_use then shows only the label.
std::optional<std::string> tool_detail(std::string_view name, const Json& input, std::string_view cwd,
                                       bool full) {
  auto path_of = [&](std::string_view key) -> std::optional<std::string> {
    auto path = optional_string(input, key);
    if (!path) return std::nullopt;
    return path_form(*path, cwd, full);
  };
  if (name == "Read" || name == "Edit" || name == "Write") return path_of("file_path");
  if (name == "NotebookEdit") return path_of("notebook_path");
  if (name == "Bash") {
    auto command = optional_string(input, "command");
    if (!command) return std::nullopt;
    // Brief mode shows only the headline. Full mode shows the whole command and marks background
    // runs.
    if (!full) return command_headline(*command);
    const Json* background = member(input, "run_in_background");
    if (background != nullptr && background->is_boolean() && background->get<bool>()) {
      return fmt::format("{} (in the background)", trim(*command));
    }
    return command;
  }
  if (name == "Grep") return grep_detail(input, cwd, full);
  if (name == "Glob") return glob_detail(input, cwd, full);
  if (name == "Task" || name == "Agent" || name == "Monitor") return optional_string(input, "description");
  if (name == "WebFetch") {
    auto url = optional_string(input, "url");
    auto prompt = optional_string(input, "prompt");
    if (url && full && prompt && !is_blank(*prompt)) {
      return fmt::format("{} (asking: {})", *url, trim(*prompt));
    }
    return url;
  }
  if (name == "WebSearch") return optional_string(input, "query");
  if (name == "ToolSearch") {
    auto query = optional_string(input, "query");
    if (!query) return std::nullopt;
    std::string_view trimmed = trim(*query);
    // A query such as "select:Foo" is shown as "Foo".
    if (trimmed.starts_with("select:")) trimmed.remove_prefix(7);
    return std::string(trimmed);
  }
  if (name == "SendMessage") {
    if (auto summary = optional_string(input, "summary")) return summary;
    return optional_string(input, "to");
  }
  if (name == "Skill") return optional_string(input, "skill");
  if (name == "Artifact") {
    // Without an action, Artifact shows "publish".
    std::string action = optional_string(input, "action").value_or("publish");
    if (auto path = path_of("file_path")) return fmt::format("{} {}", action, *path);
    return action;
  }
  if (name.starts_with("mcp__")) {
    if (auto url = optional_string(input, "url")) return url;
    return optional_string(input, "query");
  }
  return std::nullopt;
}

// Tracks single and double quoting as a command is read character by character;
// backslashes are not special here.
struct QuoteState {
  bool single = false;
  bool dbl = false;

  // Feeds one byte; answers whether it stands outside both kinds of quotes.
  bool unquoted(char c) {
    if (c == '"' && !single) {
      dbl = !dbl;
      return false;
    }
    if (c == '\'' && !dbl) {
      single = !single;
      return false;
    }
    return !single && !dbl;
  }
};

// Reads one whole character at a time through next_char, which advances at, so the words start and
// end on character boundaries.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  size_t start = 0;
  bool in_word = false;
  while (at < text.size()) {
    size_t here = at;
    bool space = is_white_space(next_char(text, at));
    if (space && in_word) {
      words.push_back(text.substr(start, here - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = here;
      in_word = true;
    }
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

// Returns the first word that does not start with "-", stepping over the value that follows any
// option in kGitValueOptions. So "git -C repo status" gives "status", and "git --no-pager log"
// gives "log". Nothing is returned without the "git " prefix or when only options follow.
std::optional<std::string_view> git_subcommand(std::string_view text) {
  if (!text.starts_with("git ")) return std::nullopt;
  auto words = split_words(text.substr(4));
  for (size_t i = 0; i < words.size(); ++i) {
    if (!words[i].starts_with("-")) return words[i];
    for (std::string_view option : kGitValueOptions) {
      if (words[i] == option) {
        ++i;
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Say text is cut to kSpeechBubbleChars and flagged as speech. A dangerous Bash command is shown
// as the full summary, uncut. Everything else is a brief summary cut to kBriefBubbleChars.
ToolBubble tool_bubble(std::string_view tool_name, const Json& tool_input, std::string_view cwd) {
  if (is_say_tool(tool_name)) {
    const std::string* text = string_member(tool_input, "text");
    if (text != nullptr && !is_blank(*text)) {
      return ToolBubble{.text = cut_chars(trim(*text), kSpeechBubbleChars), .speech = true};
    }
  }
  if (tool_name == "Bash") {
    const std::string* command = string_member(tool_input, "command");
    if (command != nullptr && is_dangerous(*command, 0)) {
      return ToolBubble{.text = summarize_tool_use(tool_name, tool_input, cwd, true), .danger = true};
    }
  }
  return ToolBubble{.text = cut_chars(summarize_tool_use(tool_name, tool_input, cwd, false), kBriefBubbleChars)};
}

std::string summarize_tool_use(std::string_view tool_name, const Json& tool_input, std::string_view cwd,
                               bool full) {
  // MCP names become plain labels only in brief mode; full mode keeps the raw tool name.
  std::string label = !full && tool_name.starts_with("mcp__") ? mcp_label(tool_name) : std::string(tool_name);
  auto detail = tool_detail(tool_name, tool_input, cwd, full);
  if (!detail || is_blank(*detail)) return label;
  return fmt::format("{} {}", label, trim(*detail));
}

// Strips cwd only at a separator boundary. With cwd /w, the path /w/a gives "a", /w//a also gives
// "a", /wx/a stays whole, and /w itself gives the empty string. An empty cwd leaves every path
// unchanged.
std::string relative_path(std::string_view path, std::string_view cwd) {
  if (cwd.empty() || !path.starts_with(cwd)) return std::string(path);
  if (path.size() == cwd.size()) return {};
  if (!is_slash(path[cwd.size()])) return std::string(path);
  size_t at = cwd.size();
  while (at < path.size() && is_slash(path[at])) ++at;
  return std::string(path.substr(at));
}

// Splits on either slash and drops empty pieces, then grows the tail backward from the last piece.
// For "src/very_long_directory_name/sub/main.cpp" (41 chars), the tail grows to "sub/main.cpp" (12
// chars); adding the next piece would make 37, which is over 31, so the result is
// "…/sub/main.cpp". A last piece longer than the limit is kept whole.
std::string shorten_path(std::string_view path, std::string_view cwd) {
  std::string p = relative_path(path, cwd);
  if (char_count(p) <= kShortPathChars) return p;
  std::string_view separator = p.find('\\') != std::string::npos ? "\\" : "/";
  std::vector<std::string_view> pieces;
  std::string_view rest = p;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    if (end > 0) pieces.push_back(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  if (pieces.empty()) return p;
  std::string tail(pieces.back());
  for (size_t i = pieces.size() - 1; i-- > 0;) {
    std::string joined = fmt::format("{}{}{}", pieces[i], separator, tail);
    if (char_count(joined) > kPathTailChars) break;
    tail = std::move(joined);
  }
  return fmt::format("…{}{}", separator, tail);
}

// Keeps the first non-blank line, trimmed, and notes whether another non-blank line follows. A CR
// before a newline is dropped.
std::optional<std::string> command_headline(std::string_view command) {
  std::optional<std::string_view> headline;
  bool more_follows = false;
  std::string_view rest = command;
  while (true) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) {
      if (!headline) {
        headline = trim(line);
      } else {
        more_follows = true;
        break;
      }
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  if (!headline) return std::nullopt;

  std::string_view head = *headline;
  bool piped = false;
  QuoteState quotes;
  for (size_t i = 0; i < head.size(); ++i) {
    // Only an unquoted single "|" counts as a pipe; "||" is stepped over here and treated as a
    // chain below. For example, "cat f | grep x" becomes "cat f | …".
    if (!quotes.unquoted(head[i]) || head[i] != '|') continue;
    if (i + 1 < head.size() && head[i + 1] == '|') {
      ++i;
      continue;
    }
    head = trim(head.substr(0, i));
    piped = true;
    break;
  }

  std::optional<std::string_view> chain_part;
  bool chained = false;
  // The quote state is reset because the scan starts again on the possibly shortened head.
  quotes = {};
  for (size_t i = 0; i < head.size(); ++i) {
    if (!quotes.unquoted(head[i])) continue;
    bool pair = i + 1 < head.size() && ((head[i] == '&' && head[i + 1] == '&') ||
                                         (head[i] == '|' && head[i + 1] == '|'));
    if (!pair && head[i] != ';') continue;
    std::string_view before = trim_end(head.substr(0, i));
    if (!before.empty()) {
      chain_part = before;
      chained = true;
    }
    break;
  }

  // A chain is used only to find a git subcommand. "git add . && git commit" becomes "git add |
  // …", while "cd a && make" is kept whole with no marker.
  if (auto sub = git_subcommand(chain_part.value_or(head))) {
    std::string out = fmt::format("git {}", *sub);
    if (more_follows || piped || chained) out += kMore;
    return out;
  }
  std::string out(head);
  if (more_follows || piped) out += kMore;
  return out;
}

}  // namespace glimmets
