#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace glimmets::testing {

// A line per entry under `root` but those `skipped`: links with what they hold, files
// with their mode and bytes, so any file made, changed or written through shows.
inline std::vector<std::string> tree(const std::filesystem::path& root,
                                     const std::vector<std::filesystem::path>& skipped = {}) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  for (auto at = fs::recursive_directory_iterator(root); at != fs::recursive_directory_iterator(); ++at) {
    const fs::path& path = at->path();
    if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) {
      at.disable_recursion_pending();
      continue;
    }
    std::string name = path.lexically_relative(root).string();
    if (at->is_symlink()) {
      lines.push_back(name + " -> " + fs::read_symlink(path).string());
    } else if (at->is_directory()) {
      lines.push_back(name + "/");
    } else {
      auto mode = static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
      lines.push_back(fmt::format("{} {:o} {}", name, mode, read_file(path).value_or("?")));
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace glimmets::testing
