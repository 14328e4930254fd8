#include "repo/branch_reading.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/git_repos.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {

void PrintTo(const BranchReading& reading, std::ostream* out) {
  *out << "+" << reading.lines_added << " -" << reading.lines_removed;
}

namespace {

namespace fs = std::filesystem;
using testing::GitMaker;
using testing::TempDir;

const GitRun kGit = [](std::string_view folder, const std::vector<std::string>& arguments) {
  return run_git(folder, arguments);
};

// A scripted git: answers by the whole argument list, fails anything else, and keeps
// what it was asked.
struct ScriptedGit {
  std::map<std::string, GitOutcome> answers;
  std::vector<std::string> asked;

  GitRun run() {
    return [this](std::string_view, const std::vector<std::string>& arguments) {
      std::string line;
      for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
      asked.push_back(line);
      auto found = answers.find(line);
      return found == answers.end() ? git_failed() : found->second;
    };
  }
};

// A program that leaves `marker` behind, then goes on with `then`.
std::string marker_program(const fs::path& path, const fs::path& marker, const std::string& then) {
  GitMaker::write(path, "#!/bin/sh\ntouch '" + marker.string() + "'\n" + then + "\n");
  ::chmod(path.c_str(), 0755);
  return "'" + path.string() + "'";
}

const char* const kListing = "for-each-ref --merged HEAD --sort=-committerdate --count=10 --format=%(refname) refs/heads refs/remotes";
const char* const kFilters = "config --null --get-regexp ^filter\\.";
const std::string kDiff =
    "diff --shortstat --no-ext-diff --no-textconv --ignore-submodules=all 0123abcdef -- :(exclude,attr:filter=lfs)";

// A clone of a bare "origin" on a branch "feature" made from main with three commits
// of its own (10 lines added), a working-tree change of 2 lines, eight older branches
// merged into it and two branches that are not.
class ClonedRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!git.available()) GTEST_SKIP() << "git is not installed";
    fs::create_directories(dir / "seed");
    git(dir.path(), {"init", "-q", "--bare", "origin"});
    git(dir / "seed", {"init", "-q"});
    git.commit(dir / "seed", "a.txt", GitMaker::lines(20, "a"), "first");
    for (int i = 1; i <= 8; ++i) git(dir / "seed", {"branch", "old-" + std::to_string(i)});
    git.commit(dir / "seed", "b.txt", GitMaker::lines(5, "b"), "second");
    git(dir / "seed", {"push", "-q", (dir / "origin").string(), "main", "old-1", "old-2", "old-3", "old-4", "old-5",
                       "old-6", "old-7", "old-8"});
    git(dir.path(), {"clone", "-q", (dir / "origin").string(), "work"});
    for (int i = 1; i <= 8; ++i) git(work(), {"branch", "-q", "old-" + std::to_string(i), "origin/old-" + std::to_string(i)});
    for (const char* unmerged : {"u1", "u2"}) {
      git(work(), {"checkout", "-q", "-b", unmerged, "main"});
      git.commit(work(), std::string(unmerged) + ".txt", GitMaker::lines(30, unmerged), unmerged);
    }
    git(work(), {"checkout", "-q", "-b", "feature", "main"});
    git.commit(work(), "f.txt", GitMaker::lines(5, "f"), "feature one");
    git.commit(work(), "f.txt", GitMaker::lines(8, "f"), "feature two");
    git.commit(work(), "g.txt", GitMaker::lines(2, "g"), "feature three");
    std::string a = GitMaker::lines(20, "a");
    a.replace(a.find("a line 3"), 8, "A LINE 3");
    a.replace(a.find("a line 9"), 8, "A LINE 9");
    GitMaker::write(work() / "a.txt", a);
    GitMaker::write(work() / "untracked.txt", GitMaker::lines(50, "u"));
  }

  fs::path work() const { return dir / "work"; }

  TempDir dir{"branches"};
  GitMaker git;
};

TEST_F(ClonedRepo, MeasuresAgainstTheNearestMergedLocalBranch) {
  auto candidates = commits_ahead(work().string(), run_git(work().string(), {kListing}).output, kGit);
  // One argument above would be wrong; the listing is asked with its real arguments.
  auto listing = kGit(work().string(), {"for-each-ref", "--merged", "HEAD", "--sort=-committerdate", "--count=10",
                                        "--format=%(refname)", "refs/heads", "refs/remotes"});
  ASSERT_EQ(listing.end, GitEnd::output);
  candidates = commits_ahead(work().string(), listing.output, kGit);
  ASSERT_GE(candidates.size(), 4u);
  EXPECT_EQ(candidates[0], (BaseCandidate{"feature", "refs/heads/feature", 0, false}));
  std::map<std::string, BaseCandidate> by_name;
  for (const auto& candidate : candidates) by_name[candidate.name] = candidate;
  EXPECT_EQ(by_name["main"].ahead, 3u);
  EXPECT_EQ(by_name["origin/main"], (BaseCandidate{"origin/main", "refs/remotes/origin/main", 3, true}));
  EXPECT_FALSE(by_name.contains("origin/HEAD"));
  EXPECT_FALSE(by_name.contains("u1") || by_name.contains("u2")) << "not merged into HEAD";
  EXPECT_LE(candidates.size(), 10u);

  EXPECT_EQ(branch_reading(work().string(), kGit), (BranchReading{12, 2}));

  // The branch's own remote-tracking branch, 0 ahead, is never the base.
  git(work(), {"push", "-q", "origin", "feature"});
  git(work(), {"fetch", "-q", "origin"});
  EXPECT_EQ(branch_reading(work().string(), kGit), (BranchReading{12, 2}));
}

TEST_F(ClonedRepo, GivesNoReadingOnTheDefaultBranchOrADetachedHead) {
  git(work(), {"stash", "-q"});
  git(work(), {"checkout", "-q", "--detach", "HEAD~1"});
  EXPECT_EQ(branch_reading(work().string(), kGit), std::nullopt);
  git(work(), {"checkout", "-q", "main"});
  EXPECT_EQ(branch_reading(work().string(), kGit), std::nullopt);
  EXPECT_EQ(branch_reading((dir / "nowhere").string(), kGit), std::nullopt);
  EXPECT_EQ(branch_reading(dir.path().string(), kGit), std::nullopt) << "no repository";
}

TEST_F(ClonedRepo, KnowsItsBranchBesideATagOfTheSameName) {
  // Release branches and tags often share names; git then shortens the branch to
  // heads/NAME, which must not make it a base of its own or hide the default branch.
  struct Case {
    const char* branch;
    const char* tag_at;
    std::optional<BranchReading> expected;
  } cases[] = {
      {"feature", "main", BranchReading{12, 2}},
      {"main", "HEAD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    git(work(), {"checkout", "-q", c.branch});
    git(work(), {"tag", c.branch, c.tag_at});
    EXPECT_EQ(branch_reading(work().string(), kGit), c.expected);
  }
}

TEST_F(ClonedRepo, NeverLetsTheRepositoryRunAProgram) {
  // A marker-writing program behind every door the repository's own config opens.
  fs::path markers = dir / "markers";
  fs::create_directories(markers);
  auto program = [&](const std::string& name, const std::string& then) {
    return marker_program(dir / "programs" / name, markers / name, then);
  };
  fs::remove(work() / "untracked.txt");
  git.commit(work(), ".gitattributes", "*.txt filter=evil diff=evil\nbig.bin filter=lfs\n", "attributes");
  git.commit(work(), "big.bin", GitMaker::lines(100, "big"), "large file");
  auto config = [&](const std::string& key, const std::string& value) { git(work(), {"config", key, value}); };
  config("filter.evil.clean", program("clean", "cat"));
  config("filter.evil.smudge", program("smudge", "cat"));
  config("filter.evil.required", "true");
  config("filter.lfs.clean", program("lfs-clean", "cat"));
  config("filter.lfs.smudge", program("lfs-smudge", "cat"));
  config("filter.lfs.process", program("lfs-process", "cat"));
  config("filter.lfs.required", "true");
  config("diff.evil.textconv", program("textconv", "cat \"$1\""));
  config("diff.external", program("external-diff", "true"));
  config("core.fsmonitor", program("fsmonitor", "true"));
  fs::path hooks = work() / ".git" / "hooks";
  for (const char* hook : {"pre-commit", "post-checkout", "post-index-change", "reference-transaction", "pre-auto-gc",
                           "fsmonitor-watchman", "post-merge", "post-rewrite"}) {
    GitMaker::write(hooks / hook, "#!/bin/sh\ntouch '" + (markers / hook).string() + "'\n");
    ::chmod((hooks / hook).c_str(), 0755);
  }
  GitMaker::write(work() / "big.bin", GitMaker::lines(101, "big"));
  GitMaker::write(work() / "f.txt", GitMaker::lines(9, "f"));

  // The fixture is armed: git left to itself runs the repository's programs. Each
  // filter is asked for on its own: whether git re-reads a file whose size is unchanged
  // depends on timestamps, and the lfs stand-in, which speaks no filter protocol, stops
  // git at the first file it meets. f.txt and big.bin changed size, so git must read them.
  git(work(), {"diff", "--stat", "main", "--", "f.txt"});
  try {
    git(work(), {"diff", "--stat", "main", "--", "big.bin"});
  } catch (const std::runtime_error&) {
    // The lfs stand-in has run all the same.
  }
  EXPECT_TRUE(fs::exists(markers / "clean"));
  EXPECT_TRUE(fs::exists(markers / "lfs-process"));
  EXPECT_TRUE(fs::exists(markers / "fsmonitor"));
  fs::remove_all(markers);
  fs::create_directories(markers);

  // f.txt gains a line and the attributes file adds 2; big.bin (lfs) is left out.
  EXPECT_EQ(branch_reading(work().string(), kGit), (BranchReading{15, 2}));
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(markers)) written.push_back(entry.path().filename());
  EXPECT_EQ(written, std::vector<std::string>{});
}

// A superproject on a branch one commit ahead of main, with a submodule "sub" whose
// own config names a marker-writing program for its files (selected by its own
// attributes) and whose file has a changed timestamp, so that a look into it re-reads
// the file. The superproject's config asks for every look into submodules there is.
TEST(BranchReading, NeverLooksIntoASubmodule) {
  GitMaker git;
  if (!git.available()) GTEST_SKIP() << "git is not installed";
  struct Case {
    const char* repository;  // whose config names the program
    const char* key;
    const char* then;
  } cases[] = {
      {"sub", "filter.evil.clean", "cat"},
      {"sub", "filter.evil.process", "cat"},
      {".", "core.fsmonitor", "true"},
      {"sub", "core.fsmonitor", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.repository) + " " + c.key);
    TempDir dir("submodule");
    fs::path lib = dir / "lib", work = dir / "work", marker = dir / "marker";
    git(dir.path(), {"init", "-q", "lib"});
    git.commit(lib, "s.txt", GitMaker::lines(3, "s"), "library");
    git(dir.path(), {"init", "-q", "work"});
    git.commit(work, "a.txt", GitMaker::lines(10, "a"), "first");
    git(work, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "sub"});
    git(work, {"commit", "-q", "-m", "submodule"});
    git(work, {"checkout", "-q", "-b", "feature"});
    git.commit(work, "a.txt", GitMaker::lines(13, "a"), "three more");
    std::string a = GitMaker::lines(13, "a");
    a.replace(a.find("a line 5"), 8, "A LINE 5");
    GitMaker::write(work / "a.txt", a);
    for (const char* key : {"submodule.recurse", "status.submoduleSummary"}) git(work, {"config", key, "true"});
    for (const char* key : {"diff.ignoreSubmodules", "submodule.sub.ignore"}) git(work, {"config", key, "none"});
    git(work, {"config", "diff.submodule", "diff"});

    GitMaker::write(work / "sub" / ".gitattributes", "* filter=evil\n");
    git(work / c.repository, {"config", c.key, marker_program(dir / "program", marker, c.then)});
    fs::last_write_time(work / "sub" / "s.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));

    EXPECT_EQ(branch_reading(work.string(), kGit), (BranchReading{4, 1}));
    EXPECT_FALSE(fs::exists(marker));
    // The fixture is armed: git left to itself runs the program.
    try {
      git(work, {"diff", "--shortstat", "main"});
    } catch (const std::runtime_error&) {
      // The process stand-in speaks no filter protocol; it has run all the same.
    }
    EXPECT_TRUE(fs::exists(marker));
  }
}

TEST(BranchReading, APartialCloneFetchesNothingOnItsOwn) {
  GitMaker git;
  if (!git.available()) GTEST_SKIP() << "git is not installed";
  TempDir dir("partial");
  fs::create_directories(dir / "seed");
  git(dir / "seed", {"init", "-q"});
  git.commit(dir / "seed", "x.txt", GitMaker::lines(10, "x"), "first");
  git(dir / "seed", {"checkout", "-q", "-b", "feature"});
  git.commit(dir / "seed", "x.txt", GitMaker::lines(12, "x"), "more");
  git(dir / "seed", {"checkout", "-q", "main"});
  git(dir.path(), {"clone", "-q", "--bare", (dir / "seed").string(), "origin"});
  git(dir / "origin", {"config", "uploadpack.allowFilter", "true"});
  // Fetching the base's missing blob would start the program that each config names.
  struct Case {
    const char* what;
    const char* then;  // what the program does after leaving its marker
    std::vector<std::pair<std::string, std::string>> config;  // {} stands for the program
  } cases[] = {
      {"an upload-pack", "exec git-upload-pack \"$@\"", {{"remote.origin.uploadpack", "{}"}}},
      {"an ssh command", "exit 1", {{"remote.origin.url", "ssh://example.invalid/origin"}, {"core.sshCommand", "{}"}}},
      {"an ext:: remote", "exit 1", {{"protocol.ext.allow", "always"}, {"remote.origin.url", "ext::{}"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tag = std::to_string(++n);
    fs::path work = dir / ("work-" + tag), marker = dir / ("marker-" + tag), program = dir / ("program-" + tag);
    git(dir.path(), {"clone", "-q", "--filter=blob:none", "--branch", "feature", "file://" + (dir / "origin").string(),
                     work.string()});
    marker_program(program, marker, c.then);
    for (auto [key, value] : c.config) {
      if (auto at = value.find("{}"); at != std::string::npos) value.replace(at, 2, program.string());
      git(work, {"config", key, value});
    }

    EXPECT_EQ(branch_reading(work.string(), kGit), std::nullopt) << "the base's content is not here";
    EXPECT_FALSE(fs::exists(marker));
    try {
      git(work, {"diff", "--shortstat", "origin/main"});
    } catch (const std::runtime_error&) {
      // The fetch failed after the program ran.
    }
    EXPECT_TRUE(fs::exists(marker)) << "git left to itself fetches through the program";
  }
}

TEST(BranchReading, LocalRepositoryWithoutARemote) {
  GitMaker git;
  if (!git.available()) GTEST_SKIP() << "git is not installed";
  TempDir dir("local");
  git(dir.path(), {"init", "-q"});
  git.commit(dir.path(), "a.txt", GitMaker::lines(4, "a"), "first");
  EXPECT_EQ(branch_reading(dir.path().string(), kGit), std::nullopt) << "only the current branch is listed";
  git(dir.path(), {"checkout", "-q", "-b", "topic"});
  git.commit(dir.path(), "a.txt", GitMaker::lines(6, "a"), "two more");
  EXPECT_EQ(branch_reading(dir.path().string(), kGit), (BranchReading{2, 0}));
  git(dir.path(), {"rm", "-q", "a.txt"});
  EXPECT_EQ(branch_reading(dir.path().string(), kGit), (BranchReading{0, 4}));
}

TEST(BranchReading, ChoosesTheBaseAndSwitchesOffEveryFilter) {
  ScriptedGit git;
  git.answers = {
      {"symbolic-ref --quiet HEAD", git_output("refs/heads/feature")},
      {"symbolic-ref --quiet refs/remotes/origin/HEAD", git_output("refs/remotes/origin/main")},
      {kListing, git_output("refs/heads/feature\nrefs/remotes/origin/feature\nrefs/remotes/up/main\r\n"
                            "refs/heads/main\nrefs/heads/release\n")},
      {"rev-list --count refs/heads/feature..HEAD", git_output("0")},
      {"rev-list --count refs/remotes/origin/feature..HEAD", git_output("0")},
      {"rev-list --count refs/remotes/up/main..HEAD", git_output("3")},
      {"rev-list --count refs/heads/main..HEAD", git_output("+3")},
      {"rev-list --count refs/heads/release..HEAD", git_output("3")},
      {"merge-base refs/heads/main HEAD", git_output("0123abcdef")},
      {kFilters, git_output(std::string("filter.lfs.clean\ngit-lfs clean -- %f\0filter.b.x.smudge\ns\0"
                                        "filter.lfs.required\ntrue\0", 68))},
      {"-c filter.b.x.clean= -c filter.b.x.smudge= -c filter.b.x.process= -c filter.b.x.required=false "
       "-c filter.lfs.clean= -c filter.lfs.smudge= -c filter.lfs.process= -c filter.lfs.required=false " +
           kDiff,
       git_output("3 files changed, 10 insertions(+), 2 deletions(-)")},
  };
  EXPECT_EQ(branch_reading("/repo", git.run()), (BranchReading{10, 2}));
  EXPECT_EQ(git.asked.size(), 11u);

  // No filters configured: the diff runs without options.
  git.answers[kFilters] = git_exited(1);
  git.answers[kDiff] = git_output("1 file changed, 5 deletions(-)");
  EXPECT_EQ(branch_reading("/repo", git.run()), (BranchReading{0, 5}));

  struct Case {
    const char* what;
    std::string key;
    GitOutcome outcome;
  } refusals[] = {
      {"on the default branch", "symbolic-ref --quiet HEAD", git_output("refs/heads/main")},
      {"HEAD on no branch", "symbolic-ref --quiet HEAD", git_output("refs/remotes/origin/feature")},
      {"a driver name with =", kFilters, git_output(std::string("filter.x=y.clean\nrm\0", 20))},
      {"a failing filter lookup", kFilters, git_exited(2)},
      {"a merge base that is no commit id", "merge-base refs/heads/main HEAD", git_output("--output=/tmp/x")},
      {"a failing diff", kDiff, git_failed()},
      {"only the branch itself", kListing, git_output("refs/heads/feature\nrefs/remotes/origin/feature\nrefs/remotes/origin/HEAD")},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    ScriptedGit changed = git;
    changed.answers[refusal.key] = refusal.outcome;
    EXPECT_EQ(branch_reading("/repo", changed.run()), std::nullopt);
  }
}

TEST(BranchReading, ListingLinesBecomeCandidates) {
  ScriptedGit git;
  git.answers = {
      {"rev-list --count refs/heads/a..HEAD", git_output("2")},
      {"rev-list --count refs/remotes/o/b..HEAD", git_output("4294967295")},
      {"rev-list --count refs/heads/big..HEAD", git_output("4294967296")},
      {"rev-list --count refs/heads/word..HEAD", git_output("two")},
      {"rev-list --count refs/remotes/x..HEAD", git_output("1")},
  };
  auto candidates = commits_ahead("/repo",
                                  "  refs/heads/a \r\nrefs/heads\nrefs/tags/v1.0\nrefs/remotes/o/HEAD\nrefs/remotes/o/b\n"
                                  "refs/heads/big\nrefs/heads/word\nrefs/heads/gone\nrefs/heads/c\x01tl\nrefs/remotes/x\n",
                                  git.run());
  EXPECT_EQ(candidates, (std::vector<BaseCandidate>{{"a", "refs/heads/a", 2, false},
                                                     {"o/b", "refs/remotes/o/b", 4294967295u, true},
                                                     {"x", "refs/remotes/x", 1, true}}));
  // Lines that are no branch, origin/HEAD and a name with a control character never reach git.
  for (const auto& asked : git.asked) {
    EXPECT_TRUE(asked.find("tags") == std::string::npos && asked.find("HEAD..") == std::string::npos &&
                asked.find('\x01') == std::string::npos)
        << asked;
  }
}

TEST(BranchReading, FilterDriverNames) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(filter_drivers(std::string("filter.lfs.clean\nx\0filter.lfs.smudge\ny\0filter.lfs.process\nz\0"
                                       "filter.lfs.required\ntrue\0", 73)),
            Names{"lfs"});
  EXPECT_EQ(filter_drivers(std::string("filter.b.x.smudge\0filter.a.clean\nv\0filter.\0filter.short\0filt.a.b\0", 66)),
            (Names{"a", "b.x"}));
  EXPECT_EQ(filter_drivers(""), Names{});
}

TEST(BranchReading, ShortStatisticCounts) {
  struct Case {
    const char* text;
    BranchReading counts;
  } cases[] = {
      {"3 files changed, 10 insertions(+), 2 deletions(-)", {10, 2}},
      {"1 file changed, 1 insertion(+)", {1, 0}},
      {"1 file changed, 5 deletions(-)", {0, 5}},
      {"", {0, 0}},
      {"insertions(+) first", {0, 0}},
      {"x insertions(+), +7 deletions(-)", {0, 7}},
      {"1 insertion 2 insertions", {2, 0}},
      {"9\u2003insertions\u00a03 deletions", {9, 3}},
      {"99999999999 insertions(+)", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shortstat_counts(c.text), c.counts);
  }
}

}  // namespace
}  // namespace glimmets
