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
// The working directory (else the process's current directory) and the extra roots.
std::vector<std::filesystem::path> session_roots(const AgentSessionId& session);

// A relative path joined to the session's working directory (else the process's).
std::filesystem::path resolve_tool_path(std::string_view path, const AgentSessionId& session);
bool is_outside_session_workdir(std::string_view path, const AgentSessionId& session);

// Refuses ".." steps, sensitive locations and paths outside every root. Both sides
// are made absolute and canonical first (the missing tail of a path that does not
// exist yet is kept), so a link inside a root cannot lead out of it.
std::optional<PathGuardError> check_guarded_path(const std::vector<std::filesystem::path>& roots,
                                                 std::string_view path);

// The canonical form of `path`, or of its longest existing ancestor with the rest
// appended; `path` made absolute when nothing of it exists.
std::filesystem::path canonical_or_ancestor(const std::filesystem::path& path);

}  // namespace kelmora::agent::tools
