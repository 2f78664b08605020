#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelmora/agent/context/project_scan.hpp"
#include "kelmora_common/clock.hpp"

namespace kelmora::agent::self_heal {

using BlockId = std::uint64_t;

// A finished command block as the agent sees it.
struct BlockContextSnapshot {
  BlockId block_id = 0;
  std::string command;
  std::filesystem::path cwd;
  std::optional<int> exit_code;
  std::uint64_t duration_ms = 0;
  std::string output_text;
  bool output_truncated = false;
  bool failed = false;
};

struct SelfHealContext {
  BlockContextSnapshot snapshot;
  context::ProjectScan project;
  std::optional<std::vector<std::string>> related_files;
  // Passed to the backend call only; never logged or stored.
  std::optional<std::string> refresh_token;
  std::optional<std::string> access_token;
};

struct BlockAnalysis {
  std::string explanation;
  std::optional<std::string> suggested_command;
  float confidence = 0;
  std::optional<std::string> rotated_refresh_token;
  std::optional<std::string> rotated_access_token;
  std::optional<std::uint64_t> rotated_access_token_expires_in;
};

struct LlmCallError {
  enum class Kind { NotApplicable, InvalidRequest, BackendUnavailable, RateLimited, Internal };
  Kind kind = Kind::Internal;
  std::string text;
  std::string display() const;
};

// The agent API operation the analysis calls; it blocks until the backend answers.
class SelfHealApi {
 public:
  virtual ~SelfHealApi() = default;
  virtual std::expected<BlockAnalysis, LlmCallError> report_block_completed(
      const SelfHealContext& context) = 0;
};

namespace state {
struct Analyzing {};
struct AgentRunning {
  std::uint8_t round = 0;
};
struct Ready {
  BlockAnalysis analysis;
};
struct Error {
  std::string message;
};
struct Dismissed {};
}  // namespace state
using SelfHealState = std::variant<state::Analyzing, state::AgentRunning, state::Ready,
                                   state::Error, state::Dismissed>;

struct AnalysisReady {
  BlockAnalysis analysis;
  BlockId block_id = 0;
};
struct TokensRotated {
  std::string refresh_token;
  std::string access_token;
  std::uint64_t expires_in = 0;
};
struct Changed {};
using SelfHealEvent = std::variant<AnalysisReady, TokensRotated, Changed>;

// Where self-heal stands for each failed block of one terminal view. Lives on the UI
// thread; analyses run on worker threads and come back through channels that the
// owner drains by calling poll() every 20 ms while has_pending() holds.
class SelfHealStore {
 public:
  static constexpr std::chrono::seconds kAnalysisTimeout{120};

  SelfHealStore(std::shared_ptr<SelfHealApi> api, std::filesystem::path working_dir,
                const kelmora_common::Clock& clock, std::function<void(const SelfHealEvent&)> emit,
                std::chrono::milliseconds analysis_timeout = kAnalysisTimeout);
  ~SelfHealStore();
  SelfHealStore(const SelfHealStore&) = delete;
  SelfHealStore& operator=(const SelfHealStore&) = delete;

  void set_working_dir(std::filesystem::path dir) { working_dir_ = std::move(dir); }
  const std::filesystem::path& working_dir() const { return working_dir_; }

  void analyze_block(BlockId block, SelfHealContext context);
  void poll();
  bool has_pending() const { return !pending_.empty(); }
  void dismiss(BlockId block);

  const SelfHealState* entry(BlockId block) const;

 private:
  struct Pending;
  void set(BlockId block, SelfHealState state);

  std::shared_ptr<SelfHealApi> api_;
  std::filesystem::path working_dir_;
  const kelmora_common::Clock& clock_;
  std::function<void(const SelfHealEvent&)> emit_;
  std::chrono::milliseconds analysis_timeout_;
  std::unordered_map<BlockId, SelfHealState> entries_;
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace kelmora::agent::self_heal
