#include "core/projects.hpp"

#include <sys/stat.h>

#include <vector>

#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

constexpr std::string_view kSettingsName = ".glimmets.json";

// A ".git" file or "commondir" holds one path; anything longer is not git's.
constexpr size_t kMaxPointerFileBytes = 8192;

// A path as its root flag and components; empty and "." components dropped.
struct SplitPath {
  bool absolute = false;
  std::vector<std::string> parts;
};

SplitPath split(std::string_view path) {
  SplitPath out;
  out.absolute = !path.empty() && path[0] == '/';
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") out.parts.emplace_back(part);
    at = end + 1;
  }
  return out;
}

std::string join(const SplitPath& path, size_t count) {
  if (!path.absolute && count == 0) return std::string(".");
  std::string out = path.absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += path.parts[i];
  }
  return out;
}

std::string join(const SplitPath& path) { return join(path, path.parts.size()); }

// Joins like a path join: an absolute `rest` replaces `base`.
std::string join_onto(const std::string& base, std::string_view rest) {
  if (!rest.empty() && rest[0] == '/') return std::string(rest);
  if (rest.empty()) return base;
  return join_path(base, rest);
}

std::optional<struct stat> entry_status(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// These files sit in a repository the user may not control: a FIFO or a device in
// their place must not hang the app, and a huge file is not read.
std::optional<std::string> read_pointer_file(const std::string& path, FinalLink link) {
  auto text = read_bounded_file(path, kMaxPointerFileBytes, link);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// `place` and `stop` as join spells them, so that the walk up meets the stop folder.
std::optional<std::string> repository_root_of(const std::string& place, const std::string& stop) {
  if (!path_within(place, stop)) return std::nullopt;
  const SplitPath path = split(place);

  size_t depth = path.parts.size();
  std::string checkout;
  std::optional<struct stat> git_entry;
  while (true) {
    checkout = join(path, depth);
    git_entry = entry_status(join_path(checkout, ".git"));
    if (git_entry) break;
    if (depth == 0 || same_path(checkout, stop)) return std::nullopt;
    --depth;
  }
  if (!S_ISREG(git_entry->st_mode)) return std::nullopt;

  auto pointer = read_pointer_file(join_path(checkout, ".git"), FinalLink::refuse);
  if (!pointer) return std::nullopt;
  std::string_view line = trim(*pointer);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  std::string git_folder = join_onto(checkout, trim(line.substr(kPrefix.size())));

  auto common = read_pointer_file(join_path(git_folder, "commondir"), FinalLink::follow);
  if (!common) return std::nullopt;
  auto common_folder = canonical_path(join_onto(git_folder, trim(*common)));
  if (!common_folder) return std::nullopt;
  SplitPath main_checkout = split(*common_folder);
  if (main_checkout.parts.empty() || main_checkout.parts.back() != ".git") return std::nullopt;
  main_checkout.parts.pop_back();
  if (!path_within(join(main_checkout), stop)) return std::nullopt;

  for (size_t i = depth; i < path.parts.size(); ++i) main_checkout.parts.push_back(path.parts[i]);
  return join(main_checkout);
}

// Without "." components and repeated separators; the empty relative path stays empty
// rather than becoming ".", which would hold no relative path.
std::string tidy(std::string_view path) {
  SplitPath parts = split(path);
  if (!parts.absolute && parts.parts.empty()) return {};
  return join(parts);
}

}  // namespace

std::optional<std::string> repository_root(std::string_view path, std::string_view stop) {
  return repository_root_of(tidy(path), tidy(stop));
}

std::optional<std::string> project_settings_start(std::string_view cwd, std::string_view stop) {
  auto real_cwd = canonical_path(cwd);
  if (!real_cwd) return std::nullopt;
  auto real_stop = canonical_path(stop);
  if (!real_stop || !path_within(*real_cwd, *real_stop)) return std::nullopt;
  return repository_root_of(*real_cwd, *real_stop);
}

std::optional<std::string> find_project_settings(std::string_view cwd, std::string_view stop) {
  auto real_cwd = canonical_path(cwd);
  if (!real_cwd) return std::nullopt;
  auto real_stop = canonical_path(stop);
  if (!real_stop) return std::nullopt;
  if (!path_within(*real_cwd, *real_stop)) return std::nullopt;

  SplitPath folder = split(*real_cwd);
  if (auto main_place = repository_root_of(*real_cwd, *real_stop)) folder = split(*main_place);

  // The start may be a place the main checkout lacks; missing folders are simply passed.
  while (true) {
    std::string place = join(folder);
    std::string candidate = join_path(place, kSettingsName);
    auto status = entry_status(candidate);
    if (status && S_ISREG(status->st_mode)) return candidate;
    if (same_path(place, *real_stop) || folder.parts.empty()) return std::nullopt;
    folder.parts.pop_back();
  }
}

std::string project_root(std::string_view path, std::string_view stop) {
  auto real_path = canonical_path(path);
  if (!real_path) return std::string(path);
  auto real_stop = canonical_path(stop);
  if (!real_stop) return *real_path;
  if (auto main_place = repository_root(*real_path, *real_stop)) return *main_place;
  return *real_path;
}

}  // namespace glimmets
