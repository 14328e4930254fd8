// The real agents, installed from npm at pinned versions (tests/agents/install.sh),
// each connected with our own installer, run for one offline session against
// fake_model.py, then disconnected. What reaches a listener on the hook socket is
// what the app would receive.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setups/agent_install.hpp"
#include "setups/agent_speech.hpp"
#include "setups/speech_install.hpp"
#include "core/envelope.hpp"
#include "core/events.hpp"
#include "support/scratch.hpp"
#include "ipc/socket.hpp"
#include "support/promptly.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kAgentsDir = fs::path(__FILE__).parent_path();
const fs::path kProgram = GLIMMETS_EXECUTABLE;
// A hang guard for one run of an agent: Gemini CLI alone takes ten seconds to list its
// servers on a quiet machine, and several times that beside busy loops.
constexpr auto kSessionLimit = 300s;
constexpr std::string_view kUser = "glimmets-agents";
// fake_model.py scripts the session whose prompt carries this marker.
constexpr std::string_view kPrompt = "glimmets-capture: list the files here, then finish.";
// ... and has the model call our speech server's "say" tool with this line.
constexpr std::string_view kSpeechPrompt = "glimmets-speech: say how it went.";
constexpr std::string_view kSaidLine = "Listing done, <wave>all good</wave>.";

using glimmets::testing::read_file;
using glimmets::testing::write_file;

std::vector<std::string> inherited_env() {
  std::vector<std::string> env;
  for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  return env;
}

std::optional<fs::path> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    size_t colon = std::min(rest.find(':'), rest.size());
    fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return std::nullopt;
}

// A child in a process group of its own, so that whatever it leaves running (an
// agent's helpers, a hook still waiting) goes with it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
        const fs::path& out, const fs::path& err) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int in = ::open("/dev/null", O_RDONLY);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || e < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
    if (pid_ > 0) {
      ::setpgid(pid_, pid_);
      group_ = pid_;
    }
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status, or none when it had to be killed at the limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        if (group_ > 0) ::kill(-group_, SIGKILL);  // helpers it left behind
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(50ms);
    }
    stop();
    return std::nullopt;
  }

  void stop() {
    if (pid_ <= 0) return;
    if (group_ > 0) ::kill(-group_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;
};

struct Agent;
void PrintTo(const Agent& agent, std::ostream* out);

struct Agent {
  std::string_view name;
  AgentKind kind;
  std::string_view folder;  // the setup folder in the scratch home
  std::string_view file;    // its hook file
  // A foreign configuration the user had before: written in our own layout, so
  // that after disconnect it must come back byte for byte.
  std::string_view before;
  // Events the scripted session must deliver, in Claude Code's names.
  std::set<std::string> expected;
  std::string_view process;  // the name of the agent's process that runs the hooks
};

const Agent kClaude{
    "claude-code", AgentKind::claudeCode, ".claude", "settings.json",
    R"({
  "env": {
    "GLIMMETS_AGENT_TEST": "1"
  },
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "true"
          }
        ]
      }
    ]
  }
}
)",
    {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "SubagentStart",
     "SubagentStop", "Stop", "SessionEnd"},
    "claude"};

const Agent kCodex{"codex", AgentKind::codex, ".codex", "hooks.json",
                   R"({
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "true",
            "timeout": 5
          }
        ]
      }
    ]
  }
}
)",
                   {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop", "SessionEnd"},
                   "codex"};

// Keys as Gemini CLI writes them itself; older spellings it would migrate in place.
const Agent kGemini{"gemini", AgentKind::gemini, ".gemini", "settings.json",
                    R"({
  "general": {
    "enableAutoUpdate": false,
    "enableAutoUpdateNotification": false
  },
  "privacy": {
    "usageStatisticsEnabled": false
  },
  "telemetry": {
    "enabled": false
  },
  "security": {
    "auth": {
      "selectedType": "gemini-api-key"
    }
  },
  "hooks": {
    "AfterAgent": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "true",
            "timeout": 5000
          }
        ]
      }
    ]
  }
}
)",
                    // Its PreCompress before each size check is no compaction, and keeps its name.
                    {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "PreCompress", "Stop",
                     "SessionEnd"},
                    "node"};

void PrintTo(const Agent& agent, std::ostream* out) { *out << agent.name; }

std::string codex_config(int port) {
  return fmt::format(R"(model = "gpt-5.5"
model_provider = "glimmets"
check_for_update_on_startup = false

[model_providers.glimmets]
name = "Glimmets fake model"
base_url = "http://127.0.0.1:{}/v1"
wire_api = "responses"
env_key = "GLIMMETS_FAKE_KEY"
request_max_retries = 0
stream_max_retries = 0

[analytics]
enabled = false

[feedback]
enabled = false

[otel]
exporter = "none"
)",
                     port);
}

class RealAgent : public ::testing::TestWithParam<Agent> {
 protected:
  void SetUp() override {
    const Agent& agent = GetParam();
    node_ = on_path("node");
    if (!node_) GTEST_SKIP() << "node is not installed";
    python_ = on_path("python3");
    if (!python_) GTEST_SKIP() << "python3 is not installed (the fake model service needs it)";
    bin_ = kAgentsDir / "node_modules" / ".bin" / (agent.name == "claude-code" ? "claude" : agent.name);
    if (::access(bin_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << bin_.string() << " is not installed; run tests/agents/install.sh";
    }

    std::string pattern = (fs::temp_directory_path() / "glimmets-agents-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(pattern.data()));
    for (auto sub : {"home", "tmp", "work", "logs"}) fs::create_directories(root_ / sub);
    socket_folder_ = root_ / "home" / ".glimmets";
    // The hook talks only to a socket in a folder of this user that nobody else can open.
    fs::create_directory(socket_folder_);
    ::chmod(socket_folder_.c_str(), 0700);
    struct stat info {};
    ASSERT_EQ(::lstat(socket_folder_.c_str(), &info), 0);
    ASSERT_TRUE(S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700);

    model_.emplace(std::vector<std::string>{python_->string(), (kAgentsDir / "fake_model.py").string(), "--port", "0",
                                            "--log", (root_ / "logs" / "model.jsonl").string()},
                   inherited_env(), root_, root_ / "logs" / "model.out", root_ / "logs" / "model.err");
    testing::eventually(
        [&] {
          std::istringstream out(read_file(root_ / "logs" / "model.out").value_or(""));
          std::string word;
          if (out >> word && word == "port") out >> port_;
          return port_ != 0;
        },
        kSessionLimit);
    ASSERT_NE(port_, 0) << "the fake model service did not start: "
                        << read_file(root_ / "logs" / "model.err").value_or("");
  }

  void TearDown() override {
    model_.reset();
    if (!root_.empty() && !::testing::Test::HasFailure()) fs::remove_all(root_);
    if (!root_.empty() && ::testing::Test::HasFailure()) std::cerr << "scratch folder kept: " << root_ << "\n";
  }

  fs::path folder() const { return root_ / "home" / GetParam().folder; }

  // Only what the agents need, so the hooks see what the agent itself adds.
  std::vector<std::string> clean_env(std::vector<std::string> extra) const {
    std::vector<std::string> env = {
        "PATH=" + (node_ ? node_->parent_path().string() + ":" : std::string()) + "/usr/local/bin:/usr/bin:/bin",
        "HOME=" + (root_ / "home").string(),
        "USER=" + std::string(kUser),
        "TMPDIR=" + (root_ / "tmp").string(),
        "LANG=C.UTF-8",
        "NO_COLOR=1",
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // One session; answers the envelopes that reached the socket.
  std::vector<Envelope> run_session(std::vector<std::string> args, std::vector<std::string> env,
                                    std::string_view log_name) {
    std::string socket_name;
    {
      testing::ScopedEnv user("USER", std::string(kUser).c_str());
      testing::ScopedEnv id("GLIMMETS_SOCKET", nullptr);
      socket_name = socket_id();
    }
    testing::TestListener listener(socket_folder_ / socket_name, {});
    EXPECT_TRUE(listener.listening());

    args.insert(args.begin(), bin_.string());
    Child agent(args, clean_env(std::move(env)), root_ / "work", root_ / "logs" / fmt::format("{}.out", log_name),
                root_ / "logs" / fmt::format("{}.err", log_name));
    auto status = agent.wait(kSessionLimit);
    EXPECT_TRUE(status.has_value()) << log_name << " did not finish within " << kSessionLimit.count() << " s";
    EXPECT_EQ(status.value_or(-1), 0) << read_file(root_ / "logs" / fmt::format("{}.err", log_name)).value_or("");

    // The agent's hooks ended with it: every line they sent is in once the listener has
    // taken each connection.
    EXPECT_TRUE(testing::eventually([&] { return listener.drained(); }, kSessionLimit));
    std::vector<Envelope> envelopes;
    for (const std::string& line : listener.lines()) {
      auto envelope = read_envelope_line(line);
      EXPECT_TRUE(envelope) << "not an envelope: " << line;
      if (envelope) envelopes.push_back(std::move(*envelope));
    }
    return envelopes;
  }

  std::vector<std::string> session_args(bool trust_hooks) const {
    switch (GetParam().kind) {
      case AgentKind::claudeCode: return {"-p", std::string(kPrompt)};
      case AgentKind::codex: {
        std::vector<std::string> args = {"exec", "--skip-git-repo-check"};
        if (trust_hooks) args.push_back("--dangerously-bypass-hook-trust");
        args.push_back(std::string(kPrompt));
        return args;
      }
      case AgentKind::gemini: return {"-p", std::string(kPrompt), "--yolo"};
    }
    return {};
  }

  std::vector<std::string> session_env() const {
    std::string base_url = fmt::format("http://127.0.0.1:{}", port_);
    switch (GetParam().kind) {
      case AgentKind::claudeCode:
        return {"CLAUDE_CONFIG_DIR=" + folder().string(), "ANTHROPIC_BASE_URL=" + base_url, "ANTHROPIC_API_KEY=dummy",
                "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1", "DISABLE_AUTOUPDATER=1", "DISABLE_TELEMETRY=1",
                "DISABLE_ERROR_REPORTING=1"};
      case AgentKind::codex: return {"CODEX_HOME=" + folder().string(), "GLIMMETS_FAKE_KEY=dummy"};
      case AgentKind::gemini:
        return {"GEMINI_API_KEY=dummy", "GOOGLE_GEMINI_BASE_URL=" + base_url, "GEMINI_CLI_TRUST_WORKSPACE=true"};
    }
    return {};
  }

  void expect_session_events(const std::vector<Envelope>& envelopes) {
    const Agent& agent = GetParam();
    std::set<std::string> seen;
    std::string names;
    for (const auto& envelope : envelopes) {
      EXPECT_EQ(envelope.agent, agent.kind);
      EXPECT_EQ(envelope.configDir, folder().string());
      // The glimmet lives as long as the process its hooks name: the agent's own.
      auto pid = claude_pid(envelope);
      auto named = std::ranges::find_if(envelope.pids, [&](const ProcInfo& p) { return pid == p.pid; });
      EXPECT_EQ(named != envelope.pids.end() ? named->name : "none", agent.process);
      if (const std::string* name = string_member(envelope.event, "hook_event_name")) {
        seen.insert(*name);
        names += " " + *name;
      }
    }
    std::cout << agent.name << ": " << envelopes.size() << " envelopes:" << names << "\n";
    for (const auto& name : agent.expected) EXPECT_TRUE(seen.count(name)) << "no " << name << " envelope";
  }

  // The user's own files before anything of ours: the hook file and Codex's
  // config.toml. Answers both paths.
  std::pair<fs::path, fs::path> write_before() const {
    const Agent& agent = GetParam();
    fs::path file = folder() / agent.file;
    write_file(file, agent.before);
    fs::path toml = folder() / "config.toml";
    if (agent.kind == AgentKind::codex) write_file(toml, codex_config(port_));
    return {file, toml};
  }

  // One run of the agent's own command line; answers what it printed (Gemini CLI
  // prints its listing on standard error).
  std::string run_tool(std::vector<std::string> args, std::vector<std::string> env, std::string_view log_name) {
    args.insert(args.begin(), bin_.string());
    fs::path out = root_ / "logs" / fmt::format("{}.out", log_name);
    fs::path err = root_ / "logs" / fmt::format("{}.err", log_name);
    Child tool(args, clean_env(std::move(env)), root_ / "work", out, err);
    auto status = tool.wait(kSessionLimit);
    EXPECT_EQ(status.value_or(-1), 0) << log_name << ": " << read_file(err).value_or("");
    return read_file(out).value_or("") + read_file(err).value_or("");
  }

  // The agent's own listing of its MCP servers, offline.
  std::string mcp_list(std::string_view log_name) { return run_tool({"mcp", "list"}, speech_env(), log_name); }

  // As for a session, except that the default Claude Code folder is found without
  // CLAUDE_CONFIG_DIR: that is where the claude command keeps its servers.
  std::vector<std::string> speech_env() const {
    std::vector<std::string> env = session_env();
    std::erase_if(env, [](const std::string& entry) { return entry.starts_with("CLAUDE_CONFIG_DIR="); });
    return env;
  }

  std::vector<std::string> speech_args() const {
    switch (GetParam().kind) {
      case AgentKind::claudeCode: return {"-p", std::string(kSpeechPrompt)};
      case AgentKind::codex:
        // Codex asks before every MCP tool call, and `exec` refuses what it would ask.
        return {"exec", "--skip-git-repo-check", "--dangerously-bypass-hook-trust",
                "--dangerously-bypass-approvals-and-sandbox", std::string(kSpeechPrompt)};
      case AgentKind::gemini: return {"-p", std::string(kSpeechPrompt)};
    }
    return {};
  }

  Result<ConnectionStatus> install_speech(bool wanted) {
    const Agent& agent = GetParam();
    std::string app = (root_ / "app").string();
    if (agent.kind != AgentKind::claudeCode) {
      return install_agent_speech({agent.kind, folder().string(), kProgram.string(), app, wanted});
    }
    // The claude command runs with our environment: point it at the scratch home.
    testing::ScopedEnv home("HOME", (root_ / "home").c_str());
    testing::ScopedEnv tmp("TMPDIR", (root_ / "tmp").c_str());
    testing::ScopedEnv updater("DISABLE_AUTOUPDATER", "1");
    testing::ScopedEnv traffic("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    ClaudeSpeechTask task{claude_lookup({}, nullptr, (root_ / "home").string()), (root_ / "home").string(),
                          folder().string(), kProgram.string(), app, wanted};
    task.lookup.places = {bin_.string()};
    return install_claude_speech(task);
  }

  std::optional<fs::path> node_;
  std::optional<fs::path> python_;
  fs::path bin_;
  fs::path root_;
  fs::path socket_folder_;
  std::optional<Child> model_;
  int port_ = 0;
};

TEST_P(RealAgent, InstalledHooksDeliverTheSessionAndDisconnectRestoresTheFile) {
  const Agent& agent = GetParam();
  auto [file, toml] = write_before();
  auto toml_before = read_file(toml);

  auto connected = connect_hooks(folder().string(), kProgram.string());
  ASSERT_TRUE(connected) << connected.error().message;
  ASSERT_EQ(*connected, ConnectionStatus::connected);

  if (agent.kind == AgentKind::codex) {
    // Codex CLI runs only hooks the user has reviewed and trusted; as installed,
    // they are not, and it skips them without a word.
    auto untrusted = run_session(session_args(false), session_env(), "codex-untrusted");
    EXPECT_TRUE(untrusted.empty()) << untrusted.size() << " envelopes from hooks Codex had not trusted";
  }
  expect_session_events(run_session(session_args(true), session_env(), agent.name));

  auto after_session = hooks_status(folder().string(), kProgram.string());
  EXPECT_EQ(after_session.value_or(ConnectionStatus::foreign), ConnectionStatus::connected)
      << "the agent changed our entries";

  auto disconnected = disconnect_hooks(folder().string(), kProgram.string(), kProgram.string());
  ASSERT_TRUE(disconnected) << disconnected.error().message;
  EXPECT_EQ(*disconnected, ConnectionStatus::notConnected);
  EXPECT_EQ(read_file(file), agent.before);
  EXPECT_EQ(read_file(toml), toml_before);
}

// "ok" as a word of the text. Gemini CLI's result, JSON-encoded, puts it between escaped
// line ends, whose "n" is a letter.
bool says_ok(std::string_view text) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (size_t at = text.find("ok"); at != std::string_view::npos; at = text.find("ok", at + 1)) {
    std::string_view before = text.substr(0, at);
    bool starts = before.empty() || !letter(before.back()) || before.ends_with("\\n");
    bool ends = at + 2 == text.size() || !letter(text[at + 2]);
    if (starts && ends) return true;
  }
  return false;
}

// The said line's tool result as the model saw it: "ok", however the agent wraps it.
bool model_saw_ok(const fs::path& log) {
  std::istringstream lines(read_file(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    auto request = parse_json(line);
    if (!request) continue;
    const Json* results = member(*request, "results");
    if (results == nullptr || !results->is_array()) continue;
    for (const Json& result : *results) {
      if (!result.is_array() || result.size() != 3 || !result[0].is_string() || !result[1].is_string()) continue;
      std::string id = result[0].get<std::string>();
      std::string text = result[1].get<std::string>();
      if (id.find("say") != std::string::npos && result[2] == false && says_ok(text)) return true;
    }
  }
  return false;
}

TEST_P(RealAgent, SpeechServerIsListedCalledThroughTheHooksAndRemoved) {
  const Agent& agent = GetParam();
  auto [file, toml] = write_before();
  auto file_before = read_file(file);
  auto toml_before = read_file(toml);

  auto hooks = connect_hooks(folder().string(), kProgram.string());
  ASSERT_TRUE(hooks) << hooks.error().message;
  auto connected = install_speech(true);
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(*connected, ConnectionStatus::connected);

  std::string listed = mcp_list(fmt::format("{}-list", agent.name));
  std::string args = fmt::format("mcp --config-dir {} --app-dir {}", folder().string(), (root_ / "app").string());
  EXPECT_NE(listed.find("glimmets-overlay"), std::string::npos) << listed;
  EXPECT_NE(listed.find(kProgram.string()), std::string::npos) << listed;
  EXPECT_NE(listed.find(args), std::string::npos) << listed;

  auto envelopes = run_session(speech_args(), speech_env(), fmt::format("{}-speech", agent.name));
  bool said = false;
  std::string seen;
  for (const auto& envelope : envelopes) {
    const std::string* event = string_member(envelope.event, "hook_event_name");
    const std::string* tool = string_member(envelope.event, "tool_name");
    if (event == nullptr || tool == nullptr) continue;
    seen += fmt::format(" {}:{}", *event, *tool);
    const Json* input = member(envelope.event, "tool_input");
    const std::string* text = input != nullptr ? string_member(*input, "text") : nullptr;
    if (*event == "PreToolUse" && text != nullptr && *text == kSaidLine) said = true;
    EXPECT_NE(*event, "PermissionRequest") << "the agent asked before " << *tool;
  }
  std::cout << agent.name << " tool events:" << seen << "\n";
  EXPECT_TRUE(said) << "no PreToolUse envelope carried the said line";
  EXPECT_TRUE(model_saw_ok(root_ / "logs" / "model.jsonl")) << "the say call did not answer ok";

  fs::path claude_json = root_ / "home" / ".claude.json";
  auto claude_json_before = read_file(claude_json);
  auto disconnected = install_speech(false);
  ASSERT_TRUE(disconnected) << disconnected.error().message;
  EXPECT_EQ(*disconnected, ConnectionStatus::notConnected);
  listed = mcp_list(fmt::format("{}-list-after", agent.name));
  EXPECT_EQ(listed.find("glimmets-overlay"), std::string::npos) << listed;

  auto unhooked = disconnect_hooks(folder().string(), kProgram.string(), kProgram.string());
  ASSERT_TRUE(unhooked) << unhooked.error().message;
  EXPECT_EQ(read_file(file), file_before);
  EXPECT_EQ(read_file(toml), toml_before);
  if (agent.kind == AgentKind::claudeCode) {
    // Claude Code keeps its own state in .claude.json; only our server may have gone.
    auto before = parse_json(claude_json_before.value_or("{}"));
    auto after = parse_json(read_file(claude_json).value_or("{}"));
    ASSERT_TRUE(before && after);
    Json servers = (*before)["mcpServers"];
    remove_key(servers, "glimmets-overlay");
    (*before)["mcpServers"] = servers;
    EXPECT_EQ(*after, *before);
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, RealAgent, ::testing::Values(kClaude, kCodex, kGemini),
                         [](const auto& info) {
                           std::string name(info.param.name);
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace glimmets
