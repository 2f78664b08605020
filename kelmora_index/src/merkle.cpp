/*
 * Maintains a hash tree over a folder's fragments, so two states of the folder can be compared by
 * hash, and saves it as a binary snapshot. Edits change the file map first; rehash then rebuilds
 * the leaves given and the folders above them, up to the root. Writer and Reader define the
 * encoding, and encode_tree and decode_tree must visit the fields in the same order. Paths in the
 * tree are relative, with the empty path as the root folder.
 */
#include "kelmora_index/merkle.hpp"

#include <algorithm>
#include <set>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_index/walk.hpp"
#include "path_util.hpp"
#include "sha256.hpp"
#include "text.hpp"

namespace kelmora_index {
namespace fs = std::filesystem;
using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr std::string_view kMerkleLog = "kelmora_index::merkle";

// Fixed width and byte order make the hash the same on every machine: 258 becomes six zero bytes,
// then 1 and 2.
void put_u64_be(Sha256& digest, std::uint64_t v) {
  char bytes[8];
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  digest.update(std::string_view(bytes, 8));
}

// Counts components: "a/b/c" gives 3 and the empty root path 0.
std::size_t depth(const fs::path& p) {
  return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
}

// The snapshot encoding: little-endian integers, length-prefixed texts, counted lists.
class Writer {
 public:
  void u32(std::uint32_t v) { raw(v, 4); }
  void u64(std::uint64_t v) { raw(v, 8); }
  void text(std::string_view s) {
    u64(s.size());
    out_.append(s);
  }
  // Refuses names that are not valid UTF-8, because Reader::text would reject them when the
  // snapshot is loaded.
  bool path(const fs::path& p) {
    if (!is_valid_utf8(p.native())) return false;
    text(p.native());
    return true;
  }
  std::string& bytes() { return out_; }

 private:
  void raw(std::uint64_t v, int n) {
    // Lowest byte first: 258 in four bytes is 2, 1, 0, 0.
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Reads what Writer wrote, from a view whose bytes must outlive it. After a false result the
// position and the output are of no further use, so callers give up at once.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool u32(std::uint32_t& v) {
    std::uint64_t x;
    if (!raw(x, 4)) return false;
    v = static_cast<std::uint32_t>(x);
    return true;
  }
  bool u64(std::uint64_t& v) { return raw(v, 8); }
  bool text(std::string& s) {
    std::uint64_t len;
    // The length is compared with what is left rather than added to the position, so a huge
    // corrupt length cannot overflow the check.
    if (!u64(len) || len > in_.size() - pos_) return false;
    s.assign(in_.substr(pos_, len));
    pos_ += len;
    return is_valid_utf8(s);
  }
  bool path(fs::path& p) {
    std::string s;
    if (!text(s)) return false;
    p = s;
    return true;
  }
  // A count never reserves anything: elements are read one by one, so a corrupt
  // count runs into the end of the data.
  bool count(std::uint64_t& n) { return u64(n); }

 private:
  bool raw(std::uint64_t& v, int n) {
    if (in_.size() - pos_ < static_cast<std::size_t>(n)) return false;
    v = 0;
    for (int i = 0; i < n; ++i) {
      // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set
      // all the higher bits.
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    }
    pos_ += n;
    return true;
  }
  std::string_view in_;
  std::size_t pos_ = 0;
};

// Returns false at the first path that is not valid UTF-8; the writer then holds a partial
// encoding that must not be saved.
bool encode_tree(Writer& w, const MerkleTree& tree) {
  w.text(tree.root_hash);
  w.u64(tree.nodes.size());
  for (const auto& [key, node] : tree.nodes) {
    w.text(key);
    w.text(node.hash);
    w.u32(static_cast<std::uint32_t>(node.kind));
    if (!w.path(node.path)) return false;
    w.u64(node.children.size());
    for (const auto& c : node.children) w.text(c);
  }
  w.u64(tree.files.size());
  for (const auto& [path, fragments] : tree.files) {
    if (!w.path(path)) return false;
    w.u64(fragments.size());
    for (const Fragment& f : fragments) {
      w.text(f.fragment_id);
      if (!w.path(f.path)) return false;
      w.u64(f.byte_start);
      w.u64(f.byte_end);
      w.text(f.content_hash);
      w.u64(f.symbols.size());
      for (const Symbol& s : f.symbols) {
        w.text(s.name);
        w.u32(static_cast<std::uint32_t>(s.kind));
        w.u64(s.line);
        w.u64(s.byte_offset);
      }
    }
  }
  return true;
}

// May leave the tree half filled when it returns false, so the caller must drop it.
bool decode_tree(Reader& r, MerkleTree& tree) {
  std::uint64_t n;
  if (!r.text(tree.root_hash) || !r.count(n)) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::string key;
    MerkleNode node;
    std::uint32_t kind;
    std::uint64_t children;
    // The kind is range-checked before the cast below, so a corrupt number never becomes an enum
    // value; symbol kinds are treated alike.
    if (!r.text(key) || !r.text(node.hash) || !r.u32(kind) || kind > 1 || !r.path(node.path) ||
        !r.count(children)) {
      return false;
    }
    node.kind = static_cast<NodeKind>(kind);
    for (std::uint64_t c = 0; c < children; ++c) {
      std::string child;
      if (!r.text(child)) return false;
      node.children.push_back(std::move(child));
    }
    tree.nodes.insert_or_assign(std::move(key), std::move(node));
  }
  if (!r.count(n)) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    fs::path path;
    std::uint64_t count;
    if (!r.path(path) || !r.count(count)) return false;
    std::vector<Fragment> fragments;
    for (std::uint64_t j = 0; j < count; ++j) {
      Fragment f;
      std::uint64_t symbols;
      if (!r.text(f.fragment_id) || !r.path(f.path) || !r.u64(f.byte_start) || !r.u64(f.byte_end) ||
          !r.text(f.content_hash) || !r.count(symbols)) {
        return false;
      }
      for (std::uint64_t k = 0; k < symbols; ++k) {
        Symbol s;
        std::uint32_t kind;
        if (!r.text(s.name) || !r.u32(kind) || kind >= kSymbolKindCount || !r.u64(s.line) ||
            !r.u64(s.byte_offset)) {
          return false;
        }
        s.kind = static_cast<SymbolKind>(kind);
        f.symbols.push_back(std::move(s));
      }
      fragments.push_back(std::move(f));
    }
    tree.files.insert_or_assign(std::move(path), std::move(fragments));
  }
  return true;
}

}  // namespace

// Covers the path, the fragment ids and contents, and the byte ranges. Text that merely moves
// within a file therefore changes the leaf even when its content hash does not.
std::string leaf_hash(const fs::path& path, const std::vector<Fragment>& fragments) {
  Sha256 digest;
  // The explicit length keeps the closing zero byte in the hash; built from the pointer alone, the
  // view would stop before it.
  digest.update(std::string_view("leaf\0", 5));
  digest.update(path_text(path));
  digest.update(std::string_view("\0", 1));
  for (const Fragment& f : fragments) {
    digest.update(f.fragment_id);
    digest.update(f.content_hash);
    put_u64_be(digest, f.byte_start);
    put_u64_be(digest, f.byte_end);
  }
  return digest.hex();
}

// Children are hashed in the order given, so callers need a fixed order; rehash uses path order.
// As the path is hashed too, equal contents in two folders give different hashes.
std::string node_hash(NodeKind kind, const fs::path& path,
                      const std::vector<std::string>& children) {
  Sha256 digest;
  digest.update(kind == NodeKind::Dir ? std::string_view("dir\0", 4)
                                      : std::string_view("file\0", 5));
  digest.update(path_text(path));
  digest.update(std::string_view("\0", 1));
  for (const auto& c : children) digest.update(c);
  return digest.hex();
}

void MerkleTree::remove_files(const std::vector<fs::path>& paths) {
  for (const auto& p : paths) files.erase(p);
  rehash(paths);
}

// Reads and splits the given files again, then rehashes once for the whole list. A missing or
// unreadable file keeps its earlier fragments; a missing one leaves the map through remove_files.
void MerkleTree::update_files(const fs::path& root, const std::vector<fs::path>& paths) {
  for (const auto& p : paths) {
    fs::path full = root / p;
    FileRead read = read_source_file(root, p);
    if (read.text) {
      files[p] = chunk_file(p, *read.text);
    } else if (read.missing) {
      kelmora_common::log_debug(kMerkleLog, "Skipping deleted file {}: {}", full.string(),
                                read.error);
    } else if (!read.error.empty()) {
      kelmora_common::log_error(kMerkleLog, "Failed to read file {}: {}", full.string(),
                                read.error);
    } else {
      files.erase(p);  // binary, too large or not UTF-8
    }
  }
  rehash(paths);
}

// Expects the file map to be updated already. For "a/b/x.c" it renews that leaf, then "a/b", "a"
// and the root; other nodes keep their hashes and are only read.
void MerkleTree::rehash(const std::vector<fs::path>& paths) {
  std::set<fs::path> affected;
  for (const auto& p : paths) {
    // Ends at the empty path, so the paths must be relative: the parent of "/" is "/" itself.
    for (fs::path a = p.parent_path(); !a.empty(); a = a.parent_path()) affected.insert(a);
  }
  affected.insert(fs::path());
  std::map<fs::path, MerkleNode> by_path;
  // The stored nodes are keyed by hash, which changes with the content, so the work is done on a
  // map keyed by path.
  for (auto& [_, node] : nodes) by_path[node.path] = std::move(node);
  for (const auto& p : paths) {
    if (auto it = files.find(p); it != files.end()) {
      by_path[p] = MerkleNode{leaf_hash(p, it->second), NodeKind::File, p, {}};
    } else {
      by_path.erase(p);
    }
  }
  std::vector<fs::path> order(affected.begin(), affected.end());
  // Deepest first, because a folder's hash is built from its children's hashes, which must be new
  // by then.
  std::stable_sort(order.begin(), order.end(),
                   [](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  for (const fs::path& dir : order) {
    std::vector<std::string> hashes;
    // The working map is ordered by path, so a folder's children are one run of it
    // (after skipping deeper descendants).
    auto it = dir.empty() ? by_path.begin() : by_path.upper_bound(dir);
    // Direct children lie one level below: for "a" that is 2, so "a/x.c" counts and "a/b/y.c" is
    // passed over.
    std::size_t want = depth(dir) + 1;
    for (; it != by_path.end(); ++it) {
      const fs::path& p = it->first;
      if (!dir.empty()) {
        if (!path_within(p, dir)) break;  // left the folder's subtree
      }
      if (p.empty() || depth(p) != want) continue;
      hashes.push_back(it->second.hash);
    }
    // A folder without children goes away, and its parent, handled later, no longer sees it. The
    // root stays even when empty, so the tree has a root hash at all times.
    if (hashes.empty() && !dir.empty()) {
      by_path.erase(dir);
      continue;
    }
    std::string hash = node_hash(NodeKind::Dir, dir, hashes);
    by_path[dir] = MerkleNode{hash, NodeKind::Dir, dir, std::move(hashes)};
  }
  auto root = by_path.find(fs::path());
  root_hash = root != by_path.end() ? root->second.hash : node_hash(NodeKind::Dir, fs::path(), {});
  // Rebuilt completely, since a changed node would otherwise remain under its old hash as well.
  nodes.clear();
  for (auto& [_, node] : by_path) {
    std::string key = node.hash;
    nodes.insert_or_assign(std::move(key), std::move(node));
  }
}

// Layout: schema version, root hash, then the tree, which begins with the root hash again. The
// version comes first so that decode_snapshot can refuse another layout before reading on.
Result<void> save_snapshot(const MerkleTree& tree, const fs::path& file) {
  Writer w;
  w.u32(kSnapshotSchemaVersion);
  w.text(tree.root_hash);
  if (!encode_tree(w, tree)) {
    return kelmora_common::fail("encode snapshot", "path contains invalid UTF-8 characters");
  }
  if (file.has_parent_path()) {
    if (auto r = kelmora_common::create_dirs(file.parent_path()); !r) return r;
  }
  // Atomically, so a crash mid-write never leaves a truncated snapshot behind.
  return kelmora_common::write_file_atomically(file, w.bytes());
}

Result<MerkleTree> decode_snapshot(std::string_view bytes) {
  Reader r(bytes);
  std::uint32_t version;
  std::string root_copy;
  MerkleTree tree;
  if (!r.u32(version)) return kelmora_common::fail("decode snapshot", "unexpected end of file");
  // Another version is an error, not a conversion. The initial pass then has no old tree and
  // builds the index anew.
  if (version != kSnapshotSchemaVersion) {
    return std::unexpected(Error("Stale schema version"));
  }
  // Bytes after the tree are not looked at.
  if (!r.text(root_copy) || !decode_tree(r, tree)) {
    return kelmora_common::fail("decode snapshot", "unexpected end of file or invalid data");
  }
  return tree;
}

Result<MerkleTree> load_snapshot(const fs::path& file) {
  auto bytes = kelmora_common::read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  return decode_snapshot(*bytes);
}

}  // namespace kelmora_index
