#include "kelmora_common/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora_common {
namespace {

TEST(Paths, FollowOverriddenXdgFolders) {
  testing::TempHome home;
  EXPECT_EQ(paths::home_dir(), home.home());
  EXPECT_EQ(paths::config_home(), home.config());
  EXPECT_EQ(paths::roaming_dir(), home.config() / "kelmora");
  EXPECT_EQ(paths::local_dir(), home.data() / "kelmora");
  EXPECT_EQ(paths::runtime_dir(), home.runtime() / "kelmora");
}

TEST(Paths, DefaultUnderHomeWhenXdgIsUnsetOrRelative) {
  testing::TempHome home;
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_DATA_HOME", "relative/dir", 1);
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(paths::config_home(), home.home() / ".config");
  EXPECT_EQ(paths::roaming_dir(), home.home() / ".config" / "kelmora");
  EXPECT_EQ(paths::local_dir(), home.home() / ".local" / "share" / "kelmora");
  EXPECT_EQ(paths::runtime_dir(), home.home() / ".local" / "share" / "kelmora" / "run");
}

TEST(Paths, HomeFallsBackToPasswdEntry) {
  testing::TempHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(paths::home_dir().empty());
  EXPECT_TRUE(paths::home_dir().is_absolute());
}

}  // namespace
}  // namespace kelmora_common
