#include "kelmora/agent/tools/session_state.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "kelmora/agent/tools/paths.hpp"
#include "util.hpp"

namespace kelmora::agent::tools::session_facts {

namespace fs = std::filesystem;

namespace {

struct Facts {
  std::unordered_set<std::string> read;
  std::unordered_set<std::string> edited;
  bool has_edits = false;
};

struct FactsMap {
  std::mutex mutex;
  std::unordered_map<AgentSessionId, Facts, AgentSessionIdHash> sessions;
};

FactsMap& facts() {
  static auto* map = new FactsMap;
  return *map;
}

std::string key_of(const fs::path& path) {
  std::error_code ec;
  auto canon = fs::canonical(path, ec);
  return ec ? path.native() : canon.native();
}

constexpr std::array<std::string_view, 12> kInstallCommands = {
    "npm install", "npm i ",        "npm ci",      "pnpm install", "pnpm i ", "yarn install",
    "yarn add",    "cargo install", "pip install", "pip3 install", "go get ", "brew install"};

constexpr std::array<std::string_view, 51> kCheckCommands = {"cargo test",
                                                             "cargo check",
                                                             "cargo clippy",
                                                             "cargo build",
                                                             "go test",
                                                             "go build",
                                                             "go vet",
                                                             "npm test",
                                                             "npm run test",
                                                             "npm run build",
                                                             "npm run typecheck",
                                                             "npm run lint",
                                                             "npm run check",
                                                             "npm run ci",
                                                             "pnpm test",
                                                             "pnpm run test",
                                                             "pnpm run build",
                                                             "pnpm run typecheck",
                                                             "pnpm run lint",
                                                             "pnpm run check",
                                                             "pnpm check",
                                                             "yarn test",
                                                             "yarn build",
                                                             "yarn typecheck",
                                                             "yarn lint",
                                                             "yarn check",
                                                             "vitest",
                                                             "jest",
                                                             "pytest",
                                                             "npx tsc",
                                                             "tsc --noemit",
                                                             "tsc -p ",
                                                             "eslint",
                                                             "mypy",
                                                             "ruff check",
                                                             "ruff format --check",
                                                             "make test",
                                                             "make check",
                                                             "make lint",
                                                             "gradle test",
                                                             "gradle build",
                                                             "gradlew test",
                                                             "gradlew build",
                                                             "mvn test",
                                                             "mvn verify",
                                                             "mvn package",
                                                             "cmake --build",
                                                             "ctest",
                                                             "dotnet test",
                                                             "dotnet build",
                                                             "typecheck"};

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
  std::sort(out.begin(), out.end());
  return out;
}

int note_command(const AgentSessionId& session, std::string_view command,
                 std::optional<int> exit_code) {
  auto lower = detail::ascii_lower(command);
  for (auto install : kInstallCommands) {
    if (lower.find(install) != std::string::npos) return 0;
  }
  for (auto check : kCheckCommands) {
    if (lower.find(check) == std::string::npos) continue;
    if (exit_code && *exit_code == 0) {
      auto& f = facts();
      std::lock_guard lock(f.mutex);
      auto it = f.sessions.find(session);
      if (it != f.sessions.end()) it->second.edited.clear();
      return 1;
    }
    return 2;
  }
  return 0;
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
  auto workdir = session_workdir(session);
  auto& s = command_state();
  std::lock_guard lock(s.mutex);
  s.cwd[session] = workdir;
}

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
