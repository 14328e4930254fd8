/*
 * Tests find_project_settings, repository_root and project_root on real folder trees built under a
 * scratch folder. Each case lists entries (folders, files, symbolic links, FIFOs) that Scratch
 * creates in order, with "{R}" replaced by the scratch path so that link targets and gitdir lines
 * can be absolute. The worktree cases start from kCheckouts, a main checkout plus a linked
 * worktree, and add the .git file and commondir that git uses to tie them together. A HangGuard
 * arms an alarm, so a read that blocks on a FIFO or device ends the run instead of hanging it.
 */
#include "core/projects.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace glimmets {
namespace {

namespace fs = std::filesystem;

enum class Kind { folder, file, link, fifo };

// One entry of a fixture, relative to the scratch folder. "{R}" in a file's text or a
// link's target stands for the scratch folder.
struct Entry {
  Kind kind;
  std::string path;
  // Holds a file's contents or a link's target; unused for folders and FIFOs.
  std::string text = {};
};

Entry folder(std::string path) { return {Kind::folder, std::move(path)}; }
// Files default to an empty JSON object.
Entry file(std::string path, std::string text = "{}") { return {Kind::file, std::move(path), std::move(text)}; }
Entry link(std::string path, std::string target) { return {Kind::link, std::move(path), std::move(target)}; }
Entry fifo(std::string path) { return {Kind::fifo, std::move(path)}; }

// A fresh scratch folder per fixture, removed afterwards.
class Scratch {
 public:
  // dir_ is declared before root_ and so is built first, which makes its path ready here. Entries
  // are created in list order, and a link needs no existing target.
  explicit Scratch(const std::vector<Entry>& entries) : root_(dir_.path().string()) {
    for (const auto& entry : entries) add(entry);
  }

  // Joins with a single slash and does no tidying, so the paths keep any "." or ".." a case gives.
  std::string operator/(std::string_view relative) const { return root_ + "/" + std::string(relative); }
  std::string expand(std::string_view text) const { return replace_all(text, "{R}", root_); }

 private:
  // Parent folders are created first, so a case never needs to list them.
  void add(const Entry& entry) {
    fs::path path = *this / entry.path;
    fs::create_directories(path.parent_path());
    switch (entry.kind) {
      case Kind::folder:
        fs::create_directories(path);
        break;
      case Kind::file:
        testing::write_file(path, expand(entry.text));
        break;
      case Kind::link:
        fs::create_symlink(expand(entry.text), path);
        break;
      case Kind::fifo:
        // ASSERT inside a void member only returns from add; the failure is still recorded for the
        // test.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        break;
    }
  }

  // Declared before root_ on purpose: root_ is initialised from its path.
  testing::TempDir dir_{"projects"};
  std::string root_;
};

// Maps an expected relative path to its full scratch path and keeps nullopt for "nothing found".
std::optional<std::string> under(const Scratch& scratch, std::optional<const char*> relative) {
  if (!relative) return std::nullopt;
  return scratch / *relative;
}

// A FIFO or device read by mistake would block; fail loudly instead of waiting for the runner.
struct HangGuard {
  // alarm(20) delivers SIGALRM after 20 seconds, and its default action ends the process; the
  // destructor cancels it once all cases are done.
  HangGuard() { ::alarm(20); }
  ~HangGuard() { ::alarm(0); }
};

TEST(FindProjectSettings, WalksUpToTheStopFolder) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* cwd;
    const char* stop;
    std::optional<const char*> found;
  };
  // The walk checks the cwd and then each parent, up to and including the stop folder, and takes
  // the first regular file named .glimmets.json. Links in both paths are resolved first, so "here"
  // and "top" compare as home/real and home. Folders are matched by whole component, so home2 is
  // not inside home.
  const Case cases[] = {
      {"only the stop folder has one", {folder("home/a/b"), file("home/.glimmets.json")},
       "home/a/b", "home", "home/.glimmets.json"},
      {"the nearest wins",
       {folder("home/a/b"), file("home/.glimmets.json"), file("home/a/.glimmets.json")},
       "home/a/b", "home", "home/a/.glimmets.json"},
      {"the cwd's own", {file("home/a/.glimmets.json"), file("home/.glimmets.json")}, "home/a",
       "home", "home/a/.glimmets.json"},
      {"never above the stop folder", {folder("home/a"), file(".glimmets.json")}, "home/a", "home",
       std::nullopt},
      {"a folder, a link and a FIFO by that name are passed over",
       {folder("home/a/b/c/.glimmets.json"), file("target.json"),
        link("home/a/b/.glimmets.json", "{R}/target.json"), fifo("home/a/.glimmets.json"),
        file("home/.glimmets.json")},
       "home/a/b/c", "home", "home/.glimmets.json"},
      {"a cwd outside the stop folder", {folder("home"), file("other/.glimmets.json")}, "other",
       "home", std::nullopt},
      {"a sibling that only begins like the stop folder",
       {folder("home"), file("home2/.glimmets.json")}, "home2", "home", std::nullopt},
      {"a cwd that does not exist", {file("home/.glimmets.json")}, "home/gone", "home",
       std::nullopt},
      {"a stop folder that does not exist", {file("home/.glimmets.json")}, "home", "nowhere",
       std::nullopt},
      {"links are resolved before the walk",
       {file("home/real/.glimmets.json"), link("home/here", "{R}/home/real"), link("top", "{R}/home")},
       "home/here", "top", "home/real/.glimmets.json"},
      {"an ordinary repository starts at the cwd",
       {folder("home/repo/.git"), file("home/repo/.glimmets.json"), file("home/repo/src/.glimmets.json")},
       "home/repo/src", "home", "home/repo/src/.glimmets.json"},
  };
  // A single guard covers every case in the loop.
  HangGuard guard;
  for (const auto& c : cases) {
    Scratch scratch(c.entries);
    EXPECT_EQ(find_project_settings(scratch / c.cwd, scratch / c.stop), under(scratch, c.found))
        << c.name;
  }
}

// A main checkout home/main and its linked worktree home/wt, put together piece by piece.
const std::vector<Entry> kCheckouts = {folder("home/main/.git/worktrees/wt"),
                                       folder("home/main/src"), folder("home/wt/src")};
// A worktree's .git is a file pointing at its own folder inside the main .git; the default gives
// an absolute path.
Entry worktree_git(std::string text = "gitdir: {R}/home/main/.git/worktrees/wt\n") {
  return file("home/wt/.git", std::move(text));
}
// commondir in that folder leads back to the main .git: ../.. from home/main/.git/worktrees/wt is
// home/main/.git.
Entry commondir(std::string text = "../..\n") {
  return file("home/main/.git/worktrees/wt/commondir", std::move(text));
}

TEST(RepositoryRoot, MapsLinkedWorktreesIntoTheMainCheckout) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* cwd;
    std::optional<const char*> main_place;  // repository_root
    std::optional<const char*> settings;    // find_project_settings
    const char* project;                    // project_root
    const char* stop = "home";
  };
  // repository_root maps the cwd's place in the worktree to the same relative place in the main
  // checkout, as home/wt/src to home/main/src, even when the main checkout lacks that folder.
  // Settings are then searched from the mapped place, and project_root gives that place, or the
  // cwd when no mapping holds. A relative gitdir is read from the worktree folder and surrounding
  // white space is trimmed. A missing or odd commondir, a main checkout outside the stop folder,
  // or an oversized, non-UTF-8, linked or non-regular .git or commondir gives no mapping.
  const Case cases[] = {
      {"a subfolder of a worktree",
       {worktree_git(), commondir(), file("home/main/src/.glimmets.json"), file("home/wt/src/.glimmets.json")},
       "home/wt/src", "home/main/src", "home/main/src/.glimmets.json", "home/main/src"},
      {"the worktree folder itself",
       {worktree_git(), commondir(), file("home/main/.glimmets.json"), file("home/wt/.glimmets.json")},
       "home/wt", "home/main", "home/main/.glimmets.json", "home/main"},
      {"a relative git folder, surrounded by white space",
       {worktree_git("  gitdir:   ../main/.git/worktrees/wt \r\n"), commondir(" ../.. \n"),
        file("home/.glimmets.json")},
       "home/wt/src", "home/main/src", "home/.glimmets.json", "home/main/src"},
      {"a subfolder the main checkout lacks",
       {worktree_git(), commondir(), folder("home/wt/only/deeper"), file("home/main/.glimmets.json"),
        file("home/wt/only/.glimmets.json")},
       "home/wt/only/deeper", "home/main/only/deeper", "home/main/.glimmets.json",
       "home/main/only/deeper"},
      {"a git folder without commondir",
       {worktree_git("gitdir: {R}/home/main/.git/worktrees/other"),
        folder("home/main/.git/worktrees/other"), file("home/wt/.glimmets.json")},
       "home/wt/src", std::nullopt, "home/wt/.glimmets.json", "home/wt/src"},
      {"a main checkout outside the stop folder",
       {worktree_git(), commondir(), file("home/main/.glimmets.json"), file("home/wt/.glimmets.json")},
       "home/wt/src", std::nullopt, "home/wt/.glimmets.json", "home/wt/src", "home/wt"},
      {"a path outside the stop folder", {worktree_git(), commondir()}, "home/wt/src", std::nullopt,
       std::nullopt, "home/wt/src", "home/main"},
      {"commondir that leads elsewhere than a .git folder",
       {worktree_git(), commondir("."), file("home/wt/.glimmets.json")}, "home/wt/src",
       std::nullopt, "home/wt/.glimmets.json", "home/wt/src"},
      {"a .git file without gitdir", {worktree_git("worktree: ../main"), commondir()},
       "home/wt/src", std::nullopt, std::nullopt, "home/wt/src"},
      {"an ordinary repository", {worktree_git(), commondir(), file("home/main/.glimmets.json")},
       "home/main/src", std::nullopt, "home/main/.glimmets.json", "home/main/src"},
      {"a .git link to a valid .git file",
       {file("elsewhere", "gitdir: {R}/home/main/.git/worktrees/wt\n"), link("home/wt/.git", "{R}/elsewhere"),
        commondir()},
       "home/wt/src", std::nullopt, std::nullopt, "home/wt/src"},
      {"a FIFO as .git", {fifo("home/wt/.git"), commondir()}, "home/wt/src", std::nullopt,
       std::nullopt, "home/wt/src"},
      {"a FIFO as commondir", {worktree_git(), fifo("home/main/.git/worktrees/wt/commondir")},
       "home/wt/src", std::nullopt, std::nullopt, "home/wt/src"},
      {"commondir linked to a device",
       {worktree_git(), link("home/main/.git/worktrees/wt/commondir", "/dev/zero")}, "home/wt/src",
       std::nullopt, std::nullopt, "home/wt/src"},
      {"an oversized .git file",
       {worktree_git("gitdir: {R}/home/main/.git/worktrees/wt" + std::string(9000, ' ') + "\n"), commondir()},
       "home/wt/src", std::nullopt, std::nullopt, "home/wt/src"},
      {"a .git file that is not UTF-8",
       {worktree_git("gitdir: {R}/home/main/.git/worktrees/wt\n\xff"), commondir()}, "home/wt/src",
       std::nullopt, std::nullopt, "home/wt/src"},
  };
  HangGuard guard;
  for (const auto& c : cases) {
    // Every case starts from the two checkouts, with its own pieces appended after them.
    std::vector<Entry> entries = kCheckouts;
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    Scratch scratch(entries);
    std::string cwd = scratch / c.cwd;
    std::string stop = scratch / c.stop;
    // All three functions run on the same tree, so their answers must agree with one another.
    EXPECT_EQ(repository_root(cwd, stop), under(scratch, c.main_place)) << c.name;
    EXPECT_EQ(find_project_settings(cwd, stop), under(scratch, c.settings)) << c.name;
    EXPECT_EQ(project_root(cwd, stop), scratch / c.project) << c.name;
  }
}

TEST(ProjectRoot, FallsBackStepByStep) {
  Scratch scratch({folder("home/a"), link("home/link", "{R}/home/a")});
  // The path contains ".." and a doubled slash and does not exist.
  const std::string missing = scratch / "home/../nowhere//x";
  EXPECT_EQ(project_root(missing, scratch / "home"), missing);  // unchanged, not even tidied
  // The link is resolved and the trailing slash dropped even when the stop folder is missing.
  EXPECT_EQ(project_root(scratch / "home/link/", scratch / "gone"), scratch / "home/a");
  // The "." before the link is passed over when the link is resolved.
  EXPECT_EQ(project_root(scratch / "home/./link", scratch / "home"), scratch / "home/a");
}

}  // namespace
}  // namespace glimmets
