#include "repo/git_runner.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/text.hpp"
#include "platform/child_process.hpp"

namespace glimmets {
namespace {

// Variables that would point git at another repository, index or object store than
// the folder it is run in.
constexpr std::array<std::string_view, 6> kRemovedVariables = {
    "GIT_DIR",          "GIT_WORK_TREE",        "GIT_INDEX_FILE",
    "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
};

// Set for every run. The counts are parsed from English words, which git translates
// under other locales. A partial clone fetches missing objects on its own, through
// transports (ssh, a local upload-pack, remote helpers) that a repository's config
// can point at any program: no transport is allowed, and newer gits do not even try.
constexpr std::array<std::string_view, 3> kAddedVariables = {
    "LC_ALL=C",
    "GIT_ALLOW_PROTOCOL=",
    "GIT_NO_LAZY_FETCH=1",
};

bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

}  // namespace

std::vector<std::string> git_environment() {
  std::vector<std::string> environment = current_environment();
  std::erase_if(environment, [](const std::string& entry) {
    auto set_here = [&](std::string_view added) { return names_variable(entry, added.substr(0, added.find('='))); };
    return std::ranges::any_of(kRemovedVariables, [&](std::string_view name) { return names_variable(entry, name); }) ||
           std::ranges::any_of(kAddedVariables, set_here);
  });
  environment.insert(environment.end(), kAddedVariables.begin(), kAddedVariables.end());
  return environment;
}

std::vector<std::string> git_arguments(std::string_view folder, const std::vector<std::string>& arguments) {
  // No file-system monitor, no hooks, no index written behind the caller, no pager:
  // git reads, and starts nothing that the repository's files name.
  std::vector<std::string> full = {"-C", std::string(folder), "-c", "core.fsmonitor=false", "-c",
                                   "core.hooksPath=/dev/null", "--no-optional-locks", "--no-pager"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return full;
}

GitOutcome git_output(std::string text) { return {GitEnd::output, std::move(text), 0}; }
GitOutcome git_exited(int code) { return {GitEnd::exited, {}, code}; }
GitOutcome git_failed() { return {}; }

GitSetup find_git(const char* path_variable) {
  if (path_variable == nullptr) return {};
  return {find_program("git", path_variable)};
}

namespace {
// Found by the first run and kept for the rest of the app run.
const GitSetup& process_git() {
  static const GitSetup setup = find_git(std::getenv("PATH"));
  return setup;
}
}  // namespace

GitOutcome run_git(const GitSetup& setup, std::string_view folder, const std::vector<std::string>& arguments) {
  if (!setup.program) return git_failed();
  ChildRun run{.program = *setup.program, .deadline = setup.deadline};
  run.args = git_arguments(folder, arguments);
  run.environment = git_environment();

  auto result = run_child(run);
  if (!result || result->end != ChildEnd::exited) return git_failed();
  if (result->exit_code != 0) return git_exited(result->exit_code);
  if (!is_valid_utf8(result->out)) return git_failed();
  return git_output(std::string(trim(result->out)));
}

GitOutcome run_git(std::string_view folder, const std::vector<std::string>& arguments) {
  return run_git(process_git(), folder, arguments);
}

}  // namespace glimmets
