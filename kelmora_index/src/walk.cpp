/*
 * Lists the source files under a root and hashes them into a tree. Walker goes down the folders
 * and keeps two stacks, one of ignore rules per folder and one of repositories, which enter pushes
 * and leave pops; decide reads both to judge a path. build_file_tree then reads each listed file,
 * chunks and hashes it, and builds the folder hashes from the deepest up to the root. WalkFilter
 * answers for a single path with the same stacks and the same decide, so the two ways agree on
 * ignore rules.
 */
#include "kelmora_index/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "kelmora_common/ascii.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_index/ignore.hpp"
#include "text.hpp"

namespace kelmora_index {
namespace fs = std::filesystem;
using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr std::string_view kWalkLog = "kelmora_index::walk";

// Consulted when a Walker gathers its explicit files, so a change affects walkers made afterwards
// and not one already built. It governs the root's own .gitignore in that list; the per-folder
// ones are read by enter.
std::atomic<bool> g_respect_gitignore{true};

bool exists_entry(const fs::path& p) {
  // lstat does not follow links, so a .git that is a folder, a plain file or even a dangling link
  // counts as present.
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_regular(const fs::path& p) {
  // stat follows links, so a link to a regular file passes, while a dangling one does not.
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// core.excludesFile of the user's git configuration, else git's default location.
fs::path global_git_excludes() {
  fs::path home = kelmora_common::paths::home_dir();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Without a home folder only an absolute XDG folder names the files; home-relative
  // names would be read from the current folder.
  const fs::path xdg_dir =
      (xdg && xdg[0] == '/') ? fs::path(xdg) : (home.empty() ? fs::path() : home / ".config");
  std::vector<fs::path> configs;
  if (!xdg_dir.empty()) configs.push_back(xdg_dir / "git" / "config");
  if (!home.empty()) configs.push_back(home / ".gitconfig");
  fs::path found;
  for (const fs::path& config : configs) {
    auto text = kelmora_common::read_file(config);
    if (!text) continue;
    bool in_core = false;
    std::size_t pos = 0;
    while (pos < text->size()) {
      std::size_t nl = text->find('\n', pos);
      std::string line(trim_white_space(std::string_view(*text).substr(
          pos, nl == std::string::npos ? std::string::npos : nl - pos)));
      pos = nl == std::string::npos ? text->size() : nl + 1;
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        // Settings count only after a [core] header, until the next header of any kind. Section
        // and key names are compared in lower case, as git ignores their case.
        in_core = kelmora_common::ascii_lower(line).starts_with("[core]");
        continue;
      }
      std::size_t eq = line.find('=');
      if (!in_core || eq == std::string::npos) continue;
      if (kelmora_common::ascii_lower(trim_white_space(line.substr(0, eq))) != "excludesfile") {
        continue;
      }
      std::string value(trim_white_space(line.substr(eq + 1)));
      // Quotes go before the tilde is looked at, so "~/x" in quotes is expanded too.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // The tilde is normally expanded by git itself, not by the file system, so it must be
      // replaced by the home folder here.
      if (value.starts_with("~/") && !home.empty()) value = (home / value.substr(2)).string();
      found = value;  // the later file (global ~/.gitconfig) wins, as in git
    }
  }
  if (!found.empty()) return found;
  if (xdg_dir.empty()) return {};
  return xdg_dir / "git" / "ignore";
}

struct Repo {
  std::string prefix;  // the root-relative folder of the repository top, or the root's
                       // path inside a repository above it (then `above` is set)
  bool above = false;
  // Index in layers_ of the repository top. Git rules of folders outside the repository sit below
  // it and do not apply inside.
  std::size_t first_layer = 0;
  IgnoreFile exclude;

  // `rel` (root-relative) as a path relative to the repository top.
  std::string relative(const std::string& rel) const {
    if (above) return prefix.empty() ? rel : prefix + "/" + rel;
    // The extra 1 skips the slash: with prefix "sub", "sub/a/b.c" becomes "a/b.c". This needs rel
    // to lie below prefix, which holds while the repository is on the stack.
    return prefix.empty() ? rel : rel.substr(prefix.size() + 1);
  }
};

// One per folder between the root and the current one, the root's first, so a later layer is
// nearer to the file and is asked earlier.
struct Layer {
  std::string base;  // root-relative folder of the files
  IgnoreFile dot_ignore;
  IgnoreFile git_ignore;
};

class Walker {
 public:
  Walker(fs::path root, std::uint64_t max_files) : root_(std::move(root)), max_(max_files) {
    for (const fs::path& file : index_ignore_files(root_)) {
      // The flag tells the files that lie in the root itself from one kept elsewhere, such as the
      // user's own.
      explicit_.push_back(IgnoreFile::read(file, file.parent_path() != root_));
    }
    global_ = IgnoreFile::read(global_git_excludes());
    // A repository that holds the root from above.
    fs::path prefix;
    // Climbs until a repository is found or the top is reached. For root /a/b/c with /a/.git,
    // prefix grows from "c/" to "b/c/" and is stored as "b/c", so "x.txt" is matched as
    // "b/c/x.txt".
    for (fs::path dir = root_; dir.has_relative_path();) {
      fs::path parent = dir.parent_path();
      prefix = dir.filename() / prefix;
      if (exists_entry(parent / ".git") || exists_entry(parent / ".jj")) {
        Repo repo;
        repo.prefix = prefix.lexically_normal().generic_string();
        // Joining with the empty starting path leaves a slash at the end, which would double the
        // one that relative() adds.
        if (repo.prefix.ends_with("/")) repo.prefix.pop_back();
        repo.above = true;
        repo.exclude = IgnoreFile::read(parent / ".git" / "info" / "exclude");
        repos_.push_back(std::move(repo));
        break;
      }
      if (parent == dir) break;
      dir = parent;
    }
  }

  // Hands the collected list out by move, so a Walker is good for one run.
  Result<std::vector<WalkedFile>> run() {
    if (auto r = walk_dir(root_, ""); !r) return std::unexpected(r.error());
    return std::move(files_);
  }

 private:
  bool in_repo() const { return !repos_.empty(); }

  // Ignored (true), re-included (false) or untouched (nullopt) by the rule sources in
  // their order of precedence.
  std::optional<bool> decide(const std::string& rel, bool is_dir) const {
    auto layer_rel = [&](const Layer& layer) {
      // Rules are matched relative to the folder of their file: with base "src", "src/a.c" is
      // tested as "a.c".
      return layer.base.empty() ? rel : rel.substr(layer.base.size() + 1);
    };
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
      if (auto m = it->dot_ignore.match(layer_rel(*it), is_dir)) return m;
    }
    if (in_repo()) {
      const Repo& repo = repos_.back();
      // The test runs before the decrement, so the body sees indexes from size - 1 down to
      // first_layer and the unsigned counter does not wrap.
      for (std::size_t i = layers_.size(); i-- > repo.first_layer;) {
        if (auto m = layers_[i].git_ignore.match(layer_rel(layers_[i]), is_dir)) return m;
      }
      std::string repo_rel = repo.relative(rel);
      if (auto m = repo.exclude.match(repo_rel, is_dir)) return m;
      if (auto m = global_.match(repo_rel, is_dir)) return m;
    }
    // In reverse, so the last file of index_ignore_files is asked first: the user's, then
    // .kelmoraignore, then the root's .gitignore.
    for (auto it = explicit_.rbegin(); it != explicit_.rend(); ++it) {
      if (auto m = it->match(rel, is_dir)) return m;
    }
    return std::nullopt;
  }

  // Takes in the rules of the folder `abs` (root-relative `rel`); true when it is the
  // top of a repository.
  bool enter(const fs::path& abs, const std::string& rel) {
    bool repo_top = exists_entry(abs / ".git") || exists_entry(abs / ".jj");
    if (repo_top) {
      Repo repo;
      repo.prefix = rel;
      // Taken before this folder's layer is pushed, so it is the index that layer is about to get.
      repo.first_layer = layers_.size();
      repo.exclude = IgnoreFile::read(abs / ".git" / "info" / "exclude");
      repos_.push_back(std::move(repo));
    }
    Layer layer;
    layer.base = rel;
    layer.dot_ignore = IgnoreFile::read(abs / ".ignore");
    // Checked after the repository push above, so the top folder's own .gitignore is read. Outside
    // a repository this file has no say here.
    if (in_repo()) layer.git_ignore = IgnoreFile::read(abs / ".gitignore");
    layers_.push_back(std::move(layer));
    return repo_top;
  }

  // Must be given the value its enter returned; otherwise the repository stack no longer fits the
  // layers.
  void leave(bool repo_top) {
    layers_.pop_back();
    if (repo_top) repos_.pop_back();
  }

  Result<void> walk_dir(const fs::path& abs, const std::string& rel) {
    DIR* dir = ::opendir(abs.c_str());
    if (!dir) {
      int err = errno;
      // An unlistable root is an error for the caller, since an empty list would look like an
      // empty project. This return and the next come before enter, so there is nothing to leave.
      if (rel.empty()) return kelmora_common::fail_errno("list " + abs.string(), err);
      // One unreadable folder must not cost the rest of the root its index.
      kelmora_common::log_warn(kWalkLog, "[index] skipping folder {} that cannot be listed: {}",
                               abs.string(), std::strerror(err));
      return {};
    }
    bool pushed_repo = enter(abs, rel);

    Result<void> result;
    while (!stopped_) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) break;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child_rel = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
      fs::path child_abs = abs / std::string(name);
      bool is_dir = entry->d_type == DT_DIR;
      // Some file systems do not report the type, so it is asked for. lstat keeps a link to a
      // folder from counting as one, which also spares the walk from link cycles.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::lstat(child_abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      auto decision = decide(child_rel, is_dir);
      if (decision == true) continue;
      // Hidden names are skipped by default, but a rule that re-includes one gives false instead
      // of no value: with "!.github" the folder is walked.
      if (!decision.has_value() && name.starts_with(".")) continue;
      if (is_dir) {
        (void)walk_dir(child_abs, child_rel);
        continue;
      }
      // Drops sockets, devices, dangling links and links to folders; a link to a regular file is
      // kept.
      if (!is_regular(child_abs)) continue;
      // Tested when one more file turns up, so a root with exactly max_ files gives no warning.
      // stopped_ then ends the loops of the parent folders too.
      if (files_.size() >= max_) {
        kelmora_common::log_warn(kWalkLog,
                                 "Reached max files limit ({}) during walk. Skipping remaining "
                                 "files.",
                                 max_);
        stopped_ = true;
        break;
      }
      files_.push_back(WalkedFile{child_rel, child_abs});
    }
    ::closedir(dir);
    leave(pushed_repo);
    return result;
  }

 public:
  // Whether a walk would take in the file at `relative`: every folder on the way
  // entered, the file itself neither ignored nor hidden.
  bool includes(const fs::path& relative) {
    // Loads the rules of the root and of each folder on the way, just as a walk would, remembering
    // for each whether it pushed a repository.
    std::vector<bool> pushed{enter(root_, "")};
    bool ok = true;
    std::string rel;
    fs::path abs = root_;
    std::vector<fs::path> parts(relative.begin(), relative.end());
    for (std::size_t i = 0; i < parts.size() && ok; ++i) {
      const std::string name = parts[i].string();
      rel = rel.empty() ? name : rel + "/" + name;
      abs /= name;
      // Every part but the last is taken as a folder, by position and without asking the disk, so
      // the path need not exist.
      bool is_dir = i + 1 < parts.size();
      auto decision = decide(rel, is_dir);
      ok = decision != true && (decision.has_value() || !name.starts_with("."));
      if (ok && is_dir) pushed.push_back(enter(abs, rel));
    }
    // Undone in reverse also when the loop stopped early, so both stacks are empty again and the
    // next call starts fresh.
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) leave(*it);
    return ok;
  }

 private:
  fs::path root_;
  std::uint64_t max_;
  std::vector<IgnoreFile> explicit_;
  IgnoreFile global_;
  std::vector<Repo> repos_;
  std::vector<Layer> layers_;
  std::vector<WalkedFile> files_;
  bool stopped_ = false;
};

fs::path real_root(const fs::path& root) {
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  // If the root cannot be resolved, a purely textual clean-up of its path is used.
  return ec ? root.lexically_normal() : real;
}

bool lies_under(const fs::path& path, const fs::path& root) {
  // Compares whole path parts, so /a/bc does not lie under /a/b. A path shorter than root stops
  // the comparison early and gives false.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

bool has_long_line(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t len = end - pos;
    // The carriage return of a CRLF ending is not part of the line, so such a line may hold
    // kMaxLineBytes bytes before it. A last line without a newline is measured whole.
    if (nl != std::string_view::npos && len > 0 && text[end - 1] == '\r') --len;
    if (len > kMaxLineBytes) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

}  // namespace

void set_respect_gitignore(bool respect) {
  g_respect_gitignore.store(respect);
}
bool respect_gitignore() {
  return g_respect_gitignore.load();
}

std::optional<fs::path> user_index_ignore_path() {
  fs::path dir = kelmora_common::paths::roaming_dir();
  // A relative folder would depend on the current directory, so it counts as having no user file.
  if (dir.empty() || !dir.is_absolute()) return std::nullopt;
  return dir / "index.ignore";
}

std::vector<fs::path> index_ignore_files(const fs::path& root) {
  // The order sets precedence: Walker asks these from last to first.
  std::vector<fs::path> candidates;
  if (respect_gitignore()) candidates.push_back(root / ".gitignore");
  candidates.push_back(root / ".kelmoraignore");
  if (auto user = user_index_ignore_path()) candidates.push_back(*user);
  std::vector<fs::path> out;
  for (auto& file : candidates) {
    if (is_regular(file)) out.push_back(std::move(file));
  }
  return out;
}

struct WalkFilter::Impl {
  // The limit of 0 plays no part, because includes() does not collect files.
  explicit Impl(const fs::path& root) : walker(root, 0) {}
  Walker walker;
};

WalkFilter::WalkFilter(const fs::path& root) : impl_(std::make_unique<Impl>(root)) {}
WalkFilter::~WalkFilter() = default;
bool WalkFilter::includes(const fs::path& relative) const {
  return impl_->walker.includes(relative);
}

Result<std::vector<WalkedFile>> list_files(const fs::path& root, std::uint64_t max_files) {
  return Walker(root, max_files).run();
}

// Gives text only when every check passes. A failed open or read sets error, and missing marks a
// file that is gone; a file that is outside the root, binary, too large or not UTF-8 comes back
// with neither text nor error.
FileRead read_source_file(const fs::path& root, const fs::path& relative) {
  FileRead out;
  const fs::path file = root / relative;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.missing = errno == ENOENT;
    out.error = std::strerror(errno);
    return out;
  }
  // Where the open file really lies, asked of the descriptor itself: a link swapped
  // between a check of the name and the open cannot pass.
  std::error_code ec;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  // The descriptor's path has its links resolved, so the root must be resolved the same way before
  // the two are compared.
  if (ec || !lies_under(real, real_root(root))) {
    ::close(fd);
    kelmora_common::log_debug(kWalkLog, "Skipping {}: it lies outside the root", file.string());
    return out;
  }
  std::string data;
  char buf[65536];
  // One byte past the limit is enough to know the file is too large.
  while (data.size() <= kMaxFileBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      out.error = std::strerror(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A zero byte near the start marks the file as binary; only the first kBinaryProbeBytes are
  // looked at.
  std::string_view probe = std::string_view(data).substr(0, kBinaryProbeBytes);
  if (probe.find('\0') != std::string_view::npos) return out;
  if (data.size() > kMaxFileBytes) return out;
  if (!is_valid_utf8(data)) return out;
  out.text = std::move(data);
  return out;
}

MerkleTree build_file_tree(const fs::path& root, const std::vector<WalkedFile>& files) {
  MerkleTree tree;
  std::map<fs::path, std::string> file_hashes;
  for (const WalkedFile& file : files) {
    FileRead read = read_source_file(root, file.relative);
    // Files that vanished since the walk are logged at debug level, real failures as errors, and
    // files left out on purpose pass silently here. None of them gets a node.
    if (!read.text) {
      if (read.missing) {
        kelmora_common::log_debug(kWalkLog, "Skipping deleted file {}: {}", file.absolute.string(),
                                  read.error);
      } else if (!read.error.empty()) {
        kelmora_common::log_error(kWalkLog, "Failed to read file {}: {}", file.absolute.string(),
                                  read.error);
      }
      continue;
    }
    if (has_long_line(*read.text)) continue;
    std::vector<Fragment> fragments = chunk_file(file.relative, *read.text);
    std::string hash = leaf_hash(file.relative, fragments);
    tree.nodes[hash] = MerkleNode{hash, NodeKind::File, file.relative, {}};
    file_hashes[file.relative] = hash;
    tree.files[file.relative] = std::move(fragments);
  }

  // Folders bottom-up: each one after all of its descendants.
  std::set<fs::path> gathered;
  for (const auto& [path, _] : file_hashes) {
    gathered.insert(path);
    // Collects the folders above each hashed file, so a folder without any such file gets no node.
    // The root is the empty path, which ends the loop; it is added last.
    for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) gathered.insert(p);
  }
  std::map<fs::path, std::vector<fs::path>> children;
  // The set is walked in path order, so each child list is sorted and the folder hashes do not
  // depend on the order in which readdir gave the files.
  for (const fs::path& p : gathered) children[p.parent_path()].push_back(p);
  std::vector<fs::path> order(gathered.begin(), gathered.end());
  auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  // More path parts come first: "a/b/c.cpp" (3) before "a/b" (2) before "a" (1), so the hashes of
  // the children exist when a folder needs them.
  std::stable_sort(order.begin(), order.end(),
                   [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  std::map<fs::path, std::string> dir_hashes;
  auto hash_of = [&](const fs::path& p) -> const std::string* {
    if (auto it = file_hashes.find(p); it != file_hashes.end()) return &it->second;
    if (auto it = dir_hashes.find(p); it != dir_hashes.end()) return &it->second;
    return nullptr;
  };
  auto make_dir = [&](const fs::path& dir) {
    std::vector<std::string> hashes;
    for (const fs::path& child : children[dir]) {
      const std::string* h = hash_of(child);
      // The depth order rules this out; a missing child would otherwise give a hash that silently
      // leaves content out.
      if (!h) kelmora_common::fatal("root child directory hash not found");
      hashes.push_back(*h);
    }
    std::string hash = node_hash(NodeKind::Dir, dir, hashes);
    tree.nodes[hash] = MerkleNode{hash, NodeKind::Dir, dir, std::move(hashes)};
    return hash;
  };
  for (const fs::path& p : order) {
    if (file_hashes.contains(p)) continue;  // file nodes are already in place
    dir_hashes[p] = make_dir(p);
  }
  // Runs even when no file was taken in: the root then has no children and still gets a node and a
  // hash.
  tree.root_hash = make_dir(fs::path());
  return tree;
}

Result<MerkleTree> walk_root(const fs::path& root, std::uint64_t max_files) {
  auto files = list_files(root, max_files);
  if (!files) return std::unexpected(files.error());
  return build_file_tree(root, *files);
}

}  // namespace kelmora_index
