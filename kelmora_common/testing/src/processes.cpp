/*
 * Answers questions about processes by reading /proc, and runs a check under another user by
 * forking, so that the test process keeps its own rights.
 */
#include "kelmora_common/testing/processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kelmora_common::testing {
namespace {

struct ProcessStat {
  std::string name;
  pid_t parent = 0;
};

// The name and the parent from /proc/<pid>/stat: "pid (name) state ppid ..."; the name may
// hold spaces and parentheses, so it ends at the last ')'.
std::optional<ProcessStat> read_stat(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // "12 (a) b) S 7" gives the name "a) b", the state S and the parent 7; splitting at the first
  // ')' would misplace both later fields.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  ProcessStat stat{line.substr(open + 1, close - open - 1), 0};
  if (!(rest >> state >> stat.parent)) return std::nullopt;
  return stat;
}

}  // namespace

bool shell_child_runs(std::string_view name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_stat(pid);
    // A process may end between the listing and the read; it then has no stat and is passed over.
    if (!stat || stat->name != name) continue;
    const auto shell = read_stat(std::to_string(stat->parent));
    if (shell && shell->parent == ::getpid()) return true;
  }
  return false;
}

int run_as_plain_user(const std::filesystem::path& tree, const std::function<int()>& check) {
  const bool root = ::geteuid() == 0;
  if (root) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree, ec)) {
      // `lchown` changes a symbolic link itself, so a link in the tree does not hand over what it
      // points to.
      if (::lchown(entry.path().c_str(), 65534, 65534) != 0) return 98;
    }
    if (ec || ::chown(tree.c_str(), 65534, 65534) != 0) return 98;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after `setuid` the process no longer has the right to change
    // it.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

}  // namespace kelmora_common::testing
