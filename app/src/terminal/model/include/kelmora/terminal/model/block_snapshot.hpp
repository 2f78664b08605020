#pragma once

// A command block carried out of its session: wall-clock time and plain copies of its
// texts and lines, nothing shared with the block it came from. A live block is made from
// it again, with an id of the session it joins, as a finished block.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/terminal/model/block.hpp"

namespace kelmora::terminal::model {

enum class SnapshotStatus : std::uint8_t { Running = 0, Success = 1, Error = 2 };

struct BlockSnapshot {
  std::optional<std::int64_t> row;  // the stored row; never set by `of_block`
  std::string command;
  std::filesystem::path cwd;
  std::vector<OutputLine> output;
  std::optional<std::int32_t> exit_code;
  std::int64_t started_at_unix_ms = 0;
  // Our blocks keep how long they ran rather than an end instant.
  std::optional<std::uint64_t> duration_ms;
  bool expanded = true;
  bool bookmarked = false;
  SnapshotStatus status = SnapshotStatus::Success;

  // `now` and `now_unix_ms` are the same moment on the monotonic and the wall clock.
  static BlockSnapshot of_block(const Block& block, Instant now, std::int64_t now_unix_ms);
  // The same without the output, for a reader that takes the sealed output in place.
  static BlockSnapshot of_block_facts(const Block& block, Instant now, std::int64_t now_unix_ms);
};

// A finished block with `id`: a running snapshot comes back stopped, an error without an
// exit code ends with 1; the last kSealedLineLimit lines are kept; a start in the
// future (or none) is now.
Block block_from_snapshot(BlockSnapshot snapshot, BlockId id, Instant now,
                          std::int64_t now_unix_ms);

}  // namespace kelmora::terminal::model
