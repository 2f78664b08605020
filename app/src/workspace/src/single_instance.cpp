/*
 * Lets one process act as the primary for a socket path and has later starts pass it a one-line
 * message. Under a file lock, acquire_single_instance either binds the socket and starts a
 * listener thread, or connects to the socket already there and sends. The thread takes connections
 * in turn, checks the peer's user and the text, and hands the stripped line to the sink. The
 * primary's role records the socket file's device and inode, by which release_single_instance
 * recognises the file it may remove.
 */
#include "workspace/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <utf8proc.h>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::workspace {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;
using kelmora_common::UniqueFd;

constexpr std::string_view kSingleInstanceLog = "kelmora::workspace::single_instance";
// Limits one wait for data, in milliseconds; each poll starts it afresh.
constexpr int kReadTimeoutMs = 2000;

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The terminating zero needs room too: with the 108 bytes Linux gives sun_path, a path of 107
  // bytes fits and one of 108 is refused.
  if (p.size() >= sizeof addr.sun_path) {
    return kelmora_common::fail("instance socket " + p, "path too long for a Unix socket");
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The user id comes from the kernel, not from anything the peer sends. A failed query counts as a
// stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // The result is the number of bytes one code point took, or negative for an invalid sequence.
    // Zero is refused too, since the loop would not advance.
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// One line of one connection: up to the first line feed or the end of the stream,
// within the time-out and the size cap; nullopt when the line is to be dropped.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    // Zero is the time-out and a negative value an error; either way the part already received is
    // dropped.
    if (r <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of stream also ends the line, so a sender that closes without a line feed still gets its
    // text through.
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    auto lf = chunk.find('\n');
    // Keeps the line feed and drops what follows it: "abc\ndef" adds "abc\n".
    line.append(chunk.substr(0, lf == std::string_view::npos ? chunk.size() : lf + 1));
    if (line.size() > kMaxInstanceLine) return std::nullopt;
    if (lf != std::string_view::npos) break;
  }
  // Checked on the whole line, because a read can end in the middle of a multi-byte character.
  if (!valid_utf8(line)) return std::nullopt;
  return line;
}

// Owns the listening socket, which closes when the loop returns. That happens on an accept error
// outside the retried ones, or once the sink no longer accepts lines.
void listener_loop(UniqueFd listener, kelmora_common::Sender<std::string> sink) {
  for (;;) {
    UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      kelmora_common::log_warn(kSingleInstanceLog, "instance listener stopped: {}",
                               std::strerror(errno));
      return;
    }
    // Comes before the read, so nothing another user sends is looked at.
    if (!peer_is_us(conn.get())) {
      kelmora_common::log_warn(kSingleInstanceLog, "refused an instance message from another user");
      continue;
    }
    auto line = read_line(conn.get());
    if (!line) continue;
    std::string cleaned = clean_instance_line(*line);
    if (cleaned.empty()) continue;
    if (!sink.send(std::move(cleaned))) return;
  }
}

Result<void> send_message(int fd, std::string_view message) {
  if (!peer_is_us(fd))
    return kelmora_common::fail("hand over", "instance socket belongs to another user");
  std::size_t done = 0;
  while (done < message.size()) {
    // A send may take only part of the message, hence the offset. MSG_NOSIGNAL turns a vanished
    // peer into an error to return; otherwise SIGPIPE would by default end the process.
    ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kelmora_common::fail_errno("hand over to the running instance", errno);
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_RDWR);
  return {};
}

// Holds an exclusive lock on the file beside the socket while a start decides its role
// (and while the primary removes its socket at exit).
class InstanceLock {
 public:
  static Result<InstanceLock> take(const std::filesystem::path& socket_path) {
    // A file of its own, since the socket file is removed and created anew; this one stays in
    // place after the lock is released.
    const std::filesystem::path path = socket_path.string() + ".lock";
    // O_CLOEXEC matters for the lock: a program started meanwhile would otherwise inherit the
    // descriptor and keep the lock held.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return kelmora_common::fail_errno("open instance lock " + path.string(), errno);
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return kelmora_common::fail_errno("lock " + path.string(), errno);
    }
    return InstanceLock(std::move(fd));
  }

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

bool is_deep_link(std::string_view arg) {
  return arg.size() >= 10 && arg.starts_with("kelmora://");
}

// Only the first argument is considered; a link in second place still gives NEWWINDOW.
std::string instance_message(std::span<const std::string> args) {
  if (!args.empty() && is_deep_link(args.front())) return args.front() + "\n";
  return "NEWWINDOW\n";
}

// Line feeds go first so that "a\r\n" becomes "a"; the other way round, the carriage return would
// stay.
std::string clean_instance_line(std::string_view line) {
  while (line.ends_with('\n')) line.remove_suffix(1);
  while (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::filesystem::path instance_socket_path() {
  return kelmora_common::paths::runtime_dir() / "instance.sock";
}

Result<InstanceRole> acquire_single_instance(const std::filesystem::path& socket_path,
                                             std::string_view message,
                                             kelmora_common::Sender<std::string> sink) {
  const std::string step = "single instance at " + socket_path.string();
  if (auto r = kelmora_common::create_dirs(socket_path.parent_path(), 0700); !r) {
    return std::unexpected(r.error().context(step));
  }
  // The folder decides who may reach the socket; insist it is ours alone.
  struct stat st {};
  if (::stat(socket_path.parent_path().c_str(), &st) != 0 || st.st_uid != ::getuid()) {
    return kelmora_common::fail(step, "socket folder is not owned by this user");
  }
  ::chmod(socket_path.parent_path().c_str(), 0700);

  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());
  // Held until this function returns, so it covers bind and listen as one step. Otherwise a second
  // start could meet a socket bound but not yet listening, be refused, and unlink it as a
  // leftover.
  auto lock = InstanceLock::take(socket_path);
  if (!lock) return std::unexpected(lock.error().context(step));

  // The second round serves a leftover file: the first finds the address in use, is refused and
  // unlinks it, and the second can bind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return kelmora_common::fail_errno(step + ": create socket", errno);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (::listen(listener.get(), 16) != 0)
        return kelmora_common::fail_errno(step + ": listen", errno);
      struct stat bound {};
      if (::stat(socket_path.c_str(), &bound) != 0)
        return kelmora_common::fail_errno(step + ": stat the socket", errno);
      auto thread = kelmora_common::spawn_thread(
          "kelmora-instance-listener",
          [fd = std::move(listener), sink = std::move(sink)]() mutable {
            listener_loop(std::move(fd), std::move(sink));
          });
      thread.detach();
      // Device and inode identify this very file, which the path alone cannot do once another
      // socket takes its place.
      return BecamePrimary{socket_path, bound.st_dev, bound.st_ino};
    }
    if (errno != EADDRINUSE) return kelmora_common::fail_errno(step + ": bind", errno);

    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) return kelmora_common::fail_errno(step + ": create socket", errno);
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (auto r = send_message(client.get(), message); !r) return std::unexpected(r.error());
      return HandedOver{};
    }
    // Only a refusal shows that nobody listens; after any other error the file is left alone.
    if (errno != ECONNREFUSED) return kelmora_common::fail_errno(step + ": connect", errno);
    // Nobody listens: a socket file left by an instance that crashed. Under the lock no
    // other start can have bound it meanwhile.
    ::unlink(socket_path.c_str());
  }
  return kelmora_common::fail(step, "socket is in use but nobody answers");
}

// Takes the same lock as a start, so the comparison and the removal cannot interleave with another
// process binding the path.
void release_single_instance(const BecamePrimary& primary) {
  auto lock = InstanceLock::take(primary.socket_path);
  if (!lock) {
    kelmora_common::log_warn(kSingleInstanceLog, "instance socket left behind: {}",
                             lock.error().message());
    return;
  }
  struct stat now {};
  if (::lstat(primary.socket_path.c_str(), &now) != 0) return;
  // If the path now holds a different file, such as a socket bound by a later instance, it stays.
  if (now.st_dev != primary.device || now.st_ino != primary.inode) return;
  if (::unlink(primary.socket_path.c_str()) != 0) {
    kelmora_common::log_warn(
        kSingleInstanceLog, "{}",
        kelmora_common::Error::from_errno("remove " + primary.socket_path.string(), errno)
            .message());
  }
}

}  // namespace kelmora::workspace
