#include "spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kelmora_common/thread.hpp"

extern char** environ;

namespace kelmora::auth {

namespace {

kelmora_common::Result<pid_t> start(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(kelmora_common::Error("run " + argv[0], std::strerror(rc)));
  return pid;
}

}  // namespace

kelmora_common::Result<void> spawn_detached(const std::vector<std::string>& argv) {
  auto pid = start(argv);
  if (!pid) return std::unexpected(pid.error());
  // Reaped on a thread of its own: a browser opener may stay until the browser closes.
  kelmora_common::spawn_thread("kelmora-xdg-open", [child = *pid] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

kelmora_common::Result<void> run_quietly(const std::vector<std::string>& argv) {
  auto started = start(argv);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return kelmora_common::fail_errno("wait for " + argv[0], errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::unexpected(kelmora_common::Error("run " + argv[0], "timed out"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(kelmora_common::Error(
        "run " + argv[0], WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : std::string("killed by a signal")));
  }
  return {};
}

}  // namespace kelmora::auth
