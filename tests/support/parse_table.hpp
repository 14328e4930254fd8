#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

namespace glimmets::testing {

// Runs a parser over a table of cases: each case's `text` gives the record held in its
// `expected` member, or is refused where that member holds none.
template <typename Case, std::size_t N, typename Parse, typename Record>
void expect_parsed(const Case (&cases)[N], Parse parse, std::optional<Record> Case::*expected) {
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    if (c.*expected) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, *(c.*expected)) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

}  // namespace glimmets::testing
