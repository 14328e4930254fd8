#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where a session's project settings live. A path inside a linked git worktree
// stands for the same place in the worktree's main checkout, so a worktree shares
// the main checkout's .glimmets.json and project folder. No search ever looks above
// the stop folder the caller gives. Plain file-system queries without state.
namespace glimmets {

// The nearest ".glimmets.json" (a regular file, not a link) from the working folder
// upward to the stop folder, or none.
std::optional<std::string> find_project_settings(std::string_view cwd, std::string_view stop);

// Where find_project_settings starts its walk up when that is not the working folder
// itself: a linked worktree's place in its main checkout (canonical). None otherwise.
std::optional<std::string> project_settings_start(std::string_view cwd, std::string_view stop);

// For a path inside a linked worktree, the same place in the main checkout; none for
// every other path, a path inside an ordinary repository included.
std::optional<std::string> repository_root(std::string_view path, std::string_view stop);

// The project folder of a path: its place in the main checkout for a linked
// worktree, else the canonical path, else the path as given.
std::string project_root(std::string_view path, std::string_view stop);

}  // namespace glimmets
