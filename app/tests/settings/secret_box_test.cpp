#include "settings/secret_box.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::settings {
namespace {

namespace fs = std::filesystem;
using kelmora_common::testing::TempHome;

// Eight threads saving a secret at once, with no key yet: all of them use the one key that
// was created, so every secret reads back.
TEST(SecretBoxTest, SecretsSavedAtOnceFromEightThreadsAllReadBack) {
  TempHome home;
  constexpr int kThreads = 8;
  std::vector<std::string> sealed(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto text = protect_secret("secret-" + std::to_string(i));
      sealed[static_cast<std::size_t>(i)] = text ? *text : "failed: " + text.error().message();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    auto plain = unprotect_secret(sealed[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(plain.has_value()) << i << ": " << plain.error().message();
    EXPECT_EQ(*plain, "secret-" + std::to_string(i));
  }
  const fs::path key = home.data() / "kelmora" / "secret.key";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Nothing but the key is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
}

// A key that is there but cannot be read is reported, and never replaced: it is the only
// way back to every secret saved with it.
TEST(SecretBoxTest, AKeyThatCannotBeReadIsReportedAndKept) {
  TempHome home;
  auto sealed = protect_secret("sk-before");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  const fs::path key = home.data() / "kelmora" / "secret.key";
  const std::string original = *kelmora_common::read_file(key);

  const int status = kelmora_common::testing::run_as_plain_user(home.root(), [&] {
    if (::chmod(key.c_str(), 0) != 0) return 91;
    auto again = protect_secret("sk-after");
    if (again) return 1;
    const std::string message = again.error().message();
    if (message.find("secret.key") == std::string::npos ||
        message.find("Permission denied") == std::string::npos) {
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: a key was made in its place; 2: the error does not say why";
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(*kelmora_common::read_file(key), original);
  auto plain = unprotect_secret(*sealed);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(*plain, "sk-before");
}

// Neither a key of the wrong length nor something else in its place is taken or replaced.
TEST(SecretBoxTest, WhatIsNotAKeyIsReportedAndKept) {
  TempHome home;
  const fs::path key = home.data() / "kelmora" / "secret.key";
  fs::create_directories(key.parent_path());
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"short", [&] { ASSERT_TRUE(kelmora_common::write_file_atomically(key, "short", 0600)); },
       "not a key of 32 bytes"},
      {"long",
       [&] { ASSERT_TRUE(kelmora_common::write_file_atomically(key, std::string(33, 'k'), 0600)); },
       "not a key of 32 bytes"},
      {"folder", [&] { fs::create_directory(key); }, "Is a directory"},
      {"symlink", [&] { fs::create_symlink(home.root() / "elsewhere", key); }, "symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(key);
    c.make();
    const auto before = fs::symlink_status(key).type();
    auto sealed = protect_secret("sk");
    ASSERT_FALSE(sealed.has_value());
    EXPECT_NE(sealed.error().message().find(c.cause), std::string::npos)
        << sealed.error().message();
    EXPECT_EQ(fs::symlink_status(key).type(), before);
  }
}

}  // namespace
}  // namespace kelmora::settings
