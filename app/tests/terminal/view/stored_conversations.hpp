#pragma once

// Past agent conversations of a pane, written to the session database as the pane's
// agent stores them, for the tests of the pane's history panel.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"

namespace kelmora::terminal::view::testing {

// One stored agent block: its conversation, its stored kind and how long ago it was made.
using StoredBlock = std::tuple<kelmora_persistence::Uuid, std::string, std::chrono::milliseconds>;

// Stores `blocks` of `pane`, in order.
inline void store_agent_blocks(const kelmora_persistence::Uuid& pane,
                               const std::vector<StoredBlock>& blocks) {
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  auto path = kelmora_persistence::default_db_path();
  ASSERT_TRUE(path) << path.error().message();
  auto db = kelmora_persistence::open_db(*path);
  ASSERT_TRUE(db) << db.error().message();
  std::int64_t order = 0;
  for (const auto& [conversation, kind, age] : blocks) {
    kelmora_persistence::SaveAgentBlock save{
        {kind, conversation, now_ms - age.count()}, pane, ++order};
    auto saved =
        kelmora_persistence::apply_write_request(*db, kelmora_persistence::WriteRequest{save});
    ASSERT_TRUE(saved) << saved.error().message();
  }
}

}  // namespace kelmora::terminal::view::testing
