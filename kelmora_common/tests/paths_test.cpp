/*
 * Checks which per-user folders paths picks from HOME and the XDG variables, and how same_path
 * compares two paths. The folder tests build a TempHome, change the process environment where the
 * case needs it, and compare the results with that object's folders. The case without any home
 * needs a user ID that cannot be given back, so it runs in a child process and reports through its
 * exit code.
 */
#include "kelmora_common/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
  // Three ways for a variable not to count: XDG_CONFIG_HOME is unset, XDG_DATA_HOME is relative
  // and XDG_RUNTIME_DIR is empty.
  EXPECT_EQ(paths::config_home(), home.home() / ".config");
  EXPECT_EQ(paths::roaming_dir(), home.home() / ".config" / "kelmora");
  EXPECT_EQ(paths::local_dir(), home.home() / ".local" / "share" / "kelmora");
  // The runtime folder's fallback builds on the local folder.
  EXPECT_EQ(paths::runtime_dir(), home.home() / ".local" / "share" / "kelmora" / "run");
}

TEST(Paths, HomeFallsBackToPasswdEntry) {
  testing::TempHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(paths::home_dir().empty());
  EXPECT_TRUE(paths::home_dir().is_absolute());
}

// In a child process run as a user the system has no passwd entry for, with HOME unset:
// exits 0 when the folders fall back to the working directory instead of ending the run.
[[noreturn]] void look_for_folders_without_a_home() {
  // Root cannot take this step back, so the function may run only in a child. Codes 3 and 4 mark a
  // failed set-up, 1 a wrong result.
  if (::geteuid() == 0 && ::setuid(54321) != 0) std::_Exit(3);
  if (::getpwuid(::getuid()) != nullptr) std::_Exit(4);
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
  const bool relative = paths::home_dir().empty() &&
                        paths::roaming_dir() == std::filesystem::path(".config/kelmora") &&
                        paths::local_dir() == std::filesystem::path(".local/share/kelmora");
  std::_Exit(relative ? 0 : 1);
}

TEST(Paths, WithoutAnyHomeTheFoldersAreRelativeToTheWorkingDirectory) {
  // A user who already lacks a passwd entry needs no root: the child then skips setuid.
  if (::geteuid() != 0 && ::getpwuid(::getuid()) != nullptr) {
    GTEST_SKIP() << "needs root to run as a user without a passwd entry";
  }
  EXPECT_EXIT(look_for_folders_without_a_home(), ::testing::ExitedWithCode(0), "");
}

TEST(Paths, SamePathIgnoresOnlyATrailingSeparator) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/work/app", "/work/app/", true},
      {"work/app/", "work/app", true},
      {"/", "/", true},
      {"/work/app", "/work/App", false},
      {"/work/app", "/work", false},
      {"/work/./app", "/work/app", false},
      {"/work/app", "work/app", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(paths::same_path(c.a, c.b), c.same);
    // The order of the arguments must not matter.
    EXPECT_EQ(paths::same_path(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace kelmora_common
