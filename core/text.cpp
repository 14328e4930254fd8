/*
 * Handles UTF-8 through one decoder that accepts only well-formed sequences and otherwise reports
 * the length of the maximal ill-formed subpart. Validation and repair walk the text with that
 * decoder. next_char steps by one character or by one bad byte. The counting, cutting and trimming
 * functions build on next_char or on continuation bytes having the form 10xxxxxx.
 */
#include "core/text.hpp"

namespace glimmets {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Decodes one sequence at `at`. Returns its length and sets `c`; on an ill-formed
// sequence returns the length of its maximal subpart (at least 1) and sets `ok` false.
size_t decode(std::string_view s, size_t at, char32_t& c, bool& ok) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  ok = false;
  c = kReplacement;
  if (b0 < 0x80) {
    ok = true;
    c = b0;
    return 1;
  }
  size_t need;
  // Only the second byte has these bounds; later bytes always take 80..BF. E0 and F0 raise the low
  // bound to refuse overlong forms, ED lowers the high bound to refuse surrogates, and F4 lowers
  // it to stay at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes start no sequence, so each is a one-byte
    // subpart.
    return 1;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    // Text that ends mid-sequence makes the i bytes seen so far the subpart, so E2 82 at the very
    // end becomes a single replacement.
    if (at + i >= s.size()) return i;
    unsigned char b = byte(at + i);
    // The offending byte is not counted in the length, so it starts the next sequence.
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i;
    value = (value << 6) | (b & 0x3F);
  }
  ok = true;
  c = value;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    char32_t c;
    bool ok;
    at += decode(bytes, at, c, ok);
    if (!ok) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    char32_t c;
    bool ok;
    size_t len = decode(bytes, at, c, ok);
    if (ok) {
      out.append(bytes.substr(at, len));
    } else {
      out.append(kReplacementUtf8);
    }
    at += len;
  }
  return out;
}

char32_t next_char(std::string_view text, size_t& at) {
  char32_t c;
  bool ok;
  size_t len = decode(text, at, c, ok);
  // A bad run advances one byte per call, not by the subpart length decode reports, so each of its
  // bytes yields U+FFFD.
  at += ok ? len : 1;
  return c;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (char b : text) {
    // Every character has exactly one byte that is not a continuation byte.
    if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++count;
  }
  return count;
}

size_t char_prefix_bytes(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n && at < text.size(); ++i) next_char(text, at);
  return at;
}

std::string cut_chars(std::string_view text, size_t n) {
  size_t keep = char_prefix_bytes(text, n);
  if (keep == text.size()) return std::string(text);
  // The cut keeps n − 1 characters so that the mark makes n: with n = 4, "abcdef" becomes "abc"
  // followed by the mark.
  std::string out(text.substr(0, char_prefix_bytes(text, n == 0 ? 0 : n - 1)));
  out += "…";
  return out;
}

std::string with_cut_mark(std::string text) {
  if (!text.ends_with("…")) text += "…";
  return text;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t next = at;
    // Decodes from a copy of the position, so a character that is not white space stays in the
    // result.
    if (!is_white_space(next_char(text, next))) break;
    at = next;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t probe = start;
    char32_t c = next_char(text, probe);
    // The back-step lands on the last non-continuation byte. Unless decoding from there ends
    // exactly at `end`, those bytes are not one well-formed character, and trimming stops.
    if (probe != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) return std::string(text);
  size_t at = 0;
  while (true) {
    size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at)).append(to);
    // Searching resumes after each match, so replaced text is never searched again: in "aaa", "aa"
    // matches only once.
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace glimmets
