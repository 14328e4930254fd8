#include "setups/codex_config.hpp"

#include <fmt/core.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"
#include "setups/files.hpp"

namespace glimmets {
namespace {

constexpr std::string_view kServers = "mcp_servers";
constexpr std::uint64_t kMaxConfigBytes = 16 << 20;
// Kept where it stands; the parser's positions count from after it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The parser recurses once per dotted part of a key and per nested array or inline
// table; a file past these bounds would overflow the stack. People write a handful.
constexpr size_t kMaxKeyParts = 128;
constexpr size_t kMaxNesting = 128;

std::string not_valid_text(const toml::parse_error& error) {
  const auto& at = error.source().begin;
  return fmt::format("{} is not valid TOML: {} (line {}, column {})", kCodexConfigFile, error.description(),
                     at.line, at.column);
}

std::string not_a_table_text() {
  return fmt::format("{} has an mcp_servers value that is not a table", kCodexConfigFile);
}

std::string unsafe_edit_text(std::string_view why) {
  return fmt::format("{} was left as it was: the edit {}, so it could have changed other settings", kCodexConfigFile,
                     why);
}

// The file's lines, numbered from 1 as the parser numbers them; each keeps its line end.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n' && at + 1 < text.size()) starts_.push_back(at + 1);
    }
    if (text.empty()) starts_.clear();
  }

  size_t count() const { return starts_.size(); }
  std::string_view line(size_t number) const {
    size_t begin = starts_[number - 1];
    size_t end = number < starts_.size() ? starts_[number] : text_.size();
    return text_.substr(begin, end - begin);
  }
  bool blank(size_t number) const {
    for (char c : line(number)) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
  }
  // The byte offset of a parser position; columns count characters.
  size_t offset(const toml::source_position& at) const {
    if (at.line == 0 || at.line > starts_.size()) return text_.size();
    std::string_view rest = line(at.line);
    size_t offset = 0;
    for (toml::source_index column = 1; column < at.column && offset < rest.size(); ++column) {
      next_char(rest, offset);
    }
    return starts_[at.line - 1] + offset;
  }
  char at(const toml::source_position& position) const {
    size_t offset = this->offset(position);
    return offset < text_.size() ? text_[offset] : '\0';
  }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

struct LineRange {
  size_t first;
  size_t last;
};

// Where things stand in the file: the line of every table header with the depth of
// the table it defines (the deepest table whose place is that header), and the lines
// of every value.
struct Layout {
  std::map<size_t, size_t> headers;
  std::vector<LineRange> values;
};

bool is_header_array(const toml::array& array) {
  return !array.empty() && std::all_of(array.begin(), array.end(), [](const toml::node& element) {
    const toml::table* table = element.as_table();
    return table != nullptr && !table->is_inline();
  });
}

void survey(const toml::node& node, size_t depth, const Lines& lines, Layout& layout) {
  const auto& place = node.source();
  if (const toml::table* table = node.as_table()) {
    if (table->is_inline()) {
      layout.values.push_back({place.begin.line, place.end.line});
      return;
    }
    if (depth > 0 && lines.at(place.begin) == '[') {
      size_t& deepest = layout.headers[place.begin.line];
      deepest = std::max(deepest, depth);
    }
    for (const auto& [key, child] : *table) survey(child, depth + 1, lines, layout);
    return;
  }
  if (const toml::array* array = node.as_array(); array != nullptr && is_header_array(*array)) {
    for (const toml::node& element : *array) survey(element, depth, lines, layout);
    return;
  }
  layout.values.push_back({place.begin.line, place.end.line});
}

// The lines of the section a header opens: the header through its last value, so
// that comments and blank lines before the next header stay with what follows.
LineRange section_of(size_t header, const Layout& layout, size_t line_count) {
  auto next = layout.headers.upper_bound(header);
  size_t end = next == layout.headers.end() ? line_count + 1 : next->first;
  size_t last = header;
  for (const LineRange& value : layout.values) {
    if (value.first > header && value.first < end) last = std::max(last, value.last);
  }
  return {header, last};
}

bool same_node(const toml::node& a, const toml::node& b);

bool same_table(const toml::table& a, const toml::table& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const toml::node* other = b.get(key.str());
    if (other == nullptr || !same_node(value, *other)) return false;
  }
  return true;
}

// Value equality; a NaN equals a NaN, so a file holding one can still be edited.
bool same_node(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: return same_table(*a.as_table(), *b.as_table());
    case toml::node_type::array: {
      const toml::array& x = *a.as_array();
      const toml::array& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!same_node(x[i], y[i])) return false;
      }
      return true;
    }
    case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::floating_point: {
      double x = a.as_floating_point()->get();
      double y = b.as_floating_point()->get();
      return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
    case toml::node_type::none: return true;
  }
  return false;
}

// The document without the entry, and without "mcp_servers" when that leaves it empty.
toml::table without_entry(toml::table document, std::string_view name) {
  if (toml::table* servers = document[kServers].as_table()) {
    servers->erase(name);
    if (servers->empty()) document.erase(kServers);
  }
  return document;
}

bool holds_exactly(const toml::table& document, std::string_view name, std::string_view command,
                   std::span<const std::string> args) {
  const toml::table* entry = document[kServers][name].as_table();
  if (entry == nullptr || entry->size() != 2) return false;
  const toml::node* found_command = entry->get("command");
  const toml::array* found_args = entry->get_as<toml::array>("args");
  if (found_command == nullptr || found_command->value<std::string>() != std::string(command)) return false;
  if (found_args == nullptr || found_args->size() != args.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((*found_args)[i].value<std::string>() != args[i]) return false;
  }
  return true;
}

// Reads the edited text back: it must parse, hold the entry exactly as wanted (or not
// at all) and be equal to the original everywhere else.
Result<void> check_edit(const toml::table& before, std::string_view edited, std::string_view name,
                        std::optional<std::pair<std::string_view, std::span<const std::string>>> wanted) {
  toml::table after;
  try {
    after = toml::parse(edited);
  } catch (const toml::parse_error& error) {
    return fail(unsafe_edit_text(fmt::format("did not read back ({})", error.description())));
  }
  if (wanted) {
    if (!holds_exactly(after, name, wanted->first, wanted->second)) {
      return fail(unsafe_edit_text("did not read back as the entry it was meant to write"));
    }
  } else if (after[kServers][name]) {
    return fail(unsafe_edit_text("left the entry in place"));
  }
  if (!same_table(without_entry(before, name), without_entry(std::move(after), name))) {
    return fail(unsafe_edit_text("changed more than the entry"));
  }
  return {};
}

struct Parsed {
  toml::table document;
};

Result<Parsed> parse(std::string_view text) {
  try {
    return Parsed{toml::parse(text)};
  } catch (const toml::parse_error& error) {
    return fail(not_valid_text(error));
  }
}

std::string_view line_end_of(std::string_view text) {
  size_t newline = text.find('\n');
  return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
}

bool is_bare_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
  });
}

// The text as a TOML basic string: quoted, with backslash, quote and every control
// character escaped. Invalid UTF-8 becomes U+FFFD.
std::string toml_basic_string(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  std::string out = "\"";
  for (char c : valid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

std::string toml_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_basic_string(key); }

std::string server_section(std::string_view name, std::string_view command, std::span<const std::string> args,
                           std::string_view line_end) {
  std::string out = fmt::format("[{}.{}]{}command = {}{}args = [", kServers, toml_key(name), line_end,
                                toml_basic_string(command), line_end);
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += toml_basic_string(args[i]);
  }
  out += "]";
  out += line_end;
  return out;
}

// The lines that hold the entry: the sections of its own headers and its values
// written anywhere else (dotted keys, an inline table). Also the line of the
// entry's own header, when it has one.
struct EntryLines {
  std::vector<bool> removed;  // by line number
  std::optional<size_t> own_header;
};

EntryLines entry_lines(const toml::node& entry, const Layout& whole, const Lines& lines) {
  Layout mine;
  survey(entry, 2, lines, mine);
  EntryLines found{std::vector<bool>(lines.count() + 2, false), std::nullopt};
  auto mark = [&](LineRange range) {
    for (size_t line = range.first; line <= range.last && line <= lines.count(); ++line) found.removed[line] = true;
  };
  for (const auto& [header, depth] : mine.headers) mark(section_of(header, whole, lines.count()));
  for (const LineRange& value : mine.values) mark(value);
  size_t line = entry.source().begin.line;
  auto header = whole.headers.find(line);
  if (lines.at(entry.source().begin) == '[' && header != whole.headers.end() && header->second == 2) {
    found.own_header = line;
  }
  return found;
}

// Drops one blank line beside each run of removed lines where the run leaves two in a
// row, or one at the end of the file; the run holding `keep` is being replaced and
// left alone.
void tidy_blank_lines(std::vector<bool>& removed, const Lines& lines, std::optional<size_t> keep) {
  size_t count = lines.count();
  std::vector<LineRange> runs;
  for (size_t line = 1; line <= count; ++line) {
    if (!removed[line]) continue;
    size_t last = line;
    while (last + 1 <= count && removed[last + 1]) ++last;
    runs.push_back({line, last});
    line = last;
  }
  for (const LineRange& run : runs) {
    if (keep && *keep >= run.first && *keep <= run.last) continue;
    bool blank_before = run.first == 1 || lines.blank(run.first - 1);
    if (run.last < count) {
      if (blank_before && lines.blank(run.last + 1)) removed[run.last + 1] = true;
    } else if (run.first > 1 && lines.blank(run.first - 1)) {
      removed[run.first - 1] = true;
    }
  }
}

// The text without the removed lines; `replacement` stands in for the line `at`.
std::string splice_lines(const Lines& lines, const std::vector<bool>& removed, std::optional<size_t> at,
                         std::string_view replacement) {
  std::string out;
  for (size_t line = 1; line <= lines.count(); ++line) {
    if (at && line == *at) {
      out += replacement;
    } else if (!removed[line]) {
      out += lines.line(line);
    }
  }
  return out;
}

// Takes the entry out of an inline "mcp_servers" table: the key through its value,
// with the comma that separated it from its neighbour.
Result<std::string> cut_inline_entry(std::string_view text, const Lines& lines, const toml::table& servers,
                                     std::string_view name) {
  for (const auto& [key, value] : servers) {
    if (key.str() != name) continue;
    const toml::table* entry = value.as_table();
    if (entry != nullptr && !entry->is_inline()) {
      // Written as dotted keys inside the braces: spread over several places.
      return fail(unsafe_edit_text("would have to take apart dotted keys inside an inline table"));
    }
    size_t begin = lines.offset(key.source().begin);
    size_t end = lines.offset(value.source().end);
    auto space = [&](size_t at) { return at < text.size() && (text[at] == ' ' || text[at] == '\t'); };
    size_t after = end;
    while (space(after)) ++after;
    if (after < text.size() && text[after] == ',') {
      ++after;
      while (space(after)) ++after;
      end = after;
    } else {
      size_t before = begin;
      while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
      if (before > 0 && text[before - 1] == ',') {
        begin = before - 1;  // the last entry goes with the comma before it
      } else {
        end = after;  // the only entry: "{ x = 1 }" becomes "{ }"
      }
    }
    return std::string(text.substr(0, begin)) + std::string(text.substr(end));
  }
  return std::string(text);
}

// Whether the text stays within kMaxKeyParts and kMaxNesting, found without parsing
// it: keys are read at a line's start, inside a table header, and after "{" or "," in
// an inline table; strings and comments are passed over.
bool within_parser_bounds(std::string_view text) {
  std::vector<char> open;  // '[' an array, '{' an inline table
  bool in_key = true;
  bool in_header = false;
  size_t parts = 1;
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"' || c == '\'') {
      std::string_view delimiter = text.substr(at, 3) == std::string(3, c) ? text.substr(at, 3) : text.substr(at, 1);
      bool multi_line = delimiter.size() == 3;
      size_t end = at + delimiter.size();
      while (end < text.size() && text.compare(end, delimiter.size(), delimiter) != 0) {
        if (!multi_line && text[end] == '\n') break;  // unclosed: the parser refuses it
        end += c == '"' && text[end] == '\\' ? 2 : 1;
      }
      if (end >= text.size() || text[end] == '\n') {
        at = end - 1;
        continue;
      }
      end += delimiter.size();
      // A multi-line string may end in one or two quotes of its own before the delimiter.
      for (int extra = 0; multi_line && extra < 2 && end < text.size() && text[end] == c; ++extra) ++end;
      at = end - 1;
      continue;
    }
    if (c == '#') {
      while (at + 1 < text.size() && text[at + 1] != '\n') ++at;
      continue;
    }
    if (c == '\n') {
      if (open.empty()) {
        in_key = true;
        in_header = false;
        parts = 1;
      }
      continue;
    }
    if (in_key && c == '.') {
      if (++parts > kMaxKeyParts) return false;
      continue;
    }
    if (in_key && open.empty() && !in_header && c == '[') {
      in_header = true;
      continue;
    }
    if (in_header && c == ']') {
      in_key = false;
      continue;
    }
    if (in_key && c == '=') {
      in_key = false;
      continue;
    }
    if (in_key) continue;
    if (c == '[' || c == '{') {
      open.push_back(c);
      if (open.size() > kMaxNesting) return false;
      in_key = c == '{';
      parts = 1;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && !open.empty() && open.back() == '{') {
      in_key = true;
      parts = 1;
    }
  }
  return true;
}

}  // namespace

Result<std::string> read_codex_config(const std::string& folder) {
  auto text = read_bounded_file(join_path(folder, kCodexConfigFile), kMaxConfigBytes);
  if (!text) {
    if (text.error().missing) return std::string();
    if (text.error().folder) return fail(fmt::format("{} {}", kCodexConfigFile, kFolderInFilesPlace));
    return fail(fmt::format("{} could not be read: {}", kCodexConfigFile, text.error().text));
  }
  if (!within_parser_bounds(*text)) {
    return fail(fmt::format("{} could not be read: it nests keys or values more than {} deep", kCodexConfigFile,
                            kMaxNesting));
  }
  return std::move(*text);
}

Result<CodexServerLookup> find_codex_server(std::string_view text, std::string_view name) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  CodexServerLookup lookup;
  const toml::table* servers = parsed->document[kServers].as_table();
  if (servers == nullptr) return lookup;
  lookup.servers_table = true;
  lookup.servers_inline = servers->is_inline();
  const toml::node* entry = servers->get(name);
  if (entry == nullptr) return lookup;
  TomlServer server;
  if (const toml::table* table = entry->as_table()) {
    if (auto command = table->get_as<std::string>("command")) {
      server.well_formed = true;
      server.command = command->get();
    }
    if (const toml::array* args = table->get_as<toml::array>("args")) {
      for (const toml::node& arg : *args) {
        if (auto text = arg.value<std::string>()) server.args.push_back(*text);
      }
    }
  }
  lookup.entry = std::move(server);
  return lookup;
}

Result<std::string> put_codex_server(std::string_view text, std::string_view name, std::string_view command,
                                     std::span<const std::string> args) {
  if (text.starts_with(kByteOrderMark)) {
    auto edited = put_codex_server(text.substr(kByteOrderMark.size()), name, command, args);
    if (edited) edited->insert(0, kByteOrderMark);
    return edited;
  }
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const toml::table& document = parsed->document;
  const toml::node* servers_node = document.get(kServers);
  const toml::table* servers = servers_node != nullptr ? servers_node->as_table() : nullptr;
  if (servers_node != nullptr && (servers == nullptr || servers->is_inline())) return fail(not_a_table_text());

  Lines lines(text);
  Layout layout;
  survey(document, 0, lines, layout);
  // Written as valid text, so that is what must read back.
  std::string command_text = to_valid_utf8(command);
  std::vector<std::string> args_text;
  for (const std::string& arg : args) args_text.push_back(to_valid_utf8(arg));
  std::string_view line_end = line_end_of(text);
  std::string section = server_section(name, command_text, args_text, line_end);

  std::string edited;
  const toml::node* entry = servers != nullptr ? servers->get(name) : nullptr;
  EntryLines owned{std::vector<bool>(lines.count() + 2, false), std::nullopt};
  if (entry != nullptr) owned = entry_lines(*entry, layout, lines);
  tidy_blank_lines(owned.removed, lines, owned.own_header);
  edited = splice_lines(lines, owned.removed, owned.own_header, section);
  if (!owned.own_header) {
    if (!edited.empty()) {
      if (edited.back() != '\n') edited += line_end;
      Lines kept(edited);
      if (!kept.blank(kept.count())) edited += line_end;
    }
    edited += section;
  }
  auto checked = check_edit(document, edited, name,
                            std::pair{std::string_view(command_text), std::span<const std::string>(args_text)});
  if (!checked) return std::unexpected(checked.error());
  return edited;
}

Result<std::optional<std::string>> drop_codex_server(std::string_view text, std::string_view name) {
  if (text.starts_with(kByteOrderMark)) {
    auto edited = drop_codex_server(text.substr(kByteOrderMark.size()), name);
    if (edited && *edited) (*edited)->insert(0, kByteOrderMark);
    return edited;
  }
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const toml::table& document = parsed->document;
  const toml::table* servers = document[kServers].as_table();
  const toml::node* entry = servers != nullptr ? servers->get(name) : nullptr;
  if (entry == nullptr) return std::optional<std::string>();

  Lines lines(text);
  std::string edited;
  if (servers->is_inline()) {
    auto cut = cut_inline_entry(text, lines, *servers, name);
    if (!cut) return std::unexpected(cut.error());
    edited = std::move(*cut);
  } else {
    Layout layout;
    survey(document, 0, lines, layout);
    EntryLines owned = entry_lines(*entry, layout, lines);
    tidy_blank_lines(owned.removed, lines, std::nullopt);
    edited = splice_lines(lines, owned.removed, std::nullopt, {});
  }
  auto checked = check_edit(document, edited, name, std::nullopt);
  if (!checked) return std::unexpected(checked.error());
  return std::optional<std::string>(std::move(edited));
}

}  // namespace glimmets
