/*
 * Runs checkpoint capture and restore against real files in a temporary home. A test captures
 * paths under a message number, changes the disk, then calls restore() with that number and checks
 * the summary text and the files. Each capture has to come before the edit it is meant to undo. A
 * path that is absent at capture is remembered as absent, so restoring it means deleting whatever
 * appeared there.
 */
#include "kelmora/agent/memory/checkpoint_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace {

using kelmora_common::testing::write_text_file;

namespace fs = std::filesystem;
namespace mem = kelmora::agent::memory;
using mem::checkpoint_store::restore;

class CheckpointTest : public ::testing::Test {
 protected:
  kelmora_common::testing::TempHome home;
  fs::path root = home.root() / "proj";
  mem::CheckpointStore store;
};

TEST_F(CheckpointTest, RestoresEditedAndRemovesCreatedFiles) {
  write_text_file(root / "a.txt", "a0");
  write_text_file(root / "b.txt", "b0");
  store.capture(1, {root / "a.txt", root / "b.txt", root / "new"});
  write_text_file(root / "a.txt", "a1");
  store.capture(1, {root / "a.txt"});  // the first capture of a path wins
  write_text_file(root / "a.txt", "a2");
  write_text_file(root / "b.txt", "b1");
  // `new` was absent at capture, so the whole folder goes and counts as one removal even though it
  // holds a file.
  write_text_file(root / "new/inner.txt", "x");
  EXPECT_EQ(restore(store, 1, root),
            "Restored checkpoint: 2 files restored, 1 created file removed.");
  EXPECT_EQ(*kelmora_common::read_file(root / "a.txt"), "a0");
  EXPECT_FALSE(fs::exists(root / "new"));
  // Nothing was captured under 2, which gives nullopt rather than a summary text.
  EXPECT_EQ(restore(store, 2, root), std::nullopt);
}

TEST_F(CheckpointTest, ARestoredFileKeepsItsMode) {
  write_text_file(root / "run.sh", "echo 0\n");
  ::chmod((root / "run.sh").c_str(), 0750);
  store.capture(1, {root / "run.sh"});
  write_text_file(root / "run.sh", "echo 1\n");
  EXPECT_EQ(restore(store, 1, root), "Restored checkpoint: 1 file restored.");
  struct stat st {};
  ASSERT_EQ(::stat((root / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(*kelmora_common::read_file(root / "run.sh"), "echo 0\n");
}

TEST_F(CheckpointTest, NothingLeftToRemove) {
  store.capture(1, {root / "never"});
  EXPECT_EQ(restore(store, 1, root), "Nothing to restore.");
}

TEST_F(CheckpointTest, AFailedWriteIsCounted) {
  write_text_file(root / "a.txt", "a");
  write_text_file(root / "ro/b.txt", "b");
  store.capture(1, {root / "a.txt", root / "ro/b.txt"});
  ::chmod((root / "ro").c_str(), 0555);
  const auto summary = restore(store, 1, root);
  ::chmod((root / "ro").c_str(), 0755);
  // The folder's mode is already back to 0755 here, so it is writable again even when the test
  // skips.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  EXPECT_EQ(summary, "Restored checkpoint: 1 file restored, 1 failed.");
}

TEST_F(CheckpointTest, NeverRemovesOutsideTheRoot) {
  const fs::path outside = home.root() / "outside";
  // The second path begins with root but its `..` leads out, so comparing prefixes alone would
  // accept it.
  store.capture(1, {outside / "made.txt", root / ".." / "outside" / "dots.txt"});
  write_text_file(outside / "made.txt", "user file");
  write_text_file(outside / "dots.txt", "user file");
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root / "link");
  // By name this path stays under root; only the symlink takes it outside. It is absent now, so a
  // restore that ignored the link would delete the user's file.
  store.capture(2, {root / "link" / "via-link.txt"});
  write_text_file(outside / "via-link.txt", "user file");
  EXPECT_EQ(restore(store, 1, root), "Restored checkpoint: 2 failed.");
  EXPECT_EQ(restore(store, 2, root), "Restored checkpoint: 1 failed.");
  EXPECT_TRUE(fs::exists(outside / "made.txt"));
  EXPECT_TRUE(fs::exists(outside / "via-link.txt"));
}

TEST_F(CheckpointTest, KeepsTheTwentyNewestMessages) {
  // With 21 captures and room for 20, message 1 is dropped and message 2 becomes the oldest one
  // kept.
  for (std::uint64_t m = 1; m <= 21; ++m) store.capture(m, {root / "x"});
  EXPECT_EQ(store.snapshots(1), nullptr);
  EXPECT_NE(store.snapshots(2), nullptr);
}

}  // namespace
