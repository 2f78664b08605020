#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora_index {

// Rows are keyed by fragment id and path together, so byte-identical chunks of two
// files keep a row each.
inline constexpr std::int64_t kStoreSchemaVersion = 5;

struct ChunkHit {
  std::filesystem::path path;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  std::string text;
  float score = 0;  // dot product of unit vectors: the cosine similarity
};

// One root's SQLite file of chunks and their vectors. Not thread-safe: the owner
// serialises every call (the root's state lock).
class ChunkStore {
 public:
  static kelmora_common::Result<ChunkStore> open(const std::filesystem::path& file);
  ChunkStore(ChunkStore&&) noexcept;
  ChunkStore& operator=(ChunkStore&&) noexcept;
  ~ChunkStore();

  // The file held no usable schema and was emptied: index the root in full.
  bool rebuilt() const { return rebuilt_; }

  kelmora_common::Result<void> insert(std::string_view fragment_id,
                                      const std::filesystem::path& path, std::uint64_t byte_start,
                                      std::uint64_t byte_end, std::string_view text,
                                      std::span<const float> embedding);
  kelmora_common::Result<void> delete_by_path(const std::filesystem::path& path);
  kelmora_common::Result<void> clear();
  // Rows in the store; 0 when they cannot be counted.
  std::uint64_t count();
  // The best `k` rows by score, best first; equal scores keep scan order.
  kelmora_common::Result<std::vector<ChunkHit>> search(std::span<const float> query, std::size_t k);

 private:
  struct Db;
  explicit ChunkStore(std::unique_ptr<Db> db, bool rebuilt);
  std::unique_ptr<Db> db_;
  bool rebuilt_ = false;
};

}  // namespace kelmora_index
