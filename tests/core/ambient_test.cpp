/*
 * Tests the ambient speech helpers. line_seed derives a per-step seed from a hash, and bubble_line
 * chooses what a glimmet's bubble shows from its state, its waiting flags, its seeds and its
 * current bubble. The helper waiting builds a working glimmet that waits on subagents and has a
 * plain tool bubble, so each case varies only the subagent count, the crew flag and the seed hash.
 * The expected texts depend on the line tables and their order, so reordering or adding lines
 * changes which hash picks which row.
 */
#include "core/ambient.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glimmets {
namespace {

// Builds a working glimmet with the given number of default subagent entries, marked as waiting.
// Its seed has step zero, so the pick uses the hash directly.
Glimmet waiting(size_t subagents, bool crew, std::uint64_t hash) {
  Glimmet g;
  g.state = GlimmetState::working;
  g.waitingOnSubagents = true;
  g.backgroundCrew = crew;
  g.subagents.resize(subagents);
  g.waitingSeed = LineSeed{hash, 0, 0};
  g.bubble = ToolBubble{"Read a.txt"};
  return g;
}

TEST(LineSeed, StepZeroIsTheHashElseSipHash13) {
  // Reference values: SipHash-1-3 with zero keys over hash and step as little-endian bytes.
  EXPECT_EQ(line_seed(0xabcdefULL, 0), 0xabcdefULL);
  EXPECT_EQ(line_seed(1, 2), 0xfb058313e6201d48ULL);
  EXPECT_EQ(line_seed(0xdeadbeefcafef00dULL, 7), 0x8c1d943912267143ULL);
}

TEST(BubbleLine, WaitingLines) {
  struct Case {
    size_t subagents;
    bool crew;
    std::uint64_t hash;
    std::optional<std::string> line;
  };
  // With crew set and no subagents, hash 13 gives the same line as the plain fallback, while hash
  // 12 picks a different row. Hashes are taken modulo the table size, so large values wrap rather
  // than overflow.
  const Case cases[] = {
      {1, false, 0, "Waiting on <bold>1</bold> subagent"},
      {1, false, 21 + 22, "I'd help, but it's <bold>delegated</bold>"},
      {3, false, 0, "Waiting on <bold>3</bold> subagents"},
      {12, false, 1, "12 subagents still out"},
      {3, true, 20, "3x parallel. 0x <bold>effort</bold>."},
      {0, true, 12, "My people will get back to <bold>your</bold> people"},
      {0, true, 13, "Waiting on subagents"},
      // Unsigned modulo of the full 64-bit value: 2^64 - 1 = 13 * k + 2.
      {0, true, ~0ULL, "Someone's still working. <bold>Not</bold> me."},
      {0, false, 0, std::nullopt},  // nobody to wait on: no line, even with a bubble
  };
  // Every waiting line must be speech and never danger.
  for (const auto& c : cases) {
    auto line = bubble_line(waiting(c.subagents, c.crew, c.hash));
    ASSERT_EQ(line.has_value(), c.line.has_value()) << c.subagents << " " << c.hash;
    if (line) {
      EXPECT_EQ(line->text, *c.line);
      EXPECT_TRUE(line->speech);
      EXPECT_FALSE(line->danger);
    }
  }
}

// Changing only the step re-derives the seed through line_seed, so the same glimmet with the same
// hash can show a different line.
TEST(BubbleLine, StepRehashesThePick) {
  Glimmet g = waiting(2, false, 5);
  EXPECT_EQ(bubble_line(g)->text, "Middle-managing 2 subagents");
  g.waitingSeed.step = 1;  // line_seed(5, 1) = 0x5cbc35c3173e3ff7, row 1
  EXPECT_EQ(bubble_line(g)->text, "2 subagents still out");
}

// When the glimmet needs the user, the existing bubble comes back unchanged, danger flag included,
// in preference to any waiting line.
TEST(BubbleLine, NeedsYouShowsTheAskNotAWaitingLine) {
  Glimmet g = waiting(2, false, 0);
  g.state = GlimmetState::needsYou;
  g.bubble = ToolBubble{"Bash rm -rf /", true, false};
  EXPECT_EQ(bubble_line(g), g.bubble);
}

// The marker is recognised only as the exact bubble from compaction_marker, whose text is eleven
// bytes long. It is then replaced by a compacting line with shake markup and its own flags.
TEST(BubbleLine, CompactionMarker) {
  Glimmet g;
  g.compactingSeed = LineSeed{4, 0, 0};
  g.bubble = compaction_marker();
  EXPECT_EQ(g.bubble->text.size(), 11u);
  EXPECT_EQ(bubble_line(g), (ToolBubble{"Too much to remember. <shake>Compacting…</shake>", false, true}));

  g.bubble->speech = true;  // said aloud, it is no marker
  EXPECT_EQ(bubble_line(g), g.bubble);
  // Text that merely reads "compacting" is an ordinary bubble and passes through; with no bubble
  // at all there is no line.
  g.bubble = ToolBubble{"compacting"};
  EXPECT_EQ(bubble_line(g), g.bubble);
  g.bubble.reset();
  EXPECT_FALSE(bubble_line(g));
}

}  // namespace
}  // namespace glimmets
