#pragma once

// What going back to a message's restore point would undo: the files it puts back, with
// the lines the agent added to and removed from each since, and the later messages the
// conversation loses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::agent::controller {

struct CheckpointFileChange {
  std::string path;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  // Changed by someone else after the agent's last write: the revert keeps it.
  bool changed_since = false;
  friend bool operator==(const CheckpointFileChange&, const CheckpointFileChange&) = default;
};

struct CheckpointChanges {
  std::vector<CheckpointFileChange> files;
  std::size_t later_messages = 0;
  friend bool operator==(const CheckpointChanges&, const CheckpointChanges&) = default;
};

}  // namespace kelmora::agent::controller
