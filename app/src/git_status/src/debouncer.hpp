#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelmora::git_status {

// Collapses bursts of file-system events per path: a path is handed out once its
// events have been quiet for `timeout`, or after `timeout` of continuous changes.
class Debouncer {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit Debouncer(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  void add(const std::filesystem::path& path, Instant now);
  // The due paths in the order they first changed.
  std::vector<std::filesystem::path> take_due(Instant now);
  bool empty() const { return pending_.empty(); }

 private:
  struct Entry {
    Instant first;
    Instant last;
    std::uint64_t order;
  };
  std::chrono::milliseconds timeout_;
  std::unordered_map<std::string, Entry> pending_;
  std::uint64_t next_order_ = 0;
};

}  // namespace kelmora::git_status
