#pragma once

#include <string_view>

// The one order for paths: component by component, so "a//b/", "a/./b" and "a/b" are
// one folder. Every ordered map or set keyed by a path uses it.
namespace glimmets {

// Repeated separators and inner "." components are dropped and a trailing separator
// is ignored; a leading "." of a relative path stays. Components compare as bytes,
// with the root first, then ".", then "..", then plain names.
// Negative, zero or positive like strcmp.
int compare_paths(std::string_view a, std::string_view b);

bool same_path(std::string_view a, std::string_view b);

struct PathLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compare_paths(a, b) < 0; }
};

}  // namespace glimmets
