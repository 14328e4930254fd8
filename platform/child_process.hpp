#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

// Short-lived helper programs (git, an agent's command line tool) run from an
// argument vector, never through a shell, under a hard time limit. A child can
// neither read our standard input, inherit our descriptors, nor outlive its deadline:
// it runs in its own process group, and the whole group is killed when time is up.
namespace glimmets {

struct ChildRun {
  std::filesystem::path program;                        // run as is: no PATH search, no shell
  std::vector<std::string> args;                        // argv[1..]; argv[0] is the program path
  std::optional<std::vector<std::string>> environment;  // whole environment as "K=V"; nullopt: inherit ours
  std::optional<std::filesystem::path> working_folder;
  std::chrono::milliseconds deadline{5000};
  bool capture_stderr = false;    // otherwise stderr goes to /dev/null
  size_t output_limit = 16 << 20;  // bytes kept per stream; the rest is read and dropped
  // The child's own exit ends the run: descendants it left behind are killed with its
  // process group, and their hold on its output no longer counts as still running.
  bool exit_ends_run = false;
};

enum class ChildEnd { exited, signalled, timedOut };

struct ChildResult {
  ChildEnd end = ChildEnd::exited;
  int exit_code = -1;  // exited: the status's exit code; otherwise -1
  std::string out;
  std::string err;
};

// Runs the program to its end, or until the deadline: then its whole process group
// is killed and the answer is timedOut. A child that has exited but left a
// descendant holding its output open also times out, so the caller never waits
// longer than the deadline, unless `exit_ends_run` says otherwise. No child is left unreaped. Safe from several threads.
// Fails only when the program could not be started, with the system's text.
Result<ChildResult> run_child(const ChildRun& run);

// The first executable regular file (links followed) called `name` in a PATH-style
// list; entries that are empty or relative are skipped, so the current folder never
// supplies a program. A name holding a "/" or a NUL finds nothing.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_variable);

// This process's environment, one "K=V" text per variable.
std::vector<std::string> current_environment();

}  // namespace glimmets
