/*
 * Chooses the text of a glimmet's bubble: its own bubble, a line from the compacting table while
 * it compacts, or a line about the subagents it waits on. Compaction is carried in the bubble as a
 * marker ToolBubble, which bubble_line swaps for a compacting line. Each pick indexes a fixed
 * table by line_seed of the glimmet's seed hash and step, so the same hash and step always give
 * the same line. Ambient lines are speech bubbles, not marked as danger, and may carry tags such
 * as <bold>.
 */
#include "core/ambient.hpp"

#include <array>
#include <string>
#include <string_view>

#include "core/hash.hpp"
#include "core/text.hpp"

namespace glimmets {

namespace {

constexpr std::string_view kCompactionMarker = "\x01" "compacting";

constexpr std::array<std::string_view, 18> kCompactingLines = {
    "Tidying my memory. <bold>Compacting…</bold>",
    "Forgetting on purpose. Compacting…",
    "Sweeping old tokens under the rug. Compacting…",
    "Does this token spark joy? <bounce>Compacting…</bounce>",
    "Too much to remember. <shake>Compacting…</shake>",
    "Summarising the lore. Compacting…",
    "Squeezing my context. <bounce>Compacting…</bounce>",
    "TL;DR-ing myself. Compacting…",
    "Brain full. <shake>Compacting…</shake>",
    "Taking notes on my notes. Compacting…",
    "Zipping up my thoughts. Compacting…",
    "Who was I again? <bold>Compacting…</bold>",
    "Defragmenting. <bounce>Compacting…</bounce>",
    "Memento mode. <shake>Compacting…</shake>",
    "Now, where was I? Compacting…",
    "Garbage-collecting my thoughts. Compacting…",
    "Keeping the plot, losing the filler. Compacting…",
    "Pretend I remember all that. <bold>Compacting…</bold>",
};

constexpr std::array<std::string_view, 22> kOneSubagentLines = {
    "Waiting on <bold>1</bold> subagent",
    "One subagent still out",
    "The intern is <bounce>still</bounce> on it",
    "1 subagent, <shake>0</shake> patience",
    "Delegated. Now I <bold>wait</bold>.",
    "Supervising, very <bounce>hard</bounce>",
    "My subagent is taking its <bold>sweet</bold> time",
    "Any minute now…",
    "One more and I'm <wave>free</wave>",
    "Waiting for Godot. Er, my <bounce>subagent</bounce>.",
    "It's dangerous to go alone. It <bold>went</bold>.",
    "Ground control to <bounce>subagent</bounce>",
    "Still waiting on my <bold>plus-one</bold>",
    "Are we <bounce>there</bounce> yet?",
    "I delegated. That <bold>counts</bold> as work.",
    "Outsourced. <wave>Nailed it.</wave>",
    "Not my job <bold>anymore</bold>",
    "Watching my subagent do <bounce>everything</bounce>",
    "Management is <shake>exhausting</shake>",
    "It does the work. I do the <bounce>vibes</bounce>.",
    "Pretending to be busy. <shake>Shh.</shake>",
    "I'd help, but it's <bold>delegated</bold>",
};

constexpr std::array<std::string_view, 22> kSeveralSubagentsLines = {
    "Waiting on <bold>{n}</bold> subagents",
    "{n} subagents still out",
    "Herding <bounce>{n}</bounce> subagents",
    "{n} helpers, <shake>0</shake> updates",
    "Delegated to {n}. Now I <bold>wait</bold>.",
    "Middle-managing {n} subagents",
    "{n} subagents, still no <bold>memo</bold>",
    "Waiting on {n} of my <bounce>minions</bounce>",
    "{n} subagents still <shake>grinding</shake>",
    "{n} out, all <wave>quiet</wave>",
    "The fellowship of <bold>{n}</bold>",
    "Ocean's <bold>{n}</bold>, mid-heist",
    "Assemble! All <bounce>{n}</bounce> of you.",
    "{n} subagents, one <bold>me</bold>",
    "{n} subagents walk into a repo…",
    "<bounce>{n}</bounce> tabs open, none of them mine",
    "{n} do the work. I take the <bold>credit</bold>.",
    "Managing {n} subagents. <shake>Send coffee.</shake>",
    "{n} subagents. I'm <bold>basically</bold> a manager now.",
    "<bounce>{n}</bounce> reports, zero <shake>standups</shake>",
    "{n}x parallel. 0x <bold>effort</bold>.",
    "{n} agents, and I still get the <shake>blame</shake>",
};

constexpr std::array<std::string_view, 13> kBackgroundCrewLines = {
    "Waiting on subagents",
    "Subagents still out <bounce>somewhere</bounce>",
    "Someone's still working. <bold>Not</bold> me.",
    "Waiting on the background crew",
    "Delegated. Now I <bold>wait</bold>.",
    "They'll be back. <shake>Probably.</shake>",
    "The truth is out there. So are <bold>they</bold>.",
    "Somewhere, a subagent is <bounce>typing</bounce>",
    "Who's still out? <shake>Someone.</shake>",
    "Holding the fort for the <wave>crew</wave>",
    "Delegated so hard I lost <shake>count</shake>",
    "Management by <bounce>vibes</bounce>",
    "My people will get back to <bold>your</bold> people",
};

// Writes the value least significant byte first into exactly eight bytes.
void put_le64(char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

template <size_t N>
std::string_view pick(const std::array<std::string_view, N>& table, const LineSeed& seed) {
  // Example: a seed that yields 40 from line_seed picks index 40 % 18 = 4 of an 18-line table.
  return table[line_seed(seed.hash, seed.step) % N];
}

std::optional<ToolBubble> waiting_line(const Glimmet& glimmet) {
  size_t n = glimmet.subagents.size();
  std::string text;
  if (n == 1) {
    text = pick(kOneSubagentLines, glimmet.waitingSeed);
  } else if (n > 1) {
    // Every "{n}" in the chosen line becomes the count, so 3 subagents turn "Herding {n}
    // subagents" into "Herding 3 subagents".
    text = replace_all(pick(kSeveralSubagentsLines, glimmet.waitingSeed), "{n}", std::to_string(n));
  } else if (glimmet.backgroundCrew) {
    text = pick(kBackgroundCrewLines, glimmet.waitingSeed);
  } else {
    // No subagents and no background crew give no waiting line.
    return std::nullopt;
  }
  return ToolBubble{std::move(text), false, true};
}

}  // namespace

ToolBubble compaction_marker() { return ToolBubble{std::string(kCompactionMarker), false, false}; }

bool is_compaction_marker(const ToolBubble& bubble) {
  // The speech flag must be false as well, so a speech bubble with the same text is not taken for
  // the marker.
  return !bubble.speech && bubble.text == kCompactionMarker;
}

std::uint64_t line_seed(std::uint64_t hash, std::uint64_t step) {
  // Step 0 keeps the hash as it is, so the first pick needs no hashing.
  if (step == 0) return hash;
  // Hash and step are packed into 16 bytes, eight each, before hashing.
  char bytes[16];
  put_le64(bytes, hash);
  put_le64(bytes + 8, step);
  return siphash13(std::string_view(bytes, sizeof bytes));
}

std::optional<ToolBubble> bubble_line(const Glimmet& glimmet) {
  // While waiting on subagents and not needing the user, the waiting line wins even over the
  // glimmet's own bubble, and when there is none the result is nullopt.
  if (glimmet.waitingOnSubagents && glimmet.state != GlimmetState::needsYou) return waiting_line(glimmet);
  if (!glimmet.bubble) return std::nullopt;
  if (is_compaction_marker(*glimmet.bubble)) {
    return ToolBubble{std::string(pick(kCompactingLines, glimmet.compactingSeed)), false, true};
  }
  return glimmet.bubble;
}

}  // namespace glimmets
