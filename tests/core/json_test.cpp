/*
 * Tests the JSON layer: strict parsing that refuses repeated keys and NUL bytes, errors that give
 * a byte position but never quote the input, and `member_text` for reading one top-level member.
 * It also covers `parse_json_member`, which pulls one member out of text supplied piece by piece
 * through a `JsonSource` callback. The remaining tests cover the compact and pretty writers, key
 * removal and the typed accessors. `parse_json_located` reports a zero-based offset.
 * `parse_json`'s message is `json_error_text` of that error, which appends the offset plus one as
 * "at byte N". Objects keep their keys in the order written.
 */
#include "core/json.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

namespace glimmets {
namespace {

TEST(ParseJson, ReadsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
    std::string written_or_error;
  };
  // The cases show that key order survives a round trip, that the extremes of unsigned and signed
  // 64-bit integers stay exact, and that a surrogate-pair escape decodes to one UTF-8 character.
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,"x"]})", true, R"({"b":1,"a":[true,null,"x"]})"},
      {" \n{\"k\": 18446744073709551615} ", true, R"({"k":18446744073709551615})"},
      {R"({"n":-9223372036854775808})", true, R"({"n":-9223372036854775808})"},
      {R"("caf\u00e9 \ud83d\ude00")", true, "\"café 😀\""},
      {R"({"a":1,"a":2})", false, "a key is given twice at byte 10"},
      {R"({"o":{"x":1,"y":{"x":2},"x":3}})", false, "a key is given twice at byte 27"},
      {"", false, "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at byte 1"},
      {"[1] 2", false, "syntax error while parsing value - unexpected number literal; expected end of input at byte 5"},
      {"{\"a\" 1}", false, "syntax error while parsing object separator - unexpected number literal; expected ':' at byte 6"},
  };
  for (const auto& c : cases) {
    auto read = parse_json(c.text);
    ASSERT_EQ(read.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(write_compact(*read), c.written_or_error);
    } else {
      EXPECT_EQ(read.error().message, c.written_or_error) << c.text;
    }
  }
}

TEST(ParseJson, LocatedErrorsPointAtTheByteAsData) {
  struct Case {
    std::string text;
    JsonError error;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", {"a key is given twice", 9}},  // the repeated key's closing quote
      {"[1] 2", {"syntax error while parsing value - unexpected number literal; expected end of input", 4}},
      // The end of input is one past the last byte.
      {"[1,", {"syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal", 3}},
      {std::string(kMaxJsonDepth + 1, '['), {"nesting deeper than 128 levels", 128}},
  };
  for (const auto& c : cases) {
    auto located = parse_json_located(c.text);
    ASSERT_FALSE(located.has_value()) << c.text;
    EXPECT_EQ(located.error(), c.error) << c.text;
    // The plain reader's sentence is the same fault and place.
    EXPECT_EQ(parse_json(c.text).error().message, json_error_text(c.error)) << c.text;
  }
  // An error without an offset is written as its bare message.
  EXPECT_EQ(json_error_text({"invalid JSON", std::nullopt}), "invalid JSON");
}

TEST(ParseJson, ANulByteIsAnErrorWhereverItStands) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    size_t offset;
  };
  const Case cases[] = {
      {"{\"a\":1}\0}}}}]]"s, 7},  // would end the text early and hide what follows
      {"{\"decision\":\"allow\"}\0{\"decision\":\"deny\"}\n"s, 20},
      {"{\"a\":\"x\0y\"}"s, 7},
      {"[1,\0 2]"s, 3},
      {"\0"s, 0},
  };
  for (const auto& c : cases) {
    // The NUL check comes before any key handling, so both repeated-key modes report the same
    // offset.
    for (auto repeated : {RepeatedKey::refused, RepeatedKey::lastWins}) {
      auto located = parse_json_located(c.text, repeated);
      ASSERT_FALSE(located.has_value()) << c.text;
      EXPECT_EQ(located.error(), (JsonError{"a NUL byte is not allowed", c.offset})) << c.text;
    }
  }
}

// Objects past a handful of keys find their repeated keys through an index: both ways
// of looking must agree, at the top and inside nested objects.
TEST(ParseJson, RepeatedKeysRefusedOrLastWins) {
  // The helper builds `{"k0":0,...,"k{n-1}":n-1,` followed by `extra` and `}`. It uses 3 keys and
  // 40 keys so that both the small scan and the index are used.
  auto object_of = [](int keys, std::string_view extra) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += fmt::format("\"k{}\":{},", i, i);
    text += extra;
    text += "}";
    return text;
  };
  for (int keys : {3, 40}) {
    SCOPED_TRACE(keys);
    // "k1" is repeated at the top level and again inside "z", so both levels are checked.
    std::string repeated = object_of(keys, R"("k1":"again","z":{"k1":1,"k1":[2]})");
    auto refused = parse_json(repeated);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message.substr(0, 20), "a key is given twice");

    auto wins = parse_json(repeated, RepeatedKey::lastWins);
    ASSERT_TRUE(wins.has_value()) << wins.error().message;
    // With 40 keys, the result holds k0..k39 plus "z". The repeated "k1" adds no new member,
    // giving keys + 1 members.
    ASSERT_EQ(wins->size(), static_cast<size_t>(keys) + 1);
    // The last value, in the place of the first.
    auto second = std::next(wins->begin());
    EXPECT_EQ(second.key(), "k1");
    EXPECT_EQ(second.value(), "again");
    // Inside "z", the later "k1" also wins, leaving [2].
    EXPECT_EQ(write_compact((*wins)["z"]), R"({"k1":[2]})");

    // Keys of nested objects and of siblings never collide with each other.
    std::string distinct = object_of(keys, R"("z":{"k1":1,"k2":{"k1":2}},"y":{"k1":3})");
    for (auto mode : {RepeatedKey::refused, RepeatedKey::lastWins}) {
      auto read = parse_json(distinct, mode);
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(write_compact(*read), distinct);
    }
  }
  // The offset of the repeated key found through the index.
  std::string late = object_of(40, R"("k39":0)");
  // The text ends `"k39":0}`, so the repeated key's closing quote is the fourth byte from the end.
  EXPECT_EQ(parse_json_located(late).error().offset, late.size() - 4);
}

TEST(MemberText, TheValueAsWrittenOrNone) {
  struct Case {
    std::string text;
    std::optional<std::string> found;
  };
  // The first case keeps a number too large for 64 bits exactly as written and trims the spaces
  // around it. The fourth shows that spaces inside a returned container are dropped.
  const Case cases[] = {
      {R"({"a":{"id":1},"id" :	18446744073709551616 })", "18446744073709551616"},
      {R"({"id":1.0})", "1.0"},
      {R"({"id":"a \"b\" \u0063"})", R"("a \"b\" \u0063")"},
      {R"({"x":[1,{"id":2}], "id": { "k" : [ true , null ] }, "z":3})", R"({"k":[true,null]})"},
      {R"({"a":{"id":1}})", std::nullopt},  // only members of the top-level object count
      {R"([{"id":1}])", std::nullopt},
      {"{\"id\":1}\n", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(member_text(c.text, "id"), c.found) << c.text;
}

// A source that hands out `text` a few bytes at a time, so that tokens span pieces.
JsonSource pieces_of(const std::string& text, size_t piece) {
  // `at` is the next unread offset. Each call copies at most `piece` bytes and returns 0 once the
  // text is used up. The lambda holds `text` by reference, so the string must outlive the source.
  return [&text, piece, at = size_t{0}](std::span<char> buffer) mutable -> std::optional<size_t> {
    size_t n = std::min({piece, buffer.size(), text.size() - at});
    text.copy(buffer.data(), n, at);
    at += n;
    return n;
  };
}

TEST(ParseJsonMember, KeepsOneMemberOfATextReadInPieces) {
  struct Case {
    std::string text;
    std::optional<std::string> member;  // written compact; none: no member
  };
  // The first three cases check that the last repeat wins, both for the member itself and inside
  // it. The rest return none even when the member was already found, because the whole text must
  // be one valid object: trailing text, a trailing comma, NUL, bad UTF-8, nesting past 128 levels
  // or empty input.
  const Case cases[] = {
      {R"({"a":1,"mcpServers":{"x":{"c":[1,2.5,"\u00e9"]}},"b":[{"mcpServers":5}]})", R"({"x":{"c":[1,2.5,"é"]}})"},
      {R"({"mcpServers":1,"b":{},"mcpServers":{"y":2}})", R"({"y":2})"},
      {R"({"mcpServers":{"y":1,"y":2}})", R"({"y":2})"},
      {R"({"mcpServers":"s"})", R"("s")"},
      {R"(  {"other":{"deep":[[[{"k":"v"}]]]}}  )", std::nullopt},
      {R"([{"mcpServers":{}}])", std::nullopt},
      {R"({"mcpServers":{}} {})", std::nullopt},
      {R"({"mcpServers":{}},)", std::nullopt},
      {std::string(R"({"mcpServers":{}})") + '\0', std::nullopt},
      {std::string(R"({"x":")") + "\xff" + R"(","mcpServers":{}})", std::nullopt},
      {R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"mcpServers":{}})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Piece sizes of 1 and 3 split keys, escapes and numbers across reads. 1 MiB delivers each
    // text in one read.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      auto member = parse_json_member(pieces_of(c.text, piece), "mcpServers");
      ASSERT_EQ(member.has_value(), c.member.has_value()) << c.text << " in pieces of " << piece;
      if (member) {
        EXPECT_EQ(write_compact(*member), *c.member) << c.text;
      }
    }
  }
  // A source that fails reads as nothing, whatever came before.
  bool first = true;
  // The first call yields a valid prefix that already holds the member. Every later call fails,
  // and that failure must discard the result.
  auto failing = [&first](std::span<char> buffer) -> std::optional<size_t> {
    if (!first) return std::nullopt;
    first = false;
    std::string_view head = R"({"mcpServers":{},)";
    head.copy(buffer.data(), head.size());
    return head.size();
  };
  EXPECT_EQ(parse_json_member(failing, "mcpServers"), std::nullopt);
}

TEST(ParseJsonMember, ReadsATextOfManyBuffersMadeAsItIsRead) {
  // No size limit: the text is never held whole. A few MiB keep the test quick.
  const size_t filler = size_t{4} << 20;
  const std::string head = R"({"projects":")";
  const std::string tail = R"(","mcpServers":{"glimmets-overlay":{"command":"/x"}}})";
  size_t at = 0;
  // Each byte is produced from its position `at`: first the head, then 4 MiB of 'a', then the
  // tail. The text therefore never exists as one string.
  auto source = [&](std::span<char> buffer) -> std::optional<size_t> {
    size_t total = head.size() + filler + tail.size();
    size_t n = std::min(buffer.size(), total - at);
    for (size_t i = 0; i < n; ++i, ++at) {
      buffer[i] = at < head.size() ? head[at] : at < head.size() + filler ? 'a' : tail[at - head.size() - filler];
    }
    return n;
  };
  auto member = parse_json_member(source, "mcpServers");
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(write_compact(*member), R"({"glimmets-overlay":{"command":"/x"}})");
}

// Node writes the half of an emoji it cut a string inside as a lone surrogate's escape.
// Every reader takes each lone half as U+FFFD and keeps the rest; whole pairs stay.
TEST(ParseJson, LoneSurrogatesReadAsTheReplacementCharacter) {
  // After {"mcpServers":" this puts a pair across the end of the member reader's 64 KiB.
  const std::string far(65515, 'x');
  struct Case {
    std::string value;
    std::string read;  // written compact
  };
  const Case cases[] = {
      {R"("cut \ud83d")", "\"cut \xEF\xBF\xBD\""},
      {R"("\udE00 low alone")", "\"\xEF\xBF\xBD low alone\""},
      {R"("\ud83d\u0041 \uD83D\n")", "\"\xEF\xBF\xBD" "A \xEF\xBF\xBD\\n\""},  // followed by other escapes
      {R"("\ud83d\ud83d\ude00")", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},          // a half, then a pair
      {R"(["\ud83d\ude00","\uD83D\uDE00"])", "[\"\xF0\x9F\x98\x80\",\"\xF0\x9F\x98\x80\"]"},
      {R"({"\udc00":"\\ud83d"})", "{\"\xEF\xBF\xBD\":\"\\\\ud83d\"}"},  // a key; an escaped backslash
      {"\"" + far + R"(\ud83d\ude00")", "\"" + far + "\xF0\x9F\x98\x80\""},
      {"\"" + far + R"(\ud83d")", "\"" + far + "\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 40));
    auto read = parse_json(c.value);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(write_compact(*read), c.read);

    // The same value is also read as the member through the piecewise reader, at piece sizes that
    // split the escapes.
    const std::string text = R"({"mcpServers":)" + c.value + "}";
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      auto member = parse_json_member(pieces_of(text, piece), "mcpServers");
      ASSERT_TRUE(member.has_value()) << "in pieces of " << piece;
      EXPECT_EQ(write_compact(*member), c.read) << "in pieces of " << piece;
    }
    // The value is found, and given back as the text wrote it.
    EXPECT_EQ(member_text(R"({"id":)" + c.value + "}", "id"), c.value);
  }
}

TEST(WholeNumber, OnlyIntegersFromZeroUp) {
  // Only 0 and the 64-bit maximum count. A negative number, a float such as 1.0, a numeric string
  // and null all give none.
  const Json values = *parse_json(R"([0, 18446744073709551615, -1, 1.0, "7", null])");
  const std::optional<std::uint64_t> expected[] = {0, 18446744073709551615u, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt};
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(whole_number(&values[i]), expected[i]) << values[i];
  // A value built in code may hold a non-negative count as a signed integer.
  const Json built = std::int64_t{42};
  EXPECT_EQ(whole_number(&built), 42u);
  // A null pointer is accepted and yields none.
  EXPECT_EQ(whole_number(nullptr), std::nullopt);
}

TEST(ParseJson, ErrorsNeverQuoteTheInput) {
  const std::string secrets[] = {
      R"({"token": "hunter2-secret)",     // unterminated string
      R"({"token": hunter2secret})",      // bad literal
      "{\"token\": \"hunter2\x01secret\"}",  // control character
      "{\"token\": \"hunter2\xff secret\"}",  // invalid UTF-8
  };
  // Each kind of failure must still name a byte position, without any of the input's text in the
  // message.
  for (const auto& text : secrets) {
    auto read = parse_json(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().message.find("hunter2"), std::string::npos) << read.error().message;
    EXPECT_NE(read.error().message.find(" at byte "), std::string::npos) << read.error().message;
  }
}

TEST(ParseJson, BoundsNesting) {
  std::string ok(kMaxJsonDepth, '[');
  ok += std::string(kMaxJsonDepth, ']');
  // Exactly kMaxJsonDepth nested arrays is the largest depth accepted.
  EXPECT_TRUE(parse_json(ok).has_value());
  std::string deep(1 << 20, '[');
  auto read = parse_json(deep);
  ASSERT_FALSE(read.has_value());
  // Parsing stops at the 129th bracket instead of reading the whole 1 MiB.
  EXPECT_EQ(read.error().message, "nesting deeper than 128 levels at byte 129");
}

TEST(WriteJson, CompactAndPretty) {
  Json value = *parse_json(R"({"b":{"z":1,"a":[]},"a":"line\nbreak","e":{}})");
  EXPECT_EQ(write_compact(value), R"({"b":{"z":1,"a":[]},"a":"line\nbreak","e":{}})");
  // Pretty output indents by two spaces, keeps empty containers on one line, and ends with a
  // newline.
  EXPECT_EQ(write_pretty(value),
            "{\n  \"b\": {\n    \"z\": 1,\n    \"a\": []\n  },\n  \"a\": \"line\\nbreak\",\n  \"e\": {}\n}\n");
}

TEST(WriteJson, InvalidUtf8IsRepairedOrRefused) {
  Json value = {{"path", std::string("/home/\xff")}};
  // The stray 0xFF byte is written as U+FFFD (EF BF BD). The strict writers refuse it instead.
  EXPECT_EQ(write_compact(value), "{\"path\":\"/home/\xef\xbf\xbd\"}");
  EXPECT_FALSE(write_compact_strict(value).has_value());
  EXPECT_FALSE(write_pretty_strict(value).has_value());
}

TEST(RemoveKey, LastKeyMovesIntoThePlace) {
  struct Case {
    std::string key;
    bool removed;
    std::string after;
  };
  // The last key moves into the removed key's slot: removing "a" from a,b,c,d gives d,b,c.
  // Removing the last key just drops it. A missing key leaves the object unchanged.
  const Case cases[] = {
      {"a", true, R"({"d":4,"b":2,"c":3})"},
      {"b", true, R"({"a":1,"d":4,"c":3})"},
      {"d", true, R"({"a":1,"b":2,"c":3})"},
      {"x", false, R"({"a":1,"b":2,"c":3,"d":4})"},
  };
  for (const auto& c : cases) {
    Json value = *parse_json(R"({"a":1,"b":2,"c":3,"d":4})");
    EXPECT_EQ(remove_key(value, c.key), c.removed) << c.key;
    EXPECT_EQ(write_compact(value), c.after) << c.key;
  }
  Json array = Json::array({1});
  // A non-object has no keys to remove, so the call returns false.
  EXPECT_FALSE(remove_key(array, "a"));
}

// record_fields returns one entry per name, in this order. read_record indexes the entries by
// those positions.
constexpr std::array<std::string_view, 3> kFields = {"id", "name", "count"};

struct Record {
  std::uint32_t id;
  std::string name;
  std::optional<std::uint64_t> count;
};

// An object is matched by name and an array by position. Each field is then checked for type in
// turn, and the first error is returned.
Result<Record> read_record(const Json& value) {
  auto fields = record_fields(value, kFields, "a record");
  if (!fields) return std::unexpected(fields.error());
  auto id = required_field<std::uint32_t>((*fields)[0], "id");
  if (!id) return std::unexpected(id.error());
  auto name = required_field<std::string>((*fields)[1], "name");
  if (!name) return std::unexpected(name.error());
  auto count = optional_field<std::uint64_t>((*fields)[2], "count");
  if (!count) return std::unexpected(count.error());
  return Record{*id, *name, *count};
}

TEST(RecordFields, ObjectsAndPositionalArrays) {
  struct Case {
    std::string text;
    std::string outcome;  // "id name count" or the error
  };
  // Unknown keys are ignored, and a null count reads as absent. An array may omit trailing
  // optional fields but may not hold more elements than there are fields. A value outside uint32
  // range, a negative or a float fails the id check.
  const Case cases[] = {
      {R"({"name":"x","id":7,"other":[1]})", "7 x -"},
      {R"({"id":7,"name":"x","count":null})", "7 x -"},
      {R"({"id":7,"name":"x","count":18446744073709551615})", "7 x 18446744073709551615"},
      {R"([7,"x"])", "7 x -"},
      {R"([7,"x",3])", "7 x 3"},
      {R"([7,"x",3,4])", "invalid length 4, expected a record with 3 elements"},
      {R"([7])", "missing field `name`"},
      {R"({"name":"x"})", "missing field `id`"},
      {R"({"id":4294967296,"name":"x"})", "invalid type for \"id\": expected an unsigned 32-bit integer"},
      {R"({"id":-1,"name":"x"})", "invalid type for \"id\": expected an unsigned 32-bit integer"},
      {R"({"id":1.0,"name":"x"})", "invalid type for \"id\": expected an unsigned 32-bit integer"},
      {R"({"id":1,"name":5})", "invalid type for \"name\": expected a string"},
      {R"("text")", "invalid type: expected a record as an object or an array"},
  };
  for (const auto& c : cases) {
    auto read = read_record(*parse_json(c.text));
    std::string outcome = read ? fmt::format("{} {} {}", read->id, read->name,
                                             read->count ? std::to_string(*read->count) : "-")
                               : read.error().message;
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
}

// string_member gives a pointer only for a string member of an object. member gives any member
// regardless of its type.
TEST(Members, OnlyStringsOfObjects) {
  Json value = *parse_json(R"({"s":"x","n":1})");
  ASSERT_NE(string_member(value, "s"), nullptr);
  EXPECT_EQ(*string_member(value, "s"), "x");
  EXPECT_EQ(string_member(value, "n"), nullptr);
  EXPECT_EQ(string_member(value, "missing"), nullptr);
  EXPECT_EQ(string_member(Json::array({"s"}), "s"), nullptr);
  EXPECT_NE(member(value, "n"), nullptr);
}

}  // namespace
}  // namespace glimmets
