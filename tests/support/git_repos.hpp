#pragma once

#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

// Real repositories for tests and benchmarks, made with the system's git under a
// fixed identity, no user or system config, and a committer clock that moves one
// minute per command, so that "newest first" is always decided.
namespace glimmets::testing {

class GitMaker {
 public:
  GitMaker() {
    const char* path = std::getenv("PATH");
    if (auto found = find_program("git", path ? path : "")) git_ = *found;
  }

  bool available() const { return !git_.empty(); }

  // git in `folder`; throws with git's error text when it fails.
  std::string operator()(const std::filesystem::path& folder, std::vector<std::string> args) {
    clock_ += 60;
    std::string date = fmt::format("@{} +0000", clock_);
    std::vector<std::string> environment;
    for (const std::string& entry : current_environment()) {
      if (!entry.starts_with("GIT_")) environment.push_back(entry);
    }
    for (std::string entry : {"GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=Tester",
                              "GIT_AUTHOR_EMAIL=tester@example.invalid", "GIT_COMMITTER_NAME=Tester",
                              "GIT_COMMITTER_EMAIL=tester@example.invalid", "LC_ALL=C"}) {
      environment.push_back(entry);
    }
    environment.push_back("GIT_AUTHOR_DATE=" + date);
    environment.push_back("GIT_COMMITTER_DATE=" + date);
    args.insert(args.begin(), {"-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"});
    auto result = run_child({.program = git_,
                             .args = args,
                             .environment = environment,
                             .working_folder = folder,
                             .deadline = std::chrono::seconds(30),
                             .capture_stderr = true});
    if (!result || result->end != ChildEnd::exited || result->exit_code != 0) {
      std::string said = result ? result->err : result.error().message;
      std::string line;
      for (const auto& arg : args) line += " " + arg;
      throw std::runtime_error("git" + line + " failed: " + said);
    }
    return result->out;
  }

  // Writes the file and commits it with everything else in the tree.
  void commit(const std::filesystem::path& repo, const std::string& file, const std::string& text,
              const std::string& message) {
    write(repo / file, text);
    (*this)(repo, {"add", "-A"});
    (*this)(repo, {"commit", "-q", "-m", message});
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }

  // "line 1\n" ... "line n\n" with a tag, so two texts differ on every line.
  static std::string lines(int n, const std::string& tag) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += tag + " line " + std::to_string(i) + "\n";
    return text;
  }

 private:
  std::filesystem::path git_;
  long long clock_ = 1'700'000'000;
};

}  // namespace glimmets::testing
