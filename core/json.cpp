#include "core/json.hpp"

#include <fmt/core.h>

#include <iterator>
#include <limits>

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

// Builds the value like the library's own DOM parser, refusing repeated keys and
// nesting beyond kMaxJsonDepth.
class Builder {
 public:
  Builder(const char* begin, const char** read_to) : begin_(begin), read_to_(read_to) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Json& object = *stack_.back();
    auto& map = object.get_ref<Json::object_t&>();
    if (map.find(k) != map.end()) return refuse("a key is given twice");
    slot_ = &object[std::move(k)];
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

  bool put(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
    } else {
      *slot_ = std::move(value);
    }
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= kMaxJsonDepth) return refuse("nesting deeper than 128 levels");
    if (stack_.empty()) {
      root_ = std::move(container);
      stack_.push_back(&root_);
      return true;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(container));
      stack_.push_back(&parent.back());
    } else {
      *slot_ = std::move(container);
      stack_.push_back(slot_);
    }
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const char* begin_;
  const char** read_to_;
  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  std::optional<JsonError> error_;
};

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

Result<Json> parse_json(std::string_view text) {
  auto value = parse_json_located(text);
  if (!value) return fail(json_error_text(value.error()));
  return std::move(*value);
}

std::expected<Json, JsonError> parse_json_located(std::string_view text) {
  const char* read_to = text.data();
  Builder builder(text.data(), &read_to);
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
  Json::object_t rebuilt;
  for (auto it = map.begin(); it != last; ++it) {
    auto& entry = it == found ? *last : *it;
    rebuilt.emplace(entry.first, std::move(entry.second));
  }
  map = std::move(rebuilt);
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
