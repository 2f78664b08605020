#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kelmora_pty::detail {
namespace {

using kelmora_common::fail_errno;
using kelmora_common::Result;

bool set_fd_flag(int fd, int getcmd, int setcmd, int flag) {
  const int flags = ::fcntl(fd, getcmd);
  return flags >= 0 && ::fcntl(fd, setcmd, flags | flag) == 0;
}

// Only async-signal-safe calls from here to execve: the parent may have other threads.
[[noreturn]] void exec_child(const ChildCommand& command, char* const* argv, char* const* envp,
                             int slave, int error_pipe, int go_read, int go_write) {
  // Nothing runs until the parent holds our pidfd, which it tells by closing its end of
  // the go pipe: a program that ends at once could otherwise be gone, and where SIGCHLD is
  // ignored reaped, before the parent asks for the pidfd.
  close(go_write);
  char go = 0;
  while (read(go_read, &go, 1) < 0 && errno == EINTR) {
  }
  close(go_read);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  int err = 0;
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) err = errno;
  for (int fd = 0; err == 0 && fd < 3; ++fd) {
    if (dup2(slave, fd) < 0) err = errno;
  }
  if (err == 0) {
    // Keep 0-2 and the error pipe (close-on-exec); the pty's fds and any other fd the
    // program had open must not leak into the shell.
    if (error_pipe > 3) close_range(3, static_cast<unsigned>(error_pipe) - 1, 0);
    close_range(static_cast<unsigned>(error_pipe) + 1, UINT_MAX, 0);
    if (command.cwd) {
      // A directory that vanished since the check leaves the shell where we are.
      [[maybe_unused]] int ignored = chdir(command.cwd->c_str());
    }
    execve(command.executable.c_str(), argv, envp);
    err = errno;
  }
  [[maybe_unused]] auto n = write(error_pipe, &err, sizeof err);
  _exit(127);
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the system call is made
// directly.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 0;
}

}  // namespace

Result<PtyPair> open_pty_pair(std::uint16_t rows, std::uint16_t cols) {
  int master = -1;
  int slave = -1;
  winsize size{.ws_row = rows, .ws_col = cols, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return fail_errno("openpty", errno);
  PtyPair pair{UniqueFd(master), UniqueFd(slave)};
  // Shells get UTF-8 text; with IUTF8 the line discipline erases whole characters.
  termios modes{};
  if (::tcgetattr(slave, &modes) == 0) {
    modes.c_iflag |= IUTF8;
    ::tcsetattr(slave, TCSANOW, &modes);
  }
  if (!set_fd_flag(master, F_GETFD, F_SETFD, FD_CLOEXEC) ||
      !set_fd_flag(slave, F_GETFD, F_SETFD, FD_CLOEXEC) ||
      !set_fd_flag(master, F_GETFL, F_SETFL, O_NONBLOCK)) {
    return fail_errno("fcntl", errno);
  }
  return pair;
}

Result<void> PtyMaster::resize(std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(mutex_);
  winsize size{.ws_row = rows, .ws_col = cols, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::ioctl(fd_.get(), TIOCSWINSZ, &size) != 0) return fail_errno("TIOCSWINSZ", errno);
  return {};
}

Result<UniqueFd> PtyMaster::duplicate() {
  std::lock_guard lock(mutex_);
  UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return fail_errno("dup", errno);
  return fd;
}

pid_t PtyMaster::foreground_group() {
  std::lock_guard lock(mutex_);
  return ::tcgetpgrp(fd_.get());
}

std::optional<std::uint32_t> PtyChild::reap(int options) {
  if (exit_code_) return exit_code_;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, options);
    if (r == pid_) {
      exit_code_ = exit_code_of(status);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0) {
      // Reaped behind our back (SIGCHLD ignored): the code is gone. It still counts as
      // ended with 0, and the failed wait is kept so the end is not told as a clean exit.
      wait_failure_ = kelmora_common::Error::from_errno("wait for the shell", errno).message();
      exit_code_ = 0;
    }
    return exit_code_;
  }
}

std::optional<std::uint32_t> PtyChild::try_wait() {
  std::lock_guard lock(mutex_);
  return reap(WNOHANG);
}

std::optional<std::string> PtyChild::wait_failure() {
  std::lock_guard lock(mutex_);
  return wait_failure_;
}

void PtyChild::kill_tree(pid_t foreground_group, std::chrono::milliseconds grace) {
  std::lock_guard lock(mutex_);
  if (reap(WNOHANG)) return;
  const bool separate_foreground = foreground_group > 0 && foreground_group != pid_;
  ::killpg(pid_, SIGHUP);
  if (separate_foreground) ::killpg(foreground_group, SIGHUP);
  pollfd fd{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int r = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (r > 0 || (r < 0 && errno != EINTR)) break;
  }
  if (!reap(WNOHANG)) {
    ::killpg(pid_, SIGKILL);
    if (separate_foreground) ::killpg(foreground_group, SIGKILL);
    reap(0);
  }
}

Result<std::shared_ptr<PtyChild>> spawn_child(const ChildCommand& command, const UniqueFd& slave) {
  std::vector<char*> argv = c_strings(command.argv);
  std::vector<char*> envp = c_strings(command.envp);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_errno("pipe2", errno);
  UniqueFd error_read(pipe_fds[0]);
  UniqueFd error_write(pipe_fds[1]);
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_errno("pipe2", errno);
  UniqueFd go_read(pipe_fds[0]);
  UniqueFd go_write(pipe_fds[1]);
  // The child moves the slave onto 0-2 and keeps the error pipe above them, which needs
  // both to start above 2 (a program started with closed standard streams reuses them).
  auto above_stdio = [](int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); };
  UniqueFd raised_slave = slave.get() < 3 ? above_stdio(slave.get()) : UniqueFd();
  if (error_write.get() < 3) error_write = above_stdio(error_write.get());
  const int slave_fd = raised_slave.valid() ? raised_slave.get() : slave.get();
  if (slave_fd < 3 || !error_write.valid()) return fail_errno("fcntl", errno);

  const pid_t pid = ::fork();
  if (pid < 0) return fail_errno("fork", errno);
  if (pid == 0) {
    exec_child(command, argv.data(), envp.data(), slave_fd, error_write.get(), go_read.get(),
               go_write.get());
  }

  go_read.reset();
  // The child waits for its go: it is there to be opened.
  UniqueFd pidfd(open_pidfd(pid));
  const int pidfd_errno = errno;
  go_write.reset();
  error_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(error_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // End of file without a word from the child: execve succeeded.
  std::optional<kelmora_common::Error> failure;
  if (n > 0) {
    failure = kelmora_common::Error::from_errno(command.executable, child_errno);
  } else if (n < 0) {
    failure = kelmora_common::Error::from_errno("read exec status", errno);
  } else if (!pidfd.valid()) {
    failure = kelmora_common::Error::from_errno("pidfd_open", pidfd_errno);
    ::kill(pid, SIGKILL);
  }
  if (failure) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::move(*failure));
  }
  return std::make_shared<PtyChild>(pid, std::move(pidfd));
}

Result<void> ChildExitWatch::register_with(std::shared_ptr<Poller> poller, ReadinessEvent event) {
  poller_ = std::move(poller);
  return poller_->watch_readable(child_->pidfd(), event);
}

void ChildExitWatch::deregister() {
  if (poller_) poller_->unwatch(child_->pidfd());
  poller_.reset();
}

}  // namespace kelmora_pty::detail
