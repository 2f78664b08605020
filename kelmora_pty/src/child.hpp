#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/error.hpp"
#include "poller.hpp"
#include "unique_fd.hpp"

namespace kelmora_pty::detail {

struct PtyPair {
  UniqueFd master;
  UniqueFd slave;
};

// A new pseudo-terminal of rows x cols cells; both ends close-on-exec, the master
// non-blocking (its pipe threads poll it).
kelmora_common::Result<PtyPair> open_pty_pair(std::uint16_t rows, std::uint16_t cols);

// The master side of a session's terminal.
class PtyMaster {
 public:
  explicit PtyMaster(UniqueFd fd) : fd_(std::move(fd)) {}

  kelmora_common::Result<void> resize(std::uint16_t rows, std::uint16_t cols);
  kelmora_common::Result<UniqueFd> duplicate();
  // The terminal's foreground process group, or -1.
  pid_t foreground_group();

 private:
  std::mutex mutex_;
  UniqueFd fd_;
};

// What runs in the terminal: an executable path (already looked up), argv and envp.
struct ChildCommand {
  std::string executable;
  std::vector<std::string> argv;
  std::vector<std::string> envp;  // "NAME=value"
  std::optional<std::filesystem::path> cwd;
};

// The shell process: a session leader with the terminal as its controlling terminal.
class PtyChild {
 public:
  PtyChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }

  // Reaps the shell when it has ended and gives its exit code (128 + n when signal n
  // killed it, as shells report it); nullopt while it runs.
  std::optional<std::uint32_t> try_wait();
  // Why the shell's status could not be read once it ended; none when it was.
  std::optional<std::string> wait_failure();

  // Ends the shell's tree: SIGHUP to its process group and to the terminal's foreground
  // group, SIGKILL to both when the shell outlives `grace`; then reaps it.
  void kill_tree(pid_t foreground_group, std::chrono::milliseconds grace);

 private:
  std::optional<std::uint32_t> reap(int options);

  std::mutex mutex_;
  pid_t pid_;
  UniqueFd pidfd_;
  std::optional<std::uint32_t> exit_code_;
  std::optional<std::string> wait_failure_;
};

// fork/exec of `command` on the slave side: a new session, the slave as controlling
// terminal and standard streams, default signal handling, every other fd closed.
// Fails when the program cannot be executed (the child's errno comes back).
kelmora_common::Result<std::shared_ptr<PtyChild>> spawn_child(const ChildCommand& command,
                                                              const UniqueFd& slave);

// The shell's exit as a pollable source: its pidfd in the poller, one-shot.
class ChildExitWatch {
 public:
  explicit ChildExitWatch(std::shared_ptr<PtyChild> child) : child_(std::move(child)) {}
  ~ChildExitWatch() { deregister(); }
  ChildExitWatch(const ChildExitWatch&) = delete;
  ChildExitWatch& operator=(const ChildExitWatch&) = delete;

  // An exit that happened before registering is reported at once.
  kelmora_common::Result<void> register_with(std::shared_ptr<Poller> poller, ReadinessEvent event);
  void deregister();
  std::optional<std::uint32_t> try_exit_code() { return child_->try_wait(); }
  std::optional<std::string> wait_failure() { return child_->wait_failure(); }

 private:
  std::shared_ptr<PtyChild> child_;
  std::shared_ptr<Poller> poller_;
};

}  // namespace kelmora_pty::detail
