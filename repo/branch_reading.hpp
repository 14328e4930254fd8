#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/git_runner.hpp"

// How far the work in one repository has moved from the branch it started from: the
// lines added and removed between the merge base with the nearest merged branch and
// the working tree.
namespace glimmets {

struct BranchReading {
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;

  bool operator==(const BranchReading&) const = default;
};

// One branch that could be the base.
struct BaseCandidate {
  std::string name;     // without "refs/heads/" or "refs/remotes/": main, origin/main
  std::string refname;  // the whole listed line: refs/heads/main
  std::uint32_t ahead = 0;  // commits in HEAD that are not in the candidate
  bool remote = false;

  bool operator==(const BaseCandidate&) const = default;
};

// None: nothing to report for this repository now (detached HEAD, on the default
// branch, no base, or any git step failing). `root` is the top-level folder.
std::optional<BranchReading> branch_reading(std::string_view root, const GitRun& git);

// The candidates of a branch listing, in listing order, each with its count of
// commits ahead; a candidate git cannot count is dropped.
std::vector<BaseCandidate> commits_ahead(std::string_view root, std::string_view listing, const GitRun& git);

// The content-filter driver names in the output of a NUL-separated config lookup,
// sorted and each once.
std::vector<std::string> filter_drivers(std::string_view config_output);

// Insertions and deletions of a diff's short statistic line.
BranchReading shortstat_counts(std::string_view diff_output);

}  // namespace glimmets
