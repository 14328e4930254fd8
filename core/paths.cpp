/*
 * Puts paths in one order and one spelling by cutting them into components: a root, a leading ".",
 * "..", or a name, with repeated separators, inner "." parts and a trailing separator skipped.
 * Comparison, spelling, containment and the last name all walk these components; join_path alone
 * works on the raw text.
 */
#include "core/paths.hpp"

#include <cstdint>

namespace glimmets {
namespace {

// Declaration order is the order between kinds; a path that ends first comes first.
enum class ComponentKind : std::uint8_t { end, root, current, parent, name };

struct Component {
  ComponentKind kind;
  std::string_view name;
};

// Walks the components of a path without allocating.
class Components {
 public:
  explicit Components(std::string_view path) : path_(path) {}

  Component next() {
    // A root can only come first; clearing first_ here makes a "." right after it an inner one, so
    // "/./a" reads as root, then a.
    if (at_ == 0 && !path_.empty() && path_[0] == '/') {
      at_ = 1;
      first_ = false;
      return {ComponentKind::root, {}};
    }
    while (true) {
      while (at_ < path_.size() && path_[at_] == '/') ++at_;
      if (at_ >= path_.size()) return {ComponentKind::end, {}};
      size_t end = path_.find('/', at_);
      if (end == std::string_view::npos) end = path_.size();
      std::string_view part = path_.substr(at_, end - at_);
      at_ = end;
      // Only the first component of a relative path can be a kept ".": "./a/./b" gives current, a,
      // b.
      bool leading = first_;
      first_ = false;
      if (part == ".") {
        if (leading) return {ComponentKind::current, {}};
        continue;
      }
      if (part == "..") return {ComponentKind::parent, {}};
      return {ComponentKind::name, part};
    }
  }

 private:
  std::string_view path_;
  size_t at_ = 0;
  bool first_ = true;
};

}  // namespace

int compare_paths(std::string_view a, std::string_view b) {
  Components left(a), right(b);
  while (true) {
    Component x = left.next();
    Component y = right.next();
    // A path that runs out first yields end, which sorts lowest: "a" comes before "a/b", and "/x"
    // before "x" since root precedes name.
    if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
    if (x.kind == ComponentKind::end) return 0;
    if (x.kind == ComponentKind::name) {
      // string_view compares as unsigned bytes (char_traits<char>::compare).
      int c = x.name.compare(y.name);
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
}

bool same_path(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }

std::string path_spelling(std::string_view path) {
  std::string out;
  Components parts(path);
  for (Component part = parts.next(); part.kind != ComponentKind::end; part = parts.next()) {
    // After the root the output already ends in '/', so "/a//./b/" is spelled "/a/b".
    if (!out.empty() && out.back() != '/') out += '/';
    switch (part.kind) {
      case ComponentKind::root: out += '/'; break;
      case ComponentKind::current: out += '.'; break;
      case ComponentKind::parent: out += ".."; break;
      default: out += part.name;
    }
  }
  return out;
}

bool path_within(std::string_view path, std::string_view folder) {
  // The empty folder has no components: it holds every relative path, no absolute one.
  if (folder.empty()) return !path.starts_with('/');
  Components inner(path), outer(folder);
  while (true) {
    Component y = outer.next();
    if (y.kind == ComponentKind::end) return true;
    Component x = inner.next();
    // Components other than names carry empty names, so comparing names here only tells names
    // apart.
    if (x.kind != y.kind || x.name != y.name) return false;
  }
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string_view> last_component(std::string_view path) {
  Components parts(path);
  Component last{ComponentKind::end, {}};
  for (Component part = parts.next(); part.kind != ComponentKind::end; part = parts.next()) {
    // ".." replaces the last name, so "a/b/.." gives none, while "." and a root leave it in place,
    // so "a/./" gives "a".
    if (part.kind == ComponentKind::name || part.kind == ComponentKind::parent) last = part;
  }
  if (last.kind != ComponentKind::name) return std::nullopt;
  return last.name;
}

}  // namespace glimmets
