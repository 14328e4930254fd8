#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace glimmets {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(Paths, CompareComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compare_paths(a, b)
  };
  const Case cases[] = {
      // Spellings of one path.
      {"a//b/", "a/b", 0},
      {"a/./b/.", "a/b", 0},
      {"/./a", "/a", 0},
      {"//", "/", 0},
      {"/x/y", "/x/y", 0},
      // A leading "." stays, and "." comes before plain names.
      {"./a", "a", -1},
      {".", "", 1},
      // The root comes first, then ".", then "..", then names.
      {"/a", "a", -1},
      {"/", ".", -1},
      {".", "..", -1},
      {"/..", "/a", -1},
      {"a/..", "a/b", -1},
      // Components, not characters: "a" ends before "a-b", though '/' > '-'.
      {"a/b", "a-b", -1},
      {"/x/y", "/x-y", -1},
      // A path before its own children.
      {"a", "a/..", -1},
      {"/w", "/w/sub", -1},
      // Bytes compare unsigned: "é" (0xC3 0xA9) after "z".
      {"/é", "/z", 1},
      {"/B", "/a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compare_paths(c.a, c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare_paths(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
    EXPECT_EQ(same_path(c.a, c.b), c.order == 0) << c.a << " vs " << c.b;
  }
}

TEST(Paths, WithinTakesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  const Case cases[] = {
      {"/a/b", "/a", true},
      {"/a/b/", "/a//b", true},  // a folder lies within itself, however spelled
      {"/a/./b/c", "/a/b", true},
      {"/", "/", true},
      {"/a", "/", true},
      {"/a/bc", "/a/b", false},  // not a prefix of characters
      {"/a-b", "/a", false},
      {"/a", "/a/b", false},
      {"a/b", "a", true},
      {"a/b", "/a", false},  // relative and absolute never hold each other
      {"/a/b", "a", false},
      {"a", "", true},
      {"/a", "", false},
      {"a", ".", false},  // a leading "." stays, as in the order
      {"/a/../b", "/a", true},  // ".." is not resolved
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
  }
}

TEST(Paths, LastComponentPassesOverDots) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"/home/u/.claude", ".claude"}, {"a/b/./", "b"}, {"./a", "a"}, {"a//", "a"},
      {"", std::nullopt},            {"/", std::nullopt}, {".", std::nullopt}, {"a/..", std::nullopt},
      {"a/../b", "b"},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(last_component(path), last) << path;
}

TEST(Paths, JoinPutsOneSeparatorBetween) {
  EXPECT_EQ(join_path("/home/u", ".claude"), "/home/u/.claude");
  EXPECT_EQ(join_path("/home/u/", ".claude"), "/home/u/.claude");
  EXPECT_EQ(join_path("/", "etc"), "/etc");
  EXPECT_EQ(join_path("", "defaults.json"), "defaults.json");
}

TEST(Paths, ASpellingIsOneForEverySpellingOfThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home//u/./proj/", "/home/u/proj"}, {"/", "/"}, {"//", "/"}, {"./a//b/.", "./a/b"},
      {"a/../b", "a/../b"}, {"", ""},
  };
  for (const auto& [given, spelling] : cases) {
    EXPECT_EQ(path_spelling(given), spelling) << given;
    EXPECT_TRUE(same_path(given, spelling)) << given;
  }
}

TEST(Paths, MapKeyedByPathFindsOtherSpellings) {
  std::map<std::string, int, PathLess> folders;
  folders["/home/u/proj/"] = 1;
  folders["/home/u/proj-2"] = 2;
  folders["/home/u/proj/sub"] = 3;
  EXPECT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders.find(std::string_view("/home//u/./proj"))->second, 1);
  folders["/home/u/proj"] = 4;
  EXPECT_EQ(folders.size(), 3u);
  std::vector<int> order;
  for (const auto& [path, v] : folders) order.push_back(v);
  EXPECT_EQ(order, (std::vector<int>{4, 3, 2}));
}

}  // namespace
}  // namespace glimmets
