/*
 * Checks how app_config_dir picks the configuration folder from XDG_CONFIG_HOME, HOME and
 * USERPROFILE, and from the account's password record when none of them helps. Each loop pass sets
 * or unsets all three variables through ScopedEnv, so no case sees another's values.
 */
#include "platform/app_dirs.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/no_account_home.hpp"
#include "support/scratch.hpp"

namespace glimmets {
namespace {

using testing::ScopedEnv;

TEST(AppConfigDir, FollowsTheBaseDirectoryConvention) {
  // Without HOME and USERPROFILE the account's own home folder is taken.
  std::optional<std::string> account;
  // The record of the effective user id is what the last two cases expect; pw_dir may be null,
  // which leaves account empty and stops the test.
  if (struct passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
    account = std::string(entry->pw_dir) + "/.config/dev.vantrel.glimmmets";
  }
  ASSERT_TRUE(account) << "this account has no home folder in its record";
  struct Case {
    std::optional<std::string> xdg, home, userprofile;
    std::optional<std::string> expected;
  };
  // Only an absolute XDG_CONFIG_HOME is used as it stands: an empty or relative one falls back to
  // HOME/.config (third and fourth rows), and an empty HOME falls back to USERPROFILE (fifth row).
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
  // An absent value becomes nullptr, the form in which ScopedEnv is asked to leave a variable
  // unset.
  auto text = [](const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", text(c.xdg));
    ScopedEnv home("HOME", text(c.home));
    ScopedEnv profile("USERPROFILE", text(c.userprofile));
    auto folder = app_config_dir();
    EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.expected)
        << "XDG_CONFIG_HOME=" << c.xdg.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
  }

  // An account without a home folder in its record (a user id the system does not
  // know, say) and no variable: there is no folder.
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  ScopedEnv profile("USERPROFILE", nullptr);
  {
    testing::NoHomeAnywhere none;
    EXPECT_EQ(app_config_dir(), std::nullopt);
  }
  // Once the inner scope has ended, the record lookup works again with the variables still unset.
  EXPECT_EQ(app_config_dir(), account);
}

}  // namespace
}  // namespace glimmets
