#include "platform/app_dirs.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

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
  // Without HOME and USERPROFILE the account's own home folder is taken.
  std::optional<std::string> account;
  if (struct passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
    account = std::string(entry->pw_dir) + "/.config/dev.vantrel.glimmmets";
  }
  ASSERT_TRUE(account) << "this account has no home folder in its record";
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
      {std::nullopt, std::nullopt, std::nullopt, account},
      {"relative", "", "", account},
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

  // An account without a home folder in its record (a user id the system does not
  // know, say) and no variable: there is no folder.
  Environment::set("XDG_CONFIG_HOME", std::nullopt);
  Environment::set("HOME", std::nullopt);
  Environment::set("USERPROFILE", std::nullopt);
  auto saved = account_home_lookup().exchange([]() -> std::optional<std::filesystem::path> { return std::nullopt; });
  EXPECT_EQ(app_config_dir(), std::nullopt);
  account_home_lookup().store(saved);
  EXPECT_EQ(app_config_dir(), account);
}

}  // namespace
}  // namespace glimmets
