#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_fwd.hpp"

namespace glimmets {

// Values nest at most this deep, so nothing that walks them recurses without bound.
inline constexpr size_t kMaxJsonDepth = 128;

// What a key given twice in one object means.
enum class RepeatedKey {
  refused,    // an error: the app's own records and files, and the socket's lines
  lastWins,   // the last value, in the place of the first: the agents' own files, read
              // as the agents' own readers read them
};

// Reads one JSON text; white space may surround the value, nothing else may follow,
// and a NUL byte is an error wherever it stands. The escape of a lone surrogate ("\ud83d",
// the half of an emoji that Node kept when it cut a string) reads as U+FFFD, as it does
// in every reader here. Errors name the kind of fault and its
// byte offset and never quote the input: prompts and tool inputs may hold secrets.
// Time is linear in the size of the text, however many keys an object has.
Result<Json> parse_json(std::string_view text, RepeatedKey repeated = RepeatedKey::refused);

// Pieces of a JSON text in order: each call fills `buffer` from its start and answers
// how many bytes it put there; 0 at the end of the text, none when reading failed.
using JsonSource = std::function<std::optional<size_t>(std::span<char> buffer)>;

// The value of the member `key` of the top-level object of a text read from `source`,
// the rest of the text read but not kept, so memory follows the member and not the
// text. The text must read as parse_json reads it, a repeated key's last value
// winning; otherwise, or when there is no such member, none.
std::optional<Json> parse_json_member(const JsonSource& source, std::string_view key);

// Why a JSON text could not be read, as data, for callers that point at the place.
struct JsonError {
  std::string fault;             // the kind of fault, e.g. "a key is given twice"
  std::optional<size_t> offset;  // index of the byte reading stopped at; the text's size
                                 // at its end; none when the place is unknown

  bool operator==(const JsonError&) const = default;
};

// "<fault> at byte <offset + 1>", or the fault alone: the sentence parse_json fails with.
std::string json_error_text(const JsonError& error);

// parse_json with the failure as data.
std::expected<Json, JsonError> parse_json_located(std::string_view text,
                                                  RepeatedKey repeated = RepeatedKey::refused);

// The value of a member of the top-level object exactly as the text writes it, white
// space outside strings left out: for echoing a value back unchanged, numbers out of
// any machine range and "1.0" included. None when the text holds no such member. Meant
// for texts that parse_json has read.
std::optional<std::string> member_text(std::string_view text, std::string_view key);
// The same found in `text`, answered from the same place of `written`, a text of the
// same length laid out like it (see with_huge_numbers_as_zero).
std::optional<std::string> member_text(std::string_view text, std::string_view key, std::string_view written);

// For a text that reads with RepeatedKey::lastWins: the keys of its top-level object in
// the order written, repeats included (none for any other value), and the first key
// given twice within one object anywhere in it.
std::vector<std::string> top_level_keys(std::string_view text);
std::optional<std::string> repeated_key(std::string_view text);

// The reader refuses a number beyond a double's range (1e400). This is the text with
// each such number written as a zero of the same length ("0.000"), so that every value
// keeps its place; the text itself when it holds none.
std::string with_huge_numbers_as_zero(std::string_view text);

// Compact form: no spaces or line breaks. Invalid UTF-8 inside strings comes out as U+FFFD.
std::string write_compact(const Json& value);
// Two-space indentation and a final newline, the form of the app's files.
std::string write_pretty(const Json& value);
// As above, but a string that is not valid UTF-8 is an error instead of being repaired.
Result<std::string> write_compact_strict(const Json& value);
Result<std::string> write_pretty_strict(const Json& value);

// Removes a key from an object; the object's last key moves into its place and the
// others keep their order. Answers whether the key was there.
bool remove_key(Json& object, std::string_view key);

// Whether every string inside the value (at any depth; object keys aside) has at most
// `limit` characters.
bool strings_within(const Json& value, size_t limit);

// Records read from JSON ignore unknown keys and also come as an array of their
// fields in declaration order. One pointer per field name, null where absent.
using RecordFields = std::vector<const Json*>;
Result<RecordFields> record_fields(const Json& value, std::span<const std::string_view> names,
                                   std::string_view record);

// Typed access to one field of a record. `required_field` fails on an absent field;
// `optional_field` treats absent and null alike. T is bool, std::int32_t,
// std::uint32_t, std::int64_t, std::uint64_t, double, std::string or Json.
template <class T>
Result<T> json_as(const Json& value, std::string_view name);

template <class T>
Result<T> required_field(const Json* value, std::string_view name) {
  if (value == nullptr) return fail("missing field `" + std::string(name) + "`");
  return json_as<T>(*value, name);
}

template <class T>
Result<std::optional<T>> optional_field(const Json* value, std::string_view name) {
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto read = json_as<T>(*value, name);
  if (!read) return std::unexpected(read.error());
  return std::optional<T>(std::move(*read));
}

// A whole number of at least zero; none for a fraction, a negative number, any other
// value or a null pointer.
std::optional<std::uint64_t> whole_number(const Json* value);

// The value of a string member, or null when the object has no such string member.
// A value that is not an object has no members.
const std::string* string_member(const Json& object, std::string_view key);
const Json* member(const Json& object, std::string_view key);
// A copy of a string member, or none.
std::optional<std::string> optional_string(const Json& object, std::string_view key);

}  // namespace glimmets
