#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/tools/dispatcher.hpp"

namespace kelmora::agent::tools {

enum class PathGuardError { Traversal, Sensitive, OutsideRoots };
std::string_view path_guard_text(PathGuardError error);

// The working directory the controller registers at the start of every run.
void register_session_workdir(std::string_view workdir, const AgentSessionId& session);
std::optional<std::filesystem::path> session_workdir(const AgentSessionId& session);
// Further roots the session's file tools may reach besides its working directory.
void set_session_extra_roots(const AgentSessionId& session,
                             std::vector<std::filesystem::path> roots);
// The working directory (else the process's current directory) and the extra roots,
// leaving out the file system's root.
std::vector<std::filesystem::path> session_roots(const AgentSessionId& session);

// A relative path joined to the session's working directory (else the process's).
std::filesystem::path resolve_tool_path(std::string_view path, const AgentSessionId& session);

// Refuses ".." steps, sensitive locations and paths outside every root. Both sides
// are made absolute and canonical first (the missing tail of a path that does not
// exist yet is kept), so a link inside a root cannot lead out of it.
std::optional<PathGuardError> check_guarded_path(const std::vector<std::filesystem::path>& roots,
                                                 std::string_view path);

// Whether `path` is, or lies in, a place no tool may touch even with approval (/etc,
// ~/.ssh, ~/.gnupg, cloud and container credentials, the keyring, this program's own
// configuration and data). Compared as written, as resolved, and by the device and
// inode of each folder on the way.
bool is_sensitive_path(const std::filesystem::path& path);

// For the tool call running on the calling thread: the user approved reading exactly
// `path`, which lies outside the session's roots. Only that file opens for reading,
// only during this call; sensitive places stay refused.
class ScopedOutsideReadApproval {
 public:
  explicit ScopedOutsideReadApproval(const std::filesystem::path& path);
  ~ScopedOutsideReadApproval();
  ScopedOutsideReadApproval(const ScopedOutsideReadApproval&) = delete;
  ScopedOutsideReadApproval& operator=(const ScopedOutsideReadApproval&) = delete;

 private:
  std::optional<std::filesystem::path> saved_;
};
// The canonical path of the file approved for this thread's call.
std::optional<std::filesystem::path> approved_outside_read();

// The canonical form of `path`, or of its longest existing ancestor with the rest
// appended; `path` made absolute when nothing of it exists.
std::filesystem::path canonical_or_ancestor(const std::filesystem::path& path);

}  // namespace kelmora::agent::tools
