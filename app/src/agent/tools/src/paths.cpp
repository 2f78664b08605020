#include "kelmora/agent/tools/paths.hpp"

#include <mutex>
#include <unordered_map>

#include "kelmora_common/paths.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;

namespace {

struct SessionPaths {
  std::mutex mutex;
  std::unordered_map<AgentSessionId, fs::path, AgentSessionIdHash> workdirs;
  std::unordered_map<AgentSessionId, std::vector<fs::path>, AgentSessionIdHash> extra_roots;
};

SessionPaths& registry() {
  static auto* paths = new SessionPaths;  // lives until the program exits
  return *paths;
}

fs::path current_dir_or_empty() {
  std::error_code ec;
  auto dir = fs::current_path(ec);
  return ec ? fs::path() : dir;
}

bool starts_with_components(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  return true;
}

bool is_sensitive(std::string_view text) {
  if (text == "/etc" || text == "/etc/" || text.starts_with("/etc/")) return true;
  auto home = kelmora_common::paths::home_dir();
  if (home.empty()) return false;
  std::string ssh = (home / ".ssh").native();
  return text == ssh || text.starts_with(ssh + "/");
}

}  // namespace

std::string_view path_guard_text(PathGuardError error) {
  switch (error) {
    case PathGuardError::Traversal:
      return "path traversal detected (..)";
    case PathGuardError::Sensitive:
      return "sensitive path denied";
    case PathGuardError::OutsideRoots:
      return "path is outside allowed roots";
  }
  return "";
}

void register_session_workdir(std::string_view workdir, const AgentSessionId& session) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.workdirs[session] = fs::path(workdir);
}

std::optional<fs::path> session_workdir(const AgentSessionId& session) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.workdirs.find(session);
  if (it == r.workdirs.end()) return std::nullopt;
  return it->second;
}

void set_session_extra_roots(const AgentSessionId& session, std::vector<fs::path> roots) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.extra_roots[session] = std::move(roots);
}

std::vector<fs::path> session_roots(const AgentSessionId& session) {
  std::vector<fs::path> roots;
  auto workdir = session_workdir(session);
  roots.push_back(workdir ? *workdir : current_dir_or_empty());
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.extra_roots.find(session);
  if (it != r.extra_roots.end()) roots.insert(roots.end(), it->second.begin(), it->second.end());
  return roots;
}

fs::path resolve_tool_path(std::string_view path, const AgentSessionId& session) {
  fs::path p(path);
  if (p.is_absolute()) return p;
  auto workdir = session_workdir(session);
  fs::path base = workdir ? *workdir : current_dir_or_empty();
  return base / p;
}

fs::path canonical_or_ancestor(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path head = absolute;
  std::vector<fs::path> tail;
  while (true) {
    auto canon = fs::canonical(head, ec);
    if (!ec) {
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) canon /= *it;
      return canon;
    }
    if (!head.has_parent_path() || head.parent_path() == head) return absolute;
    if (!head.filename().empty()) tail.push_back(head.filename());
    head = head.parent_path();
  }
}

bool is_outside_session_workdir(std::string_view path, const AgentSessionId& session) {
  auto resolved = resolve_tool_path(path, session);
  auto workdir = session_workdir(session);
  if (!workdir) return false;
  // The ancestor that exists stands for the path; the missing rest is not needed.
  std::error_code ec;
  fs::path head = resolved;
  fs::path standing = resolved;
  while (true) {
    auto canon = fs::canonical(head, ec);
    if (!ec) {
      standing = canon;
      break;
    }
    if (!head.has_parent_path() || head.parent_path() == head) break;
    head = head.parent_path();
  }
  return !starts_with_components(standing, canonical_or_ancestor(*workdir));
}

std::optional<PathGuardError> check_guarded_path(const std::vector<fs::path>& roots,
                                                 std::string_view path_text) {
  fs::path path(path_text);
  for (const auto& part : path) {
    if (part == "..") return PathGuardError::Traversal;
  }
  if (is_sensitive(path_text)) return PathGuardError::Sensitive;
  if (roots.empty()) return PathGuardError::OutsideRoots;
  // Where the path really leads, links followed: a link inside a root must not
  // open the way to ~/.ssh, /etc or anywhere outside the roots.
  fs::path real = canonical_or_ancestor(path);
  if (is_sensitive(real.native())) return PathGuardError::Sensitive;
  for (const auto& root : roots) {
    if (root.empty()) continue;
    if (starts_with_components(real, canonical_or_ancestor(root))) return std::nullopt;
  }
  return PathGuardError::OutsideRoots;
}

}  // namespace kelmora::agent::tools
