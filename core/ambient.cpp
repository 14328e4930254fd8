#include "core/ambient.hpp"

#include <array>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace glimmets {

namespace {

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

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t read_le64(const unsigned char* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// SipHash-1-3 with both keys zero (the keys only xor into the initial state).
std::uint64_t siphash13_zero_key(std::string_view bytes) {
  SipState s;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t full = bytes.size() / 8 * 8;
  for (size_t at = 0; at < full; at += 8) s.absorb(read_le64(data + at));
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (size_t i = 0; i < bytes.size() - full; ++i) last |= static_cast<std::uint64_t>(data[full + i]) << (8 * i);
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void put_le64(char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

template <size_t N>
std::string_view pick(const std::array<std::string_view, N>& table, const LineSeed& seed) {
  return table[line_seed(seed.hash, seed.step) % N];
}

std::optional<ToolBubble> waiting_line(const Glimmet& glimmet) {
  size_t n = glimmet.subagents.size();
  std::string text;
  if (n == 1) {
    text = pick(kOneSubagentLines, glimmet.waitingSeed);
  } else if (n > 1) {
    text = replace_all(pick(kSeveralSubagentsLines, glimmet.waitingSeed), "{n}", std::to_string(n));
  } else if (glimmet.backgroundCrew) {
    text = pick(kBackgroundCrewLines, glimmet.waitingSeed);
  } else {
    return std::nullopt;
  }
  return ToolBubble{std::move(text), false, true};
}

}  // namespace

ToolBubble compaction_marker() { return ToolBubble{std::string(kCompactionMarker), false, false}; }

bool is_compaction_marker(const ToolBubble& bubble) {
  return !bubble.speech && bubble.text == kCompactionMarker;
}

std::uint64_t line_seed(std::uint64_t hash, std::uint64_t step) {
  if (step == 0) return hash;
  char bytes[16];
  put_le64(bytes, hash);
  put_le64(bytes + 8, step);
  return siphash13_zero_key(std::string_view(bytes, sizeof bytes));
}

std::optional<ToolBubble> bubble_line(const Glimmet& glimmet) {
  if (glimmet.waitingOnSubagents && glimmet.state != GlimmetState::needsYou) return waiting_line(glimmet);
  if (!glimmet.bubble) return std::nullopt;
  if (is_compaction_marker(*glimmet.bubble)) {
    return ToolBubble{std::string(pick(kCompactingLines, glimmet.compactingSeed)), false, true};
  }
  return glimmet.bubble;
}

}  // namespace glimmets
