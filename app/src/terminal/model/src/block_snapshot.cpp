/*
 * Converts a block to a snapshot and builds a block back from one. Block times are Instants while
 * snapshots hold Unix milliseconds, so both directions take the two clocks' current readings and
 * carry the block's age across; the pair should be read at the same moment.
 */
#include "kelmora/terminal/model/block_snapshot.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace kelmora::terminal::model {

using std::chrono::milliseconds;

BlockSnapshot BlockSnapshot::of_block(const Block& block, Instant now, std::int64_t now_unix_ms) {
  BlockSnapshot s = of_block_facts(block, now, now_unix_ms);
  if (block.output) s.output = block.output->lines();
  return s;
}

// Leaves output empty, which spares copying the lines when only the facts are wanted.
BlockSnapshot BlockSnapshot::of_block_facts(const Block& block, Instant now,
                                            std::int64_t now_unix_ms) {
  BlockSnapshot s;
  const auto elapsed = std::chrono::duration_cast<milliseconds>(now - block.created_at).count();
  // With now_unix_ms 10000 and a block created 4000 ms ago, this gives 6000.
  s.started_at_unix_ms = std::max<std::int64_t>(now_unix_ms, 0) - elapsed;
  s.command = block.command;
  s.cwd = block.cwd;
  s.duration_ms = block.duration_ms;
  s.expanded = block.expanded;
  s.bookmarked = block.bookmarked;
  // A stopped block is stored as Running, which block_from_snapshot turns back into stopped; its
  // exit code is not kept.
  if (!block.status.is_finished() || block.status.kind == BlockStatus::Kind::Stopped) {
    s.status = SnapshotStatus::Running;
  } else {
    s.exit_code = block.status.exit_code;
    // A finished block without an exit code counts as a success.
    s.status = s.exit_code.value_or(0) == 0 ? SnapshotStatus::Success : SnapshotStatus::Error;
  }
  return s;
}

Block block_from_snapshot(BlockSnapshot snapshot, BlockId id, Instant now,
                          std::int64_t now_unix_ms) {
  Block block;
  block.id = id;
  block.created_at = now;
  if (snapshot.started_at_unix_ms > 0) {
    // A start later than now_unix_ms, as after the wall clock was set back, gives an age of 0
    // rather than a creation time in the future.
    block.created_at =
        now - milliseconds(std::max<std::int64_t>(0, now_unix_ms - snapshot.started_at_unix_ms));
  }
  std::optional<std::int32_t> exit_code;
  switch (snapshot.status) {
    case SnapshotStatus::Running:
      break;
    case SnapshotStatus::Success:
      exit_code = snapshot.exit_code;
      break;
    case SnapshotStatus::Error:
      // An error must not come back without a code, since of_block_facts would then store it as
      // Success.
      exit_code = snapshot.exit_code.value_or(1);
      break;
  }
  // A block stored while it ran was stopped by the close that stored it.
  block.status = snapshot.status == SnapshotStatus::Running ? BlockStatus::stopped()
                                                            : BlockStatus::finished(exit_code);
  auto& lines = snapshot.output;
  // The stored lines do not say whether the block lost its start: one stored at the limit
  // is taken as cut.
  const bool cut = lines.size() >= kSealedLineLimit;
  if (lines.size() > kSealedLineLimit) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kSealedLineLimit));
  }
  block.command = std::move(snapshot.command);
  block.cwd = std::move(snapshot.cwd);
  block.duration_ms = snapshot.duration_ms;
  block.expanded = snapshot.expanded;
  block.bookmarked = snapshot.bookmarked;
  // Reads command and cwd from the block because the snapshot's strings have been moved out by
  // now.
  block.context = std::make_shared<const BlockContextSnapshot>(
      build_block_context(id, block.command, block.cwd, exit_code, block.duration_ms, lines));
  SealedOutput sealed(lines);
  sealed.set_start_cut(cut);
  block.output = std::make_shared<const SealedOutput>(std::move(sealed));
  return block;
}

}  // namespace kelmora::terminal::model
