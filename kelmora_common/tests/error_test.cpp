/*
 * Checks how error messages are put together and that `fatal` ends the process.
 */
#include "kelmora_common/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace kelmora_common {
namespace {

TEST(Error, JoinsStepsOutermostFirst) {
  Error inner("open /x", "unable to open");
  EXPECT_EQ(inner.context("connect to sqlite").message(),
            "connect to sqlite: open /x: unable to open");
  EXPECT_EQ(Error::from_errno("read /y", ENOENT).message(), "read /y: No such file or directory");
}

TEST(ErrorDeathTest, FatalAborts) {
  // Runs in a child process, whose standard error must match the text.
  EXPECT_DEATH(fatal("broken invariant"), "broken invariant");
}

}  // namespace
}  // namespace kelmora_common
