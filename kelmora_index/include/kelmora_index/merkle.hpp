#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_index/chunks.hpp"

namespace kelmora_index {

// Stored in snapshots: append only.
enum class NodeKind : std::uint32_t { File = 0, Dir = 1 };

struct MerkleNode {
  std::string hash;
  NodeKind kind = NodeKind::File;
  std::filesystem::path path;         // root-relative; empty for the root
  std::vector<std::string> children;  // child hashes in ascending path order
  friend bool operator==(const MerkleNode&, const MerkleNode&) = default;
};

// A root's indexed files with their fragments and the hashes of files, folders and
// the root. `files` is ordered component by component (std::filesystem::path order).
struct MerkleTree {
  std::string root_hash;
  std::map<std::string, MerkleNode> nodes;
  std::map<std::filesystem::path, std::vector<Fragment>> files;

  // Drops the listed files and re-hashes their folders.
  void remove_files(const std::vector<std::filesystem::path>& paths);
  // Re-reads and re-chunks the listed files under `root`; never fails (problems are
  // logged and leave a file's entry as it was).
  void update_files(const std::filesystem::path& root,
                    const std::vector<std::filesystem::path>& paths);
  // Brings nodes and root_hash up to date after `files` changed for `paths`.
  void rehash(const std::vector<std::filesystem::path>& paths);

  friend bool operator==(const MerkleTree&, const MerkleTree&) = default;
};

inline constexpr std::uint32_t kSnapshotSchemaVersion = 2;

std::string leaf_hash(const std::filesystem::path& path, const std::vector<Fragment>& fragments);
std::string node_hash(NodeKind kind, const std::filesystem::path& path,
                      const std::vector<std::string>& children);

kelmora_common::Result<void> save_snapshot(const MerkleTree& tree,
                                           const std::filesystem::path& file);
kelmora_common::Result<MerkleTree> load_snapshot(const std::filesystem::path& file);
// The tree held in a snapshot file's bytes.
kelmora_common::Result<MerkleTree> decode_snapshot(std::string_view bytes);

}  // namespace kelmora_index
