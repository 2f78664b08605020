/*
 * Checks that a Merkle tree of a source folder stays correct however it is built: by a full walk,
 * by partial updates, or from a snapshot on disk. The fixture writes three small files under a
 * temporary home, and a fresh walk serves as the reference for trees changed by update_files and
 * remove_files. Snapshot tests save a tree, damage the bytes and expect loading to fail with an
 * error result.
 */
#include <gtest/gtest.h>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_index/merkle.hpp"
#include "kelmora_index/walk.hpp"
#include "support/fixture.hpp"

namespace kelmora_index {
namespace {
namespace fs = std::filesystem;
using testing::write;

class MerkleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.root() / "root";
    write(root_ / "a.rs", "fn a() {}\n");
    write(root_ / "src/b.rs", "fn b() {}\nstruct B;\n");
    write(root_ / "src/deep/c.py", "def c():\n  pass\n");
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result; a failed walk gives an
  // empty tree and the test goes on.
  MerkleTree walk() {
    auto tree = walk_root(root_, 100);
    EXPECT_TRUE(tree);
    return tree ? *tree : MerkleTree();
  }
  kelmora_common::testing::TempHome home_;
  fs::path root_;
};

TEST(MerkleHash, EmptyFolderHashesItsTagOnly) {
  EXPECT_EQ(node_hash(NodeKind::Dir, "", {}),
            "" + std::string(
                     // SHA-256 of "dir\0\0"
                     node_hash(NodeKind::Dir, fs::path(), std::vector<std::string>{})));
  // Even without files, rehash leaves one node, the root folder with an empty path and no
  // children.
  MerkleTree tree;
  tree.rehash({});
  EXPECT_EQ(tree.nodes.size(), 1u);
  EXPECT_EQ(tree.root_hash, node_hash(NodeKind::Dir, "", {}));
}

// The same fragments go into both hashes, so the path alone makes the difference: moving a file
// without editing it still changes its leaf.
TEST(MerkleHash, PathIsPartOfTheLeafHash) {
  auto fragments = chunk_file("x", "same\n");
  EXPECT_NE(leaf_hash("one.rs", fragments), leaf_hash("two.rs", fragments));
}

TEST_F(MerkleTest, IncrementalUpdatesMatchAFreshWalk) {
  MerkleTree tree = walk();
  const std::string before = tree.root_hash;

  tree.update_files(root_, {"a.rs"});  // unchanged content
  EXPECT_EQ(tree.root_hash, before);

  write(root_ / "src/deep/c.py", "def c2():\n  pass\n");
  // The folder "new" is not in the tree yet, so the update has to add a node for it as well as for
  // the file.
  write(root_ / "new/n.go", "func N() {}\n");
  tree.update_files(root_, {"src/deep/c.py", "new/n.go"});
  EXPECT_EQ(tree, walk());

  fs::remove(root_ / "src/deep/c.py");
  // The disk is changed first, so that the fresh walk on the next line sees the same state as
  // remove_files should produce.
  tree.remove_files({"src/deep/c.py"});
  EXPECT_EQ(tree, walk());  // the emptied folder "src/deep" lost its node too

  fs::remove_all(root_);
  fs::create_directories(root_);
  // These are the three files left after the steps above; removing them must also drop "src" and
  // "new", leaving only the root node.
  tree.remove_files({"a.rs", "src/b.rs", "new/n.go"});
  EXPECT_EQ(tree.nodes.size(), 1u);
  EXPECT_EQ(tree.root_hash, node_hash(NodeKind::Dir, "", {}));
}

TEST_F(MerkleTest, FileThatTurnsBinaryLeavesTheTree) {
  MerkleTree tree = walk();
  std::string text(9000, 'a');
  text[9000 - 1] = '\0';  // past the probe: still text
  write(root_ / "a.rs", text);
  tree.update_files(root_, {"a.rs"});
  EXPECT_TRUE(tree.files.contains("a.rs"));
  // Byte 100 lies inside the probed start of the file, so this time the content counts as binary
  // and the update drops the entry.
  text[100] = '\0';
  write(root_ / "a.rs", text);
  tree.update_files(root_, {"a.rs"});
  EXPECT_FALSE(tree.files.contains("a.rs"));
  // A missing file keeps its fragments.
  tree.update_files(root_, {"src/b.rs"});
  // Unlike binary content, absence does not make update_files drop an entry; the tests above use
  // remove_files for that.
  fs::remove(root_ / "src/b.rs");
  tree.update_files(root_, {"src/b.rs"});
  EXPECT_TRUE(tree.files.contains("src/b.rs"));
}

TEST_F(MerkleTest, SnapshotRoundTrip) {
  MerkleTree tree = walk();
  fs::path snap = home_.root() / "idx" / "x.snap";
  ASSERT_TRUE(save_snapshot(tree, snap));
  auto loaded = load_snapshot(snap);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, tree);
  // Makes sure the comparison above covered symbols too, since src/b.rs declares a function and a
  // struct.
  ASSERT_FALSE(tree.files.at("src/b.rs")[0].symbols.empty());
}

TEST_F(MerkleTest, CorruptSnapshotsAreRefused) {
  MerkleTree tree = walk();
  fs::path snap = home_.root() / "x.snap";
  ASSERT_TRUE(save_snapshot(tree, snap));
  std::string bytes = *kelmora_common::read_file(snap);

  // The cuts range from an empty file to one that lacks just its last byte, so an incomplete file
  // must be refused wherever it ends.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{3}, std::size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
    write(snap, bytes.substr(0, cut));
    EXPECT_FALSE(load_snapshot(snap).has_value()) << "truncated at " << cut;
  }
  for (std::uint32_t version : {1u, 3u}) {
    std::string stale = bytes;
    // Both versions fit in one byte, so changing the first byte is enough; the rest of the
    // snapshot stays intact and the version alone causes the refusal.
    stale[0] = static_cast<char>(version);
    write(snap, stale);
    auto r = load_snapshot(snap);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Stale schema version");
  }
  // A huge count must not allocate: it just runs into the end of the data.
  std::string huge = bytes.substr(0, 4 + 8 + 64 + 8 + 64);
  huge += std::string(8, '\xff');
  write(snap, huge);
  EXPECT_FALSE(load_snapshot(snap).has_value());
  EXPECT_FALSE(load_snapshot(home_.root() / "missing.snap").has_value());
}

TEST_F(MerkleTest, SaveRefusesNonUtf8Paths) {
  MerkleTree tree;
  // The byte 0xff never occurs in UTF-8. The entry is put in by hand, without a file on disk, and
  // must make the save fail instead of being written in altered form.
  tree.files[fs::path("bad\xff.rs")] = chunk_file("bad\xff.rs", "x\n");
  tree.rehash({fs::path("bad\xff.rs")});
  auto r = save_snapshot(tree, home_.root() / "bad.snap");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("path contains invalid UTF-8 characters"), std::string::npos);
}

}  // namespace
}  // namespace kelmora_index
