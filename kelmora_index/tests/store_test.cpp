/*
 * Exercises the SQLite-backed chunk store through its public calls and, where a test needs a state
 * those calls do not produce, through a second raw connection to the same file. The tests cover
 * reopening and schema changes, replacing and deleting rows, and ranking by vector similarity.
 * Small four-element vectors keep the expected scores easy to work out by hand.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_index/store.hpp"

namespace kelmora_index {
namespace {
namespace fs = std::filesystem;

// Fills a vector with `other` and sets position `hot`, which must be below `dim`, to 1. unit(4, 0)
// is {1, 0, 0, 0}; with the default filler, two vectors with different hot positions have a dot
// product of 0.
std::vector<float> unit(std::size_t dim, std::size_t hot, float other = 0.0f) {
  std::vector<float> v(dim, other);
  v[hot] = 1.0f;
  return v;
}

// An ASSERT here leaves only this helper, so the calling test continues after a failure.
void exec(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class StoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return home_.root() / "idx" / "k.db"; }
  // SQLite creates a missing database file but not a missing folder.
  void SetUp() override { fs::create_directories(home_.root() / "idx"); }
  kelmora_common::testing::TempHome home_;
};

TEST_F(StoreTest, NewFileIsRebuiltAndCurrentFileKeepsRows) {
  {
    // The inner block ends this store's life before the file is opened again, so the row counted
    // below must have come from disk.
    auto store = ChunkStore::open(file());
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_TRUE(store->rebuilt());
    ASSERT_TRUE(store->insert("h:0:4", "/r/a.rs", 0, 4, "text", unit(4, 0)));
  }
  auto again = ChunkStore::open(file());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->rebuilt());
  EXPECT_EQ(again->count(), 1u);
}

TEST_F(StoreTest, OtherSchemaVersionsAreDropped) {
  for (const char* version : {"3", "4", "6", "'x'"}) {
    {
      // From the second round on, this opens the file that the previous round rebuilt.
      auto store = ChunkStore::open(file());
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->insert("h:0:4", "/r/a.rs", 0, 4, "text", unit(4, 0)));
    }
    exec(file(), (std::string("UPDATE schema_meta SET version = ") + version).c_str());
    auto store = ChunkStore::open(file());
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->rebuilt()) << version;
    EXPECT_EQ(store->count(), 0u);
  }
}

// A foreign file is reported as an error, whereas a database with another schema version is
// emptied and reused.
TEST_F(StoreTest, NotADatabaseIsAnError) {
  std::FILE* f = std::fopen(file().c_str(), "wb");
  std::fputs("this is not sqlite, not at all, and long enough to be read as a header", f);
  std::fclose(f);
  EXPECT_FALSE(ChunkStore::open(file()).has_value());
}

TEST_F(StoreTest, IdenticalChunksInTwoFilesKeepOneRowEach) {
  auto store = ChunkStore::open(file());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->insert("h:0:4", "/r/a.rs", 0, 4, "same", unit(4, 0)));
  ASSERT_TRUE(store->insert("h:0:4", "/r/b.rs", 0, 4, "same", unit(4, 0)));
  // Same id and same path as the row before, so three inserts leave two rows: a row is identified
  // by both values together.
  ASSERT_TRUE(store->insert("h:0:4", "/r/b.rs", 0, 4, "same", unit(4, 1)));  // replaces
  EXPECT_EQ(store->count(), 2u);
  ASSERT_TRUE(store->delete_by_path("/r/b.rs"));
  auto hits = store->search(unit(4, 0), 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].path, "/r/a.rs");
  // Deletion is exact: no case folding, no prefix match.
  ASSERT_TRUE(store->delete_by_path("/r/A.rs"));
  ASSERT_TRUE(store->delete_by_path("/r/a"));
  EXPECT_EQ(store->count(), 1u);
  ASSERT_TRUE(store->clear());
  EXPECT_EQ(store->count(), 0u);
}

TEST_F(StoreTest, SearchRanksAndCuts) {
  auto store = ChunkStore::open(file());
  ASSERT_TRUE(store);
  // s is about 0.7071, so {s, s, 0, 0} has length 1 and scores about 0.7071 against {1, 0, 0, 0},
  // between exact (1) and far (0).
  const float s = std::sqrt(0.5f);
  ASSERT_TRUE(store->insert("a", "/r/far.rs", 0, 1, "far", unit(4, 3)));
  ASSERT_TRUE(store->insert("b", "/r/near.rs", 0, 1, "near", std::vector<float>{s, s, 0, 0}));
  ASSERT_TRUE(store->insert("c", "/r/exact.rs", 0, 1, "exact", unit(4, 0)));
  ASSERT_TRUE(store->insert("d", "/r/twin.rs", 0, 1, "twin", std::vector<float>{s, s, 0, 0}));
  // The insert accepts a vector of another size, but the search leaves the row out instead of
  // failing.
  ASSERT_TRUE(store->insert("e", "/r/short.rs", 0, 1, "short", unit(3, 0)));  // wrong size
  auto hits = store->search(unit(4, 0), 10);
  ASSERT_TRUE(hits);
  std::vector<std::string> order;
  for (const auto& h : *hits) order.push_back(h.text);
  // near and twin have equal scores, so this also fixes the order of ties.
  EXPECT_EQ(order, (std::vector<std::string>{"exact", "near", "twin", "far"}));
  EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f);
  auto top2 = store->search(unit(4, 0), 2);
  ASSERT_TRUE(top2);
  ASSERT_EQ(top2->size(), 2u);
  EXPECT_EQ((*top2)[1].text, "near");
  EXPECT_TRUE(store->search(unit(4, 0), 0)->empty());
}

TEST_F(StoreTest, CountOfUnreadableTableIsZero) {
  auto store = ChunkStore::open(file());
  ASSERT_TRUE(store);
  // The table vanishes under an open store: count has no way to report an error and gives 0, while
  // search returns one.
  exec(file(), "DROP TABLE chunks");
  EXPECT_EQ(store->count(), 0u);
  EXPECT_FALSE(store->search(unit(4, 0), 3).has_value());
}

}  // namespace
}  // namespace kelmora_index
