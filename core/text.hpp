#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 text helpers. Lengths are Unicode scalar values ("characters"); functions
// that take text assume it is valid UTF-8 unless they say otherwise.
namespace glimmets {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal ill-formed subpart.
std::string to_valid_utf8(std::string_view bytes);

// Decodes the character starting at `at` and moves `at` past it. On a malformed
// sequence it yields U+FFFD and moves one byte.
char32_t next_char(std::string_view text, size_t& at);

size_t char_count(std::string_view text);

// Byte length of the first `n` characters (the whole text when it is shorter).
size_t char_prefix_bytes(std::string_view text, size_t n);

// The text unchanged when it has at most n characters, else its first n - 1
// characters and "…" (n characters in all). n must be at least 1.
std::string cut_chars(std::string_view text, size_t n);

// The text with the mark a cut text ends in: "…", unless it already ends with one.
std::string with_cut_mark(std::string text);

// Unicode White_Space.
bool is_white_space(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

// An ASCII letter or digit.
bool is_ascii_alnum(char c);

// ASCII letters in lower case; every other byte unchanged.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace glimmets
