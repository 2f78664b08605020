/*
 * Keeps two process-wide tables keyed by session, each behind its own mutex: which files a session
 * has read or edited, and the folder its commands run in. File notes go in under a resolved key,
 * and the later queries use the same key. An edit stays on the unverified list until a command
 * that counts as a passed check empties it. The working-folder table is separate, so clearing a
 * session's file facts leaves its folder in place.
 */
#include "kelmora/agent/tools/session_state.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "kelmora/agent/context/command_rules.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "util.hpp"

namespace kelmora::agent::tools::session_facts {

namespace fs = std::filesystem;

namespace {

struct Facts {
  std::unordered_set<std::string> read;
  std::unordered_set<std::string> edited;
  // Stays true after a passed check empties `edited`, so it tells whether the session edited at
  // all, not whether something is left to verify.
  bool has_edits = false;
};

struct FactsMap {
  std::mutex mutex;
  std::unordered_map<AgentSessionId, Facts, AgentSessionIdHash> sessions;
};

// The map is allocated once and never deleted, so threads still running while static objects are
// destroyed at exit can go on using it.
FactsMap& facts() {
  static auto* map = new FactsMap;
  return *map;
}

// Two spellings of one existing file, say through a symbolic link or "..", give the same key. When
// the path cannot be resolved, as with a file that does not exist, the key is the path as passed.
std::string key_of(const fs::path& path) {
  std::error_code ec;
  auto canon = fs::canonical(path, ec);
  return ec ? path.native() : canon.native();
}

}  // namespace

void clear_session(const AgentSessionId& session) {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.sessions.erase(session);
}

void note_file_read(const AgentSessionId& session, const fs::path& path) {
  auto key = key_of(path);
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.sessions[session].read.insert(key);
}

void note_file_edited(const AgentSessionId& session, const fs::path& path) {
  auto key = key_of(path);
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  auto& entry = f.sessions[session];
  entry.has_edits = true;
  entry.edited.insert(key);
  // An edited file counts as read too, so was_file_read is true for a file the session wrote
  // without reading it first.
  entry.read.insert(key);
}

bool was_file_read(const AgentSessionId& session, const fs::path& path) {
  auto key = key_of(path);
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  auto it = f.sessions.find(session);
  return it != f.sessions.end() && it->second.read.contains(key);
}

bool has_edits(const AgentSessionId& session) {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  auto it = f.sessions.find(session);
  return it != f.sessions.end() && it->second.has_edits;
}

std::vector<fs::path> unverified_edits(const AgentSessionId& session) {
  std::vector<fs::path> out;
  {
    auto& f = facts();
    std::lock_guard lock(f.mutex);
    auto it = f.sessions.find(session);
    if (it == f.sessions.end()) return out;
    out.assign(it->second.edited.begin(), it->second.edited.end());
  }
  // The set has no fixed order, so the copy is sorted to give callers a stable list; the lock is
  // already released by then.
  std::sort(out.begin(), out.end());
  return out;
}

int note_command(const AgentSessionId& session, std::string_view command,
                 std::optional<int> exit_code) {
  // A check is a program that ran (not a word anywhere in the line), and an install never
  // is one: the command rules decide, for the command tool and the controller alike.
  const auto outcome = context::check_command_outcome(command, exit_code);
  if (outcome == context::CommandCheckOutcome::CheckPassed) {
    auto& f = facts();
    std::lock_guard lock(f.mutex);
    // Looked up with find, so a check in a session with no facts does not create an entry.
    auto it = f.sessions.find(session);
    if (it != f.sessions.end()) it->second.edited.clear();
  }
  return static_cast<int>(outcome);
}

}  // namespace kelmora::agent::tools::session_facts

namespace kelmora::agent::tools {

namespace {
struct BackgroundCommandState {
  std::mutex mutex;
  std::unordered_map<AgentSessionId, std::optional<std::filesystem::path>, AgentSessionIdHash> cwd;
};
BackgroundCommandState& command_state() {
  static auto* state = new BackgroundCommandState;
  return *state;
}
}  // namespace

void reset_session_command_state(const AgentSessionId& session) {
  // Fetched before the lock is taken, so the mutex is not held during that call.
  auto workdir = session_workdir(session);
  auto& s = command_state();
  std::lock_guard lock(s.mutex);
  s.cwd[session] = workdir;
}

// Gives nullopt both for a session with no entry and for one whose stored folder is empty.
std::optional<std::filesystem::path> session_command_cwd(const AgentSessionId& session) {
  auto& s = command_state();
  std::lock_guard lock(s.mutex);
  auto it = s.cwd.find(session);
  if (it == s.cwd.end()) return std::nullopt;
  return it->second;
}

void set_session_command_cwd(const AgentSessionId& session, const std::filesystem::path& cwd) {
  auto& s = command_state();
  std::lock_guard lock(s.mutex);
  s.cwd[session] = cwd;
}

}  // namespace kelmora::agent::tools
