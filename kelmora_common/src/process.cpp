/*
 * Starts child processes, talks to them through pipes, and makes sure that they are ended and
 * reaped. spawn_process() prepares pipes, environment and signals, then starts the child through
 * posix_spawnp(), or through clone() when confinement is asked for. The resulting Child owns the
 * process: it is waited for, killed, or detached to the Reaper thread, and destroying it while it
 * still runs kills it. run_process() puts spawning and collect_process() together for callers that
 * want the whole output. Variables this program set as its own defaults are kept out of the
 * children's environment.
 */
#include "kelmora_common/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "kelmora_common/thread.hpp"

extern char** environ;

namespace kelmora_common {
namespace {

// Gives -1 on failure, which the callers treat as having no pidfd.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Follows the shell's convention for signals: death by SIGKILL (9) gives code 137 and signal 9,
// while a plain exit(3) gives code 3 and signal 0.
ExitStatus decode(int raw) {
  if (WIFSIGNALED(raw)) return {128 + WTERMSIG(raw), WTERMSIG(raw)};
  return {WEXITSTATUS(raw), 0};
}

// The children let run on by themselves, waited for as each ends (its pidfd turns
// readable) on one thread for all of them, so none stays behind as a zombie however long
// it runs. A child without a pidfd is asked once a second.
class Reaper {
 public:
  static Reaper& get() {
    static Reaper reaper;
    return reaper;
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // Takes over the duty to reap the child. The thread is started with the first child; until the
  // lock is released it cannot look at the list.
  void adopt(pid_t pid, UniqueFd pidfd) {
    {
      std::lock_guard lock(mutex_);
      children_.push_back({pid, std::move(pidfd)});
      if (!thread_.joinable()) {
        thread_ = spawn_thread("child-reaper", [this] { run(); });
      }
    }
    // A thread already in poll() watches the old set of descriptors, so it must be woken to
    // include the new child.
    wake();
  }

  // poll() may be waiting without a timeout, so the flag alone would not end the thread; the
  // wake-up makes it look. Children still running are left to themselves.
  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Adopted {
    pid_t pid;
    UniqueFd pidfd;
  };

  // Non-blocking, so that run() can read it even when a child and not wake() ended the poll.
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void wake() {
    const std::uint64_t one = 1;
    if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
  }

  // Each round reaps what has ended, rebuilds the list of descriptors under the lock, then sleeps
  // without the lock so that adopt() can get in.
  void run() {
    for (;;) {
      std::vector<pollfd> fds;
      // Without the eventfd nothing can interrupt poll(), so the loop falls back to looking once a
      // second.
      bool unwatched = !wake_;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Every child that has ended is reaped, whatever woke us.
        std::erase_if(children_, [](const Adopted& c) {
          int raw = 0;
          const pid_t r = ::waitpid(c.pid, &raw, WNOHANG);
          // ECHILD means the child is no longer ours to wait for, so keeping its entry would serve
          // nothing.
          return r == c.pid || (r < 0 && errno == ECHILD);
        });
        if (wake_) fds.push_back({wake_.get(), POLLIN, 0});
        for (const auto& c : children_) {
          if (c.pidfd) {
            fds.push_back({c.pidfd.get(), POLLIN, 0});
          } else {
            unwatched = true;
          }
        }
      }
      const int r = ::poll(fds.data(), fds.size(), unwatched ? 1000 : -1);
      if (r < 0 && errno != EINTR) return;
      // Reading resets the counter; left unread, it would stay readable and turn the loop into a
      // busy one.
      std::uint64_t count = 0;
      if (wake_) (void)!::read(wake_.get(), &count, sizeof count);
    }
  }

  std::mutex mutex_;
  std::vector<Adopted> children_;
  bool stopping_ = false;
  UniqueFd wake_;
  std::thread thread_;
};

// Starts from this process's environment, unless clear_env is set, and applies options.env on top.
// The map keeps each name once; for a name that appears twice in environ, the first entry counts.
std::vector<std::string> build_env(const SpawnOptions& options) {
  std::map<std::string, std::string> vars;
  if (!options.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos || is_own_environment_variable(kv.substr(0, eq))) continue;
      vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  // An entry without a value removes the variable: with A=1 inherited, {A, 2} gives "A=2" and {A,
  // nullopt} leaves A out.
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// The steps of a confined child, named in the error when one fails.
enum class ChildStep : int { Signals, Session, Stdio, Chdir, NoNewPrivs, Landlock, Seccomp, Exec };

const char* child_step_name(ChildStep step) {
  switch (step) {
    case ChildStep::Signals:
      return "reset signals";
    case ChildStep::Session:
      return "start a session";
    case ChildStep::Stdio:
      return "connect standard streams";
    case ChildStep::Chdir:
      return "change folder";
    case ChildStep::NoNewPrivs:
      return "drop new privileges";
    case ChildStep::Landlock:
      return "enter the Landlock domain";
    case ChildStep::Seccomp:
      return "load the seccomp filter";
    case ChildStep::Exec:
      return "run the program";
  }
  return "start";
}

// What the confined child is given, and where it leaves why it did not exec: it shares the
// parent's memory until then.
struct ChildStart {
  const SpawnOptions* options = nullptr;
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdio[3] = {-1, -1, -1};
  // Stays -1 when exec succeeds, which is how the parent tells a started program from a failed
  // step.
  int failed_step = -1;
  int failed_error = 0;
};

// The child leaves its stack in memory the parent goes on using, so it neither poisons that
// stack for the address checker nor runs anything but system calls: the parent may have other
// threads, whose locks (the allocator's among them) it holds.
#define KELMORA_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

// errno is saved before anything can change it. _exit() is used because exit() would run the
// parent's exit handlers in the memory both share.
[[noreturn]] KELMORA_CHILD_CODE void child_fail(ChildStart& start, ChildStep step) {
  start.failed_error = errno;
  start.failed_step = static_cast<int>(step);
  ::_exit(127);
}

// What the confined child does between its start and exec.
KELMORA_CHILD_CODE int run_confined_child(void* arg) {
  ChildStart& start = *static_cast<ChildStart*>(arg);
  const SpawnOptions& options = *start.options;
  // Every caught signal back to its default, as an exec would leave it, then the ones a
  // parent may ignore.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // The child has its own copy of the signal table, so the parent's handlers stay as they are.
  // Numbers that cannot be queried are skipped.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
  }
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) {
    if (::sigaction(sig, &dfl, nullptr) != 0) child_fail(start, ChildStep::Signals);
  }
  // setsid() also makes the child leader of a new process group, so a session needs no setpgid().
  if (options.new_session) {
    if (::setsid() < 0) child_fail(start, ChildStep::Session);
  } else if (options.new_process_group && ::setpgid(0, 0) != 0) {
    child_fail(start, ChildStep::Session);
  }
  const Stdio how[3] = {options.in, options.out, options.err};
  for (int target = 0; target < 3; ++target) {
    if (how[target] == Stdio::Inherit) continue;
    int fd = start.stdio[target];
    if (how[target] == Stdio::Null) {
      fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) child_fail(start, ChildStep::Stdio);
    }
    if (fd == target) {
      // dup2() onto the same number does nothing and would leave the close-on-exec flag set,
      // closing the stream at exec.
      if (::fcntl(fd, F_SETFD, 0) != 0) child_fail(start, ChildStep::Stdio);
    } else if (::dup2(fd, target) < 0) {
      child_fail(start, ChildStep::Stdio);
    }
  }
  if (options.cwd && ::chdir(options.cwd->c_str()) != 0) child_fail(start, ChildStep::Chdir);
  const ChildConfinement& rules = *options.confinement;
  // Must come first: without it, an unprivileged process may neither enter a Landlock domain nor
  // load a seccomp filter.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_fail(start, ChildStep::NoNewPrivs);
  if (rules.landlock_ruleset >= 0 &&
      ::syscall(SYS_landlock_restrict_self, rules.landlock_ruleset, 0) != 0) {
    child_fail(start, ChildStep::Landlock);
  }
  // Loaded after the Landlock call, which the filter might refuse. From here on the filter applies
  // to this function too, so it has to allow the remaining calls, execve() among them.
  if (rules.seccomp_filter &&
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, rules.seccomp_filter, 0, 0) != 0) {
    child_fail(start, ChildStep::Seccomp);
  }
  // Nothing the parent opened reaches the program, the ruleset included.
  if (::syscall(SYS_close_range, 3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for when close_range() fails, as on kernels without it: the flag is set one
    // descriptor at a time, up to 65535.
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // The parent blocked all signals before clone(), and the mask survives exec, so the program
  // would otherwise start with every signal blocked.
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(start.program, start.argv, start.envp);
  child_fail(start, ChildStep::Exec);
}

// Starts the child with `options.confinement` applied between its start and exec; the pid,
// or why it did not start. As posix_spawn does, the child shares the parent's memory (the
// parent waits meanwhile), so starting it copies nothing of the parent's.
Result<pid_t> spawn_confined(const SpawnOptions& options, const std::string& step,
                             char* const* argv, char* const* envp, const int stdio[3]) {
  // Looked up here because execve() does not search PATH and the child must not allocate memory.
  std::string program = options.argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = find_program_on_path(program);
    if (!found) return fail_errno(step, ENOENT);
    program = found->native();
  }
  ChildStart start;
  start.options = &options;
  start.program = program.c_str();
  start.argv = argv;
  start.envp = envp;
  for (int i = 0; i < 3; ++i) start.stdio[i] = stdio[i];
  constexpr std::size_t kStackSize = 256 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail_errno(step + ": map the child's stack", errno);
  // No handler of ours may run in the child before its signals are reset.
  sigset_t all, saved;
  // The old mask is put back on this thread as soon as clone() returns.
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const int saved_errno = errno;
  // The stack grows downwards, so its top is passed. CLONE_VFORK holds this thread until the child
  // has called exec or exited, which is why "start" and the stack can be released right
  // afterwards. SIGCHLD lets waitpid() treat it as an ordinary child.
  const pid_t pid = ::clone(run_confined_child, static_cast<char*>(stack) + kStackSize,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  // The child shares this thread's errno and may have changed it, so clone()'s own error is taken
  // first and the earlier value is then restored.
  const int clone_error = errno;
  errno = saved_errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::munmap(stack, kStackSize);
  if (pid < 0) return fail_errno(step + ": clone", clone_error);
  if (start.failed_step < 0) return pid;
  // The failed child has already exited with 127; it is reaped here since no Child will be made
  // for it.
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return fail_errno(step + ": " + child_step_name(static_cast<ChildStep>(start.failed_step)),
                    start.failed_error);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // release() empties the source before the old descriptor is closed, so just one object owns the
  // number at any time.
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The source is left with pid -1, which keeps its destructor from killing the process that has
// moved on.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      status_(other.status_),
      pidfd_(std::move(other.pidfd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far would lose its only handle, so it is killed without grace and reaped
    // before being replaced.
    if (pid_ > 0 && !status_) (void)kill_tree(std::chrono::milliseconds(0));
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    status_ = other.status_;
    pidfd_ = std::move(other.pidfd_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

// A child neither waited for nor detached is not left running; this can block for the 100 ms of
// grace and until the kill has taken effect.
Child::~Child() {
  if (pid_ > 0 && !status_) (void)kill_tree(std::chrono::milliseconds(100));
}

Result<ExitStatus> Child::wait() {
  // The status can be collected from the kernel only once, and the pid may be reused after that,
  // so later calls answer from the stored copy.
  if (status_) return *status_;
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail_errno("wait for process " + std::to_string(pid_), errno);
  }
  status_ = decode(raw);
  return *status_;
}

// An empty optional means that the child is still running; a status found here is stored for
// wait() as well.
Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r < 0) return fail_errno("wait for process " + std::to_string(pid_), errno);
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = decode(raw);
  return status_;
}

// The Reaper collects the child from now on. Clearing the pid keeps the destructor from killing
// it.
void Child::detach() {
  if (pid_ > 0 && !status_) Reaper::get().adopt(pid_, std::move(pidfd_));
  pid_ = -1;
  pidfd_.reset();
}

// A child started in its own group or session leads it, so its pid is also the group's id.
// Otherwise it shares our group, and only the process itself may be signalled.
void Child::signal_group(int sig) {
  if (group_) {
    ::killpg(pid_, sig);
  } else {
    ::kill(pid_, sig);
  }
}

// Asks with SIGHUP, waits up to the grace period, then sends SIGKILL and reaps. The wait ends
// early when the pidfd turns readable, that is, when the child exits; without a pidfd or with zero
// grace there is no pause.
Result<ExitStatus> Child::kill_tree(std::chrono::milliseconds grace) {
  if (status_) {
    // The leader is gone but its group may live on.
    if (group_) ::killpg(pid_, SIGKILL);
    return *status_;
  }
  signal_group(SIGHUP);
  if (grace.count() > 0 && pidfd_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
      // Worked out anew on each pass, so an interrupted poll() does not lengthen the grace period.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
  }
  auto done = try_wait();
  if (done && *done) {
    // The leader obeyed, but members of its group may have ignored SIGHUP.
    if (group_) ::killpg(pid_, SIGKILL);
    return **done;
  }
  signal_group(SIGKILL);
  return wait();
}

Result<Child> spawn_process(const SpawnOptions& options) {
  if (options.argv.empty()) return fail("start process", "no program given");
  const std::string step = "start " + options.argv[0];

  // The child's ends close when this function returns. Were they kept open here, the parent would
  // not see end of file on the outputs.
  UniqueFd child_in, child_out, child_err;
  Child child;
  auto make_pipe = [&](UniqueFd& parent_end, UniqueFd& child_end, bool parent_writes) -> bool {
    int fds[2];
    // Close-on-exec keeps the pipes out of children that other threads start meanwhile; the copies
    // made by dup2() do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    parent_end.reset(parent_writes ? fds[1] : fds[0]);
    child_end.reset(parent_writes ? fds[0] : fds[1]);
    return true;
  };
  if (options.in == Stdio::Pipe && !make_pipe(child.in_, child_in, true)) {
    return fail_errno(step + ": create pipe", errno);
  }
  if (options.out == Stdio::Pipe && !make_pipe(child.out_, child_out, false)) {
    return fail_errno(step + ": create pipe", errno);
  }
  if (options.err == Stdio::Pipe && !make_pipe(child.err_, child_err, false)) {
    return fail_errno(step + ": create pipe", errno);
  }

  FileActions fa;
  auto wire = [&](Stdio how, const UniqueFd& pipe_end, int target, int null_flags) {
    switch (how) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", null_flags, 0);
        break;
      case Stdio::Pipe:
        posix_spawn_file_actions_adddup2(&fa.actions, pipe_end.get(), target);
        break;
    }
  };
  // File actions run in the order they are added, so the streams are connected before closefrom
  // closes everything above 2, the pipe ends included.
  wire(options.in, child_in, STDIN_FILENO, O_RDONLY);
  wire(options.out, child_out, STDOUT_FILENO, O_WRONLY);
  wire(options.err, child_err, STDERR_FILENO, O_WRONLY);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa.actions, options.cwd->c_str());
  // Descriptors the parent opened without O_CLOEXEC must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);

  SpawnAttr sa;
  // The mask and the default set below take effect only with these flags.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // 0 stands for the child's own pid, making it the leader of a new group.
    posix_spawnattr_setpgroup(&sa.attr, 0);
  }
  posix_spawnattr_setflags(&sa.attr, flags);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&sa.attr, &empty);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, and this process ignores SIGPIPE itself.
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);

  // The arrays only point into options.argv and env, which must both live until the child has
  // started.
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = build_env(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A child that closes its end of a pipe early must give us EPIPE, not kill us.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  pid_t pid = -1;
  // The file actions and attributes above are not used on this path; run_confined_child() does the
  // same steps by hand, so a change to one has to be made in the other.
  if (options.confinement) {
    const int stdio[3] = {child_in.get(), child_out.get(), child_err.get()};
    auto started = spawn_confined(options, step, argv.data(), envp.data(), stdio);
    if (!started) return std::unexpected(started.error());
    pid = *started;
  } else {
    int rc = posix_spawnp(&pid, argv[0], &fa.actions, &sa.attr, argv.data(), envp.data());
    // posix_spawnp() returns its error instead of setting errno.
    if (rc != 0) return fail_errno(step, rc);
  }

  child.pid_ = pid;
  child.group_ = options.new_process_group || options.new_session;
  // An ended child keeps its pid until it is reaped, so the number still means this child.
  child.pidfd_.reset(open_pidfd(pid));
  return child;
}

Result<ProcessOutput> run_process(SpawnOptions options, std::string_view input,
                                  std::optional<std::chrono::milliseconds> timeout) {
  // Without input the caller's own choice for stdin stands; both outputs are piped in any case.
  if (!input.empty()) options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  auto child = spawn_process(options);
  if (!child) return std::unexpected(child.error());
  return collect_process(*child, options.argv[0], input, timeout);
}

// Feeds the input and drains both outputs in one poll loop. Done one after the other, a child
// blocked on a full stderr pipe and a parent blocked on stdout would wait for each other. The loop
// ends when both outputs are closed or the time is up.
Result<ProcessOutput> collect_process(Child& child, std::string_view name, std::string_view input,
                                      std::optional<std::chrono::milliseconds> timeout) {
  ProcessOutput result;
  std::size_t written = 0;
  // A blocking write larger than the free room in the pipe would stall here, with the outputs left
  // unread.
  if (child.stdin_pipe()) ::fcntl(child.stdin_pipe().get(), F_SETFL, O_NONBLOCK);
  // Fixed once, so a child that keeps writing does not push it back.
  auto deadline =
      timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  char buf[65536];
  while (child.stdout_pipe() || child.stderr_pipe()) {
    std::vector<pollfd> fds;
    // Runs parallel to fds and tells which stream each entry is: 0 for stdin, 1 for stdout, 2 for
    // stderr.
    std::vector<int> which;
    if (child.stdin_pipe()) {
      fds.push_back({child.stdin_pipe().get(), POLLOUT, 0});
      which.push_back(0);
    }
    if (child.stdout_pipe()) {
      fds.push_back({child.stdout_pipe().get(), POLLIN, 0});
      which.push_back(1);
    }
    if (child.stderr_pipe()) {
      fds.push_back({child.stderr_pipe().get(), POLLIN, 0});
      which.push_back(2);
    }
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // The cast cuts off fractions, so less than a millisecond left counts as expired.
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    int r = ::poll(fds.data(), fds.size(), wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail_errno("run " + std::string(name) + ": poll", errno);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      if (which[i] == 0) {
        ssize_t n = ::write(fds[i].fd, input.data() + written, input.size() - written);
        // Of 100000 bytes the pipe may take 65536 now; the other 34464 follow when it next has
        // room.
        if (n > 0) written += static_cast<std::size_t>(n);
        // Usually EPIPE: the child reads no more. The rest of the input is counted as written, so
        // the pipe closes below and the output is still collected.
        if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        // Closing gives the child its end of file; with empty input this happens on the first
        // round.
        if (written >= input.size()) child.stdin_pipe().reset();
        continue;
      }
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (which[i] == 1 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (which[i] == 1 ? child.stdout_pipe() : child.stderr_pipe()).reset();
      }
    }
  }
  // After a timeout, or when the outputs close first, stdin may still be open, and a child reading
  // it to the end would not exit.
  child.stdin_pipe().reset();
  auto status = result.timed_out ? child.kill_tree(std::chrono::milliseconds(200)) : child.wait();
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

// Returns the first executable regular file in PATH order. Names with a slash are refused, and
// entries that are not absolute are passed over: in "bin::/usr/bin" only the last is searched.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    // With no colon left, substr() takes the whole remainder, so the last entry is searched before
    // the loop returns.
    const auto dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      auto candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest = rest.substr(colon + 1);
  }
}

namespace {

// Written only before other threads start, read by every spawn after.
std::vector<std::string>& own_environment_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

// A value the user already set wins and is not recorded, so children inherit it. A default set
// here is recorded, and build_env() then leaves it out.
void set_own_environment_default(const std::string& name, const std::string& value) {
  if (std::getenv(name.c_str()) != nullptr) return;
  ::setenv(name.c_str(), value.c_str(), 0);
  own_environment_names().push_back(name);
}

// Compares whole names, case included, and applies to inherited variables only; one given in
// options.env still reaches the child.
bool is_own_environment_variable(std::string_view name) {
  const auto& names = own_environment_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace kelmora_common
