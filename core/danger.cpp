#include "core/danger.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <span>

// Every pass here is a single forward walk: the hook feeds untrimmed input of up to
// 8 MiB, so nothing may re-scan from the start or rebuild text per character. Nested
// analyses re-read their own text, and the depth bound keeps that a constant factor.
namespace glimmets {
namespace {

using Words = std::span<const std::string_view>;

std::string_view program_name(std::string_view word) {
  size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

std::vector<std::string_view> views_of(const std::vector<std::string>& words) {
  return {words.begin(), words.end()};
}

bool is_short_cluster(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && word[1] != '-';
}

std::string join_words(Words words) {
  size_t size = 0;
  for (const auto& word : words) size += word.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// ---- Tokenizer ------------------------------------------------------------------

// ASCII characters with no meaning to the tokenizer inside a word.
bool is_plain(char c) {
  static constexpr auto table = [] {
    std::array<bool, 128> plain{};
    for (int i = 0x21; i < 0x7F; ++i) plain[i] = true;
    for (char special : std::string_view("\n;()|&'\"\\$<>`#")) {
      plain[static_cast<unsigned char>(special)] = false;
    }
    return plain;
  }();
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && table[byte];
}

// Hands each non-empty segment and each substitution to the sink as soon as it is
// read, so an analysis holds one segment's words at a time, whatever the text's
// length. The sink's calls answer false to stop reading.
template <class Sink>
struct Splitter {
  std::string_view text;
  Sink& sink;
  size_t at = 0;
  // The current segment's words lie back to back in `chars`; `words` views them.
  std::string chars;
  std::vector<std::string_view> words;
  size_t word_start = 0;
  size_t capacity = 0;
  std::string backticked;
  bool started = false;
  bool stopped = false;

  bool next_is(char c) const { return at < text.size() && text[at] == c; }

  void end_word() {
    if (!started) return;
    started = false;
    if constexpr (!Sink::kReadsWords) {
      chars.clear();
      word_start = 0;
      return;
    }
    if (chars.capacity() != capacity) {
      capacity = chars.capacity();
      // `chars` moved: the views are back to back from its start, so their sizes
      // are enough to place them again.
      size_t offset = 0;
      for (auto& word : words) {
        word = std::string_view(chars.data() + offset, word.size());
        offset += word.size();
      }
    }
    words.emplace_back(chars.data() + word_start, chars.size() - word_start);
    word_start = chars.size();
  }

  void end_segment(bool piped) {
    end_word();
    if (!words.empty() && !stopped) stopped = !sink.segment(words, piped);
    words.clear();
    chars.clear();
    word_start = 0;
  }

  void add_substitution(std::string_view inner) {
    if (!stopped) stopped = !sink.substitution(inner);
  }

  // Copies the whole (possibly multi-byte) character at `at` into the word.
  void take_char() {
    size_t end = at;
    next_char(text, end);
    chars.append(text.substr(at, end - at));
    at = end;
  }

  // After an opening "(": the inner text up to the matching ")", or to the end.
  std::string_view read_parenthesised() {
    size_t start = at;
    int open = 1;
    while (at < text.size()) {
      char c = text[at];
      if (c == '\'') {
        size_t close = text.find('\'', at + 1);
        at = close == std::string_view::npos ? text.size() : close + 1;
      } else if (c == '"') {
        ++at;
        while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
        at = std::min(at + 1, text.size());
      } else if (c == '\\') {
        at = std::min(at + 2, text.size());
      } else if (c == '(') {
        ++open;
        ++at;
      } else if (c == ')' && --open == 0) {
        std::string_view inner = text.substr(start, at - start);
        ++at;
        return inner;
      } else {
        ++at;
      }
    }
    return text.substr(start);
  }

  void add_parenthesised(char opener) {
    std::string_view inner = read_parenthesised();
    chars += opener;
    chars += '(';
    chars += inner;
    chars += ')';
    started = true;
    add_substitution(inner);
  }

  // After an opening backtick: up to the next unescaped backtick, or to the end.
  void add_backticked() {
    std::string& inner = backticked;
    inner.clear();
    while (at < text.size()) {
      char c = text[at++];
      if (c == '`') break;
      if (c == '\\' && at < text.size() &&
          (text[at] == '$' || text[at] == '`' || text[at] == '\\')) {
        inner += text[at++];
        continue;
      }
      inner += c;
    }
    chars += '`';
    chars += inner;
    chars += '`';
    started = true;
    add_substitution(inner);
  }

  void read_single_quoted() {
    size_t close = text.find('\'', at);
    size_t end = close == std::string_view::npos ? text.size() : close;
    chars.append(text.substr(at, end - at));
    at = close == std::string_view::npos ? end : end + 1;
  }

  void read_double_quoted() {
    while (at < text.size()) {
      char c = text[at++];
      if (c == '"') return;
      if (c == '\\') {
        if (at < text.size()) take_char();
      } else if (c == '`') {
        add_backticked();
      } else if (c == '$' && next_is('(')) {
        ++at;
        add_parenthesised('$');
      } else {
        chars += c;
      }
    }
  }

  void skip_comment() {
    size_t newline = text.find('\n', at);
    at = newline == std::string_view::npos ? text.size() : newline + 1;
    end_segment(false);
  }

  void run() {
    capacity = chars.capacity();
    while (at < text.size() && !stopped) {
      auto byte = static_cast<unsigned char>(text[at]);
      if (byte >= 0x80) {
        size_t end = at;
        if (is_white_space(next_char(text, end))) {
          end_word();
        } else {
          chars.append(text.substr(at, end - at));
          started = true;
        }
        at = end;
        continue;
      }
      char c = text[at++];
      switch (c) {
        case ' ': case '\t': case '\v': case '\f': case '\r':
          end_word();
          break;
        case '\n': case ';': case '(': case ')':
          end_segment(false);
          break;
        case '|': {
          bool piped = true;
          if (next_is('|')) {
            piped = false;
            ++at;
          } else if (next_is('&')) {
            ++at;
          }
          end_segment(piped);
          break;
        }
        case '&':
          if ((chars.size() > word_start && (chars.back() == '<' || chars.back() == '>')) ||
              next_is('>')) {
            chars += c;
            started = true;
          } else {
            if (next_is('&') || next_is('|')) ++at;
            end_segment(false);
          }
          break;
        case '\'':
          started = true;
          read_single_quoted();
          break;
        case '"':
          started = true;
          read_double_quoted();
          break;
        case '\\':
          if (next_is('\n')) {
            ++at;
          } else {
            // A backslash at the very end has nothing to escape and stays itself.
            if (at < text.size()) take_char(); else chars += c;
            started = true;
          }
          break;
        case '$': case '<': case '>':
          if (next_is('(')) {
            ++at;
            add_parenthesised(c);
          } else {
            chars += c;
            started = true;
          }
          break;
        case '`':
          add_backticked();
          break;
        case '#':
          if (!started) {
            skip_comment();
          } else {
            chars += c;
          }
          break;
        default: {
          // Copy the run of ordinary characters at once; "#" is ordinary inside a word.
          size_t end = at;
          while (end < text.size() && (is_plain(text[end]) || text[end] == '#')) ++end;
          chars += c;
          chars.append(text.substr(at, end - at));
          at = end;
          started = true;
        }
      }
    }
    end_segment(false);
  }
};

// ---- Wrappers and flags ---------------------------------------------------------

struct Wrapper {
  std::string_view name;
  std::vector<std::string_view> value_options;
  size_t positionals;
};

const std::vector<Wrapper>& wrappers() {
  static const std::vector<Wrapper> table{
      {"builtin", {}, 0},
      {"watch", {"-n", "--interval"}, 0},
      {"setsid", {}, 0},
      {"chroot", {"--userspec", "--groups"}, 1},
      {"busybox", {}, 0},
      {"command", {}, 0},
      {"exec", {"-a"}, 0},
      {"nohup", {}, 0},
      {"time", {"-f", "-o", "--format", "--output"}, 0},
      {"env", {"-u", "-C", "-S", "--unset", "--chdir", "--split-string"}, 0},
      {"xargs",
       {"-a", "-d", "-E", "-I", "-L", "-n", "-P", "-s", "--arg-file", "--delimiter", "--max-args",
        "--max-chars", "--max-lines", "--max-procs"},
       0},
      {"timeout", {"-k", "-s", "--kill-after", "--signal"}, 1},
      {"nice", {"-n", "--adjustment"}, 0},
      {"ionice", {"-c", "-n", "-p", "-P", "-u", "--class", "--classdata"}, 0},
      {"stdbuf", {"-e", "-i", "-o", "--error", "--input", "--output"}, 0},
  };
  return table;
}

const Wrapper* find_wrapper(std::string_view name) {
  for (const auto& wrapper : wrappers()) {
    if (wrapper.name == name) return &wrapper;
  }
  return nullptr;
}

bool is_assignment(std::string_view word) {
  size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  return std::all_of(word.begin(), word.begin() + equals, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Index of the real program's word, past assignments, keywords and wrappers.
std::optional<size_t> program_index(Words words) {
  size_t i = 0;
  while (i < words.size()) {
    std::string_view word = words[i];
    if (is_assignment(word) || is_one_of(word, {"!", "{", "if", "do", "then", "elif", "else",
                                                "while", "until", "coproc"})) {
      ++i;
      continue;
    }
    if (word == "function") {
      i += 2;
      continue;
    }
    const Wrapper* wrapper = find_wrapper(program_name(word));
    if (!wrapper) return i;
    ++i;
    while (i < words.size() && !words[i].empty() && words[i][0] == '-') {
      if (words[i] == "--") {
        ++i;
        break;
      }
      const auto& values = wrapper->value_options;
      bool takes_value = std::find(values.begin(), values.end(), words[i]) != values.end();
      i += takes_value ? 2 : 1;
    }
    i += wrapper->positionals;
  }
  return std::nullopt;
}

bool has_flag_in(Words arguments, char letter, std::string_view long_option) {
  for (std::string_view argument : arguments) {
    if (argument == "--") return false;
    if (argument == long_option) return true;
    if (is_short_cluster(argument) && argument.find(letter, 1) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool any_argument(Words arguments, std::initializer_list<std::string_view> values) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [&](std::string_view argument) { return is_one_of(argument, values); });
}

std::vector<std::string_view> without_redirections(Words arguments) {
  std::vector<std::string_view> kept;
  kept.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::string_view op = argument.substr(std::min(argument.find_first_not_of("0123456789"),
                                                   argument.size()));
    if (!(op.starts_with('<') || op.starts_with('>') || op.starts_with("&>"))) {
      kept.push_back(argument);
    } else if (op.find_first_not_of("<>&") == std::string_view::npos) {
      ++i;  // a bare operator: its target is the next word
    }
  }
  return kept;
}

// ---- Interpreters ---------------------------------------------------------------

bool is_shell(std::string_view name) {
  return is_one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "fish"});
}

// The option letters that give the program inline, or nothing for a non-interpreter.
std::optional<std::string_view> inline_letters(std::string_view name) {
  if (is_shell(name)) return "c";
  if (name == "php") return "r";
  if (name == "ruby") return "e";
  if (name == "node") return "ep";
  if (name == "perl") return "eE";
  if (name.size() >= 6 && name.starts_with("python")) return "cm";
  return std::nullopt;
}

bool reads_stdin(std::string_view program, std::span<const std::string_view> arguments) {
  auto letters = inline_letters(program);
  if (!letters) return false;
  for (std::string_view argument : arguments) {
    if (argument == "--") return true;
    if (argument.size() == 1) return argument == "-";
    if (argument.empty()) return false;
    if (is_one_of(argument, {"--eval", "--print", "--command"})) return false;
    if (argument.starts_with("--")) continue;
    if (argument[0] != '-') return false;
    if (argument.find_first_of(*letters, 1) != std::string_view::npos) return false;
    if (is_shell(program) && argument.find('s', 1) != std::string_view::npos) return true;
  }
  return true;
}

bool any_fetches_code(Words arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](std::string_view argument) { return fetches_code(argument); });
}

// ---- Programs -------------------------------------------------------------------

bool command_danger(Words words, int depth);

bool git_danger(Words arguments) {
  size_t i = 0;
  while (true) {
    if (i >= arguments.size() || arguments[i].empty()) return false;
    std::string_view argument = arguments[i];
    if (is_one_of(argument, {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--config-env",
                             "--super-prefix"})) {
      i += 2;
    } else if (argument[0] == '-') {
      ++i;
    } else {
      break;
    }
  }
  std::string_view subcommand = arguments[i];
  Words rest = arguments.subspan(i + 1);
  if (subcommand == "push") {
    return has_flag_in(rest, 'f', "--force") || has_flag_in(rest, 'd', "--delete") ||
           std::any_of(rest.begin(), rest.end(), [](std::string_view a) {
             return a == "--prune" || a == "--mirror" || a.starts_with("--force-with-lease") ||
                    (a.size() >= 2 && (a[0] == '+' || a[0] == ':'));
           });
  }
  if (subcommand == "reset") return any_argument(rest, {"--hard"});
  if (subcommand == "clean") return has_flag_in(rest, 'f', "--force");
  if (subcommand == "stash") return !rest.empty() && rest[0] == "clear";
  if (subcommand == "switch") {
    return has_flag_in(rest, 'f', "--force") || any_argument(rest, {"--discard-changes"});
  }
  if (subcommand == "branch") {
    for (std::string_view a : rest) {
      if (a == "--") break;
      if (is_short_cluster(a) && a.find('D', 1) != std::string_view::npos) return true;
    }
    return has_flag_in(rest, 'd', "--delete") && has_flag_in(rest, 'f', "--force");
  }
  if (subcommand == "restore") {
    return !has_flag_in(rest, 'S', "--staged") || has_flag_in(rest, 'W', "--worktree");
  }
  if (subcommand == "checkout") {
    return any_argument(rest, {".", "--"}) || has_flag_in(rest, 'f', "--force");
  }
  return false;
}

bool find_danger(Words arguments, int depth) {
  if (any_argument(arguments, {"-delete"})) return true;
  size_t i = 0;
  while (i < arguments.size()) {
    if (!is_one_of(arguments[i], {"-exec", "-execdir", "-ok", "-okdir"})) {
      ++i;
      continue;
    }
    size_t start = ++i;
    while (i < arguments.size() && arguments[i] != ";" && arguments[i] != "+") ++i;
    if (command_danger(arguments.subspan(start, i - start), depth + 1)) return true;
  }
  return false;
}

// The text "su" and "script" run through their command option, if any.
std::optional<std::string_view> option_command(Words arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--") return std::nullopt;
    if (argument.starts_with("--command=")) return argument.substr(10);
    if (argument == "--command" || (is_short_cluster(argument) && argument.back() == 'c')) {
      if (i + 1 < arguments.size()) return arguments[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool shell_danger(std::string_view shell, Words arguments, int depth) {
  if (any_fetches_code(arguments)) return true;

  bool command_mode = false;
  std::optional<size_t> operand;
  for (size_t i = 0; i < arguments.size();) {
    std::string_view argument = arguments[i];
    if (argument == "--") {
      if (i + 1 < arguments.size()) operand = i + 1;
      break;
    }
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '+')) {
      operand = i;
      break;
    }
    if (is_one_of(argument, {"-o", "+o", "-O", "+O", "--rcfile", "--init-file"})) {
      i += 2;
      continue;
    }
    if (!argument.starts_with("--") && argument.find('c', 1) != std::string_view::npos) {
      command_mode = true;
    }
    ++i;
  }
  if (command_mode && operand && is_dangerous(arguments[*operand], depth + 1)) return true;

  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (!argument.starts_with("<<<")) continue;
    std::optional<std::string_view> here;
    if (argument.size() > 3) {
      here = argument.substr(3);
    } else if (i + 1 < arguments.size()) {
      here = arguments[i + 1];
    }
    if (!here) break;
    auto rest = without_redirections(arguments);
    return reads_stdin(shell, rest) && is_dangerous(*here, depth + 1);
  }
  return false;
}

// The text "env -S" would split and run, if any.
std::optional<std::string> env_split_text(Words words) {
  auto env = std::find_if(words.begin(), words.end(),
                          [](std::string_view word) { return program_name(word) == "env"; });
  if (env == words.end()) return std::nullopt;
  for (size_t i = (env - words.begin()) + 1; i < words.size() && words[i].starts_with('-'); ++i) {
    std::string_view word = words[i];
    std::optional<std::string_view> split;
    size_t after = i + 1;
    if (word == "-S" || word == "--split-string") {
      if (i + 1 >= words.size()) return std::nullopt;
      split = words[i + 1];
      after = i + 2;
    } else if (word.starts_with("--split-string=")) {
      split = word.substr(15);
    } else if (word.starts_with("-S")) {
      split = word.substr(2);
    }
    if (!split) continue;
    std::string text(*split);
    text += ' ';
    text += join_words(words.subspan(after));
    return text;
  }
  return std::nullopt;
}

bool command_danger(Words words, int depth) {
  if (depth >= kMaxDangerDepth) return true;
  if (auto text = env_split_text(words); text && is_dangerous(*text, depth + 1)) return true;

  auto index = program_index(words);
  if (!index) return false;
  std::string_view name = program_name(words[*index]);
  Words arguments = words.subspan(*index + 1);

  if (is_one_of(name, {"dd", "sudo", "doas", "mkfs"})) return true;
  if (name.size() > 4 && name.starts_with("mkfs.")) return true;
  if (name == "rm") {
    bool recursive =
        has_flag_in(arguments, 'r', "--recursive") || has_flag_in(arguments, 'R', "--recursive");
    return recursive && has_flag_in(arguments, 'f', "--force");
  }
  if (name == "chmod") {
    return has_flag_in(arguments, 'R', "--recursive") && any_argument(arguments, {"777", "0777"});
  }
  if (name == "git") return git_danger(arguments);
  if (name == "find") return find_danger(arguments, depth);
  if (name == "eval") {
    std::string joined = join_words(arguments);
    return fetches_code(joined) || is_dangerous(joined, depth + 1);
  }
  if (is_shell(name)) return shell_danger(name, arguments, depth);
  if (name == "." || name == "source") return any_fetches_code(arguments);
  if (name == "su" || name == "script") {
    auto command = option_command(arguments);
    return command && is_dangerous(*command, depth + 1);
  }
  return false;
}

template <class Sink>
void split_into(std::string_view text, Sink& sink) {
  Splitter<Sink> splitter{.text = text, .sink = sink};
  splitter.run();
}

struct CollectingSink {
  static constexpr bool kReadsWords = true;
  ParsedCommand parsed;
  bool segment(Words words, bool piped) {
    parsed.segments.push_back({{words.begin(), words.end()}, piped});
    return true;
  }
  bool substitution(std::string_view inner) {
    parsed.substitutions.emplace_back(inner);
    return true;
  }
};

// Whether a substitution's segments run curl or wget; the text's own segments do not count.
struct FetchSink {
  static constexpr bool kReadsWords = false;
  bool fetches = false;
  struct Inner {
    static constexpr bool kReadsWords = true;
    bool fetches = false;
    bool segment(Words words, bool) {
      auto index = program_index(words);
      std::string_view name = index ? program_name(words[*index]) : std::string_view();
      fetches = name == "curl" || name == "wget";
      return !fetches;
    }
    bool substitution(std::string_view) { return true; }
  };
  bool segment(Words, bool) { return true; }
  bool substitution(std::string_view inner) {
    Inner sink;
    split_into(inner, sink);
    fetches = sink.fetches;
    return !fetches;
  }
};

// The verdicts are pure, so judging each piece as it is read gives the same answer
// as judging all substitutions first and the segments after.
struct DangerSink {
  static constexpr bool kReadsWords = true;
  int depth;
  bool dangerous = false;
  bool previous_piped = false;

  bool substitution(std::string_view inner) {
    dangerous = is_dangerous(inner, depth + 1);
    return !dangerous;
  }

  bool segment(Words words, bool piped) {
    if (previous_piped) {
      if (auto index = program_index(words)) {
        auto arguments = without_redirections(words.subspan(*index + 1));
        dangerous = reads_stdin(program_name(words[*index]), arguments);
      }
    }
    if (!dangerous) dangerous = command_danger(words, depth);
    previous_piped = piped;
    return !dangerous;
  }
};

}  // namespace

ParsedCommand split_command(std::string_view text) {
  CollectingSink sink;
  split_into(text, sink);
  return std::move(sink.parsed);
}

std::optional<ProgramCall> strip_wrappers(const std::vector<std::string>& words) {
  auto index = program_index(views_of(words));
  if (!index) return std::nullopt;
  return ProgramCall{std::string(program_name(words[*index])),
                     std::vector<std::string>(words.begin() + *index + 1, words.end())};
}

std::vector<std::string> drop_redirections(const std::vector<std::string>& arguments) {
  auto kept = without_redirections(views_of(arguments));
  return {kept.begin(), kept.end()};
}

bool reads_program_from_stdin(std::string_view program, const std::vector<std::string>& arguments) {
  return reads_stdin(program, views_of(arguments));
}

bool has_flag(const std::vector<std::string>& arguments, char letter,
              std::string_view long_option) {
  return has_flag_in(views_of(arguments), letter, long_option);
}

bool fetches_code(std::string_view text) {
  FetchSink sink;
  split_into(text, sink);
  return sink.fetches;
}

bool simple_command_danger(const std::vector<std::string>& words, int depth) {
  return command_danger(views_of(words), depth);
}

bool is_dangerous(std::string_view command, int depth) {
  if (depth >= kMaxDangerDepth) return true;
  DangerSink sink{.depth = depth};
  split_into(command, sink);
  return sink.dangerous;
}

}  // namespace glimmets
