#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::agent::memory {

struct FileSnapshot {
  std::filesystem::path path;
  std::optional<std::string> content;  // absent: the path did not exist
};

// What the files an agent turn changed held before it, per user message: the 20
// newest messages with changes.
class CheckpointStore {
 public:
  static constexpr std::size_t kMaxCheckpoints = 20;

  // Saves the paths' current contents under `message` unless already saved for it.
  void capture(std::uint64_t message, const std::vector<std::filesystem::path>& paths);
  const std::vector<FileSnapshot>* snapshots(std::uint64_t message) const;
  // The messages with a checkpoint, oldest first.
  const std::deque<std::uint64_t>& order() const { return order_; }
  // Takes back a checkpoint saved earlier, as the newest one.
  void put(std::uint64_t message, std::vector<FileSnapshot> files);
  // Drops what was saved of `path` under `message` (a change that never happened).
  void forget(std::uint64_t message, const std::filesystem::path& path);

 private:
  std::deque<std::uint64_t> order_;
  std::map<std::uint64_t, std::vector<FileSnapshot>> checkpoints_;
};

namespace checkpoint_store {

// Puts the message's files back and removes the ones the agent created, but only
// inside `root`: a path outside it is counted as failed and left alone, and one of `keep`
// (changed since by someone else) is left as it is and counted as kept. Returns the
// summary, or nullopt when the message has no checkpoint.
std::optional<std::string> restore(const CheckpointStore& store, std::uint64_t message,
                                   const std::filesystem::path& root,
                                   const std::vector<std::filesystem::path>& keep = {});

}  // namespace checkpoint_store
}  // namespace kelmora::agent::memory
