/*
 * Turns inotify events into debounced batches of changed paths. The caller's thread registers
 * watches for a tree, while a second thread, started at creation, reads events, maps each watch
 * descriptor back to its folder and hands the resulting path to a debouncer. Both threads add
 * watches and send batches, so the descriptor map, the root and the sender share one mutex.
 * Destruction wakes the reading thread through an eventfd and waits for it to finish.
 */
#include "inotify_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "debouncer.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::git_status {

using kelmora_common::Error;
using kelmora_common::Result;
using kelmora_common::UniqueFd;

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(
    std::chrono::milliseconds debounce, kelmora_common::Sender<WatchBatch> out,
    DescendFilter descend) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return kelmora_common::fail_errno("inotify_init1", errno);
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return kelmora_common::fail_errno("eventfd", errno);
  auto watcher = std::make_unique<InotifyWatcher>(Token{}, std::move(inotify), std::move(wake),
                                                  debounce, std::move(out), std::move(descend));
  // The thread gets a plain pointer, which stays valid because the destructor joins before any
  // member is destroyed.
  watcher->thread_ =
      kelmora_common::spawn_thread("git-watch-events", [w = watcher.get()] { w->run(); });
  return watcher;
}

InotifyWatcher::InotifyWatcher(Token, UniqueFd inotify, UniqueFd wake,
                               std::chrono::milliseconds debounce,
                               kelmora_common::Sender<WatchBatch> out, DescendFilter descend)
    : inotify_(std::move(inotify)),
      wake_(std::move(wake)),
      debounce_(debounce),
      out_(std::move(out)),
      descend_(std::move(descend)) {}

InotifyWatcher::~InotifyWatcher() {
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

Result<void> InotifyWatcher::add_one(const std::filesystem::path& dir, bool follow_link) {
  // IN_ONLYDIR stays set in both cases, so a path that is not a folder fails here.
  const std::uint32_t mask = follow_link ? kWatchMask & ~IN_DONT_FOLLOW : kWatchMask;
  int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), mask);
  if (wd < 0) return kelmora_common::fail_errno("watch " + dir.string(), errno);
  std::lock_guard lock(mutex_);
  // inotify returns the same descriptor for a folder it already watches, so assigning replaces an
  // outdated path, as after a rename within the tree.
  dirs_[wd] = dir;
  return {};
}

Result<void> InotifyWatcher::add_tree(const std::filesystem::path& dir,
                                      std::vector<Error>& errors) {
  // The top folder may be reached through a link (a working directory often is);
  // links below it are not followed.
  if (auto r = add_one(dir, true); !r) return r;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      dir, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) {
    errors.push_back(Error::from_errno("list " + dir.string(), ec.value()));
    return {};
  }
  for (std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      errors.push_back(Error("walk " + dir.string(), ec.message()));
      break;
    }
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a folder is skipped, as is an entry whose
    // type can't be read.
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
    if (descend_ && !descend_(it->path())) {
      // Without this the next increment would still enter the rejected folder.
      it.disable_recursion_pending();
      continue;
    }
    if (auto r = add_one(it->path(), false); !r) errors.push_back(r.error());
  }
  return {};
}

Result<void> InotifyWatcher::watch(const std::filesystem::path& root) {
  {
    // Set before the watches exist, so that an overflow already has a root to report.
    std::lock_guard lock(mutex_);
    root_ = root;
  }
  std::vector<Error> errors;
  if (auto r = add_tree(root, errors); !r) return r;
  // Failures below the root go out through the channel, and the call still succeeds; only a
  // failure on the root itself is returned.
  if (!errors.empty()) send(WatchBatch{{}, std::move(errors)});
  return {};
}

void InotifyWatcher::send(WatchBatch batch) {
  // The mutex is not recursive: callers must have released it.
  std::lock_guard lock(mutex_);
  out_.send(std::move(batch));
}

void InotifyWatcher::run() {
  read_events();
  // The receiver sees the channel close once this thread is done.
  std::lock_guard lock(mutex_);
  out_ = {};
}

void InotifyWatcher::read_events() {
  Debouncer debouncer(debounce_);
  const auto tick = debounce_ / 4;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // With nothing pending the thread sleeps until an event or the wake-up. Otherwise it checks
    // four times per debounce period: 200 ms gives a 50 ms timeout.
    int timeout = debouncer.empty() ? -1 : static_cast<int>(tick.count());
    int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) {
      send(WatchBatch{{}, {Error::from_errno("poll inotify", errno)}});
      return;
    }
    // Ends the thread without sending paths that are still being debounced.
    if (fds[1].revents) return;
    std::vector<Error> errors;
    if (r > 0 && (fds[0].revents & POLLIN)) {
      // The descriptor is non-blocking, so reading goes on until the queue is drained and read
      // fails.
      for (;;) {
        ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
        if (n <= 0) break;
        auto now = std::chrono::steady_clock::now();
        for (char* p = buf; p < buf + n;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          // Advances before any `continue` below. `len` counts the name with its null padding, so
          // a 16-byte header with a `len` of 16 moves on 32 bytes.
          p += sizeof(inotify_event) + ev->len;
          std::filesystem::path dir;
          {
            // Held only for the lookup, since add_tree below takes the same mutex for each folder.
            std::lock_guard lock(mutex_);
            if (ev->mask & IN_Q_OVERFLOW) {
              // Events were lost: report the whole tree as changed.
              debouncer.add(root_, now);
              continue;
            }
            auto found = dirs_.find(ev->wd);
            if (found == dirs_.end()) continue;
            dir = found->second;
            // The kernel has dropped this watch, so its descriptor no longer stands for a folder.
            if (ev->mask & IN_IGNORED) {
              dirs_.erase(found);
              continue;
            }
          }
          // An event without a name concerns the watched folder itself; "a.txt" under "/w/src"
          // becomes "/w/src/a.txt".
          auto path = ev->len > 0 ? dir / ev->name : dir;
          debouncer.add(path, now);
          // A folder created or moved in may already hold subfolders, so its whole tree is walked.
          bool new_dir = (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO));
          if (new_dir && (!descend_ || descend_(path))) {
            if (auto added = add_tree(path, errors); !added) errors.push_back(added.error());
          }
        }
      }
    }
    // Runs after timeouts too, which is how paths get sent once events stop.
    auto due = debouncer.take_due(std::chrono::steady_clock::now());
    if (!due.empty()) send(WatchBatch{std::move(due), {}});
    if (!errors.empty()) send(WatchBatch{{}, std::move(errors)});
  }
}

}  // namespace kelmora::git_status
