#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_common/error.hpp"

struct sock_fprog;

namespace kelmora_common {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class Stdio { Inherit, Null, Pipe };

// Kernel rules a child takes on between fork and exec, made ready before the fork so that
// the child itself only makes system calls: no new privileges, then the Landlock domain of
// `landlock_ruleset`, then the seccomp program `seccomp_filter` (each skipped when unset).
struct ChildConfinement {
  int landlock_ruleset = -1;
  const ::sock_fprog* seccomp_filter = nullptr;
};

struct SpawnOptions {
  // argv[0] without a slash is looked up on PATH. Arguments reach the program as
  // they are: no shell ever sees them.
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  // Variables set (value) or removed (nullopt) on top of the inherited environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Start from an empty environment instead of the inherited one.
  bool clear_env = false;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // The child leads a process group of its own, so kill_tree reaches its children.
  bool new_process_group = true;
  // The child leads a new session with no controlling terminal, so nothing it runs
  // (an ssh password prompt on /dev/tty, say) can stop on the user's terminal.
  // Implies a process group of its own.
  bool new_session = false;
  // Confines the child; it is then started by fork and exec instead of posix_spawn, and a
  // rule the kernel refuses fails the start (the child never runs unconfined).
  std::optional<ChildConfinement> confinement;
};

struct ExitStatus {
  int code = 0;    // exit code, or 128 + signal when killed
  int signal = 0;  // the signal that ended the process, 0 when it exited
  bool success() const { return code == 0 && signal == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A started child process. Dropping a Child that still runs stops its process
// group and reaps it, so no child outlives its owner as a zombie.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Readable when the child has exited (for poll/epoll/Asio).
  int pidfd() const { return pidfd_.get(); }

  // The pipe ends of the streams spawned with Stdio::Pipe (empty otherwise).
  UniqueFd& stdin_pipe() { return in_; }
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  Result<ExitStatus> wait();
  // The status when the child has exited, nullopt while it runs.
  Result<std::optional<ExitStatus>> try_wait();

  // SIGHUP to the process group (or the process), then SIGKILL if it is still
  // running after `grace`. Returns the final status.
  Result<ExitStatus> kill_tree(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

  // Lets the child run on by itself: dropping this Child no longer stops it, and it is
  // reaped in the background when it ends.
  void detach();

 private:
  friend Result<Child> spawn_process(const SpawnOptions& options);
  Child() = default;
  void signal_group(int sig);

  pid_t pid_ = -1;
  bool group_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd pidfd_, in_, out_, err_;
};

Result<Child> spawn_process(const SpawnOptions& options);

// Sets an environment variable that tunes this process alone: the children it starts
// (through spawn_process and the pty's shell environment) do not inherit it unless their
// options set it. A value the environment already holds is kept (the user's choice wins).
// Call before any other thread runs: setenv races with every getenv.
void set_own_environment_default(const std::string& name, const std::string& value);
// Whether children leave `name` out of the environment they inherit.
bool is_own_environment_variable(std::string_view name);

struct ProcessOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// A bare program name (no "/") looked up in the absolute folders of PATH only: relative
// and empty entries are skipped, so the current folder never decides what runs. The first
// regular file there that we may execute; none for an empty name or a path.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// Runs a started child to the end: writes `input` to its piped standard input, collects
// both piped output streams, and stops it when `timeout` passes (timed_out is then set).
// `name` names the child in errors.
Result<ProcessOutput> collect_process(Child& child, std::string_view name, std::string_view input,
                                      std::optional<std::chrono::milliseconds> timeout);

// Spawns a child and runs it to the end as collect_process does.
Result<ProcessOutput> run_process(SpawnOptions options, std::string_view input = {},
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace kelmora_common
