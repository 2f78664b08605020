#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_index/merkle.hpp"

namespace kelmora_index {

// Whether a root's own .gitignore joins its explicit ignore files (process-wide,
// read when ignore rules are next built).
void set_respect_gitignore(bool respect);
bool respect_gitignore();

// Largest file the index reads, longest line a walked file may hold, and the
// prefix searched for a zero byte to spot binary files.
inline constexpr std::uint64_t kMaxFileBytes = 1048576;
inline constexpr std::size_t kMaxLineBytes = 2048;
inline constexpr std::size_t kBinaryProbeBytes = 8192;

struct WalkedFile {
  std::filesystem::path relative;
  std::filesystem::path absolute;
};

// index.ignore in the roaming folder.
std::optional<std::filesystem::path> user_index_ignore_path();

// The root's explicit ignore files that exist: its .gitignore (while respected), its
// .kelmoraignore, the user's index.ignore.
std::vector<std::filesystem::path> index_ignore_files(const std::filesystem::path& root);

// The root's files under the ignore rules, depth first in directory order, at most
// `max_files`. Fails only when the root itself cannot be listed.
kelmora_common::Result<std::vector<WalkedFile>> list_files(const std::filesystem::path& root,
                                                           std::uint64_t max_files);

// The walk's rules for single paths, so that changes reported one by one never bring
// in what a walk leaves out (hidden files such as .env, nested ignore files).
class WalkFilter {
 public:
  explicit WalkFilter(const std::filesystem::path& root);
  ~WalkFilter();
  WalkFilter(const WalkFilter&) = delete;
  WalkFilter& operator=(const WalkFilter&) = delete;
  bool includes(const std::filesystem::path& relative) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads, filters, chunks and hashes the listed files of `root` into a fresh tree.
MerkleTree build_file_tree(const std::filesystem::path& root, const std::vector<WalkedFile>& files);

kelmora_common::Result<MerkleTree> walk_root(const std::filesystem::path& root,
                                             std::uint64_t max_files);

// The text of `relative` in `root` when it may be indexed: its real path (every link
// followed) lies under the root's, and it is not binary, at most kMaxFileBytes, UTF-8.
// A link inside the project may name any file, ~/.ssh/id_rsa as well as /etc/passwd,
// and what is indexed goes to the agent. nullopt with `error` empty for a file that is
// skipped, `error` set when it could not be read (`missing` when it does not exist).
struct FileRead {
  std::optional<std::string> text;
  std::string error;
  bool missing = false;
};
FileRead read_source_file(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace kelmora_index
