#include "platform/app_dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace glimmets {
namespace {

// Sets the three variables the folder depends on and puts them back afterwards.
class Environment {
 public:
  Environment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~Environment() {
    for (size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i]);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  static constexpr const char* kNames[] = {"XDG_CONFIG_HOME", "HOME", "USERPROFILE"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST(AppConfigDir, FollowsTheBaseDirectoryConvention) {
  struct Case {
    std::optional<std::string> xdg, home, userprofile;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/cfg", "/home/mara", std::nullopt, "/cfg/dev.vantrel.glimmmets"},
      {std::nullopt, "/home/mara", "/users/other", "/home/mara/.config/dev.vantrel.glimmmets"},
      {"", "/home/mara", std::nullopt, "/home/mara/.config/dev.vantrel.glimmmets"},
      {"relative/cfg", "/home/mara", std::nullopt, "/home/mara/.config/dev.vantrel.glimmmets"},
      {std::nullopt, "", "/users/mara", "/users/mara/.config/dev.vantrel.glimmmets"},
      {"/cfg", std::nullopt, std::nullopt, "/cfg/dev.vantrel.glimmmets"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"relative", "", "", std::nullopt},
  };
  Environment restore;
  for (const Case& c : cases) {
    Environment::set("XDG_CONFIG_HOME", c.xdg);
    Environment::set("HOME", c.home);
    Environment::set("USERPROFILE", c.userprofile);
    auto folder = app_config_dir();
    EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.expected)
        << "XDG_CONFIG_HOME=" << c.xdg.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace glimmets
