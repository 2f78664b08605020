#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelmora_persistence/records.hpp"

namespace kelmora_persistence {

// Replaces the whole stored layout.
struct SaveLayout {
  SessionLayout layout;
};

// Stores a finished command block at its position in its pane, as a new row.
struct SaveBlock {
  PersistedBlock block;
  Uuid pane_uuid;
  std::int64_t sort_order = 0;
};

// Stores an agent block at its position in its pane, replacing the one stored there.
struct SaveAgentBlock {
  PersistedAgentBlock block;
  Uuid pane_uuid;
  std::int64_t sort_order = 0;
};

// Records a command line in the global history (surrounding white space trimmed).
struct SaveCommand {
  std::string command;
  std::int64_t at_unix_ms = 0;
};

struct ClearPaneBlocks {
  Uuid pane_uuid;
};

struct ClearPaneAgentBlocks {
  Uuid pane_uuid;
};

struct SaveClearGap {
  Uuid pane_uuid;
  float height_px = 0.0f;
  std::optional<std::int64_t> before_block_id;
  bool after_all = false;
};

// Deletes every command block of every pane (the last window closed); queued behind
// the block saves sent before it, so none of them comes back afterwards.
struct ClearAllBlocks {};

// Fulfilled once every request sent before it has been executed: with true when each
// request since the previous flush was saved, false when one failed or was discarded.
struct Flush {
  std::shared_ptr<std::promise<bool>> done;
};

// Ends the writer once every request already queued has been executed.
struct Shutdown {};

using WriteRequest =
    std::variant<SaveLayout, SaveBlock, SaveAgentBlock, SaveCommand, ClearPaneBlocks,
                 ClearPaneAgentBlocks, SaveClearGap, ClearAllBlocks, Flush, Shutdown>;

// "SaveLayout", "SaveBlock", ... for logs.
std::string_view request_name(const WriteRequest& request);

}  // namespace kelmora_persistence
