/*
 * Tests the transitions a glimmet goes through between working, needsYou, done and leaving, and
 * how its pending asks are removed, shown and resumed. Most cases start from `asking`, which puts
 * a glimmet into needsYou with a saved "Read a.txt" bubble and lets `show_first_ask` display the
 * first ask. Each case then calls a transition and checks which fields it clears and which it
 * keeps. `Sessions` holds glimmets by session id. `open_ask_ids`, `remove_ask` and `hush_done` act
 * across all of them, while the other transitions act on one glimmet.
 */
#include "core/glimmets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ask_queue.hpp"

namespace glimmets {
namespace {

// Even ids are marked dangerous, so ask 2 carries danger and ask 1 does not. The text "ask N" lets
// a test tell which ask the bubble shows.
Ask make_ask(std::uint64_t id, std::string tool, std::optional<std::string> agent = std::nullopt) {
  Ask ask;
  ask.id = id;
  ask.tool = std::move(tool);
  ask.text = "ask " + std::to_string(id);
  ask.danger = id % 2 == 0;
  ask.agentId = std::move(agent);
  return ask;
}

// A glimmet that was working on "Read a.txt" and then got the given asks.
Glimmet asking(std::vector<Ask> asks) {
  Glimmet g;
  g.sessionId = "s";
  g.state = GlimmetState::needsYou;
  g.savedBubble = ToolBubble{"Read a.txt"};
  g.asks = std::move(asks);
  // The tests rely on this showing the first ask's text as the bubble and copying that ask's agent
  // into askAgentId.
  show_first_ask(g);
  return g;
}

// Every field that belongs to working or asking is set first, so the checks below prove that
// become_done clears each one.
TEST(Transitions, DoneKeepsOnlySpeechAndIgnoresLeaving) {
  Glimmet g = asking({make_ask(1, "Bash")});
  g.subagents.push_back(Subagent{});
  g.waitingOnSubagents = g.backgroundCrew = g.hushed = true;
  g.holdUntilMs = 99;
  g.nextBubble = ToolBubble{"next"};
  become_done(g, 500);
  EXPECT_EQ(g.state, GlimmetState::done);
  EXPECT_EQ(g.doneAtMs, 500u);
  EXPECT_FALSE(g.bubble) << "a plain tool line is cleared";
  EXPECT_TRUE(g.asks.empty() && g.subagents.empty());
  EXPECT_FALSE(g.savedBubble || g.askAgentId || g.holdUntilMs || g.nextBubble);
  EXPECT_FALSE(g.waitingOnSubagents || g.backgroundCrew || g.hushed);

  Glimmet speaking;
  // A bubble built with the third flag set is the kind become_done keeps; its hold is still
  // cleared.
  speaking.bubble = ToolBubble{"hello", false, true};
  speaking.holdUntilMs = 60000;
  become_done(speaking, 1);
  EXPECT_EQ(speaking.bubble, (ToolBubble{"hello", false, true}));
  EXPECT_FALSE(speaking.holdUntilMs);

  Glimmet leaving;
  // A glimmet that is already leaving must come through become_done equal to its earlier copy.
  start_leaving(leaving, 7, true);
  Glimmet before = leaving;
  become_done(leaving, 9);
  EXPECT_EQ(leaving, before);
}

TEST(Transitions, LeavingDropsAsksAndTheirIds) {
  Sessions sessions;
  sessions.glimmets["a"] = asking({make_ask(3, "Bash"), make_ask(5, "Edit")});
  sessions.glimmets["b"] = asking({make_ask(4, "Write")});
  // The ids are gathered from every glimmet in the sessions, here 3 and 5 from "a" and 4 from "b".
  EXPECT_EQ(open_ask_ids(sessions), (std::set<std::uint64_t>{3, 4, 5}));
  Glimmet& g = sessions.glimmets["a"];
  // doneAtMs is set only so the test can check that start_leaving clears it.
  g.doneAtMs = 1;
  start_leaving(g, 100, false);
  EXPECT_EQ(g.state, GlimmetState::leaving);
  EXPECT_EQ(g.leaveAtMs, 100u);
  EXPECT_FALSE(g.ended);
  EXPECT_FALSE(g.bubble || g.savedBubble || g.askAgentId || g.doneAtMs);
  // Leaving drops glimmet a's asks, so only b's ask 4 is still open.
  EXPECT_EQ(open_ask_ids(sessions), (std::set<std::uint64_t>{4}));
}

TEST(Transitions, WorkingKeepsBubbleHoldAndAsks) {
  Glimmet g = asking({make_ask(1, "Bash")});
  g.holdUntilMs = 10;
  g.ended = g.hushed = true;
  // Unlike become_done, this keeps the ask's bubble, its hold and the ask list, and clears only
  // the waiting and flag fields.
  become_working(g);
  EXPECT_EQ(g.state, GlimmetState::working);
  EXPECT_EQ(g.bubble->text, "ask 1");
  EXPECT_EQ(g.holdUntilMs, 10u);
  EXPECT_EQ(g.asks.size(), 1u);
  EXPECT_FALSE(g.savedBubble || g.askAgentId || g.ended || g.hushed);
}

TEST(Transitions, ResolveToolAsksMatchesToolAndAgent) {
  Glimmet g = asking({make_ask(1, "Bash", "sub"), make_ask(2, "Bash"), make_ask(3, "Edit")});
  // Only ask 2 matches, because it is both Bash and the main agent's; ask 1 is Bash but belongs to
  // "sub". The bubble then shows ask 1 and takes its agent.
  resolve_tool_asks(g, std::nullopt, "Bash");
  ASSERT_EQ(g.asks.size(), 2u);
  EXPECT_EQ(g.asks[0].id, 1u) << "a subagent's Bash ask is not the main agent's";
  EXPECT_EQ(g.asks[1].id, 3u);
  EXPECT_EQ(g.state, GlimmetState::needsYou);
  EXPECT_EQ(g.bubble->text, "ask 1");
  EXPECT_EQ(g.askAgentId, "sub");

  // Removing sub's ask 1 leaves the main agent's Edit ask 3, so askAgentId is cleared.
  resolve_tool_asks(g, std::string("sub"), "Bash");
  EXPECT_EQ(g.bubble->text, "ask 3");
  EXPECT_FALSE(g.askAgentId);
  // With the last ask gone, the glimmet resumes working and the saved bubble moves back into view.
  resolve_tool_asks(g, std::nullopt, "Edit");
  EXPECT_EQ(g.state, GlimmetState::working);
  EXPECT_EQ(g.bubble, (ToolBubble{"Read a.txt"}));
  EXPECT_FALSE(g.savedBubble);
}

TEST(Transitions, ResolveToolAsksEndsTheSameAgentsNotice) {
  // A permission notice: needsYou without asks.
  Glimmet g;
  // A notice has no asks, so only askAgentId decides which agent's tool call ends it.
  g.state = GlimmetState::needsYou;
  g.savedBubble = ToolBubble{"Bash make"};
  g.bubble = ToolBubble{"Claude needs your permission"};
  g.askAgentId = "sub";
  // The main agent's call does not end a notice that belongs to "sub".
  resolve_tool_asks(g, std::nullopt, "Read");
  EXPECT_EQ(g.state, GlimmetState::needsYou) << "another agent's call leaves the notice";
  resolve_tool_asks(g, std::string("sub"), "Read");
  EXPECT_EQ(g.state, GlimmetState::working);
  EXPECT_EQ(g.bubble, (ToolBubble{"Bash make"}));
}

TEST(Transitions, DropMainAsksKeepsSubagentAsks) {
  Glimmet g = asking({make_ask(1, "Bash"), make_ask(2, "Edit", "sub")});
  // Ask 1 has no agent and is dropped. Ask 2 is even, so the bubble now shown carries danger.
  drop_main_asks(g);
  ASSERT_EQ(g.asks.size(), 1u);
  EXPECT_EQ(g.bubble->text, "ask 2");
  EXPECT_TRUE(g.bubble->danger);
  EXPECT_EQ(g.askAgentId, "sub");
  // With no main-agent asks left, the call changes nothing and the glimmet stays in needsYou.
  drop_main_asks(g);
  EXPECT_EQ(g.state, GlimmetState::needsYou) << "nothing of the main agent's was removed";
}

TEST(Transitions, DropAgentAsksTakesOnlyThatAgentsAndResumesWhenNoneIsLeft) {
  Glimmet g = asking({make_ask(1, "Bash", "sub"), make_ask(2, "Edit"), make_ask(3, "Read", "sub")});
  // Asks 1 and 3 are sub's and go together; the main agent's ask 2 becomes the one shown.
  drop_agent_asks(g, std::string("sub"));
  ASSERT_EQ(g.asks.size(), 1u);
  EXPECT_EQ(g.asks.front().id, 2u);
  EXPECT_EQ(g.bubble->text, "ask 2");
  // A nullopt agent drops the main agent's asks. None is left, so the glimmet resumes with its
  // saved bubble.
  drop_agent_asks(g, std::nullopt);
  EXPECT_EQ(g.state, GlimmetState::working);
  EXPECT_EQ(g.bubble, (ToolBubble{"Read a.txt"}));
}

TEST(Transitions, RemoveAsk) {
  struct Case {
    std::vector<Ask> asks;
    std::uint64_t id;
    bool removed;
    GlimmetState state;
    std::optional<std::string> bubble;
  };
  // The cases are: removing the second ask keeps the first shown; removing the first shows the
  // next; removing the only ask resumes working; an unknown id returns false.
  const Case cases[] = {
      {{make_ask(1, "Bash"), make_ask(2, "Edit")}, 2, true, GlimmetState::needsYou, "ask 1"},
      {{make_ask(1, "Bash"), make_ask(2, "Edit")}, 1, true, GlimmetState::needsYou, "ask 2"},
      {{make_ask(1, "Bash")}, 1, true, GlimmetState::working, "Read a.txt"},
      {{make_ask(1, "Bash")}, 9, false, GlimmetState::needsYou, "ask 1"},
  };
  for (const auto& c : cases) {
    Sessions sessions;
    sessions.glimmets["a"] = asking(c.asks);
    Glimmet before = sessions.glimmets["a"];
    EXPECT_EQ(remove_ask(sessions, c.id), c.removed) << c.id;
    const Glimmet& g = sessions.glimmets["a"];
    EXPECT_EQ(g.state, c.state) << c.id;
    EXPECT_EQ(g.bubble ? std::optional(g.bubble->text) : std::nullopt, c.bubble) << c.id;
    if (!c.removed) {
      // A failed removal must leave the glimmet equal to its earlier copy.
      EXPECT_EQ(g, before);
    }
  }
  // The saved bubble may be none: the glimmet then shows nothing.
  Sessions sessions;
  Glimmet g = asking({make_ask(1, "Bash")});
  // Clearing the saved bubble checks that resuming shows nothing rather than an old bubble.
  g.savedBubble.reset();
  sessions.glimmets["a"] = g;
  EXPECT_TRUE(remove_ask(sessions, 1));
  EXPECT_FALSE(sessions.glimmets["a"].bubble);
}

TEST(Transitions, HushDone) {
  struct Case {
    GlimmetState state;
    bool hushed;
    bool changed;
  };
  // Only a done glimmet that is not yet hushed changes; a working one is never hushed.
  const Case cases[] = {
      {GlimmetState::done, false, true},
      {GlimmetState::done, true, false},
      {GlimmetState::working, false, false},
  };
  for (const auto& c : cases) {
    Sessions sessions;
    sessions.glimmets["a"].state = c.state;
    sessions.glimmets["a"].hushed = c.hushed;
    EXPECT_EQ(hush_done(sessions, "a"), c.changed);
    // Afterwards hushed is true if it already was or if this call set it.
    EXPECT_TRUE(sessions.glimmets["a"].hushed == (c.hushed || c.changed));
  }
  Sessions none;
  // An unknown session id is reported as no change.
  EXPECT_FALSE(hush_done(none, "missing"));
}

}  // namespace
}  // namespace glimmets
