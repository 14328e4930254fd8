#pragma once

#include <filesystem>
#include <optional>

#include "platform/app_dirs.hpp"
#include "support/scratch.hpp"

// No home folder anywhere: XDG_CONFIG_HOME, HOME and USERPROFILE unset, and the
// account's record standing in as one without a home folder, for the life of the
// guard. Without the last, the app's config folder would be the real account's.
namespace glimmets::testing {

class NoHomeAnywhere {
 public:
  NoHomeAnywhere()
      : saved_(account_home_lookup().exchange([]() -> std::optional<std::filesystem::path> { return std::nullopt; })) {}
  ~NoHomeAnywhere() { account_home_lookup().store(saved_); }
  NoHomeAnywhere(const NoHomeAnywhere&) = delete;
  NoHomeAnywhere& operator=(const NoHomeAnywhere&) = delete;

 private:
  ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv home_{"HOME", nullptr};
  ScopedEnv profile_{"USERPROFILE", nullptr};
  AccountHomeLookup saved_;
};

}  // namespace glimmets::testing
