/*
 * Checks what a pane reads back from the conversation database: its list of conversations and the
 * blocks of one of them. Each test creates a TempHome first, because the fetches take no path and
 * use the default database location. Three outcomes are kept apart: a missing database gives an
 * empty conversation, an unreadable one gives no value, and a readable one gives the stored
 * blocks.
 */
#include "kelmora/terminal/view/agent/conversation_loads.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"

namespace kelmora::terminal::view {
namespace {

namespace kp = kelmora_persistence;

TEST(ConversationLoads, NoDatabaseReadsAsEmpty) {
  kelmora_common::testing::TempHome home;
  const auto pane = kp::Uuid::new_v4();
  EXPECT_TRUE(fetch_conversation_summaries(pane).empty());
  const auto loaded = fetch_conversation(pane, kp::Uuid::new_v4());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->blocks.empty());
  EXPECT_EQ(loaded->max_sort_order, 0);
}

// A database that cannot be read lists no conversations and loads none: the pane does not
// trade the conversation it shows for an empty one.
TEST(ConversationLoads, AnUnreadableDatabaseLoadsNothing) {
  kelmora_common::testing::TempHome home;
  auto path = kp::default_db_path();
  ASSERT_TRUE(path) << path.error().message();
  std::filesystem::create_directories(*path);  // a folder where the database should be
  const auto pane = kp::Uuid::new_v4();
  EXPECT_TRUE(fetch_conversation_summaries(pane).empty());
  EXPECT_FALSE(fetch_conversation(pane, kp::Uuid::new_v4()));
}

TEST(ConversationLoads, StoredBlocksOfThePaneAreRead) {
  kelmora_common::testing::TempHome home;
  const auto pane = kp::Uuid::new_v4();
  const auto first = kp::Uuid::new_v4();
  const auto second = kp::Uuid::new_v4();
  {
    // path and db live only in this scope, so the writing handle is gone before the fetches below.
    auto path = kp::default_db_path();
    ASSERT_TRUE(path) << path.error().message();
    auto db = kp::open_db(*path);
    ASSERT_TRUE(db) << db.error().message();
    const std::pair<kp::Uuid, std::int64_t> rows[] = {{first, 1}, {first, 2}, {second, 7}};
    for (const auto& [conversation, order] : rows) {
      // The order is used three times: the row with order 2 holds {"k":2}, 1002 and sort order 2.
      kp::SaveAgentBlock save{
          {"{\"k\":" + std::to_string(order) + "}", conversation, 1000 + order}, pane, order};
      auto saved = kp::apply_write_request(*db, kp::WriteRequest{save});
      ASSERT_TRUE(saved) << saved.error().message();
    }
  }
  const auto summaries = fetch_conversation_summaries(pane);
  ASSERT_EQ(summaries.size(), 2u);
  // The second conversation comes first in the list; its 1007 and order 7 are above the first
  // one's 1002 and 2.
  EXPECT_EQ(summaries[0].conversation_id, second);
  const auto loaded = fetch_conversation(pane, first);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->blocks.size(), 2u);
  EXPECT_EQ(loaded->blocks[0].kind_json, "{\"k\":1}");
  // The maximum is taken over the pane, not the conversation, whose own largest order is 2.
  EXPECT_EQ(loaded->max_sort_order, 7);
  // A conversation without blocks in this pane: no blocks, the pane's largest order.
  const auto none = fetch_conversation(pane, kp::Uuid::new_v4());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->blocks.empty());
  EXPECT_EQ(none->max_sort_order, 7);
}

}  // namespace
}  // namespace kelmora::terminal::view
