#include "setups/app_files.hpp"

#include <sys/stat.h>

#include <fmt/core.h>

#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"
#include "setups/files.hpp"

namespace glimmets {
namespace {

// What start-up learned about each app file. Its own mutex is taken briefly and
// never while waiting for anything else; nothing that can throw runs under it
// except allocation, which leaves the sets whole.
struct AppFileMarks {
  std::mutex mutex;
  std::set<std::string, PathLess> unreadable;
  std::map<std::string, std::string, PathLess> invalid;  // path to the text read
};

AppFileMarks& marks() {
  static auto* const shared = new AppFileMarks;  // never destroyed: threads may outlive main
  return *shared;
}

std::filesystem::path invalid_copy_path(const std::filesystem::path& path) {
  std::filesystem::path copy = path;
  copy += ".invalid";
  return copy;
}

// The app's files hold a few screen choices and folders: a few kilobytes. A bigger one
// is not one of them, and reading it whole would stall or end the start-up. Capped as
// the agents' settings files are.
constexpr std::uint64_t kMaxAppFileBytes = std::uint64_t{16} << 20;

}  // namespace

std::optional<std::string> read_app_file(const std::filesystem::path& path) {
  auto text = read_bounded_file(path, kMaxAppFileBytes);
  std::optional<std::string> failure;
  if (!text && !text.error().missing) {
    failure = text.error().text;
  } else if (text && !is_valid_utf8(*text)) {
    failure = "stream did not contain valid UTF-8";
  }
  AppFileMarks& shared = marks();
  std::lock_guard lock(shared.mutex);
  if (failure) {
    log("cannot read {}: {}; it will not be saved over this run", path.string(), *failure);
    shared.unreadable.insert(path.string());
    return std::nullopt;
  }
  shared.unreadable.erase(path.string());
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<void> refuse_unreadable(const std::filesystem::path& path) {
  AppFileMarks& shared = marks();
  std::lock_guard lock(shared.mutex);
  if (shared.unreadable.contains(path.string())) {
    return fail(fmt::format(
        "{} could not be read when the app started, so it is not being saved over — restart the app "
        "to try reading it again",
        path.string()));
  }
  return {};
}

void note_invalid_app_file(const std::filesystem::path& path, std::string text, std::string_view reason) {
  log("{} holds nothing usable ({}); going on without it, and its text will be kept as {} before it "
      "is saved over",
      path.string(), reason, invalid_copy_path(path).string());
  AppFileMarks& shared = marks();
  std::lock_guard lock(shared.mutex);
  shared.invalid.insert_or_assign(path.string(), std::move(text));
}

Result<std::filesystem::path> app_file_or_error(std::string_view name) {
  if (auto path = app_file_path(name)) return *path;
  return fail(
      "the app's config folder cannot be worked out: none of XDG_CONFIG_HOME, HOME and USERPROFILE is set, "
      "and the account's record has no home folder");
}

Result<void> save_app_file(const std::filesystem::path& path, const Json& value) {
  if (auto refused = refuse_unreadable(path); !refused) return refused;
  auto bytes = write_pretty_strict(value);
  if (!bytes) return fail("path contains invalid UTF-8 characters");

  // The text of a file that held nothing usable goes beside it first; should that
  // fail, the file is not replaced.
  std::optional<std::string> kept;
  {
    AppFileMarks& shared = marks();
    std::lock_guard lock(shared.mutex);
    if (auto found = shared.invalid.find(path.string()); found != shared.invalid.end()) kept = found->second;
  }
  if (kept) {
    // The copy is as private as the file it keeps.
    FilePermissions bits;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) bits = {FilePermissions::exact, info.st_mode & 07777u};
    if (auto copied = write_atomically(invalid_copy_path(path), *kept, bits); !copied) {
      return fail(fmt::format("cannot keep a copy of the unusable {}: {}", path.string(),
                              copied.error().message));
    }
    AppFileMarks& shared = marks();
    std::lock_guard lock(shared.mutex);
    shared.invalid.erase(path.string());
  }
  return write_atomically(path, *bytes, {FilePermissions::keepExisting});
}

}  // namespace glimmets
