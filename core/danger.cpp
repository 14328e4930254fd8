#include "core/danger.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

// Every pass here is a single forward walk: the hook feeds untrimmed input of up to
// 8 MiB, so nothing may re-scan from the start or rebuild text per character. What
// "env -S" and eval run is the words after them joined and read again; that text is
// never built: the words that would read back as themselves are borrowed from the
// list they stand in, and only the others are read again (see split_joined).
namespace glimmets {
namespace {

bool reads_as_itself(std::string_view word);

// A word as bytes of the buffer its splitter copies words into: half the size of a
// view, for segments of millions of words. The size's top bits keep whether the word
// reads as itself (reads_as_itself), once a nested analysis has asked: nested levels
// ask again about the same words.
struct Word {
  static constexpr std::uint32_t kKnown = 0x80000000u;
  static constexpr std::uint32_t kItself = 0x40000000u;
  static constexpr std::uint32_t kSize = kItself - 1;
  std::uint32_t at;
  std::uint32_t size_and_flags;
};

// Texts longer than this are judged dangerous unread: a word's place must fit a Word.
constexpr size_t kMaxCommandBytes = Word::kSize;

// Words lying back to back in one place: compact entries into a buffer, or views.
struct WordRun {
  const char* base = nullptr;
  Word* words = nullptr;
  const std::string_view* views = nullptr;
  size_t count = 0;
  size_t start = 0;  // the index of its first word in the list it belongs to

  std::string_view word(size_t i) const {
    if (views != nullptr) return views[i];
    return std::string_view(base + words[i].at, words[i].size_and_flags & Word::kSize);
  }
  bool itself(size_t i) const {
    if (views != nullptr) return reads_as_itself(views[i]);
    std::uint32_t& flags = words[i].size_and_flags;
    if ((flags & Word::kKnown) == 0) flags |= Word::kKnown | (reads_as_itself(word(i)) ? Word::kItself : 0);
    return (flags & Word::kItself) != 0;
  }
  WordRun slice(size_t from, size_t n, size_t new_start) const {
    WordRun part = *this;
    if (views != nullptr) {
      part.views += from;
    } else {
      part.words += from;
    }
    part.count = n;
    part.start = new_start;
    return part;
  }
};

// The words of one segment, gathered from one run or several (a nested analysis
// borrows runs of the list it came from). A view: copies and subspans share the runs.
class WordList {
 public:
  // Walks run by run, so a scan of the list costs no search per word.
  struct Iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const WordList* list = nullptr;
    size_t index = 0;
    mutable const WordRun* run = nullptr;  // the run holding the word at `index`, once known

    std::string_view operator*() const {
      size_t absolute = list->from_ + index;
      if (run == nullptr || absolute >= run->start + run->count) run = &list->run_of(absolute);
      return run->word(absolute - run->start);
    }
    Iterator& operator++() {
      ++index;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index;
      return before;
    }
    bool operator==(const Iterator& other) const { return index == other.index; }
  };

  WordList() = default;
  WordList(const WordRun* runs, size_t run_count, size_t from, size_t size)
      : runs_(runs), run_count_(run_count), from_(from), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const { return {this, 0, nullptr}; }
  Iterator end() const { return {this, size_, nullptr}; }

  std::string_view operator[](size_t i) const {
    const WordRun& run = run_of(from_ + i);
    return run.word(from_ + i - run.start);
  }

  WordList subspan(size_t offset, size_t count = std::string_view::npos) const {
    offset = std::min(offset, size_);
    return {runs_, run_count_, from_ + offset, std::min(count, size_ - offset)};
  }

  // Each run's part inside the list, in order.
  template <class F>
  void for_each_run(F f) const {
    size_t at = from_;
    size_t end = from_ + size_;
    while (at < end) {
      const WordRun& run = run_of(at);
      size_t offset = at - run.start;
      size_t n = std::min(run.count - offset, end - at);
      f(run, offset, n);
      at += n;
    }
  }

 private:
  const WordRun& run_of(size_t absolute) const {
    if (run_count_ == 1) return runs_[0];
    const WordRun* found = std::upper_bound(runs_, runs_ + run_count_, absolute,
                                            [](size_t i, const WordRun& run) { return i < run.start; });
    return *(found - 1);
  }

  const WordRun* runs_ = nullptr;
  size_t run_count_ = 0;
  size_t from_ = 0;
  size_t size_ = 0;
};

using Words = WordList;

std::string_view program_name(std::string_view word) {
  size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// Words given as strings, as the public helpers take them.
struct ViewedWords {
  std::vector<std::string_view> views;
  WordRun run;

  explicit ViewedWords(const std::vector<std::string>& words) : views(words.begin(), words.end()) {
    run.views = views.data();
    run.count = views.size();
  }
  ViewedWords(const ViewedWords&) = delete;
  WordList list() const { return {&run, 1, 0, views.size()}; }
};

bool is_short_cluster(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && word[1] != '-';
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
// length. The sink's calls answer false to stop reading. The text may come in pieces
// (feed); a piece that leaves a quote, a substitution, an escape or a comment open at
// its end marks the splitter `dangling`: what follows would not read as a piece alone.
template <class Sink>
struct Splitter {
  explicit Splitter(Sink& to) : sink(to) {}

  Sink& sink;
  std::string_view text;  // the piece being read
  size_t at = 0;
  // The current segment's own words lie back to back in `chars`, their entries in
  // blocks that never move once written, so a segment of millions of words takes no
  // more room than it needs and is never copied while it grows; the first block is
  // inline, for the many short segments. The segment's runs are runs of own words
  // (their base left null until the segment is handed over: `chars` may still move)
  // and runs borrowed from elsewhere.
  static constexpr size_t kFirstBlockWords = 32;
  static constexpr size_t kMaxBlockWords = 16384;
  std::string chars;
  std::array<Word, kFirstBlockWords> first_block;
  std::vector<std::unique_ptr<Word[]>> more_blocks;
  size_t block = 0;       // the block being filled
  size_t block_used = 0;  // its words so far
  std::vector<WordRun> runs;
  size_t word_count = 0;
  size_t word_start = 0;
  std::string backticked;
  bool started = false;
  bool stopped = false;
  bool dangling = false;

  bool next_is(char c) const { return at < text.size() && text[at] == c; }

  static size_t block_words(size_t index) {
    return index >= 10 ? kMaxBlockWords : std::min(kMaxBlockWords, kFirstBlockWords << index);
  }

  Word* block_at(size_t index) { return index == 0 ? first_block.data() : more_blocks[index - 1].get(); }

  void end_word() {
    if (!started) return;
    started = false;
    if constexpr (!Sink::kReadsWords) {
      chars.clear();
      word_start = 0;
      return;
    }
    if (block_used == block_words(block)) {
      ++block;
      block_used = 0;
      if (block > more_blocks.size()) more_blocks.push_back(std::make_unique_for_overwrite<Word[]>(block_words(block)));
    }
    Word* entry = block_at(block) + block_used;
    *entry = Word{static_cast<std::uint32_t>(word_start), static_cast<std::uint32_t>(chars.size() - word_start)};
    const WordRun* last = runs.empty() ? nullptr : &runs.back();
    if (last == nullptr || last->base != nullptr || last->views != nullptr || last->words + last->count != entry) {
      runs.push_back(WordRun{nullptr, entry, nullptr, 0, word_count});
    }
    ++runs.back().count;
    ++block_used;
    ++word_count;
    word_start = chars.size();
  }

  // Appends words read elsewhere to the current segment, as they are. No word may be
  // open: the caller has fed the space that ends it.
  void borrow(WordRun run) {
    if constexpr (Sink::kReadsWords) {
      run.start = word_count;
      runs.push_back(run);
      word_count += run.count;
    }
  }

  void end_segment(bool piped) {
    end_word();
    if (word_count > 0 && !stopped) {
      for (WordRun& run : runs) {
        if (run.base == nullptr && run.views == nullptr) run.base = chars.data();
      }
      stopped = !sink.segment(WordList(runs.data(), runs.size(), 0, word_count), piped);
    }
    block = 0;
    block_used = 0;
    runs.clear();
    chars.clear();
    word_count = 0;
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
    dangling = true;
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
    bool closed = false;
    while (at < text.size()) {
      char c = text[at++];
      if (c == '`') {
        closed = true;
        break;
      }
      if (c == '\\' && at < text.size() &&
          (text[at] == '$' || text[at] == '`' || text[at] == '\\')) {
        inner += text[at++];
        continue;
      }
      inner += c;
    }
    if (!closed) dangling = true;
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
    if (close == std::string_view::npos) dangling = true;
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
    dangling = true;
  }

  void skip_comment() {
    size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) dangling = true;
    at = newline == std::string_view::npos ? text.size() : newline + 1;
    end_segment(false);
  }

  void feed(std::string_view piece) {
    text = piece;
    at = 0;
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
            if (at < text.size()) {
              take_char();
            } else {
              chars += c;
              dangling = true;
            }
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
  }

  void finish() { end_segment(false); }
};

// A word that, read as shell text between two spaces, gives itself as one word and
// nothing else.
bool reads_as_itself(std::string_view word) {
  if (word.empty() || !is_plain(word[0])) return false;
  return std::all_of(word.begin() + 1, word.end(), [](char c) { return is_plain(c) || c == '#'; });
}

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
    return is_ascii_alnum(c) || c == '_';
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

// Hands each argument that is not a redirection to `look` until it answers true.
template <class Look>
void each_kept(Words arguments, Look look) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::string_view op = argument.substr(std::min(argument.find_first_not_of("0123456789"),
                                                   argument.size()));
    if (!(op.starts_with('<') || op.starts_with('>') || op.starts_with("&>"))) {
      if (look(argument)) return;
    } else if (op.find_first_not_of("<>&") == std::string_view::npos) {
      ++i;  // a bare operator: its target is the next word
    }
  }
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

// With `kept_only`, as if the redirections had been dropped from the arguments first.
bool reads_stdin(std::string_view program, Words arguments, bool kept_only) {
  auto letters = inline_letters(program);
  if (!letters) return false;
  std::optional<bool> decided;
  auto look = [&](std::string_view argument) {
    if (argument == "--") {
      decided = true;
    } else if (argument.size() == 1) {
      decided = argument == "-";
    } else if (argument.empty() || is_one_of(argument, {"--eval", "--print", "--command"})) {
      decided = false;
    } else if (argument.starts_with("--")) {
      return false;
    } else if (argument[0] != '-' || argument.find_first_of(*letters, 1) != std::string_view::npos) {
      decided = false;
    } else if (is_shell(program) && argument.find('s', 1) != std::string_view::npos) {
      decided = true;
    }
    return decided.has_value();
  };
  if (kept_only) {
    each_kept(arguments, look);
  } else {
    for (std::string_view argument : arguments) {
      if (look(argument)) break;
    }
  }
  return decided.value_or(true);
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
    return reads_stdin(shell, arguments, true) && is_dangerous(*here, depth + 1);
  }
  return false;
}

// What "env -S" splits and runs: the split string, then the words from `after` on.
struct EnvSplit {
  std::string_view split;
  size_t after;
};

std::optional<EnvSplit> env_split(Words words) {
  size_t env = 0;
  for (std::string_view word : words) {
    // program_name(word) == "env", without searching the word for its last "/"
    if (word.ends_with("env") && (word.size() == 3 || word[word.size() - 4] == '/')) break;
    ++env;
  }
  for (size_t i = env + 1; i < words.size() && words[i].starts_with('-'); ++i) {
    std::string_view word = words[i];
    if (word == "-S" || word == "--split-string") {
      if (i + 1 >= words.size()) return std::nullopt;
      return EnvSplit{words[i + 1], i + 2};
    }
    if (word.starts_with("--split-string=")) return EnvSplit{word.substr(15), i + 1};
    if (word.starts_with("-S")) return EnvSplit{word.substr(2), i + 1};
  }
  return std::nullopt;
}

bool joined_danger(std::optional<std::string_view> head, Words rest, int depth);
bool joined_fetches(Words rest);

bool command_danger(Words words, int depth) {
  if (depth >= kMaxDangerDepth) return true;
  if (auto env = env_split(words); env && joined_danger(env->split, words.subspan(env->after), depth + 1)) {
    return true;
  }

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
  if (name == "eval") return joined_fetches(arguments) || joined_danger(std::nullopt, arguments, depth + 1);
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
  Splitter<Sink> splitter(sink);
  splitter.feed(text);
  splitter.finish();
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
        dangerous = reads_stdin(program_name(words[*index]), words.subspan(*index + 1), true);
      }
    }
    if (!dangerous) dangerous = command_danger(words, depth);
    previous_piped = piped;
    return !dangerous;
  }
};

// The text a nested analysis reads: `head` (when given) and the words, each after a
// single space.
std::string joined_text(std::optional<std::string_view> head, Words rest) {
  std::string text(head.value_or(""));
  bool first = !head;
  for (std::string_view word : rest) {
    if (!first) text += ' ';
    text += word;
    first = false;
  }
  if (head && rest.empty()) text += ' ';
  return text;
}

// Splits that text without building it. From a clean start, a word that reads as
// itself adds just itself to the segment, so such words are borrowed; the others are
// read one by one, each followed by the joining space. False when a piece leaves a
// quote or the like open (what follows would then read differently) before the sink
// has its answer: the caller reads the built text instead.
// Stretches of fewer words that read as themselves are copied rather than borrowed.
constexpr size_t kBorrowFrom = 16;

template <class Sink>
bool split_joined(std::optional<std::string_view> head, Words rest, Sink& sink) {
  Splitter<Sink> splitter(sink);
  if (head) {
    splitter.feed(*head);
    splitter.feed(" ");
  }
  rest.for_each_run([&](const WordRun& run, size_t offset, size_t n) {
    size_t i = offset;
    size_t end = offset + n;
    while (i < end && !splitter.stopped && !splitter.dangling) {
      size_t stretch = i;
      while (stretch < end && run.itself(stretch)) ++stretch;
      if (stretch - i >= kBorrowFrom) {
        splitter.borrow(run.slice(i, stretch - i, 0));
        i = stretch;
      } else {
        // Copying a few words costs less than a run of their own.
        for (size_t last = std::max(stretch, i + 1); i < last; ++i) {
          splitter.feed(run.word(i));
          splitter.feed(" ");
        }
      }
    }
  });
  if (splitter.dangling && !splitter.stopped) return false;
  splitter.finish();
  return true;
}

bool joined_danger(std::optional<std::string_view> head, Words rest, int depth) {
  if (depth >= kMaxDangerDepth) return true;
  DangerSink sink{.depth = depth};
  if (split_joined(head, rest, sink)) return sink.dangerous;
  return is_dangerous(joined_text(head, rest), depth);
}

bool joined_fetches(Words rest) {
  FetchSink sink;
  if (split_joined(std::nullopt, rest, sink)) return sink.fetches;
  return fetches_code(joined_text(std::nullopt, rest));
}

}  // namespace

ParsedCommand split_command(std::string_view text) {
  CollectingSink sink;
  split_into(text, sink);
  return std::move(sink.parsed);
}

std::optional<ProgramCall> strip_wrappers(const std::vector<std::string>& words) {
  auto index = program_index(ViewedWords(words).list());
  if (!index) return std::nullopt;
  return ProgramCall{std::string(program_name(words[*index])),
                     std::vector<std::string>(words.begin() + *index + 1, words.end())};
}

std::vector<std::string> drop_redirections(const std::vector<std::string>& arguments) {
  std::vector<std::string> kept;
  each_kept(ViewedWords(arguments).list(), [&](std::string_view argument) {
    kept.emplace_back(argument);
    return false;
  });
  return kept;
}

bool reads_program_from_stdin(std::string_view program, const std::vector<std::string>& arguments) {
  return reads_stdin(program, ViewedWords(arguments).list(), false);
}

bool has_flag(const std::vector<std::string>& arguments, char letter,
              std::string_view long_option) {
  return has_flag_in(ViewedWords(arguments).list(), letter, long_option);
}

bool fetches_code(std::string_view text) {
  FetchSink sink;
  split_into(text, sink);
  return sink.fetches;
}

bool simple_command_danger(const std::vector<std::string>& words, int depth) {
  return command_danger(ViewedWords(words).list(), depth);
}

bool is_dangerous(std::string_view command, int depth) {
  if (depth >= kMaxDangerDepth || command.size() > kMaxCommandBytes) return true;
  DangerSink sink{.depth = depth};
  split_into(command, sink);
  return sink.dangerous;
}

}  // namespace glimmets
