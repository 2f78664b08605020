/*
 * Turns raw inotify records into debounced batches of file changes for a handler. One watch thread
 * polls the inotify descriptor and an eventfd, translates records into queued events and errors,
 * and delivers a batch once the stream has been quiet for the debounce time. Callers add folder
 * trees from their own threads, so one mutex guards the descriptor-to-path map, both queues and
 * their timestamps. The eventfd interrupts a sleeping poll when another thread has queued
 * something or the watcher is being destroyed.
 */
#include "kelmora_index/watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "kelmora_common/thread.hpp"
#include "path_util.hpp"

namespace kelmora_index {
namespace fs = std::filesystem;
using kelmora_common::Result;

// The kind's integer value indexes kNames, so the array must keep the enum's order. Empty parts
// are left out: entry 2 with message "gone" and paths /a and /b gives "PathNotFound: gone (/a,
// /b)".
std::string WatchError::describe() const {
  static constexpr const char* kNames[] = {
      "Generic", "Io", "PathNotFound", "WatchNotFound", "InvalidConfig", "MaxFilesWatch"};
  std::string out = kNames[static_cast<int>(kind)];
  if (!message.empty()) out += ": " + message;
  if (!paths.empty()) {
    out += " (";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i) out += ", ";
      out += paths[i].string();
    }
    out += ")";
  }
  return out;
}

namespace {

// IN_ONLYDIR makes the add fail if the path has stopped being a folder since it was examined.
// IN_EXCL_UNLINK ends events for files that are unlinked but still held open.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;

class InotifyWatcher final : public DebouncedWatcher {
 public:
  InotifyWatcher(int fd, int wake, std::chrono::milliseconds debounce, Handler handler,
                 WatchOptions options)
      : fd_(fd),
        wake_(wake),
        debounce_(debounce),
        handler_(std::move(handler)),
        descend_(std::move(options.descend)) {
    thread_ = kelmora_common::spawn_thread(options.thread_name, [this] { run(); });
  }

  ~InotifyWatcher() override {
    // Set before the wake-up, so the thread sees it when poll returns. Batches still pending are
    // dropped, while a handler call in progress is waited for. The watcher must not be destroyed
    // from inside its handler, because a thread cannot join itself.
    stopping_ = true;
    wake_thread();
    thread_.join();
    ::close(fd_);
    ::close(wake_);
  }

  Result<void> watch_recursive(const fs::path& dir) override {
    std::lock_guard lock(mutex_);
    auto added = add_tree(dir, /*announce=*/false, /*top=*/true);
    // Folders below that could not be watched were noted here, not on the watch thread,
    // which may be asleep with nothing pending: it must start their debounce.
    if (!errors_.empty() || !events_.empty()) wake_thread();
    return added;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Watches `dir` and the folders below it. With `announce`, every file found is
  // reported as created: a folder moved or created in whole brings its files along.
  Result<void> add_tree(const fs::path& dir, bool announce, bool top) {
    // The filter is not asked about the top folder, which the caller named explicitly. A filtered
    // folder counts as success.
    if (!top && descend_ && !descend_(dir)) return {};
    int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) {
      int err = errno;
      WatchError e;
      e.kind = err == ENOSPC   ? WatchError::Kind::MaxFilesWatch
               : err == ENOENT ? WatchError::Kind::PathNotFound
                               : WatchError::Kind::Io;
      e.message = err == ENOSPC ? "out of inotify watches (fs.inotify.max_user_watches)"
                                : std::strerror(err);
      e.paths.push_back(dir);
      // Only a failure on the top folder reaches the caller. One further down is queued for the
      // handler, and its siblings are still watched.
      if (top) return kelmora_common::fail("watch " + dir.string(), e.describe());
      note_error(std::move(e));
      return {};
    }
    // The watch exists before the listing starts, so a file created in between may be reported
    // twice but is not missed. inotify returns the same descriptor for a folder it already
    // watches, so this assignment also updates the path.
    wd_paths_[wd] = dir;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    while (dirent* entry = ::readdir(d)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      fs::path child = dir / std::string(name);
      struct stat st;
      // lstat does not follow links, so a link to a folder is treated like a file and cannot lead
      // the recursion into a cycle.
      if (::lstat(child.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        (void)add_tree(child, announce, false);
      } else if (announce) {
        note_event({WatchEvent::Kind::Create, child});
      }
    }
    ::closedir(d);
    return {};
  }

  // A watch follows the folder itself, not its name, so after a move it would keep reporting under
  // the old path. The IN_IGNORED records caused by the removals find no map entry and are skipped
  // by handle().
  void forget_tree(const fs::path& dir) {
    for (auto it = wd_paths_.begin(); it != wd_paths_.end();) {
      if (path_within(it->second, dir)) {
        ::inotify_rm_watch(fd_, it->first);
        it = wd_paths_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Expects mutex_ to be held, as do note_error, add_tree, forget_tree and handle. Both queues
  // share one time window, which opens with the first entry in either. Repeated events for a path
  // are kept, not merged.
  void note_event(WatchEvent event) {
    auto now = Clock::now();
    if (events_.empty() && errors_.empty()) first_ = now;
    last_ = now;
    events_.push_back(std::move(event));
  }

  void note_error(WatchError error) {
    auto now = Clock::now();
    if (events_.empty() && errors_.empty()) first_ = now;
    last_ = now;
    errors_.push_back(std::move(error));
  }

  void handle(const inotify_event& ev) {
    // Tested before the lookup because an overflow record belongs to no watch and would be
    // discarded there.
    if (ev.mask & IN_Q_OVERFLOW) {
      WatchError e;
      e.message = "inotify event queue overflowed";
      e.lost_events = true;
      note_error(std::move(e));
      return;
    }
    auto it = wd_paths_.find(ev.wd);
    if (it == wd_paths_.end()) return;
    if (ev.mask & IN_IGNORED) {
      wd_paths_.erase(it);
      return;
    }
    if (ev.len == 0) return;  // events about the watched folder itself
    fs::path path = it->second / ev.name;
    bool dir = ev.mask & IN_ISDIR;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      // The folder itself is reported here and add_tree reports the files inside. Moving in "a"
      // holding "b/f" gives Create for "a" and "a/b/f", but none for "a/b".
      note_event({WatchEvent::Kind::Create, path});
      if (dir) (void)add_tree(path, /*announce=*/true, false);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      note_event({WatchEvent::Kind::Remove, path});
      if (dir && (ev.mask & IN_MOVED_FROM)) forget_tree(path);
    } else if (ev.mask & IN_MODIFY) {
      note_event({WatchEvent::Kind::Modify, path});
    } else if (ev.mask & IN_ATTRIB) {
      note_event({WatchEvent::Kind::Metadata, path});
    }
  }

  void wake_thread() {
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }

  // How long the watch thread may sleep: until an event with nothing pending, else until
  // the pending batch is due. An idle watcher so never wakes on its own.
  int poll_timeout_ms() {
    std::lock_guard lock(mutex_);
    if (events_.empty() && errors_.empty()) return -1;
    // The second bound stops a steady stream from postponing delivery forever. With a 100 ms
    // debounce and an event every 50 ms, the batch is due 1000 ms after its first event.
    const auto due = std::min(last_ + debounce_, first_ + debounce_ * 10);
    // Rounded up, since a remainder below one millisecond would otherwise become a zero timeout
    // and make the loop spin. The clamp keeps an overdue batch from giving a negative timeout,
    // which poll takes as endless.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, debounce_.count() * 10));
  }

  void flush_if_due() {
    std::vector<WatchEvent> events;
    std::vector<WatchError> errors;
    {
      std::lock_guard lock(mutex_);
      if (events_.empty() && errors_.empty()) return;
      auto now = Clock::now();
      if (now - last_ < debounce_ && now - first_ < debounce_ * 10) return;
      // Swapped out under the lock and delivered after it is released, so the handler can call
      // watch_recursive without deadlock.
      events.swap(events_);
      errors.swap(errors_);
    }
    if (!events.empty()) handler_(std::move(events));
    if (!errors.empty()) handler_(std::move(errors));
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(fds, 2, poll_timeout_ms());
      // An interrupted poll falls through with revents still zero, which leads straight to the
      // flush check.
      if (n < 0 && errno != EINTR) break;
      if (fds[1].revents) {
        if (stopping_) break;
        // Reading resets the eventfd counter; otherwise each later poll would return at once.
        std::uint64_t count = 0;
        (void)::read(wake_, &count, sizeof count);
      }
      if (n > 0 && (fds[0].revents & POLLIN)) {
        while (true) {
          // The descriptor is non-blocking, so this loop drains it until read fails with nothing
          // left.
          ssize_t len = ::read(fd_, buf, sizeof buf);
          if (len <= 0) break;
          std::lock_guard lock(mutex_);
          for (ssize_t off = 0; off < len;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            handle(*ev);
            // Records vary in length: len counts the name with its zero padding, so the next
            // header stays aligned.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
        }
      }
      flush_if_due();
    }
  }

  int fd_;
  int wake_;
  std::chrono::milliseconds debounce_;
  Handler handler_;
  // Called with mutex_ held, on the caller's thread or the watch thread, so it must not call back
  // into the watcher.
  std::function<bool(const fs::path&)> descend_;
  std::mutex mutex_;
  std::unordered_map<int, fs::path> wd_paths_;
  std::vector<WatchEvent> events_;
  std::vector<WatchError> errors_;
  Clock::time_point first_, last_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<DebouncedWatcher>> DebouncedWatcher::create(
    std::chrono::milliseconds debounce, Handler handler, WatchOptions options) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return kelmora_common::fail_errno("create inotify watcher", errno);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return kelmora_common::fail_errno("create inotify watcher", err);
  }
  return std::unique_ptr<DebouncedWatcher>(
      std::make_unique<InotifyWatcher>(fd, wake, debounce, std::move(handler), std::move(options)));
}

}  // namespace kelmora_index
