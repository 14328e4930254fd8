#include "platform/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/identity.hpp"

namespace glimmets {
namespace {

// An unset variable and one set to the empty text both count as missing.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// The home folder in the account's record of the effective user (the password
// database); none without an absolute one, as for a user id that has no record.
std::optional<std::filesystem::path> account_home_from_record() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::atomic<AccountHomeLookup>& account_home_lookup() {
  static std::atomic<AccountHomeLookup> lookup{&account_home_from_record};
  return lookup;
}

std::optional<std::filesystem::path> config_home() {
  // The base-directory convention says a relative XDG_CONFIG_HOME is to be ignored:
  // it would move the app's files with the working folder.
  if (auto config = env_path("XDG_CONFIG_HOME"); config && config->is_absolute()) return config;
  auto home = env_path("HOME");
  if (!home) home = env_path("USERPROFILE");
  if (!home) home = account_home_lookup().load()();  // a start without HOME, from a service manager say
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> app_config_dir() {
  auto config = config_home();
  if (!config) return std::nullopt;
  return *config / kBundleIdentifier;
}

}  // namespace glimmets
