// The whole app with real agents: the app (its desktop shell swapped for a headless
// one) runs in a scratch home, connects each agent's setup through its own
// connect_setup command, and sees one offline session of each against
// fake_model.py. Claude Code's permission request is answered through the overlay
// page's answer_ask.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "platform/child_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Process;
using testing::read_file;
using testing::write_file;

// The test's own source folder, taken from `__FILE__`. `fake_model.py` and `node_modules/.bin` are
// looked up from it, so that path must still exist where the test runs.
const fs::path kAgentsDir = fs::path(__FILE__).parent_path();
// A hang guard for one agent session, far beyond one on a busy machine.
constexpr auto kSessionLimit = 300s;
// The Claude test expects the ask text for this prompt to mention "touch". Once that ask is
// allowed, it expects a file named `kProbe` in the work folder, which is each session's working
// directory.
constexpr std::string_view kPrompt = "glimmets-capture: list the files here, then finish.";
constexpr std::string_view kProbe = "glimmets-permission-probe.txt";

// The glimmets of each overlay snapshot event in a line, or none for another line.
std::optional<Json> overlay_glimmets(const std::string& line) {
  constexpr std::string_view kEvent = " glimmets://snapshot ";
  // Only windows labelled "overlay-…" count, so snapshots sent to the settings window never match.
  if (!line.starts_with("event overlay-")) return std::nullopt;
  size_t at = line.find(kEvent);
  if (at == std::string::npos) return std::nullopt;
  // A payload that does not parse gives nullopt instead of throwing, so a cut or unrelated line
  // simply does not match.
  auto snapshot = parse_json(std::string_view(line).substr(at + kEvent.size()));
  if (!snapshot) return std::nullopt;
  return (*snapshot)["glimmets"];
}

// Picks the first view whose configDir equals the given setup folder. A view without configDir
// counts as "", so it never matches a real folder. It gives nullopt for lines that are not overlay
// snapshots.
std::optional<Json> glimmet_of(const std::string& line, const std::string& config_dir) {
  auto glimmets = overlay_glimmets(line);
  if (!glimmets) return std::nullopt;
  for (const auto& view : *glimmets) {
    if (view.value("configDir", "") == config_dir) return view;
  }
  return std::nullopt;
}

class AppWithAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the test process has no PATH, the search runs on an empty string and finds nothing, so
    // the test skips.
    node_ = find_program("node", std::getenv("PATH") ? std::getenv("PATH") : "");
    python_ = find_program("python3", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (!node_ || !python_) GTEST_SKIP() << "node or python3 is not installed";
    // This checks only for claude, so every test in the fixture skips without it, including the
    // Codex and Gemini one.
    if (::access((bin() / "claude").c_str(), X_OK) != 0) GTEST_SKIP() << "run tests/agents/install.sh first";
    // The home folder becomes HOME and tmp becomes TMPDIR for both the app and the agents. Work is
    // the sessions' working directory, and logs collects the model log and each process's stderr.
    for (auto sub : {"home", "tmp", "work", "logs"}) fs::create_directories(root_ / sub);
    model_.emplace(std::vector<std::string>{python_->string(), (kAgentsDir / "fake_model.py").string(), "--port", "0",
                                            "--log", (root_ / "logs" / "model.jsonl").string()},
                   env({}), root_.path(), root_ / "logs" / "model.err");
    // With "--port 0" the model reports its port as a line. For example, "port 43117" → substr(5)
    // is "43117" → port_ = 43117.
    auto port = model_->wait_for([](const std::string& line) { return line.starts_with("port "); }, 120s);
    ASSERT_TRUE(port) << read_file(root_ / "logs" / "model.err").value_or("");
    port_ = std::stoi(port->second.substr(5));
    // The headless app runs with the same minimal environment, so connect_setup writes into the
    // scratch home and never into the real user's.
    app_.emplace(std::vector<std::string>{GLIMMETS_HEADLESS}, env({}), root_.path(), root_ / "logs" / "app.err");
    // The headless shell prints "ready" after the setup step succeeds, or "setup-failed <message>"
    // before exiting.
    auto started = app_->wait_for(
        [](const std::string& line) { return line == "ready" || line.starts_with("setup-failed"); }, 120s);
    ASSERT_TRUE(started && started->second == "ready") << (started ? started->second : "")
        << read_file(root_ / "logs" / "app.err").value_or("");
  }

  fs::path bin() const { return kAgentsDir / "node_modules" / ".bin"; }
  fs::path home() const { return root_ / "home"; }

  // PATH holds only node's folder, when one was found, plus /usr/bin:/bin. Extra variables are
  // appended after the fixed ones.
  std::vector<std::string> env(std::vector<std::string> extra) const {
    std::vector<std::string> vars = {"PATH=" + (node_ ? node_->parent_path().string() + ":" : "") + "/usr/bin:/bin",
                                     "HOME=" + home().string(), "USER=glimmets-e2e",
                                     "TMPDIR=" + (root_ / "tmp").string(), "LANG=C.UTF-8", "NO_COLOR=1"};
    vars.insert(vars.end(), extra.begin(), extra.end());
    return vars;
  }

  // One command as a page sends it; answers the result or the error text.
  Result<Json> command(const std::string& label, const std::string& name, Json args) {
    // Ids grow with each call, so the answer prefix is unique. For example, the third call waits
    // only for "answer 3 ".
    int id = ++calls_;
    app_->send(write_compact(Json{{"id", id}, {"label", label}, {"command", name}, {"args", std::move(args)}}));
    std::string prefix = fmt::format("answer {} ", id);
    auto line = app_->wait_for([&](const std::string& l) { return l.starts_with(prefix); }, 60s);
    if (!line) return fail("no answer");
    // What remains is "ok <json>" or "error <json>", and the JSON starts after the first space.
    // For example, "answer 3 ok \"connected\"" → rest "ok \"connected\"" → payload "connected".
    std::string rest = line->second.substr(prefix.size());
    Json payload = Json::parse(rest.substr(rest.find(' ') + 1));
    if (rest.starts_with("ok ")) return payload;
    // The headless app sends an error as its message wrapped in a JSON string, so this unwraps it
    // back to text.
    return fail(payload.get<std::string>());
  }

  // One agent session on a thread of its own; join to wait for its end.
  std::thread session(std::string agent, std::vector<std::string> args, std::vector<std::string> extra,
                      std::optional<ChildResult>& result) {
    // agent, args and extra are copied into the thread, but the result is captured by reference.
    // The caller's optional must therefore outlive the thread, and it may be read only after join.
    // It stays empty when run_child fails.
    return std::thread([this, agent, args, extra, &result] {
      ChildRun run{bin() / agent, args, env(extra), root_ / "work", kSessionLimit, true};
      auto done = run_child(run);
      if (done) result = std::move(*done);
    });
  }

  // The codex config adds "/v1" to this URL, while the Claude and Gemini sessions take it as is.
  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  testing::TempDir root_{"app-e2e"};
  std::optional<fs::path> node_, python_;
  std::optional<Process> model_, app_;
  int port_ = 0;
  // Counts command calls and gives each its id.
  int calls_ = 0;
};

TEST_F(AppWithAgents, AClaudeCodeAskIsAnsweredFromTheOverlayAndTheToolRuns) {
  // Overlay views are matched to this session by this configDir.
  const std::string claude = (home() / ".claude").string();
  write_file(home() / ".claude" / "settings.json", "{}\n");
  ASSERT_EQ(command("settings", "connect_setup", {{"configDir", claude}}), Json("connected"));

  std::optional<ChildResult> ended;
  std::thread agent = session("claude", {"-p", std::string(kPrompt)},
                              {"CLAUDE_CONFIG_DIR=" + claude, "ANTHROPIC_BASE_URL=" + base_url(),
                               "ANTHROPIC_API_KEY=dummy", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
                               "DISABLE_AUTOUPDATER=1", "DISABLE_TELEMETRY=1", "DISABLE_ERROR_REPORTING=1"},
                              ended);
  // The overlay page gets the glimmet with the ask for the shell command.
  auto asked = app_->wait_for(
      [&](const std::string& line) {
        // Ignores snapshots for other setups, and this setup's snapshots until an ask about a
        // touch command is shown.
        auto view = glimmet_of(line, claude);
        return view && (*view)["ask"].is_object() && (*view)["ask"].value("text", "").find("touch") != std::string::npos;
      },
      kSessionLimit);
  // The join comes first so that `ended` holds the agent's stderr for the message. It is also
  // needed because destroying a thread that can still be joined calls `std::terminate`.
  if (!asked) {
    agent.join();
    FAIL() << "no ask reached the overlay; agent said: " << (ended ? ended->err : "nothing");
  }
  Json view = *glimmet_of(asked->second, claude);
  EXPECT_EQ(view["state"], Json("needsYou"));
  std::string overlay = asked->second.substr(6, asked->second.find(' ', 6) - 6);
  std::uint64_t ask_id = view["ask"]["id"].get<std::uint64_t>();
  EXPECT_EQ(command(overlay, "answer_ask", {{"askId", ask_id}, {"reply", {{"decision", "allow"}}}}), Json(true));
  // Answering the same ask a second time gives false, because the first answer already settled it.
  EXPECT_EQ(command(overlay, "answer_ask", {{"askId", ask_id}, {"reply", {{"decision", "allow"}}}}), Json(false));

  agent.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
  EXPECT_TRUE(fs::exists(root_ / "work" / kProbe)) << "the allowed command ran";
  std::string model_log = read_file(root_ / "logs" / "model.jsonl").value_or("");
  EXPECT_NE(model_log.find("toolu_glimmets_02"), std::string::npos) << "the model saw the tool's result";
  // The search starts at the ask's line, so only a snapshot that comes after the ask can show
  // "done".
  auto done = app_->wait_for(
      [&](const std::string& line) {
        auto later = glimmet_of(line, claude);
        return later && (*later)["state"] == Json("done");
      },
      60s, asked->first);
  EXPECT_TRUE(done) << "the glimmet ends done";
}

TEST_F(AppWithAgents, CodexAndGeminiSessionsAppearAsGlimmets) {
  // Needs both agents as well as claude, which SetUp already checked.
  if (::access((bin() / "codex").c_str(), X_OK) != 0 || ::access((bin() / "gemini").c_str(), X_OK) != 0) {
    GTEST_SKIP() << "codex or gemini is not installed";
  }
  const std::string codex = (home() / ".codex").string();
  const std::string gemini = (home() / ".gemini").string();
  // The provider points at the fake model. The key is read from GLIMMETS_FAKE_KEY, which the
  // session sets, and retries are zero so a failed request ends the run instead of repeating.
  write_file(home() / ".codex" / "config.toml",
             fmt::format("model = \"gpt-5.5\"\nmodel_provider = \"glimmets\"\ncheck_for_update_on_startup = false\n\n"
                         "[model_providers.glimmets]\nname = \"fake\"\nbase_url = \"{}/v1\"\nwire_api = \"responses\"\n"
                         "env_key = \"GLIMMETS_FAKE_KEY\"\nrequest_max_retries = 0\nstream_max_retries = 0\n",
                         base_url()));
  // Selects API-key auth and turns telemetry off. The session supplies the key and the base URL.
  write_file(home() / ".gemini" / "settings.json",
             R"({"security": {"auth": {"selectedType": "gemini-api-key"}}, "telemetry": {"enabled": false}})");
  ASSERT_EQ(command("settings", "connect_setup", {{"configDir", codex}}), Json("connected"));
  ASSERT_EQ(command("settings", "connect_setup", {{"configDir", gemini}}), Json("connected"));

  struct Run {
    std::string folder;
    std::optional<ChildResult> ended;
  };
  // Each thread writes into its own `runs[i].ended` by reference, so the array must live until
  // both threads are joined.
  Run runs[] = {{codex, {}}, {gemini, {}}};
  std::thread codex_session =
      session("codex", {"exec", "--skip-git-repo-check", "--dangerously-bypass-hook-trust", std::string(kPrompt)},
              {"CODEX_HOME=" + codex, "GLIMMETS_FAKE_KEY=dummy"}, runs[0].ended);
  std::thread gemini_session =
      session("gemini", {"-p", std::string(kPrompt), "--yolo"},
              {"GEMINI_API_KEY=dummy", "GOOGLE_GEMINI_BASE_URL=" + base_url(), "GEMINI_CLI_TRUST_WORKSPACE=true"},
              runs[1].ended);
  // The two sessions run at the same time, and both are joined before any result is read.
  codex_session.join();
  gemini_session.join();
  for (const auto& run : runs) {
    SCOPED_TRACE(run.folder);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.ended->exit_code, 0) << run.ended->err;
    // Each folder must appear as a view's configDir in at least one overlay snapshot.
    EXPECT_TRUE(app_->wait_for([&](const std::string& line) { return glimmet_of(line, run.folder).has_value(); }, 60s));
  }
}

}  // namespace
}  // namespace glimmets
