/*
 * Tests install_agent_speech, which adds or removes the app's server entry in a Codex config.toml
 * or a Gemini settings.json. A parameterised suite runs connect and disconnect over every fixture
 * case folder and compares the outcome, the written file and the backup byte for byte. Other tests
 * cover refusing a missing or temporary program path, errors for unreadable, invalid or deeply
 * nested TOML, and the codex_config helpers that read, find, put and drop a server entry.
 */
#include "setups/agent_speech.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "setups/codex_config.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "speech";
// Named like the program, so that entries naming an older copy count as ours.
constexpr std::string_view kProgram = "/opt/Glimmmets/bin/glimmets";
// Fixtures substitute only @ROOT@, so expected files must spell this app path and kProgram out
// literally.
constexpr std::string_view kAppDir = "/opt/app-config";

// This gives the status word on success and the error sentence otherwise, so each expectation is a
// single string comparison.
std::string outcome(const Result<ConnectionStatus>& result) {
  return result ? std::string(status_word(*result)) : result.error().message;
}

struct AgentFiles {
  AgentKind agent;
  std::string_view fixtures;  // under tests/fixtures/speech
  std::string_view folder;    // the setup folder's usual name
  std::string_view file;
  std::string_view extension;  // of the fixture files
};

const AgentFiles kCodexFiles{AgentKind::codex, "codex", ".codex", "config.toml", ".toml"};
const AgentFiles kGeminiFiles{AgentKind::gemini, "gemini", ".gemini", "settings.json", ".json"};

// One case folder: before.<ext> (absent: no file), folder (the setup folder's name,
// when not the usual one), and for each of connect and disconnect run on the before
// state, <edit>.txt (the status word or the error sentence) and <edit>.<ext> (the
// file as it must be written; absent: nothing may be written, not even a backup).
// "@ROOT@" stands for the scratch folder.
struct CorpusCase {
  const AgentFiles* agent;
  std::string name;
};

// Lets gtest print a parameter as "codex/<case>" in failure messages.
void PrintTo(const CorpusCase& c, std::ostream* out) { *out << c.agent->fixtures << "/" << c.name; }

// Every entry in each agent's fixture folder becomes a case. The list is sorted because
// directory_iterator order is unspecified, which keeps test order and names stable.
std::vector<CorpusCase> corpus() {
  std::vector<CorpusCase> cases;
  for (const AgentFiles* agent : {&kCodexFiles, &kGeminiFiles}) {
    for (const auto& entry : fs::directory_iterator(kFixtures / agent->fixtures)) {
      cases.push_back({agent, entry.path().filename().string()});
    }
  }
  std::sort(cases.begin(), cases.end(), [](const CorpusCase& a, const CorpusCase& b) {
    return std::pair(a.agent->fixtures, a.name) < std::pair(b.agent->fixtures, b.name);
  });
  return cases;
}

class SpeechCorpus : public ::testing::TestWithParam<CorpusCase> {
 protected:
  std::optional<std::string> fixture(std::string_view name, const fs::path& root) const {
    auto text = read_file(kFixtures / GetParam().agent->fixtures / GetParam().name / name);
    if (!text) return std::nullopt;
    return replace_all(*text, "@ROOT@", root.string());
  }

  // Stages one case in a fresh TempDir, runs one edit and checks it. A missing .txt compares
  // against "(no .txt)", which no outcome can equal.
  void run(bool wanted) {
    const AgentFiles& agent = *GetParam().agent;
    std::string edit = wanted ? "connect" : "disconnect";
    SCOPED_TRACE(edit);
    TempDir root("speech");
    // When the case holds a folder file, its text is used as the setup folder's path under root in
    // place of the usual name.
    fs::path folder = root / read_file(kFixtures / agent.fixtures / GetParam().name / "folder")
                                 .value_or(std::string(agent.folder));
    fs::create_directories(folder);
    fs::path file = folder / agent.file;
    fs::path backup = file.string() + ".glimmets-backup";
    auto before = fixture(fmt::format("before{}", agent.extension), root.path());
    if (before) write_file(file, *before);

    // The fields are given in this order: agent, setup folder, program, app folder, and whether to
    // connect.
    auto result = install_agent_speech({agent.agent, folder.string(), std::string(kProgram), std::string(kAppDir), wanted});
    EXPECT_EQ(outcome(result), trim(fixture(edit + ".txt", root.path()).value_or("(no .txt)")));

    auto expected = fixture(edit + std::string(agent.extension), root.path());
    // Without an expected file, the edit must leave the file as it was and make no backup.
    if (!expected) {
      EXPECT_EQ(read_file(file), before) << "the file was written";
      EXPECT_FALSE(fs::exists(backup)) << "a backup was made";
      return;
    }
    EXPECT_EQ(read_file(file), expected);
    // If before is nullopt, this requires that no backup exists at all.
    EXPECT_EQ(read_file(backup), before) << "the backup";
  }
};

TEST_P(SpeechCorpus, ConnectWritesExactlyTheEntry) { run(true); }
TEST_P(SpeechCorpus, DisconnectTakesOutOnlyOurEntry) { run(false); }

// Names become "<agent>_<case>" with '-' changed to '_', since gtest parameter names allow only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, SpeechCorpus, ::testing::ValuesIn(corpus()), [](const auto& info) {
  std::string name = fmt::format("{}_{}", info.param.agent->fixtures, info.param.name);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// For both agents, an empty program path and a path in a temporary mount are refused with their
// own sentences. root stays empty, showing nothing was created.
TEST(AgentSpeech, ConnectRefusesNoProgramAndATemporaryCopyBeforeTouchingTheFile) {
  TempDir root("speech");
  for (AgentKind agent : {AgentKind::codex, AgentKind::gemini}) {
    for (std::string_view program : {std::string_view(), std::string_view("/tmp/.mount_GlimAbc/usr/bin/glimmets")}) {
      auto result = install_agent_speech({agent, root.path().string(), std::string(program), "/app", true});
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().message.starts_with(program.empty() ? "Couldn't work out where Glimmmets"
                                                                     : "Glimmmets is running from a temporary copy"))
          << result.error().message;
    }
  }
  EXPECT_TRUE(fs::is_empty(root.path()));
}

// Connect and disconnect both fail with the same error start, and a file that exists is left byte
// for byte as it was.
TEST(AgentSpeech, UnreadableOrInvalidConfigIsAnErrorForEveryStep) {
  struct Case {
    std::string_view name;
    std::optional<std::string> text;  // none: a folder stands in the file's place
    std::string_view error_start;
  };
  std::string parts = "a";
  // This builds "a.a.a..." with 40,000 dotted parts.
  for (int i = 1; i < 40000; ++i) parts += ".a";
  const Case cases[] = {
      {"not TOML", "model = \n", "config.toml is not valid TOML: "},
      {"a folder", std::nullopt, "config.toml is a folder, not a file, so it can't be read or changed"},
      // Refused before the parser could recurse through them.
      {"a key of 40,000 dotted parts", parts + " = 1\n", "config.toml could not be read: "},
      {"a table header of 40,000 parts", "[" + parts + "]\n", "config.toml could not be read: "},
      {"arrays nested 20,000 deep", "x = " + std::string(20000, '[') + std::string(20000, ']') + "\n",
       "config.toml could not be read: "},
      {"inline tables nested 20,000 deep", "x = " + replace_all(std::string(20000, '{'), "{", "{ a = ") +
                                               std::string(20000, '}') + "\n",
       "config.toml could not be read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root("speech");
    fs::path file = root / kCodexConfigFile;
    if (c.text) {
      write_file(file, *c.text);
    } else {
      fs::create_directories(file);
    }
    for (bool wanted : {true, false}) {
      auto result = install_agent_speech({AgentKind::codex, root.path().string(), std::string(kProgram),
                                          std::string(kAppDir), wanted});
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().message.starts_with(c.error_start)) << result.error().message;
    }
    if (c.text) {
      EXPECT_EQ(read_file(file), std::string(*c.text));
    }
  }
}

// Dots, brackets and braces inside comments, quoted strings, multi-line strings and quoted keys do
// not count toward nesting. The server named "dotted." plus 300 dots is still found by its quoted
// key.
TEST(CodexConfig, DotsAndBracketsInStringsAndCommentsAreNoNesting) {
  TempDir root("speech");
  std::string many(300, '.');
  std::string text = "# " + std::string(300, '[') + many + "\n" +
                     "a = \"" + many + "[{\\\"" + many + "\"\n" +
                     "b = '" + many + "'\n" +
                     "c = \"\"\"\n" + many + "\n" + std::string(300, '{') + "\"\"\"\"\n" +
                     "d = '''" + many + "''''\n" +
                     "\"e" + many + "\".f = [1.5, 2.5, { g.h = 3.25 }]\n" +
                     "[mcp_servers.\"dotted." + many + "\"]\ncommand = \"x\"\n";
  write_file(root / kCodexConfigFile, text);
  auto read = read_codex_config(root.path().string());
  ASSERT_TRUE(read) << read.error().message;
  auto lookup = find_codex_server(*read, "dotted." + many);
  ASSERT_TRUE(lookup) << lookup.error().message;
  ASSERT_TRUE(lookup->entry.has_value());
  EXPECT_EQ(lookup->entry->command, "x");
}

// put_codex_server escapes any string it is given, so the entry stays three lines: the arguments'
// newlines and the "[injected]" text stay inside strings. The command and arguments read back
// equal to to_valid_utf8 of what was written, so \xff comes back as valid UTF-8.
TEST(CodexConfig, StringsReadBackExactlyWhateverTheyHold) {
  std::string nasty = "\"\\\b\t\n\f\r\x01\x1f\x7f é ✓ '''\"\"\" ${HOME} $(true) \xff";
  std::vector<std::string> args = {"mcp", nasty, "]\n[injected]\nkey = \"x\""};
  auto text = put_codex_server("", "glimmets-overlay", nasty, args);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 3) << *text;
  auto found = find_codex_server(*text, "glimmets-overlay");
  ASSERT_TRUE(found && found->entry);
  EXPECT_EQ(found->entry->command, to_valid_utf8(nasty));
  EXPECT_EQ(found->entry->args, std::vector<std::string>({"mcp", to_valid_utf8(nasty), args[2]}));
}

// Connecting twice gives the same text as connecting once, and dropping the entry restores each
// original file exactly, including CRLF line ends and an existing mcp_servers table.
TEST(CodexConfig, AConnectThenADisconnectGivesTheFileBack) {
  const std::string_view files[] = {
      "",
      "model = \"gpt-5.5\"\n",
      "# only a comment\r\n[analytics]\r\nenabled = false\r\n",
      "[mcp_servers]\ndocs = { command = \"docs\" }\n\n[mcp_servers.search]\ncommand = \"search\"\n",
  };
  std::vector<std::string> args = {"mcp", "--config-dir", "/c", "--app-dir", "/a"};
  for (std::string_view before : files) {
    SCOPED_TRACE(before);
    auto connected = put_codex_server(before, "glimmets-overlay", kProgram, args);
    ASSERT_TRUE(connected) << connected.error().message;
    auto again = put_codex_server(*connected, "glimmets-overlay", kProgram, args);
    EXPECT_EQ(again.value_or(""), *connected) << "a second connect moved the entry";
    auto disconnected = drop_codex_server(*connected, "glimmets-overlay");
    ASSERT_TRUE(disconnected && *disconnected);
    EXPECT_EQ(**disconnected, before);
  }
}

}  // namespace
}  // namespace glimmets
