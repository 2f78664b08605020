/*
 * Holds the contents files had before they were changed, grouped by message number, and puts them
 * back on request. capture has to run before the change, because it reads the disk as it is at
 * that moment; restore later walks the list that snapshots hands out. The two containers name the
 * same messages, one for their age and one for their files, so whatever adds or drops a message
 * must do it in both.
 */
#include "kelmora/agent/memory/checkpoint_store.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"

namespace kelmora::agent::memory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCheckpointStoreLog = "kelmora::agent::checkpoint_store";

// Whether `path` lies strictly inside `root` once links in its existing part are
// resolved, so neither ".." nor a link can point a removal elsewhere.
bool inside_root(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const auto real_root = fs::weakly_canonical(root, ec);
  // An empty root is refused, since a root without components would match every path.
  if (ec || root.empty()) return false;
  // The entry itself is not followed: removing a link removes only the link.
  const auto parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return false;
  const auto real = parent / path.filename();
  // Whole components are compared: with root /work/app the path /work/app2/x fails at app2, and
  // /work/app/../x resolves to /work/x and fails too.
  auto r = real_root.begin();
  auto p = real.begin();
  for (; r != real_root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == real.end() || *p != *r) return false;
  }
  // The root itself does not count as inside. Only the parent was resolved, so a last component of
  // ".." or "." would still point elsewhere.
  return p != real.end() && path.filename() != ".." && path.filename() != ".";
}

std::string count_text(std::size_t n, std::string_view noun, std::string_view what) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s") + " " +
         std::string(what);
}

}  // namespace

// The first capture of a path under a message wins, so after several edits the message still leads
// back to the contents before the first.
void CheckpointStore::capture(std::uint64_t message, const std::vector<fs::path>& paths) {
  if (!checkpoints_.contains(message)) {
    order_.push_back(message);
    checkpoints_[message];
    while (order_.size() > kMaxCheckpoints) {
      checkpoints_.erase(order_.front());
      order_.pop_front();
    }
  }
  auto& list = checkpoints_[message];
  for (const auto& path : paths) {
    if (std::any_of(list.begin(), list.end(), [&](const auto& s) {
          return kelmora_common::paths::same_path(s.path, path);
        })) {
      continue;
    }
    std::error_code ec;
    // The link itself is examined, so a dangling link counts as existing. Recorded as absent, it
    // would be deleted by restore.
    if (!fs::exists(fs::symlink_status(path, ec))) {
      list.push_back({path, std::nullopt});
    } else if (fs::is_regular_file(path, ec)) {
      auto content = kelmora_common::read_file(path);
      // An unreadable file gets no snapshot at all: one without content means the path was absent
      // and makes restore delete it.
      if (content) list.push_back({path, std::move(*content)});
    }
  }
}

void CheckpointStore::put(std::uint64_t message, std::vector<FileSnapshot> files) {
  if (!checkpoints_.contains(message)) order_.push_back(message);
  checkpoints_[message] = std::move(files);
  while (order_.size() > kMaxCheckpoints) {
    checkpoints_.erase(order_.front());
    order_.pop_front();
  }
}

// The message keeps its place even when its last file goes; restore treats an empty list like a
// missing checkpoint.
void CheckpointStore::forget(std::uint64_t message, const fs::path& path) {
  const auto it = checkpoints_.find(message);
  if (it == checkpoints_.end()) return;
  std::erase_if(it->second, [&](const FileSnapshot& s) {
    return kelmora_common::paths::same_path(s.path, path);
  });
}

// The pointer leads into the store and must not be kept across a capture or put, which may drop
// the checkpoint.
const std::vector<FileSnapshot>* CheckpointStore::snapshots(std::uint64_t message) const {
  const auto it = checkpoints_.find(message);
  return it == checkpoints_.end() ? nullptr : &it->second;
}

namespace checkpoint_store {

std::optional<std::string> restore(const CheckpointStore& store, std::uint64_t message,
                                   const fs::path& root, const std::vector<fs::path>& keep) {
  const auto* list = store.snapshots(message);
  if (!list || list->empty()) return std::nullopt;
  std::size_t restored = 0, removed = 0, failed = 0, kept = 0;
  // Newest snapshot first: a file captured after its new folder is removed and counted before the
  // folder goes with all it holds.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    const auto& snapshot = *it;
    if (std::any_of(keep.begin(), keep.end(), [&](const fs::path& p) {
          return kelmora_common::paths::same_path(p, snapshot.path);
        })) {
      ++kept;
      continue;
    }
    if (snapshot.content) {
      std::error_code ec;
      fs::create_directories(snapshot.path.parent_path(), ec);
      // The file gets its bytes back and keeps the mode it has now (a script stays
      // executable).
      mode_t mode = 0644;
      if (struct stat st{}; ::stat(snapshot.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The mask drops the file type bits, so 0100755 becomes 0755.
        mode = st.st_mode & 07777;
      }
      if (auto written =
              kelmora_common::write_file_atomically(snapshot.path, *snapshot.content, mode);
          written) {
        ++restored;
      } else {
        kelmora_common::log_warn(kCheckpointStoreLog, "[checkpoint] restore write {} failed: {}",
                                 snapshot.path.string(), written.error().message());
        ++failed;
      }
      continue;
    }
    std::error_code ec;
    const auto status = fs::symlink_status(snapshot.path, ec);
    if (!fs::exists(status)) continue;
    if (!inside_root(snapshot.path, root)) {
      kelmora_common::log_warn(kCheckpointStoreLog,
                               "[checkpoint] restore delete {} failed: outside {}",
                               snapshot.path.string(), root.string());
      ++failed;
      continue;
    }
    // The status is that of the entry itself, so a link to a folder goes to the plain remove and
    // its target keeps its files.
    if (fs::is_directory(status)) {
      fs::remove_all(snapshot.path, ec);
    } else {
      fs::remove(snapshot.path, ec);
    }
    if (ec) {
      kelmora_common::log_warn(kCheckpointStoreLog, "[checkpoint] restore delete {} failed: {}",
                               snapshot.path.string(), ec.message());
      ++failed;
    } else {
      ++removed;
    }
  }
  std::vector<std::string> parts;
  if (restored) parts.push_back(count_text(restored, "file", "restored"));
  if (removed) parts.push_back(count_text(removed, "created file", "removed"));
  if (failed) parts.push_back(std::to_string(failed) + " failed");
  if (kept) parts.push_back(count_text(kept, "file", "kept as changed since the agent's edit"));
  // Reached when the paths were absent at capture and are absent now.
  if (parts.empty()) return "Nothing to restore.";
  std::string out = "Restored checkpoint: ";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + ".";
}

}  // namespace checkpoint_store
}  // namespace kelmora::agent::memory
