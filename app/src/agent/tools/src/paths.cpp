#include "kelmora/agent/tools/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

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

// The places no tool reads or writes, approved or not: system configuration, the
// user's keys and cloud credentials, the keyring, and this program's own settings,
// credentials, key and session database.
std::vector<fs::path> sensitive_locations() {
  std::vector<fs::path> out{"/etc"};
  auto home = kelmora_common::paths::home_dir();
  if (!home.empty()) {
    for (const char* place :
         {".ssh", ".gnupg", ".aws", ".config/gcloud", ".docker/config.json", ".netrc", ".kube",
          ".local/share/keyrings", ".kelmora/token", ".kelmora/mcp.json"}) {
      out.push_back(home / place);
    }
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    out.push_back(fs::path(data) / "keyrings");
  }
  for (auto dir : {kelmora_common::paths::roaming_dir(), kelmora_common::paths::local_dir()}) {
    if (!dir.empty()) out.push_back(std::move(dir));
  }
  return out;
}

bool same_or_below(std::string_view text, std::string_view place) {
  return text == place || (text.starts_with(place) && text.size() > place.size() &&
                           (place.ends_with('/') || text[place.size()] == '/'));
}

}  // namespace

bool is_sensitive_path(const fs::path& path) {
  // The text as given, then where it really leads (links and aliased folders such
  // as a home under a linked /home resolved), then the identity of the place and of
  // each folder above it, which no second name of the same folder escapes.
  const auto places = sensitive_locations();
  const fs::path real = canonical_or_ancestor(path);
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const auto& place : places) {
    if (same_or_below(path.native(), place.native())) return true;
    if (same_or_below(real.native(), canonical_or_ancestor(place).native())) return true;
    struct stat st {};
    if (::stat(place.c_str(), &st) == 0) ids.emplace(st.st_dev, st.st_ino);
  }
  for (fs::path step = real;; step = step.parent_path()) {
    struct stat st {};
    if (::stat(step.c_str(), &st) == 0 && ids.contains({st.st_dev, st.st_ino})) return true;
    if (!step.has_relative_path()) break;
  }
  return false;
}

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
  // An empty path names no folder, and the root of the file system would put every path
  // inside: a session started at "/" would reach the whole disk unasked.
  const auto add = [&](const fs::path& root) {
    if (root.empty() || (root.is_absolute() && root.lexically_normal().relative_path().empty())) {
      return;
    }
    roots.push_back(root);
  };
  auto workdir = session_workdir(session);
  add(workdir ? *workdir : current_dir_or_empty());
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.extra_roots.find(session);
  if (it != r.extra_roots.end()) {
    for (const auto& root : it->second) add(root);
  }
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

namespace {
thread_local std::optional<fs::path> t_approved_outside_read;
}  // namespace

ScopedOutsideReadApproval::ScopedOutsideReadApproval(const fs::path& path)
    : saved_(std::exchange(t_approved_outside_read, canonical_or_ancestor(path))) {}

ScopedOutsideReadApproval::~ScopedOutsideReadApproval() {
  t_approved_outside_read = std::move(saved_);
}

std::optional<fs::path> approved_outside_read() {
  return t_approved_outside_read;
}

std::optional<PathGuardError> check_guarded_path(const std::vector<fs::path>& roots,
                                                 std::string_view path_text) {
  fs::path path(path_text);
  for (const auto& part : path) {
    if (part == "..") return PathGuardError::Traversal;
  }
  if (is_sensitive_path(path)) return PathGuardError::Sensitive;
  if (roots.empty()) return PathGuardError::OutsideRoots;
  // Where the path really leads, links followed: a link inside a root must not
  // open the way anywhere outside the roots.
  fs::path real = canonical_or_ancestor(path);
  for (const auto& root : roots) {
    if (root.empty()) continue;
    if (starts_with_components(real, canonical_or_ancestor(root))) return std::nullopt;
  }
  return PathGuardError::OutsideRoots;
}

}  // namespace kelmora::agent::tools
