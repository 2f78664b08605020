#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora_common/error.hpp"

// What the tools need of their neighbours (the MCP client, the skills of the context
// subsystem, the backend's worker runs, the code index, the desktop), each behind a
// narrow interface: the start-up hands the program's to the panes' dispatchers, tests
// hand in fakes.
namespace kelmora::platform {
class CommandSandbox;
}

namespace kelmora::agent::tools {

class McpBridge {
 public:
  virtual ~McpBridge() = default;
  // Full "mcp__server__tool" name and JSON text of the arguments.
  virtual ToolOutcome call_tool(const std::string& name, const std::string& arguments) = 0;
  virtual ToolOutcome get_prompt(const std::string& name, const std::string& arguments) = 0;
  virtual ToolOutcome read_resource(const std::string& name) = 0;
  // The token endpoint's reply, or a failure text.
  virtual kelmora_common::Result<nlohmann::json> exchange_code(const std::string& token_url,
                                                               const std::string& code,
                                                               const std::string& verifier,
                                                               const std::string& redirect_uri,
                                                               const std::string& client_id) = 0;
  // Stores the token as the MCP client reads it back; returns where it went.
  virtual kelmora_common::Result<std::string> save_token(const std::string& server,
                                                         const nlohmann::json& token) = 0;
  virtual void reinit_server(const std::string& server) = 0;
};

struct SkillEntry {
  std::string name;
  std::string description;
  std::string trigger;
  std::filesystem::path file;
  std::string kind;  // "project", "global" or "built-in"
};

class SkillProvider {
 public:
  virtual ~SkillProvider() = default;
  virtual std::vector<SkillEntry> discover(const std::filesystem::path& workdir) = 0;
  virtual std::string listing_text(const std::vector<SkillEntry>& skills) = 0;
  virtual std::string expand(const SkillEntry& skill, const std::string& args) = 0;
};

// One sub-agent run on the backend. `report` must be called once with the summary
// and its error flag; it returns false when the tool no longer waits.
struct WorkerRun {
  std::string worker_id;
  std::string model_name;
  std::string query;
  AgentSessionId session;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

class WorkerRunner {
 public:
  virtual ~WorkerRunner() = default;
  // Runs on the worker's own thread until the run ends; returns (final text, failed).
  virtual std::pair<std::string, bool> run(const WorkerRun& run) = 0;
};

struct IndexChunk {
  std::filesystem::path path;
  std::string text;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  float score = 0;
};

class CodeIndex {
 public:
  virtual ~CodeIndex() = default;
  virtual bool is_ready() = 0;
  virtual std::vector<IndexChunk> query(const std::filesystem::path& root, std::string_view text,
                                        std::size_t k) = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(const std::string& url) = 0;
};

// What one dispatcher hands the tools that reach beyond the machine's files: the start-up
// gives the program's, tests their own. A service left empty makes its tool answer that it
// is unavailable; an empty opener leaves the sign-in URL unopened (the wait goes on).
struct ToolServices {
  std::shared_ptr<McpBridge> mcp;
  std::shared_ptr<SkillProvider> skills;
  std::shared_ptr<WorkerRunner> workers;
  std::shared_ptr<CodeIndex> code_index;
  std::shared_ptr<UrlOpener> url_opener;
  // Confines the commands that run without the user's approval; without one (or one the
  // kernel cannot back) such a command is refused, and the gate asks instead.
  std::shared_ptr<const platform::CommandSandbox> sandbox;
};

// The desktop's handler for web links (xdg-open with an argument vector, never a shell).
std::shared_ptr<UrlOpener> system_url_opener();

}  // namespace kelmora::agent::tools
