/*
 * Runs the refresh token's load, save, clear and prefetch functions against a throwaway home
 * folder. Tests plant token files or set the environment variable, call the free functions, then
 * check the answer together with the files, modes and log records left behind. The places are
 * tried in the order environment, credentials file, legacy file, and a token found in the legacy
 * file is moved on into the credentials file. A prefetch leaves state behind between calls, so a
 * test that starts one also uses it up or overrides it.
 */
#include "kelmora/api/session_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kelmora/api/keychain.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace kelmora::api {
namespace {

namespace fs = std::filesystem;
using kelmora_common::testing::permission_bits;

class SessionStoreTest : public ::testing::Test {
 protected:
  // The environment outranks the files, so a value left by the caller's shell or an earlier test
  // would answer the loads below.
  void SetUp() override { ::unsetenv(kRefreshTokenVariable); }
  void TearDown() override { ::unsetenv(kRefreshTokenVariable); }

  // An ASSERT in here returns from this helper alone; the calling test is marked failed but runs
  // on.
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(kelmora_common::write_file_atomically(path, text));
  }
  // An unreadable file reads as "?", which no test token equals, so a missing file shows up as a
  // failed comparison.
  std::string read(const fs::path& path) { return kelmora_common::read_file(path).value_or("?"); }

  // Declared first because the two paths below are computed from it during construction.
  kelmora_common::testing::TempHome home_;
  fs::path creds_ = home_.config() / "kelmora" / "credentials";
  fs::path legacy_ = home_.home() / ".kelmora" / "token";
};

TEST_F(SessionStoreTest, PathsFollowTheKnownFolders) {
  EXPECT_EQ(credentials_path(), creds_);
  EXPECT_EQ(legacy_token_path(), legacy_);
}

TEST_F(SessionStoreTest, LoadOrderEnvironmentThenFileThenLegacy) {
  EXPECT_EQ(load_refresh_token(), std::nullopt);
  write(legacy_, "legacy-token-0000001\n");
  write(creds_, "file-token-000000001\n");
  EXPECT_EQ(load_refresh_token(), "file-token-000000001");
  ::setenv(kRefreshTokenVariable, "  env-token-0000000001 ", 1);
  // Blanks around the value are trimmed; a value of nothing but blanks, as next, counts as unset
  // and the credentials file answers again.
  EXPECT_EQ(load_refresh_token(), "env-token-0000000001");
  ::setenv(kRefreshTokenVariable, " \t ", 1);
  EXPECT_EQ(load_refresh_token(), "file-token-000000001");
}

TEST_F(SessionStoreTest, ALoadTellsWhereTheTokenCameFrom) {
  EXPECT_EQ(load_refresh_token_with_source(), std::nullopt);
  write(legacy_, "legacy-token-0000001\n");
  auto loaded = load_refresh_token_with_source();
  ASSERT_TRUE(loaded);
  // The source names where the token was found, although this same load also moves it.
  EXPECT_EQ(loaded->source, TokenSource::LegacyFile);
  EXPECT_EQ(token_source_name(loaded->source), "legacy token file");
  // The migration moved it into the credentials file, which answers from now on.
  loaded = load_refresh_token_with_source();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token, "legacy-token-0000001");
  EXPECT_EQ(loaded->source, TokenSource::CredentialsFile);
  EXPECT_EQ(token_source_name(loaded->source), "credentials file");
  ::setenv(kRefreshTokenVariable, "env-token-0000000001", 1);
  loaded = load_refresh_token_with_source();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->source, TokenSource::Environment);
  EXPECT_EQ(token_source_name(loaded->source), kRefreshTokenVariable);
  EXPECT_EQ(token_source_name(TokenSource::Keychain), "OS keychain");
}

TEST_F(SessionStoreTest, AnEmptyFileIsPassedOverAndTheLegacyFileMigrated) {
  write(creds_, "  \n");
  write(legacy_, "legacy-token-0000001\n");
  kelmora_common::testing::LogCapture logs;
  // Blanks alone count as no token, so the load goes past the credentials file and then overwrites
  // it with the migrated one.
  EXPECT_EQ(load_refresh_token(), "legacy-token-0000001");
  EXPECT_EQ(read(creds_), "legacy-token-0000001");
  EXPECT_FALSE(fs::exists(legacy_));
  EXPECT_EQ(logs.count("[auth] migrated token from \"" + legacy_.string() + "\" to \"" +
                           creds_.string() + "\"",
                       "INFO"),
            1);
  EXPECT_EQ(load_refresh_token(), "legacy-token-0000001");
}

TEST_F(SessionStoreTest, AFailedMigrationKeepsTheLegacyFileAndRetriesNextTime) {
  write(legacy_, "legacy-token-0000001");
  // A file where the program's folder belongs makes the write fail.
  write(home_.config() / "kelmora", "not a folder");
  kelmora_common::testing::LogCapture logs;
  // The token is still handed out when it can't be moved; only the move is put off.
  EXPECT_EQ(load_refresh_token(), "legacy-token-0000001");
  EXPECT_TRUE(fs::exists(legacy_));
  EXPECT_EQ(
      logs.count("[auth] migration failed, keeping legacy file: create credentials dir: ", "WARN"),
      1)
      << logs.all();
  EXPECT_EQ(load_refresh_token(), "legacy-token-0000001");
  // One record for each of the two loads shows that the second one tried the move again.
  EXPECT_EQ(logs.count("[auth] migration failed"), 2);
}

TEST_F(SessionStoreTest, SavesReplaceTheTokenAtomicallyAndPrivately) {
  ASSERT_TRUE(save_refresh_token("first-token-00000001"));
  ASSERT_TRUE(save_refresh_token("second-token-0000001"));
  EXPECT_EQ(read(creds_), "second-token-0000001");
  EXPECT_FALSE(fs::exists(creds_.parent_path() / "credentials.tmp"));
  EXPECT_EQ(permission_bits(creds_), 0600u);
  EXPECT_EQ(permission_bits(creds_.parent_path()), 0700u);
}

TEST_F(SessionStoreTest, AnOldTemporaryFileKeepsNoLooseMode) {
  write(creds_.parent_path() / "credentials.tmp", "stale");
  // A rename carries the temporary file's mode along, so a leftover at 0644 reused as it stands
  // would leave the token readable by other users.
  fs::permissions(creds_.parent_path() / "credentials.tmp", fs::perms(0644));
  ASSERT_TRUE(save_refresh_token("token-after-a-crash1"));
  EXPECT_EQ(permission_bits(creds_), 0600u);
}

TEST_F(SessionStoreTest, SaveFailuresNameTheirStep) {
  write(home_.config() / "kelmora", "not a folder");
  auto blocked = save_refresh_token("some-token-000000001");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("create credentials dir: "))
      << blocked.error().message();

  fs::remove(home_.config() / "kelmora");
  fs::create_directories(creds_);  // a folder where the file goes: rename fails
  auto rename = save_refresh_token("some-token-000000001");
  ASSERT_FALSE(rename);
  EXPECT_TRUE(rename.error().message().starts_with("rename credentials into place: "))
      << rename.error().message();
  // A failed rename must take the temporary file with it, since that file holds the token.
  EXPECT_FALSE(fs::exists(creds_.parent_path() / "credentials.tmp"));

  // Root passes over permission bits, so this step can't be made to fail for it.
  if (::geteuid() != 0) {
    fs::remove_all(creds_);
    // With 0500 the folder can be searched but takes no new entries, so the save gets past the
    // folder step and fails on the temporary file.
    fs::permissions(creds_.parent_path(), fs::perms(0500));
    auto temp = save_refresh_token("some-token-000000001");
    // Restored ahead of the assertion, whose early return would otherwise leave the folder
    // unwritable.
    fs::permissions(creds_.parent_path(), fs::perms(0700));
    ASSERT_FALSE(temp);
    EXPECT_TRUE(temp.error().message().starts_with("write temp credentials file: "))
        << temp.error().message();
  }
}

TEST_F(SessionStoreTest, ConcurrentSavesNeverInterleave) {
  std::vector<std::thread> threads;
  // One byte a thread: std::vector<bool> packs eight entries into one byte, where the
  // threads' writes at once can lose each other.
  std::vector<char> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      bool all = true;
      for (int n = 0; n < 5; ++n) {
        all =
            all && save_refresh_token("thread-" + std::to_string(i) + "-token-padding").has_value();
      }
      ok[i] = all;
    });
  }
  for (auto& t : threads) t.join();
  for (char b : ok) EXPECT_TRUE(b);
  auto final_token = read(creds_);
  // Any of the threads may write last, so the digit is left open and only the fixed text around it
  // is checked.
  EXPECT_TRUE(final_token.starts_with("thread-") && final_token.ends_with("-token-padding"))
      << final_token;
  EXPECT_FALSE(fs::exists(creds_.parent_path() / "credentials.tmp"));
}

TEST_F(SessionStoreTest, ClearRemovesFilesButNotTheEnvironment) {
  ASSERT_TRUE(save_refresh_token("file-token-000000001"));
  write(legacy_, "legacy-token-0000001");
  ::setenv(kRefreshTokenVariable, "env-token-0000000001", 1);
  kelmora_common::testing::LogCapture logs;
  clear_refresh_token();
  EXPECT_FALSE(fs::exists(creds_));
  EXPECT_FALSE(fs::exists(legacy_));
  EXPECT_EQ(load_refresh_token(), "env-token-0000000001");
  ::unsetenv(kRefreshTokenVariable);
  clear_refresh_token();
  EXPECT_EQ(load_refresh_token(), std::nullopt);
  EXPECT_EQ(logs.warnings(), 0) << logs.all();
}

// The read started ahead answers the next load once; later loads read the places again.
TEST_F(SessionStoreTest, APrefetchedReadAnswersTheNextLoadOnce) {
  write(creds_, "first-token-00000001\n");
  prefetch_refresh_token();
  prefetch_refresh_token();  // one read at a time
  EXPECT_EQ(load_refresh_token(), "first-token-00000001");
  // Written behind the store's back once that load has answered: only a fresh read sees it.
  write(creds_, "second-token-0000001\n");
  EXPECT_EQ(load_refresh_token(), "second-token-0000001");
}

// A token saved or cleared after the read started is never answered with the older one.
TEST_F(SessionStoreTest, ASaveOrClearAfterAPrefetchWins) {
  write(creds_, "old-token-0000000001\n");
  // Whether this read has finished or is still running when the save comes, the saved token must
  // win.
  prefetch_refresh_token();
  ASSERT_TRUE(save_refresh_token("new-token-0000000001"));
  EXPECT_EQ(load_refresh_token(), "new-token-0000000001");
  prefetch_refresh_token();
  clear_refresh_token();
  EXPECT_EQ(load_refresh_token(), std::nullopt);
}

TEST_F(SessionStoreTest, WithoutACredentialStoreTheFileStillServes) {
  // The tests run without a session bus: the mirror fails quietly.
  EXPECT_FALSE(keychain::read(kKeychainService, kKeychainAccount));
  kelmora_common::testing::LogCapture logs;
  ASSERT_TRUE(save_refresh_token("file-only-token-0001"));
  EXPECT_EQ(load_refresh_token(), "file-only-token-0001");
  // The skip is logged below WARN, so a machine without a credential store gives no warnings.
  EXPECT_TRUE(logs.contains("[auth] keychain save skipped: "));
  EXPECT_EQ(logs.warnings(), 0);
}

}  // namespace
}  // namespace kelmora::api
