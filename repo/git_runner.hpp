#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every git command of the repository readings: run from an argument vector, in its
// own process group, with options and an environment that keep it read-only and keep
// the repository's own configuration from starting any program, and killed 5 s after
// its start.
namespace glimmets {

enum class GitEnd : std::uint8_t {
  output,  // exit status 0 and UTF-8 output
  exited,  // a non-zero exit status
  failed,  // anything else: not usable, not started, killed, signalled, not UTF-8
};

struct GitOutcome {
  GitEnd end = GitEnd::failed;
  std::string output;  // output: git's standard output, trimmed of white space
  int exit_code = 0;   // exited: 1 to 255

  bool operator==(const GitOutcome&) const = default;
};

GitOutcome git_output(std::string text);
GitOutcome git_exited(int code);
GitOutcome git_failed();

// The git a run starts, vetted once, and how long a run may take.
struct GitSetup {
  std::optional<std::filesystem::path> program;  // none: git is not usable
  std::chrono::milliseconds deadline{5000};
};

// The first executable file called "git" on a PATH-style list; an unset PATH finds
// none. That exact file is the one later runs start.
GitSetup find_git(const char* path_variable);

// A run's whole argument list: the fixed options, `folder` (a path text) among them,
// then `arguments`.
std::vector<std::string> git_arguments(std::string_view folder, const std::vector<std::string>& arguments);

// A run's environment: this process's, less the variables that point git elsewhere,
// with the locale and the fetch switches of every run.
std::vector<std::string> git_environment();

// git in `folder` (a path text) with `arguments` after the fixed options. Blocks until
// git ends or its deadline passes.
GitOutcome run_git(const GitSetup& setup, std::string_view folder, const std::vector<std::string>& arguments);
// The same with the process-wide setup.
GitOutcome run_git(std::string_view folder, const std::vector<std::string>& arguments);

// How the readings run git; tests hand in their own.
using GitRun = std::function<GitOutcome(std::string_view folder, const std::vector<std::string>& arguments)>;

}  // namespace glimmets
