/*
 * Tests how envelope lines are read and written: one JSON record per line holding a version, an
 * agent kind, a config folder, a process chain, terminal variables, a receive time and the hook
 * event. read_envelope_line returns an expected-style result, and envelope_error_text turns its
 * error into a sentence. write_envelope_line writes keys in one fixed order and ends the line with
 * a newline. The cases cover the defaults, round trips for every agent, the positional array form,
 * the exact sentence for each refused line, sentences that never echo line content, and the byte
 * limit.
 */
#include "core/envelope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glimmets {
namespace {

// Turns a read into one string so the table cases can compare sentences. A successful read gives
// the word "read", which matches none of the expected sentences.
std::string error_text(std::string_view line) {
  auto read = read_envelope_line(line);
  if (read) return "read";
  return envelope_error_text(read.error());
}

TEST(Envelope, MinimalLineReadsAsClaudeCodeWithDefaults) {
  // Only v, configDir, receivedAtMs and event are given, and the line ends in CRLF. The agent
  // falls back to claudeCode, and pids and termEnv are empty.
  auto read = read_envelope_line(
      R"({"v":1,"configDir":"/home/u/.claude","receivedAtMs":1765700000000,"event":{"b":1,"a":2}})"
      "\r\n");
  ASSERT_TRUE(read) << envelope_error_text(read.error());
  EXPECT_EQ(read->agent, AgentKind::claudeCode);
  EXPECT_EQ(read->configDir, "/home/u/.claude");
  EXPECT_TRUE(read->pids.empty());
  EXPECT_TRUE(read->termEnv.empty());
  EXPECT_EQ(read->receivedAtMs, 1765700000000u);
  // The event keeps the key order it was sent in (b before a). Event objects are not sorted on
  // reading.
  EXPECT_EQ(write_compact(read->event), R"({"b":1,"a":2})");
}

TEST(Envelope, WrittenLinesHaveTheFixedKeyOrder) {
  Envelope codex;
  codex.agent = AgentKind::codex;
  codex.configDir = "/home/u/.codex";
  codex.pids = {{41, "codex"}, {7, "zsh"}};
  codex.termEnv = {{"TERM_PROGRAM", "iTerm.app"}, {"ITERM_SESSION_ID", ""}};
  codex.receivedAtMs = 5;
  codex.event = parse_json(R"({"session_id":"s","hook_event_name":"Stop"})").value();
  // The pids keep their given order. termEnv, given as TERM_PROGRAM then ITERM_SESSION_ID, comes
  // out sorted by name, and an empty value is still written.
  EXPECT_EQ(write_envelope_line(codex),
            R"({"v":1,"agent":"codex","configDir":"/home/u/.codex",)"
            R"("pids":[{"pid":41,"name":"codex"},{"pid":7,"name":"zsh"}],)"
            R"("termEnv":{"ITERM_SESSION_ID":"","TERM_PROGRAM":"iTerm.app"},"receivedAtMs":5,)"
            R"("event":{"session_id":"s","hook_event_name":"Stop"}})"
            "\n");

  Envelope claude;
  claude.configDir = "/c";
  // A default Envelope writes no agent key, because claudeCode is the default. It still writes
  // empty pids and termEnv, a zero time and an empty event object.
  EXPECT_EQ(write_envelope_line(claude),
            R"({"v":1,"configDir":"/c","pids":[],"termEnv":{},"receivedAtMs":0,"event":{}})"
            "\n");
}

TEST(Envelope, RoundTripsEveryAgent) {
  for (AgentKind agent : {AgentKind::claudeCode, AgentKind::codex, AgentKind::gemini}) {
    Envelope sent;
    sent.agent = agent;
    sent.configDir = "/cfg";
    // These are edge values: a non-ASCII name, an empty name, the largest 32-bit pid and, below,
    // the largest 64-bit time.
    sent.pids = {{1, "ünïcode"}, {UINT32_MAX, ""}};
    sent.termEnv = {{"A", "1"}, {"B", "two words"}};
    sent.receivedAtMs = UINT64_MAX;
    sent.event = parse_json(R"({"z":[1,{"y":null}],"a":"\n"})").value();
    auto read = read_envelope_line(write_envelope_line(sent));
    ASSERT_TRUE(read) << envelope_error_text(read.error());
    // termEnv is already in name order here, so comparing the whole Envelope shows that no field
    // is lost or changed on the way through.
    EXPECT_EQ(*read, sent) << agent_name(agent);
  }
}

TEST(Envelope, PositionalArrayLineReads) {
  // In the positional form the fields come in order: version, agent, configDir, pids as [pid,
  // name] pairs, termEnv, receivedAtMs, event.
  auto read = read_envelope_line(
      R"([1,"gemini","/g",[[9,"node"]],{"TERM":"xterm","COLORTERM":"truecolor"},3,{"k":true}])");
  ASSERT_TRUE(read) << envelope_error_text(read.error());
  EXPECT_EQ(read->agent, AgentKind::gemini);
  EXPECT_EQ(read->pids, (std::vector<ProcInfo>{{9, "node"}}));
  // Kept in byte order of the names, whatever order they came in.
  using Vars = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(read->termEnv, (Vars{{"COLORTERM", "truecolor"}, {"TERM", "xterm"}}));
  EXPECT_EQ(read->receivedAtMs, 3u);
}

TEST(Envelope, RefusedLinesAndTheirSentences) {
  struct Case {
    std::string line;
    std::string text;
  };
  // rest holds the three required fields, so each case changes only the field under test.
  const std::string rest = R"("configDir":"/c","receivedAtMs":1,"event":{})";
  // Agent names must match exactly, case included. A bad pids entry is named by its zero-based
  // index. A repeated key or a NUL is reported by byte position, never by content. The largest
  // 32-bit value is still read as a version and refused as unsupported, while a string or a
  // negative v is a type error.
  const Case cases[] = {
      // A later version is told apart even when the rest would not read.
      {R"({"v":2,"configDir":7})", "unsupported envelope version 2"},
      {R"([2])", "unsupported envelope version 2"},
      {R"({"v":4294967295})", "unsupported envelope version 4294967295"},
      {R"({"v":1,"receivedAtMs":1,"event":{}})", R"(malformed envelope: missing field `configDir`)"},
      {R"({"v":1,"configDir":"/c","event":{}})", R"(malformed envelope: missing field `receivedAtMs`)"},
      {R"({"v":1,"configDir":"/c","receivedAtMs":1})", R"(malformed envelope: missing field `event`)"},
      {R"({"configDir":"/c","receivedAtMs":1,"event":{}})", R"(malformed envelope: missing field `v`)"},
      {"[]", R"(malformed envelope: missing field `v`)"},
      {R"({"v":"1",)" + rest + "}", R"(malformed envelope: invalid type for "v": expected an unsigned 32-bit integer)"},
      {R"({"v":-1,)" + rest + "}", R"(malformed envelope: invalid type for "v": expected an unsigned 32-bit integer)"},
      {R"({"v":1,"agent":"claude",)" + rest + "}",
       R"(malformed envelope: unknown "agent": expected "claude-code", "codex" or "gemini")"},
      {R"({"v":1,"agent":"Codex",)" + rest + "}",
       R"(malformed envelope: unknown "agent": expected "claude-code", "codex" or "gemini")"},
      {R"({"v":1,"configDir":"/c","receivedAtMs":1,"event":[]})",
       R"(malformed envelope: invalid type for "event": expected an object)"},
      {R"({"v":1,"pids":[{"pid":1,"name":"a"},{"pid":2}],)" + rest + "}",
       R"(malformed envelope: invalid "pids" entry 1: missing field `name`)"},
      {R"({"v":1,"pids":[[-3,"a"]],)" + rest + "}",
       R"(malformed envelope: invalid "pids" entry 0: invalid type for "pid": expected an unsigned 32-bit integer)"},
      {R"({"v":1,"termEnv":{"TERM":1},)" + rest + "}",
       R"(malformed envelope: invalid type for "termEnv": expected an object of strings)"},
      {R"({"v":1,"v":1,)" + rest + "}", "malformed envelope: a key is given twice at byte 10"},
      // Whatever follows a NUL would go unread.
      {R"({"v":1,)" + rest + "}" + '\0' + "}]", "malformed envelope: a NUL byte is not allowed at byte 53"},
      {"\"v\"", "malformed envelope: invalid type: expected an envelope as an object or an array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(c.line), c.text) << c.line;
  }
  // Not JSON at all: the reader's own description follows.
  for (std::string_view line : {"", "\n", "{\"v\":1,", "v=1"}) {
    // Each of these fails inside the JSON parser itself, so only the fixed prefix is checked.
    EXPECT_TRUE(error_text(line).starts_with("malformed envelope: ")) << error_text(line);
  }
}

TEST(Envelope, ErrorsNeverQuoteTheLine) {
  // The marker value is placed in the agent, in configDir next to an unquoted non-JSON event, in
  // an event with receivedAtMs missing, in a non-string termEnv value, and as a key. No refusal
  // sentence may contain it.
  const std::string secret = "sk-live-0123456789";
  const std::string lines[] = {
      R"({"v":1,"agent":")" + secret + R"(","configDir":"/c","receivedAtMs":1,"event":{}})",
      R"({"v":1,"configDir":")" + secret + R"(","receivedAtMs":1,"event":{"prompt":)" + secret + "}}",
      R"({"v":1,"configDir":"/c","event":{"prompt":")" + secret + R"("}})",
      R"({"v":1,"termEnv":{"TOKEN":[")" + secret + R"("]},"configDir":"/c","receivedAtMs":1,"event":{}})",
      R"({")" + secret + R"(":1})",
  };
  for (const std::string& line : lines) {
    std::string text = error_text(line);
    EXPECT_TRUE(text.starts_with("malformed envelope: ")) << text;
    EXPECT_EQ(text.find("sk-live"), std::string::npos) << text;
  }
}

TEST(Envelope, LengthLimitCountsTheLineEnd) {
  const std::string head = R"({"v":1,"configDir":"/c","receivedAtMs":1,"event":{"pad":")";
  const std::string tail = "\"}}\n";
  // The pad is sized so the whole line, with its trailing "\n", is exactly kMaxEnvelopeLine bytes,
  // which the next line pins at 1048576.
  std::string line = head + std::string(kMaxEnvelopeLine - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(line.size(), 1048576u);
  EXPECT_TRUE(read_envelope_line(line));

  line.insert(head.size(), "x");
  auto refused = read_envelope_line(line);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EnvelopeError::Kind::tooLong);
  EXPECT_EQ(envelope_error_text(refused.error()), "line of 1048577 bytes exceeds 1048576");
}

}  // namespace
}  // namespace glimmets
