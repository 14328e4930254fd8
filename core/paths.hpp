#pragma once

#include <optional>
#include <string>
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

// Whether `path` lies inside `folder` or is it, by the same spelling rules: whole
// components, so "/a/bc" is not within "/a/b". ".." is a plain component here, so
// callers that need the real place resolve links and ".." first.
bool path_within(std::string_view path, std::string_view folder);

// The one spelling of a path by those rules: two paths are the same path exactly when
// their spellings are equal, so a spelling can key a hash set.
std::string path_spelling(std::string_view path);

// `name` under `folder` with one separator between them; an empty folder gives the name.
std::string join_path(std::string_view folder, std::string_view name);

// The last component, "." components passed over; none for an empty path, a root or
// one that ends in "..".
std::optional<std::string_view> last_component(std::string_view path);

struct PathLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compare_paths(a, b) < 0; }
};

}  // namespace glimmets
