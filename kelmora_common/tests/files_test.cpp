/*
 * Checks file writing, reading and folder creation against a real file system, each test that
 * writes doing so in its own `TempHome`. Besides the results, the tests look at modes, leftovers
 * and error texts, and one reads a file while it is being replaced.
 */
#include "kelmora_common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora_common {
namespace {

// Keeps the set-user, set-group and sticky bits as well, so an unexpected one fails the
// comparison.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WriteFileAtomically, ReplacesContentsAndHonoursMode) {
  testing::TempHome home;
  auto path = home.root() / "secret.json";
  // This umask would cut 0644 down to 0600 if the mode were only passed when the file is created.
  // It belongs to the whole process, so it is put back before the checks.
  mode_t old_umask = ::umask(0077);
  ASSERT_TRUE(write_file_atomically(path, "first", 0644));
  ::umask(old_umask);
  EXPECT_EQ(mode_of(path), 0644u);  // the mode asked for, not the umask's
  ASSERT_TRUE(write_file_atomically(path, "second", 0600));
  EXPECT_EQ(read_file(path).value(), "second");
  EXPECT_EQ(mode_of(path), 0600u);
  // No temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(home.root())) ++entries;
  EXPECT_EQ(entries, 5);  // home, config, data, runtime, secret.json
}

TEST(WriteFileAtomically, ReadersNeverSeeAHalfWrittenFile) {
  testing::TempHome home;
  auto path = home.root() / "state";
  // The texts differ in both letter and length, so a shortened file or a mixture equals neither.
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  // The file must exist before the reader starts, as a failed read counts as bad too.
  ASSERT_TRUE(write_file_atomically(path, a));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      auto got = read_file(path);
      if (!got || (*got != a && *got != b)) ++bad;
    }
  });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_file_atomically(path, i % 2 ? a : b));
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

TEST(WriteFileAtomically, FailsClearlyWhenFolderIsMissing) {
  testing::TempHome home;
  auto result = write_file_atomically(home.root() / "missing" / "f", "x");
  ASSERT_FALSE(result);
  // The message names the path the caller gave.
  EXPECT_TRUE(
      result.error().message().starts_with("write " + (home.root() / "missing" / "f").string()))
      << result.error().message();
  EXPECT_NE(result.error().message().find("No such file or directory"), std::string::npos);
}

TEST(WriteFileAtomically, KeepsOldContentsWhenFolderIsReadOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  testing::TempHome home;
  auto dir = home.root() / "ro";
  ASSERT_TRUE(create_dirs(dir));
  ASSERT_TRUE(write_file_atomically(dir / "f", "old"));
  ::chmod(dir.c_str(), 0500);
  // The file itself is still writable, but its folder accepts no new entries, so the refusal shows
  // that the contents go through a new file. The folder's mode is then restored, which lets
  // `TempHome` delete it.
  EXPECT_FALSE(write_file_atomically(dir / "f", "new"));
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(read_file(dir / "f").value(), "old");
}

TEST(CreateDirs, GivesEveryNewFolderTheMode) {
  testing::TempHome home;
  // Neither folder exists yet, so both the parent and the last one must get the mode.
  auto deep = home.root() / "a" / "b";
  ASSERT_TRUE(create_dirs(deep, 0700));
  EXPECT_EQ(mode_of(home.root() / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
}

TEST(CreateDirs, AFileInTheWayIsAnError) {
  testing::TempHome home;
  ASSERT_TRUE(write_file_atomically(home.root() / "plain", "x"));
  // The path exists, but as a file, so this must not pass for a folder that is already there.
  auto r = create_dirs(home.root() / "plain");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Not a directory"), std::string::npos) << r.error().message();
  EXPECT_FALSE(create_dirs(home.root() / "plain" / "below"));
}

TEST(ReadFile, ReportsMissingFile) {
  auto r = read_file("/nonexistent/kelmora");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read /nonexistent/kelmora: No such file or directory");
}

}  // namespace
}  // namespace kelmora_common
