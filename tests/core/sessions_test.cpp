#include "core/sessions.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace glimmets {
namespace {

TEST(Sessions, CreationNumbersCountUpAndAreNeverReused) {
  Sessions sessions;
  EXPECT_EQ(glimmet_entry(sessions, "b").creation, 1u);
  EXPECT_EQ(glimmet_entry(sessions, "a").creation, 2u);
  // An existing entry is returned as it is, not renumbered.
  glimmet_entry(sessions, "b").cwd = "/w";
  EXPECT_EQ(glimmet_entry(sessions, "b").creation, 1u);
  EXPECT_EQ(sessions.glimmets.at("b").cwd, "/w");

  remove_glimmet_entry(sessions, "b");
  remove_glimmet_entry(sessions, "missing");
  EXPECT_FALSE(sessions.glimmets.contains("b"));
  Glimmet& again = glimmet_entry(sessions, "b");
  EXPECT_EQ(again.creation, 3u);
  EXPECT_EQ(again.cwd, "");
  EXPECT_EQ(sessions.createdCount, 3u);
}

TEST(Sessions, NewGlimmetHasTheDefaults) {
  Sessions sessions;
  Glimmet& g = glimmet_entry(sessions, "s1");
  Glimmet expected;
  expected.sessionId = "s1";
  expected.creation = 1;
  EXPECT_EQ(g, expected);
}

TEST(Sessions, NoteConfigDirKeepsFirstSeenOrderWithoutEmptiesOrRepeats) {
  Sessions sessions;
  for (const char* folder : {"/b", "", "/a", "/b", "/a/", ""}) note_config_dir(sessions, folder);
  // Exact bytes decide: "/a/" is another entry than "/a".
  EXPECT_EQ(sessions.configDirs, (std::vector<std::string>{"/b", "/a", "/a/"}));
}

// Expected hashes come from Rust's DefaultHasher::new() hashing the text as a str
// (its bytes, then 0xFF) and then the time as a u64.
TEST(Sessions, SeedForMatchesReferenceValues) {
  struct Case {
    const char* text;
    std::uint64_t timeMs;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0, 0x8c2c67c27dc55de3ULL},
      {"s1", 0, 0x632fcbb5a730dd36ULL},
      {"s1", 1, 0x708be9c363df5fbeULL},
      {"0b7a6c1e-8f2d-4b3a-9c5d-1e2f3a4b5c6d", 1765700000000ULL, 0x36973c544b75960fULL},
      {"glimmet ✨", UINT64_MAX, 0x5895f0054fa02486ULL},
  };
  for (const Case& c : cases) {
    LineSeed seed = seed_for(c.text, c.timeMs);
    EXPECT_EQ(seed, (LineSeed{c.hash, c.timeMs, 0})) << c.text << " at " << c.timeMs;
    EXPECT_EQ(seed_for(c.text, c.timeMs), seed);
  }
}

}  // namespace
}  // namespace glimmets
