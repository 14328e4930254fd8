/*
 * Finds the branch the current work started from and counts the lines added and removed since its
 * merge base with that branch, running every git step through the handed-in runner. branch_reading
 * drives the steps in order. It reads the current branch's full ref and checks it against origin's
 * default branch. It lists up to ten merged branches, has commits_ahead count each one, and has
 * choose_base pick one. It then finds the merge base and collects content-filter names with
 * filter_drivers so that their programs can be switched off. Last, it runs a diff whose short
 * statistic shortstat_counts parses. Most failing steps end the reading with none; a candidate
 * that git cannot count is only dropped.
 */
#include "repo/branch_reading.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/core.h>

#include "core/text.hpp"

namespace glimmets {
namespace {

constexpr std::string_view kLocalPrefix = "refs/heads/";
constexpr std::string_view kRemotePrefix = "refs/remotes/";
constexpr std::string_view kOriginPrefix = "refs/remotes/origin/";
// Passed to for-each-ref as --count, so at most this many of the most recently committed merged
// branches are weighed.
constexpr int kListedBranches = 10;

// A decimal count that fits 32 bits, with an optional leading "+".
std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value never exceeds 4294967295 * 10 + 9 and cannot
    // wrap; "4294967296" fails on its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool has_control_character(std::string_view text) {
  // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from counting as negative chars
  // below 0x20.
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A commit id from git's own output; anything else must not reach a command line,
// where it could read as an option.
bool is_commit_id(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A '\r' is dropped only before a '\n'. Text after the last newline is kept as it is, and a
    // trailing newline adds no empty line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0, start = 0;
  bool in_word = false;
  while (at < text.size()) {
    size_t here = at;
    // next_char moves `at` past one character while `here` keeps where that character began, so a
    // word ends just before the white space that follows it.
    bool space = is_white_space(next_char(text, at));
    if (space && in_word) words.push_back(text.substr(start, here - start));
    if (!space && !in_word) start = here;
    in_word = !space;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

// The base among the candidates: fewest commits ahead, local before remote, then the
// earlier listed; never the current branch (`current_ref`, its full ref name) or its own
// remote-tracking branch.
const BaseCandidate* choose_base(const std::vector<BaseCandidate>& candidates, std::string_view current_ref) {
  // Requires current_ref to start with "refs/heads/"; branch_reading checks this before calling.
  std::string_view current = current_ref.substr(kLocalPrefix.size());
  const BaseCandidate* best = nullptr;
  for (const auto& candidate : candidates) {
    if (candidate.refname == current_ref) continue;
    if (candidate.remote) {
      size_t slash = candidate.name.find('/');
      // A remote candidate whose part after its first slash is the current branch, such as
      // "origin/feature" for "refs/heads/feature", is skipped whatever the remote is called.
      if (slash != std::string::npos && std::string_view(candidate.name).substr(slash + 1) == current) continue;
    }
    // The strict comparisons keep the earlier candidate on a tie, except that a local one replaces
    // a remote best. With origin/main at 2 then main at 2, main wins, while a later origin/dev at
    // 1 would beat both.
    if (best == nullptr || candidate.ahead < best->ahead ||
        (candidate.ahead == best->ahead && best->remote && !candidate.remote)) {
      best = &candidate;
    }
  }
  return best;
}

}  // namespace

std::vector<BaseCandidate> commits_ahead(std::string_view root, std::string_view listing, const GitRun& git) {
  std::vector<BaseCandidate> candidates;
  for (std::string_view line : split_lines(listing)) {
    line = trim(line);
    // 11 is the length of "refs/heads/" and 13 of "refs/remotes/". A line with a control character
    // is skipped, so its text never reaches git's arguments.
    if (line.size() < 11 || has_control_character(line)) continue;
    BaseCandidate candidate{.refname = std::string(line)};
    if (line.starts_with(kLocalPrefix)) {
      candidate.name = line.substr(kLocalPrefix.size());
    } else if (line.size() >= 13 && line.starts_with(kRemotePrefix)) {
      candidate.name = line.substr(kRemotePrefix.size());
      candidate.remote = true;
      // Skips a remote's symbolic HEAD such as "origin/HEAD", which is a pointer to another of
      // that remote's branches.
      if (candidate.name.size() > 4 && candidate.name.ends_with("/HEAD")) continue;
    } else {
      continue;
    }
    // Counts the commits reachable from HEAD but not from the candidate, for example 3 when HEAD
    // is three commits past it.
    GitOutcome counted = git(root, {"rev-list", "--count", candidate.refname + "..HEAD"});
    if (counted.end != GitEnd::output) continue;
    auto ahead = parse_count(counted.output);
    if (!ahead) continue;
    candidate.ahead = *ahead;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::vector<std::string> filter_drivers(std::string_view config_output) {
  std::set<std::string> names;
  size_t from = 0;
  // The `<=` lets an entry after the last NUL be read; an empty entry has an empty key and is
  // skipped.
  while (from <= config_output.size()) {
    size_t end = config_output.find('\0', from);
    std::string_view entry = config_output.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    // Each entry is a key, a newline, then its value; only the key is used.
    std::string_view key = entry.substr(0, entry.find('\n'));
    if (key.size() >= 7 && key.starts_with("filter.")) {
      std::string_view rest = key.substr(7);
      // The driver name runs from after "filter." to the last dot, so "filter.my.tool.clean" gives
      // "my.tool".
      size_t last_dot = rest.rfind('.');
      if (last_dot != std::string_view::npos) names.emplace(rest.substr(0, last_dot));
    }
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return {names.begin(), names.end()};
}

BranchReading shortstat_counts(std::string_view diff_output) {
  BranchReading reading;
  auto words = split_words(diff_output);
  for (size_t i = 0; i < words.size(); ++i) {
    std::uint32_t* count = words[i].starts_with("insertion")  ? &reading.lines_added
                           : words[i].starts_with("deletion") ? &reading.lines_removed
                                                              : nullptr;
    // The count is the word before, so "10 insertions(+), 2 deletions(-)" gives 10 and 2. A count
    // with no word before it, or one that does not parse, is 0, and a kind git leaves out stays 0.
    if (count != nullptr) *count = i == 0 ? 0 : parse_count(words[i - 1]).value_or(0);
  }
  return reading;
}

std::optional<BranchReading> branch_reading(std::string_view root, const GitRun& git) {
  // Branches are named by their full refs throughout: a short name such as "feature"
  // may also be a tag's, and git then shortens the branch to "heads/feature".
  GitOutcome head = git(root, {"symbolic-ref", "--quiet", "HEAD"});
  // A detached HEAD makes symbolic-ref fail, and a ref outside refs/heads/ is not a branch; both
  // give none.
  if (head.end != GitEnd::output || !head.output.starts_with(kLocalPrefix)) return std::nullopt;
  const std::string& current_ref = head.output;

  GitOutcome origin_head = git(root, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"});
  // On the branch that origin/HEAD points at, which is the default branch, there is no base to
  // report.
  if (origin_head.end == GitEnd::output && origin_head.output.starts_with(kOriginPrefix) &&
      std::string_view(origin_head.output).substr(kOriginPrefix.size()) ==
          std::string_view(current_ref).substr(kLocalPrefix.size())) {
    return std::nullopt;
  }

  GitOutcome listing = git(root, {"for-each-ref", "--merged", "HEAD", "--sort=-committerdate",
                                  fmt::format("--count={}", kListedBranches), "--format=%(refname)",
                                  "refs/heads", "refs/remotes"});
  if (listing.end != GitEnd::output) return std::nullopt;
  std::vector<BaseCandidate> candidates = commits_ahead(root, listing.output, git);
  const BaseCandidate* chosen = choose_base(candidates, current_ref);
  if (chosen == nullptr) return std::nullopt;

  GitOutcome merge_base = git(root, {"merge-base", chosen->refname, "HEAD"});
  // The id goes onto the diff's command line, so only plain hex passes.
  if (merge_base.end != GitEnd::output || !is_commit_id(merge_base.output)) return std::nullopt;

  // git config exits with 1 when no key matches; that case is accepted and adds no options, while
  // any other end gives none.
  GitOutcome filters = git(root, {"config", "--null", "--get-regexp", "^filter\\."});
  std::vector<std::string> arguments;
  if (filters.end == GitEnd::output) {
    for (const std::string& name : filter_drivers(filters.output)) {
      // A '=' in the name would move where the -c text's key ends, so the reading gives up.
      if (name.find('=') != std::string::npos) return std::nullopt;
      // These -c pairs come before "diff" and set each driver's commands to empty and required to
      // false for this run, in place of the repository's own values.
      for (const char* setting : {"clean=", "smudge=", "process=", "required=false"}) {
        arguments.push_back("-c");
        arguments.push_back(fmt::format("filter.{}.{}", name, setting));
      }
    }
  } else if (filters.end != GitEnd::exited || filters.exit_code != 1) {
    return std::nullopt;
  }

  // A submodule is a repository of its own: looking into it would run its filter
  // drivers and file-system monitor, which the options above never reach. On the
  // command line the choice also wins over the repository's submodule.*.ignore.
  for (const char* argument : {"diff", "--shortstat", "--no-ext-diff", "--no-textconv", "--ignore-submodules=all"}) {
    arguments.emplace_back(argument);
  }
  // Given one commit, git diff compares it with the working tree, so uncommitted work counts too.
  arguments.push_back(merge_base.output);
  arguments.emplace_back("--");
  // Leaves out every path whose filter attribute is lfs; "--" keeps this pathspec from being read
  // as a revision.
  arguments.emplace_back(":(exclude,attr:filter=lfs)");
  GitOutcome diff = git(root, arguments);
  if (diff.end != GitEnd::output) return std::nullopt;
  return shortstat_counts(diff.output);
}

}  // namespace glimmets
