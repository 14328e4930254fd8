#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glimmets {
namespace {

TEST(Text, CharCountAndCut) {
  struct Case {
    std::string text;
    size_t n;
    std::string cut;
    size_t chars;  // char_count(text)
  };
  const Case cases[] = {
      {"", 1, "", 0},
      {"a", 1, "a", 1},
      {"ab", 1, "…", 2},
      {"abcdef", 6, "abcdef", 6},
      {"abcdef", 5, "abcd…", 6},
      {"héllo wörld", 5, "héll…", 11},
      {"😀😀😀", 2, "😀…", 3},
      {"😀😀", 2, "😀😀", 2},
      {"✨…x", 3, "✨…x", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_count(c.text), c.chars) << c.text;
    std::string cut = cut_chars(c.text, c.n);
    EXPECT_EQ(cut, c.cut) << c.text << " to " << c.n;
    EXPECT_LE(char_count(cut), c.n) << c.text;
  }
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {" \t x y \r\n", "x y"},
      {"\u00A0x\u3000", "x"},                   // no-break and ideographic space
      {"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},       // zero width space is not white space
      {"\uFEFFx", "\uFEFFx"},
      {"é\u3000é", "é\u3000é"},                 // inner white space stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.text;
  }
}

TEST(Text, AsciiLowerLeavesEveryOtherByte) {
  // The bytes of "É" and "Ö" are not letters to fold, whatever the locale.
  EXPECT_EQ(ascii_lower("Glimmmets-X.AppImage \xC3\x89\xC3\x96 [1M]"), "glimmmets-x.appimage \xC3\x89\xC3\x96 [1m]");
}

TEST(Text, ToValidUtf8ReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\uFFFD";
  struct Case {
    std::string bytes;
    std::string repaired;
  };
  const Case cases[] = {
      {"héllo ✨ 😀", "héllo ✨ 😀"},
      // The example of the Unicode standard: F1 80 80 | E1 80 | C2 | 80 | 80 | BF.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},                      // overlong lead byte
      {"\xE0\x80\xAF", r + r + r},              // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},              // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},      // beyond U+10FFFF
      {"x\xF0\x9F\x98", "x" + r},               // truncated at the end
      {"\xF0\x9F\x98x", r + "x"},               // truncated before a character
      {"\xFF\xFE", r + r},
  };
  for (const Case& c : cases) {
    std::string repaired = to_valid_utf8(c.bytes);
    EXPECT_EQ(repaired, c.repaired);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired);
    EXPECT_TRUE(is_valid_utf8(repaired));
  }
}

}  // namespace
}  // namespace glimmets
