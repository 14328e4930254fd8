#include "core/json.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <limits>
#include <set>

#include "core/text.hpp"

namespace glimmets {
namespace {

// An input iterator that publishes how far the parser has read, so that faults the
// parser does not report itself (a repeated key, too deep nesting) get an offset.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at;
  const char** published;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    *published = ++at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
};

// An object's members while it is read, moved into the object's own storage (a
// vector of pairs with const keys, which its growth would copy, values and all) once
// it closes. A deque grows without moving what it holds.
using Pending = std::deque<std::pair<std::string, Json>>;

// The index counts members in 32 bits.
constexpr size_t kMaxMembers = std::numeric_limits<std::uint32_t>::max() - 1;

// Objects with fewer members than this are searched directly: cheaper than hashing.
constexpr size_t kIndexedFrom = 16;

// The members of one large object by key: open addressing over member indexes, each
// slot keeping its key's hash, so that probing and growing read no key but a likely
// match's. Slots are small to keep the table in cache.
class KeyIndex {
 public:
  // Adds member `i`, unless an earlier member has its key: then answers that one.
  std::optional<size_t> add(const Pending& members, size_t i) {
    if (4 * (count_ + 1) > 3 * slots_.size()) grow();  // at most three quarters full
    auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(members[i].first));
    size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.member == 0) {
        slot = Slot{hash, static_cast<std::uint32_t>(i + 1)};
        ++count_;
        return std::nullopt;
      }
      if (slot.hash == hash && members[slot.member - 1].first == members[i].first) return slot.member - 1;
    }
  }

  bool empty() const { return count_ == 0; }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t member = 0;  // the member's index plus one; 0 marks a free slot
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(4 * kIndexedFrom, 2 * old.size()), Slot{});
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.member == 0) continue;
      size_t at = slot.hash & mask;
      while (slots_[at].member != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// One open array or object. Frames are kept for reuse, so that a level's member list
// keeps its room from one object to the next.
struct Frame {
  Json* value = nullptr;
  Pending members;  // an object's, moved into it when it closes
  KeyIndex index;   // built once the object is large

  // The earlier member with the key of the last one, if any.
  std::optional<size_t> earlier_key() {
    size_t last = members.size() - 1;
    if (last < kIndexedFrom) {
      for (size_t i = 0; i < last; ++i) {
        if (members[i].first == members[last].first) return i;
      }
      return std::nullopt;
    }
    if (index.empty()) {
      for (size_t i = 0; i < last; ++i) index.add(members, i);
    }
    return index.add(members, last);
  }
};

// Builds the value like the library's own DOM parser, refusing (or resolving) repeated
// keys and refusing nesting beyond kMaxJsonDepth. Time stays linear in the number of
// keys: the library's own insert searches the object first.
class Builder {
 public:
  Builder(const char* begin, const char** read_to, RepeatedKey repeated)
      : begin_(begin), read_to_(read_to), repeated_(repeated) {
    frames_.reserve(kMaxJsonDepth);
  }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }

  bool end_object() {
    Frame& frame = frames_[depth_ - 1];
    // The library's storage of an object is a vector; appending to it directly skips
    // the search its own insert makes.
    auto& object = static_cast<Json::object_t::Container&>(frame.value->get_ref<Json::object_t&>());
    object.reserve(frame.members.size());
    for (auto& [key, value] : frame.members) object.emplace_back(std::move(key), std::move(value));
    frame.members.clear();
    frame.index = KeyIndex();
    --depth_;
    return true;
  }

  bool end_array() {
    --depth_;
    return true;
  }

  bool key(Json::string_t& k) {
    Frame& frame = frames_[depth_ - 1];
    // Never reached by a text that fits in memory; it keeps the index's slots small.
    if (frame.members.size() >= kMaxMembers) return refuse("an object has too many members");
    frame.members.emplace_back(std::move(k), Json());
    if (auto earlier = frame.earlier_key()) {
      if (repeated_ == RepeatedKey::refused) return refuse("a key is given twice");
      // The last value wins, in the place of the first.
      frame.members.pop_back();
      slot_ = &frame.members[*earlier].second;
    } else {
      slot_ = &frame.members.back().second;
    }
    return true;
  }

  // `byte` counts the bytes read, the one the fault is at included.
  bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = JsonError{describe(ex.what()), byte == 0 ? 0 : byte - 1};
    return false;
  }

  Json take() { return std::move(root_); }
  JsonError error() const { return error_.value_or(JsonError{"invalid JSON", std::nullopt}); }

 private:
  // The library's message names the kind of fault and then quotes the last token
  // read; only the kind is kept.
  static std::string describe(std::string_view what) {
    size_t start = what.find("syntax error");
    if (start == std::string_view::npos) {
      size_t colon = what.find(": ");
      start = colon == std::string_view::npos ? 0 : colon + 2;
    }
    std::string_view kind = what.substr(start);
    size_t quote = kind.find("; last read");
    if (quote != std::string_view::npos) kind = kind.substr(0, quote);
    return std::string(kind);
  }

  // The fault is at the last byte read.
  bool refuse(std::string_view kind) {
    size_t read = static_cast<size_t>(*read_to_ - begin_);
    error_ = JsonError{std::string(kind), read == 0 ? 0 : read - 1};
    return false;
  }

  // Where the next value goes: the root, the end of an array, or the member just keyed.
  // A container's place stays put while it is open: nothing else is added to its parent.
  Json* place(Json&& value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_[depth_ - 1].value;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (depth_ >= kMaxJsonDepth) return refuse("nesting deeper than 128 levels");
    Json* placed = place(std::move(container));
    if (depth_ == frames_.size()) frames_.emplace_back();
    frames_[depth_++].value = placed;
    return true;
  }

  const char* begin_;
  const char** read_to_;
  RepeatedKey repeated_;
  Json root_;
  std::vector<Frame> frames_;  // the open containers are the first depth_
  size_t depth_ = 0;
  Json* slot_ = nullptr;
  std::optional<JsonError> error_;
};

// Node cuts strings by UTF-16 units, so a cut inside an emoji leaves half a surrogate
// pair, which JSON.stringify writes as an escape ("\ud83d"). JavaScript reads that back;
// the library refuses the whole text. Each lone half is read as U+FFFD instead: its
// escape is just as long, so every byte keeps its place for offsets and member_text.
constexpr std::string_view kReplacementEscape = "\\ufffd";
constexpr size_t kEscapeBytes = 6;  // "\uXXXX"

// The UTF-16 unit of the "\uXXXX" escape that `bytes` starts with; none for anything else.
std::optional<unsigned> escaped_unit(std::string_view bytes) {
  if (bytes.size() < kEscapeBytes || bytes[0] != '\\' || bytes[1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (char c : bytes.substr(2, 4)) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Rewrites the escape of every lone surrogate in `bytes` as that of U+FFFD. Answers how
// many leading bytes are settled: all of them when `whole`; otherwise an escape too near
// the end to tell whether a pair's other half follows is left, with what follows it,
// for a later call that starts with them.
size_t mend_lone_surrogates(std::span<char> bytes, bool whole) {
  const std::string_view text(bytes.data(), bytes.size());
  size_t at = 0;
  while ((at = text.find('\\', at)) != std::string_view::npos) {
    if (!whole && text.size() - at < 2 * kEscapeBytes) return at;
    auto unit = escaped_unit(text.substr(at));
    if (!unit) {
      at += 2;  // any other escape, "\\\\" included
      continue;
    }
    bool lone = is_low_surrogate(*unit);
    if (is_high_surrogate(*unit)) {
      auto next = escaped_unit(text.substr(at + kEscapeBytes));
      if (next && is_low_surrogate(*next)) {
        at += 2 * kEscapeBytes;
        continue;
      }
      lone = true;
    }
    if (lone) kReplacementEscape.copy(bytes.data() + at, kEscapeBytes);
    at += kEscapeBytes;
  }
  return bytes.size();
}

// `text` with its lone surrogates mended: itself when it holds none, else a copy kept in
// `storage`.
std::string_view mended_text(std::string_view text, std::string& storage) {
  if (text.find("\\ud") == std::string_view::npos && text.find("\\uD") == std::string_view::npos) return text;
  storage.assign(text);
  mend_lone_surrogates(storage, true);
  return storage;
}

// Bytes from a JsonSource, one at a time, for the library's reader, lone surrogates
// mended; a NUL is noted, as the reader would take it for the end of the text.
class SourceReader {
 public:
  explicit SourceReader(const JsonSource& source) : source_(source) {}

  bool at_end() {
    while (at_ == settled_) {
      if (ended_) return true;
      fill();
    }
    return false;
  }
  char current() const { return buffer_[at_]; }
  void advance() { ++at_; }
  bool whole() const { return !failed_ && !saw_nul_; }

 private:
  // Keeps the bytes not yet settled, moved to the front, and reads more after them.
  void fill() {
    const size_t kept = size_ - settled_;
    std::memmove(buffer_.data(), buffer_.data() + settled_, kept);
    at_ = 0;
    size_ = kept;
    settled_ = 0;
    std::span<char> room(buffer_.data() + kept, buffer_.size() - kept);
    auto got = source_(room);
    if (!got || *got > room.size()) {
      failed_ = true;
      ended_ = true;
      return;
    }
    if (std::memchr(room.data(), '\0', *got) != nullptr) saw_nul_ = true;
    size_ += *got;
    ended_ = *got == 0;
    settled_ = mend_lone_surrogates(std::span<char>(buffer_.data(), size_), ended_);
  }

  const JsonSource& source_;
  std::array<char, 65536> buffer_{};
  size_t at_ = 0;
  size_t settled_ = 0;  // bytes from the front that the reader may take
  size_t size_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool saw_nul_ = false;
};

struct SourceIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  SourceReader* reader = nullptr;  // none: the end

  char operator*() const { return reader->current(); }
  SourceIterator& operator++() {
    reader->advance();
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const SourceIterator& other) const { return ended() == other.ended(); }

 private:
  bool ended() const { return reader == nullptr || reader->at_end(); }
};

// Hands the events of one top-level member's value to a Builder and passes over the
// rest, refusing nesting beyond kMaxJsonDepth anywhere as parse_json does.
class MemberKeeper {
 public:
  explicit MemberKeeper(std::string_view key) : key_(key) {}

  bool null() { return scalar([](Builder& b) { return b.null(); }); }
  bool boolean(bool v) { return scalar([v](Builder& b) { return b.boolean(v); }); }
  bool number_integer(Json::number_integer_t v) { return scalar([v](Builder& b) { return b.number_integer(v); }); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return scalar([v](Builder& b) { return b.number_unsigned(v); });
  }
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    return scalar([v, &text](Builder& b) { return b.number_float(v, text); });
  }
  bool string(Json::string_t& v) { return scalar([&v](Builder& b) { return b.string(v); }); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t n) { return open([n](Builder& b) { return b.start_object(n); }); }
  bool start_array(std::size_t n) { return open([n](Builder& b) { return b.start_array(n); }); }
  bool end_object() { return close([](Builder& b) { return b.end_object(); }); }
  bool end_array() { return close([](Builder& b) { return b.end_array(); }); }

  bool key(Json::string_t& k) {
    if (depth_ == 1) {
      // A later member of the same key replaces what an earlier one gave.
      keeping_ = k == key_;
      if (keeping_) builder_.emplace(&no_text_, &no_text_at_, RepeatedKey::lastWins);
      return true;
    }
    return !keeping_ || builder_->key(k);
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Json> take() { return std::move(found_); }

 private:
  template <class Event>
  bool scalar(Event event) {
    if (!keeping_) return true;
    if (!event(*builder_)) return false;
    if (depth_ == 1) finish();
    return true;
  }

  template <class Event>
  bool open(Event event) {
    if (depth_ >= kMaxJsonDepth) return false;
    ++depth_;
    return !keeping_ || event(*builder_);
  }

  template <class Event>
  bool close(Event event) {
    --depth_;
    if (!keeping_) return true;
    if (!event(*builder_)) return false;
    if (depth_ == 1) finish();
    return true;
  }

  void finish() {
    found_ = builder_->take();
    builder_.reset();
    keeping_ = false;
  }

  std::string_view key_;
  size_t depth_ = 0;
  bool keeping_ = false;
  std::optional<Builder> builder_;
  std::optional<Json> found_;
  // The builder names no place in a text it never sees whole.
  const char no_text_ = 0;
  const char* no_text_at_ = &no_text_;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds where the value of one member of the top-level object stands in the text.
class MemberFinder {
 public:
  MemberFinder(std::string_view text, const char** read_to, std::string_view key)
      : text_(text), read_to_(read_to), key_(key) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t) { return scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(); }
  bool string(Json::string_t&) { return scalar(); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    if (depth_ == 1 && k == key_) {
      // Past the key's closing quote come white space, the colon and the value.
      size_t at = read();
      while (at < text_.size() && (is_json_space(text_[at]) || text_[at] == ':')) ++at;
      start_ = at;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // Reading stops as soon as the value is found.
  std::optional<std::string_view> found() const {
    if (start_ == kNone || end_ == kNone) return std::nullopt;
    return text_.substr(start_, end_ - start_);
  }

 private:
  size_t read() const { return static_cast<size_t>(*read_to_ - text_.data()); }

  bool scalar() {
    if (depth_ != 1 || start_ == kNone) return true;
    // A number is known only once the byte after it has been read.
    size_t at = read();
    while (at > start_ && (is_json_space(text_[at - 1]) || text_[at - 1] == ',' || text_[at - 1] == '}')) --at;
    end_ = at;
    return false;
  }

  bool open() {
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ != 1 || start_ == kNone) return true;
    end_ = read();
    return false;
  }

  std::string_view text_;
  const char** read_to_;
  std::string_view key_;
  size_t depth_ = 0;
  static constexpr size_t kNone = std::string_view::npos;
  size_t start_ = kNone;
  size_t end_ = kNone;
};

// Reads keys only: those of the top-level object, and the first one that repeats.
class KeyWatcher {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    open_.emplace_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.emplace_back();
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    if (open_.size() == 1) top_level.push_back(k);
    if (!open_.back().insert(k).second && !repeated) repeated = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::vector<std::string> top_level;
  std::optional<std::string> repeated;

 private:
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<std::set<std::string>> open_;  // per open value, the keys read so far
};

KeyWatcher watch_keys(std::string_view written) {
  KeyWatcher watcher;
  if (written.find('\0') != std::string_view::npos) return watcher;
  std::string storage;
  std::string_view text = mended_text(written, storage);
  try {
    Json::sax_parse(text.begin(), text.end(), &watcher, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
  }
  return watcher;
}

Result<std::string> dump(const Json& value, int indent, bool strict) {
  try {
    return value.dump(indent, ' ', false,
                      strict ? Json::error_handler_t::strict : Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return fail("a text is not valid UTF-8");
  }
}

template <class T>
Result<T> integer_as(const Json& value, std::string_view name, std::string_view expected) {
  auto wrong = [&] { return fail(fmt::format("invalid type for \"{}\": expected {}", name, expected)); };
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return wrong();
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      return wrong();
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return wrong();
      return static_cast<T>(v);
    }
  }
  return wrong();
}

}  // namespace

std::string json_error_text(const JsonError& error) {
  if (!error.offset) return error.fault;
  return fmt::format("{} at byte {}", error.fault, *error.offset + 1);
}

Result<Json> parse_json(std::string_view text, RepeatedKey repeated) {
  auto value = parse_json_located(text, repeated);
  if (!value) return fail(json_error_text(value.error()));
  return std::move(*value);
}

std::expected<Json, JsonError> parse_json_located(std::string_view written, RepeatedKey repeated) {
  // The library's reader takes a NUL for the end of the input and would accept
  // whatever follows it unread.
  if (size_t nul = written.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(JsonError{"a NUL byte is not allowed", nul});
  }
  std::string storage;
  std::string_view text = mended_text(written, storage);
  const char* read_to = text.data();
  Builder builder(text.data(), &read_to, repeated);
  CountingIterator first{text.data(), &read_to};
  CountingIterator last{text.data() + text.size(), &read_to};
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::unexpected(JsonError{"invalid JSON", std::nullopt});
  }
  if (!ok) return std::unexpected(builder.error());
  return builder.take();
}

std::optional<std::string> member_text(std::string_view text, std::string_view key) {
  return member_text(text, key, text);
}

std::optional<Json> parse_json_member(const JsonSource& source, std::string_view key) {
  SourceReader reader(source);
  MemberKeeper keeper(key);
  bool ok = false;
  try {
    ok = Json::sax_parse(SourceIterator{&reader}, SourceIterator{}, &keeper, nlohmann::detail::input_format_t::json,
                         true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok || !reader.whole()) return std::nullopt;
  return keeper.take();
}

std::optional<std::string> member_text(std::string_view read, std::string_view key, std::string_view written) {
  if (read.find('\0') != std::string_view::npos || written.size() != read.size()) return std::nullopt;
  std::string storage;
  std::string_view text = mended_text(read, storage);
  const char* read_to = text.data();
  MemberFinder finder(text, &read_to, key);
  CountingIterator first{text.data(), &read_to};
  CountingIterator last{text.data() + text.size(), &read_to};
  try {
    Json::sax_parse(first, last, &finder, nlohmann::detail::input_format_t::json, false, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto place = finder.found();
  if (!place) return std::nullopt;
  std::string_view found = written.substr(static_cast<size_t>(place->data() - text.data()), place->size());
  // White space outside strings goes; everything else stays as written.
  std::string compact;
  compact.reserve(found.size());
  bool quoted = false;
  for (size_t i = 0; i < found.size(); ++i) {
    char c = found[i];
    if (quoted && c == '\\' && i + 1 < found.size()) {
      compact += c;
      compact += found[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (quoted || !is_json_space(c)) compact += c;
  }
  return compact;
}

std::vector<std::string> top_level_keys(std::string_view text) { return watch_keys(text).top_level; }

std::optional<std::string> repeated_key(std::string_view text) { return watch_keys(text).repeated; }

std::string with_huge_numbers_as_zero(std::string_view text) {
  std::string tamed(text);
  bool quoted = false;
  for (size_t i = 0; i < tamed.size(); ++i) {
    char c = tamed[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    while (end < tamed.size() && std::string_view("0123456789+-.eE").find(tamed[end]) != std::string_view::npos) ++end;
    std::string token = tamed.substr(i, end - i);
    char* stop = nullptr;
    double value = std::strtod(token.c_str(), &stop);
    if (stop == token.c_str() + token.size() && !std::isfinite(value)) {
      // At least "1e309": room for "0." and a zero.
      tamed.replace(i, end - i, "0." + std::string(end - i - 2, '0'));
    }
    i = end - 1;
  }
  return tamed;
}

std::string write_compact(const Json& value) { return *dump(value, -1, false); }

std::string write_pretty(const Json& value) { return *dump(value, 2, false) + "\n"; }

Result<std::string> write_compact_strict(const Json& value) { return dump(value, -1, true); }

Result<std::string> write_pretty_strict(const Json& value) {
  auto text = dump(value, 2, true);
  if (text) text->push_back('\n');
  return text;
}

bool remove_key(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto& map = object.get_ref<Json::object_t&>();
  auto found = map.find(key);
  if (found == map.end()) return false;
  auto last = std::prev(map.end());
  if (found != last) {
    // Keys are const in their pairs: the pair is rebuilt in place.
    using Member = Json::object_t::value_type;
    found->~Member();
    new (&*found) Member(std::move(*last));
  }
  map.pop_back();
  return true;
}

bool strings_within(const Json& value, size_t limit) {
  // An explicit stack: a value built in code is not bound by the parser's nesting limit.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* at = pending.back();
    pending.pop_back();
    if (at->is_string()) {
      const auto& text = at->get_ref<const std::string&>();
      if (text.size() > limit && char_prefix_bytes(text, limit) != text.size()) return false;
    } else if (at->is_structured()) {
      for (const auto& element : *at) pending.push_back(&element);
    }
  }
  return true;
}

Result<RecordFields> record_fields(const Json& value, std::span<const std::string_view> names,
                                   std::string_view record) {
  RecordFields fields(names.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [key, field] : value.items()) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) {
          fields[i] = &field;
          break;
        }
      }
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.size() > names.size()) {
      return fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(), record,
                              names.size()));
    }
    for (size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  return fail(fmt::format("invalid type: expected {} as an object or an array", record));
}

template <>
Result<bool> json_as<bool>(const Json& value, std::string_view name) {
  if (!value.is_boolean()) return fail(fmt::format("invalid type for \"{}\": expected a boolean", name));
  return value.get<bool>();
}

template <>
Result<std::string> json_as<std::string>(const Json& value, std::string_view name) {
  if (!value.is_string()) return fail(fmt::format("invalid type for \"{}\": expected a string", name));
  return value.get<std::string>();
}

template <>
Result<double> json_as<double>(const Json& value, std::string_view name) {
  if (!value.is_number()) return fail(fmt::format("invalid type for \"{}\": expected a number", name));
  return value.get<double>();
}

template <>
Result<Json> json_as<Json>(const Json& value, std::string_view) {
  return value;
}

template <>
Result<std::uint32_t> json_as<std::uint32_t>(const Json& value, std::string_view name) {
  return integer_as<std::uint32_t>(value, name, "an unsigned 32-bit integer");
}

template <>
Result<std::uint64_t> json_as<std::uint64_t>(const Json& value, std::string_view name) {
  return integer_as<std::uint64_t>(value, name, "an unsigned 64-bit integer");
}

template <>
Result<std::int32_t> json_as<std::int32_t>(const Json& value, std::string_view name) {
  return integer_as<std::int32_t>(value, name, "a 32-bit integer");
}

template <>
Result<std::int64_t> json_as<std::int64_t>(const Json& value, std::string_view name) {
  return integer_as<std::int64_t>(value, name, "a 64-bit integer");
}

std::optional<std::uint64_t> whole_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::string> optional_string(const Json& object, std::string_view key) {
  const std::string* value = string_member(object, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace glimmets
