#include "platform/app_dirs.hpp"

#include <cstdlib>
#include <string_view>

namespace glimmets {
namespace {

constexpr std::string_view kBundleId = "dev.vantrel.glimmmets";

// An unset variable and one set to the empty text both count as missing.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> config_home() {
  // The base-directory convention says a relative XDG_CONFIG_HOME is to be ignored:
  // it would move the app's files with the working folder.
  if (auto config = env_path("XDG_CONFIG_HOME"); config && config->is_absolute()) return config;
  auto home = env_path("HOME");
  if (!home) home = env_path("USERPROFILE");
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> app_config_dir() {
  auto config = config_home();
  if (!config) return std::nullopt;
  return *config / kBundleId;
}

}  // namespace glimmets
