#include "kelmora/api/keychain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "kelmora/api/session_store.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::api {
namespace {

constexpr const char* kInsideSession = "KELMORA_TEST_KEYRING_SESSION";

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs against a real Secret Service: a gnome-keyring-daemon of its own inside a private
// D-Bus session, started by the test below.
TEST(Keychain, InsideAPrivateKeyringSession) {
  if (std::getenv(kInsideSession) == nullptr) GTEST_SKIP() << "runs inside its own session";
  kelmora_common::testing::TempHome home;
  // A login keyring with a password of its own: with an empty one the daemon asks a
  // prompter, which needs a display, before it will store anything.
  ASSERT_EQ(std::system("printf 'kelmora-test' | gnome-keyring-daemon --unlock "
                        "--components=secrets >/dev/null 2>&1"),
            0);
  // The daemon takes the service's name on the bus a moment after the command returns; a
  // store before that has the bus start a second daemon, whose keyring is locked and which
  // asks a prompter (there is no display) for a password.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool named = false;
  while (!(named = std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                               "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                               "string:org.freedesktop.secrets 2>/dev/null | "
                               "grep -q 'boolean true'") == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(named) << "after 30 s the keyring daemon had not taken org.freedesktop.secrets "
                        "on the session bus";
  ::unsetenv(kRefreshTokenVariable);
  ASSERT_TRUE(save_refresh_token("keychain-token-000001"));
  auto mirrored = keychain::read(kKeychainService, kKeychainAccount);
  ASSERT_TRUE(mirrored) << mirrored.error().message();
  EXPECT_EQ(*mirrored, "keychain-token-000001");

  // With the file gone the credential store answers.
  std::filesystem::remove(*credentials_path());
  EXPECT_EQ(load_refresh_token(), "keychain-token-000001");
  const auto from_store = load_refresh_token_with_source();
  ASSERT_TRUE(from_store);
  EXPECT_EQ(from_store->source, TokenSource::Keychain);

  clear_refresh_token();
  EXPECT_EQ(keychain::read(kKeychainService, kKeychainAccount).value_or("?"), std::nullopt);
  EXPECT_EQ(keychain::remove(kKeychainService, kKeychainAccount).value_or(true), false);
  EXPECT_EQ(load_refresh_token(), std::nullopt);
}

TEST(Keychain, RealSecretServiceWhereAvailable) {
  if (std::getenv(kInsideSession) != nullptr) GTEST_SKIP() << "already inside";
  if (!have("dbus-run-session") || !have("gnome-keyring-daemon")) {
    GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon: the file fall-back is covered "
                    "by the session store tests";
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The session's output goes to a file: a keyring daemon the bus activated can outlive
  // the session, and one holding this program's output open keeps ctest waiting for it.
  kelmora_common::testing::TempHome scratch;
  const std::filesystem::path output = scratch.root() / "keyring-session.log";
  const std::string command = std::string(kInsideSession) + "=1 dbus-run-session -- '" + self +
                              "' --gtest_filter=Keychain.InsideAPrivateKeyringSession >'" +
                              output.string() + "' 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(output);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << log;
}

}  // namespace
}  // namespace kelmora::api
