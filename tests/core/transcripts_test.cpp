/*
 * Checks how a model name and context size are read from transcripts, which are files of one JSON
 * object per line. session_line_reading and subagent_line_reading scan text for the last assistant
 * line that passes their checks and take its tokens through usage_tokens. read_transcript_tail
 * reads only a window at the end of a file, repairs invalid UTF-8 and hands the text to one of
 * those readers. The tests use checked-in fixtures and files built from assistant_line, user_line
 * and filler inside a TempDir.
 */
#include "core/transcripts.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "support/promptly.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::promptly;
using testing::TempDir;
using testing::write_file;

// Resolved from this source file's own path, so the fixtures are found from whatever directory the
// tests run in, as long as the source tree is present.
const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "transcripts";
// The same folder name is used for a session file and for the subagents folder beside it.
constexpr std::string_view kSubagentFolder = "e3c94b17-6d20-4a85-b1f9-c07a52de8316";

// Reading stores tokens first, then the model; this helper takes them the other way round so the
// expectations read model first.
Reading reading(std::string model, std::optional<std::uint64_t> tokens) { return {tokens, std::move(model)}; }

// Builds one assistant line with the given model, sidechain flag, text and input tokens, and a
// fixed output count of 3. Doubled braces are fmt escapes. Text is inserted unescaped, so any
// quotes in it must already be escaped.
std::string assistant_line(std::string_view model, std::uint64_t input, bool sidechain = false,
                           std::string_view text = "done") {
  return fmt::format(
      R"({{"parentUuid":null,"isSidechain":{},"type":"assistant","message":{{"role":"assistant","model":"{}","content":[{{"type":"text","text":"{}"}}],"usage":{{"input_tokens":{},"output_tokens":3}}}}}})",
      sidechain, model, text, input);
}

std::string user_line(std::string_view text) {
  return fmt::format(R"({{"isSidechain":false,"type":"user","message":{{"role":"user","content":"{}"}}}})", text);
}

// Filler of user lines of about `bytes` bytes.
std::string filler(size_t bytes) {
  // Repeats a user line of about one kilobyte until the output reaches `bytes`, so the result can
  // overshoot by up to one line.
  std::string line = user_line(std::string(1000, 'x')) + "\n";
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  return out;
}

struct FixtureCase {
  std::string name;
  std::string file;
  bool subagent;
  std::optional<Reading> expected;
};

class TranscriptFixtures : public ::testing::TestWithParam<FixtureCase> {};

// The subagent flag picks the reader, so a single fixture file can be read from both sides.
TEST_P(TranscriptFixtures, GiveTheLatestRealModelAndItsContext) {
  const FixtureCase& c = GetParam();
  LineReader reader = c.subagent ? subagent_line_reading : session_line_reading;
  EXPECT_EQ(read_transcript_tail(kFixtures / c.file, reader), c.expected);
}

const std::string kSubagentTranscript = std::string(kSubagentFolder) + "/subagents/agent-a7c3e91.jsonl";

// The expected tokens are written as sums of the input-side usage counts of the last counted line.
// The first field of each case becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Sessions, TranscriptFixtures,
    ::testing::Values(
        // tool calls and results, then the final answer's usage
        FixtureCase{"ToolLoop", "session_tool_loop.jsonl", false, reading("claude-sonnet-4-5-20250929", 1 + 412 + 19876)},
        // the closing "<synthetic>" API-error line is passed over
        FixtureCase{"ApiErrorTail", "session_api_error.jsonl", false, reading("claude-opus-4-1-20250805", 4 + 2210 + 31877)},
        // after compaction the small fresh context counts, not the large one before it
        FixtureCase{"Compacted", "session_compacted.jsonl", false, reading("claude-opus-4-1-20250805", 6 + 18234)},
        // subagent lines inside the session's own file: each reader takes its side
        FixtureCase{"InlineSidechainSession", "session_inline_sidechain.jsonl", false, reading("claude-sonnet-4-5-20250929", 2 + 940 + 22417)},
        FixtureCase{"InlineSidechainSubagent", "session_inline_sidechain.jsonl", true, reading("claude-haiku-4-5-20251001", 8 + 377 + 3602)},
        FixtureCase{"SessionWithSubagent", std::string(kSubagentFolder) + ".jsonl", false,
                    reading("claude-sonnet-4-5-20250929", 1 + 512 + 27818)},
        FixtureCase{"SubagentTranscript", kSubagentTranscript, true, reading("claude-haiku-4-5-20251001", 9 + 215 + 4120)},
        FixtureCase{"SubagentTranscriptReadAsSession", kSubagentTranscript, false, std::nullopt}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return info.param.name; });

// usage_tokens sums the three input-side counts with saturation. A value that is negative,
// fractional, a string or too large for 64 bits counts as zero but still makes the result present.
// Only a usage without any input key, or one that is not an object or is null, gives no count.
TEST(UsageTokens, AddsTheInputSideOnly) {
  struct Case {
    const char* usage;
    std::optional<std::uint64_t> expected;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {R"({"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":100,"output_tokens":7})", 115},
      {R"({"input_tokens":-4})", 0},
      {R"({"input_tokens":2.5})", 0},
      {R"({"input_tokens":"12","cache_read_input_tokens":8})", 8},
      {R"({"input_tokens":1e30,"cache_read_input_tokens":8})", 8},  // too large for 64 bits
      {R"({"input_tokens":18446744073709551615,"cache_read_input_tokens":8})", max},  // saturates
      {R"({"ephemeral_input_tokens":9})", 0},  // an input key, none of the three counted
      {R"({"output_tokens":7})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([10])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    Json usage = *parse_json(c.usage);
    EXPECT_EQ(usage_tokens(&usage), c.expected) << c.usage;
  }
  EXPECT_EQ(usage_tokens(nullptr), std::nullopt);
}

// The last assistant line with a real model wins. A "<synthetic>" or empty model, a broken line,
// or, for the session reader, a sidechain line is passed over. A non-boolean isSidechain counts as
// false. A line with no input-side usage still gives its model with no token count.
TEST(LineReading, TakesTheLastLineThatPasses) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<Reading> expected;
  };
  const std::string older = assistant_line("claude-opus-4-1", 50);
  const Case cases[] = {
      {"latest wins", older + "\n" + assistant_line("claude-sonnet-4-5", 70) + "\n", reading("claude-sonnet-4-5", 70)},
      {"no final line feed", older + "\n" + assistant_line("claude-sonnet-4-5", 70), reading("claude-sonnet-4-5", 70)},
      {"carriage returns", older + "\r\n" + user_line("hi") + "\r\n", reading("claude-opus-4-1", 50)},
      {"placeholder model", older + "\n" + assistant_line("<synthetic>", 0) + "\n", reading("claude-opus-4-1", 50)},
      {"empty model", older + "\n" + assistant_line("", 0), reading("claude-opus-4-1", 50)},
      {"sidechain skipped", older + "\n" + assistant_line("claude-haiku-4-5", 9, true), reading("claude-opus-4-1", 50)},
      {"the word in a user line", older + "\n" + user_line(R"(say \"assistant\")"), reading("claude-opus-4-1", 50)},
      {"broken line skipped", older + "\n{\"type\":\"assistant\",\"message\":{\n", reading("claude-opus-4-1", 50)},
      {"string sidechain flag is false",
       R"({"type":"assistant","isSidechain":"true","message":{"model":"m1","usage":{"output_tokens":1}}})",
       reading("m1", std::nullopt)},
      {"message not an object", R"({"type":"assistant","message":"claude-opus-4-1"})", std::nullopt},
      {"model not a string", R"({"type":"assistant","message":{"model":7}})", std::nullopt},
      {"a repeated key's last value wins, as for the agent",
       R"({"type":"user","type":"assistant","message":{"model":7,"model":"m1","usage":{"output_tokens":1}}})",
       reading("m1", std::nullopt)},
      {"no assistant at all", user_line("hello") + "\n" + user_line("again") + "\n", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  // A user line that contains the word "assistant" must not count, so the check has to look at the
  // parsed type rather than search the raw text.
  for (const Case& c : cases) EXPECT_EQ(session_line_reading(c.text), c.expected) << c.name;

  // The subagent reader takes only sidechain lines, so the non-sidechain line after it is ignored.
  EXPECT_EQ(subagent_line_reading(older + "\n" + assistant_line("claude-haiku-4-5", 9, true) + "\n" + older),
            reading("claude-haiku-4-5", 9));
}

TEST(TranscriptTail, CarriesALineCutByAChunkWhole) {
  TempDir dir;
  // The last line is longer than a chunk, so its beginning is in the chunk before.
  std::string big = assistant_line("claude-sonnet-4-5", 4242, false, std::string(300 * 1024, 'y'));
  // The filler is sized so the file comes to about 1 MiB and ends with the large line plus a
  // newline.
  std::string bytes = filler(1024 * 1024 - big.size() - 1) + big + "\n";
  write_file(dir.path() / "t.jsonl", bytes);
  EXPECT_EQ(read_transcript_tail(dir.path() / "t.jsonl", session_line_reading), reading("claude-sonnet-4-5", 4242));
}

TEST(TranscriptTail, ReadsOnlyTheLastEightMebibytes) {
  TempDir dir;
  const std::string line = assistant_line("claude-opus-4-1", 77) + "\n";
  // The assistant line is followed by filler; it lies inside the window only when
  // the filler after it is shorter than the window.
  const std::string inside = user_line("start") + "\n" + line + filler(kTranscriptWindowBytes - 300 * 1024);
  // At least a window plus 1 KiB of filler follows the line, so the whole line lies before the
  // window and nothing is found.
  const std::string outside = line + filler(kTranscriptWindowBytes + 1024);
  write_file(dir.path() / "inside.jsonl", inside);
  write_file(dir.path() / "outside.jsonl", outside);
  EXPECT_EQ(read_transcript_tail(dir.path() / "inside.jsonl", session_line_reading), reading("claude-opus-4-1", 77));
  EXPECT_EQ(read_transcript_tail(dir.path() / "outside.jsonl", session_line_reading), std::nullopt);
}

TEST(TranscriptTail, RepairsInvalidUtf8BeforeParsing) {
  TempDir dir;
  // "caf\xe9" is not valid UTF-8. The line is still read after repair, because the text repair
  // does not touch the model or the usage.
  write_file(dir.path() / "t.jsonl", user_line("x") + "\n" + assistant_line("claude-opus-4-1", 5, false, "caf\xe9") + "\n");
  EXPECT_EQ(read_transcript_tail(dir.path() / "t.jsonl", session_line_reading), reading("claude-opus-4-1", 5));
}

// Hostile paths from hook events: none of them may block or loop.
TEST(TranscriptTail, HostilePathsGiveNoReadingPromptly) {
  // Builds a FIFO, symlinks to it and to /dev/zero, an empty file, a directory and a missing path.
  // A NUL-carrying path is also tried.
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.jsonl";
  // Without the FIFO the blocking case is not tested, so the test stops here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(dir.path() / "empty.jsonl", "");
  fs::create_symlink(fifo, dir.path() / "to-fifo.jsonl");
  fs::create_symlink("/dev/zero", dir.path() / "to-zero.jsonl");
  fs::create_directory(dir.path() / "folder.jsonl");

  const fs::path paths[] = {fifo,
                            "/dev/zero",
                            dir.path() / "to-fifo.jsonl",
                            dir.path() / "to-zero.jsonl",
                            dir.path() / "empty.jsonl",
                            dir.path() / "folder.jsonl",
                            dir.path() / "missing.jsonl",
                            // cut at the NUL it would name a real transcript
                            (kFixtures / "session_tool_loop.jsonl").string() + std::string("\0.txt", 5)};
  for (const fs::path& path : paths) {
    // Each read goes through promptly, so a read that blocks or never ends shows up as a failure
    // instead of a hung test run.
    auto answer =
        promptly<std::optional<Reading>>([path] { return read_transcript_tail(path, session_line_reading); });
    // An empty answer from promptly means the call did not finish in time.
    if (!answer) {
      ADD_FAILURE() << path << " did not return";
      continue;
    }
    EXPECT_EQ(*answer, std::nullopt) << path;
  }
}

}  // namespace
}  // namespace glimmets
