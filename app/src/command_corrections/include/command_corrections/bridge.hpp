#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_common/process.hpp"

// Corrections of failed commands from the thefuck rule set, which runs in a bridge
// child process that answers JSON lines over its standard input and output.
namespace kelmora::command_corrections {

struct BridgeProgram {
  std::filesystem::path path;
  friend bool operator==(const BridgeProgram&, const BridgeProgram&) = default;
};

struct BridgePython {
  std::string interpreter;
  std::filesystem::path script;
  std::optional<std::filesystem::path> python_path;
  friend bool operator==(const BridgePython&, const BridgePython&) = default;
};

using BridgeCommand = std::variant<BridgeProgram, BridgePython>;

struct Correction {
  std::string command;
  std::string label;  // "(rule)"
  friend bool operator==(const Correction&, const Correction&) = default;
};

struct CorrectionRequest {
  std::string command;
  std::string output;
  std::filesystem::path cwd;
  std::int32_t exit_code = 1;
};

// The request line: compact JSON with the keys in sorted order, the output cut to
// its first 16384 characters when it is longer than that in bytes.
std::string request_json(const CorrectionRequest& request);

// None for an empty answer, "null", a malformed object or a blank command.
std::optional<Correction> parse_bridge_answer(std::string_view answer);

// Whether `corrected` may be offered for the failed `command`: it changes what the shell
// would run, and brings in no program that deletes, overwrites or formats (rm, shred, dd,
// mkfs, truncate, ...) and no write to a file (">") that the command did not have itself,
// and it runs each shell builtin of the command ("exit", "cd") as the command did.
// One key accepts a correction, so whatever bridge answered, these never get that far.
bool acceptable_correction(std::string_view command, std::string_view corrected);

// Search directories for a packaged bridge beside the executable in `exe_dir`.
std::vector<std::filesystem::path> bridge_search_dirs(const std::filesystem::path& exe_dir);

// Locates the bridge: $KELMORA_THEFUCK_BRIDGE, a packaged program or Python layout
// beside the executable, else the script in the source tree.
std::optional<BridgeCommand> locate_bridge();

// A bridge running in serve mode. Dropping it stops the process.
class BridgeSession {
 public:
  struct Exchange {
    std::optional<std::string> line;  // the answer line; none when the bridge failed
    std::string error;
  };

  static kelmora_common::Result<BridgeSession> start(const BridgeCommand& command,
                                                     std::chrono::milliseconds ready_timeout);

  // Writes one request line and reads its answer within `timeout`.
  Exchange exchange(std::string_view request, std::chrono::milliseconds timeout);
  bool exited();
  pid_t pid() const { return child_.pid(); }

 private:
  explicit BridgeSession(kelmora_common::Child child) : child_(std::move(child)) {}
  // One line up to "\n" through the buffer; empty at end of output.
  kelmora_common::Result<std::string> read_line(std::chrono::steady_clock::time_point deadline);

  kelmora_common::Child child_;
  std::string buffer_;
};

struct BridgeTimeouts {
  std::chrono::milliseconds ready{60000};
  std::chrono::milliseconds exchange{15000};
  std::chrono::milliseconds one_shot{45000};
};

class CorrectionBridge {
 public:
  explicit CorrectionBridge(BridgeTimeouts timeouts = {});
  ~CorrectionBridge();

  // The process-wide bridge shared by the warm-up and every request.
  static CorrectionBridge& shared();

  // Leaves a ready session in the slot; the error text says why not.
  kelmora_common::Result<void> warm_up();

  // Blocks until an answer or a give-up: run it off the UI thread.
  std::optional<Correction> request(const CorrectionRequest& request);

  // The pid of the bridge in the slot, for tests and diagnostics.
  std::optional<pid_t> session_pid();

  // The bridge this object uses: searched for once (locate_bridge), then remembered,
  // found or not. The first call waits for the search and its interpreter probes, so
  // it never runs on the UI thread.
  const std::optional<BridgeCommand>& bridge_command();

 private:
  // The bridge's answer before acceptable_correction screens it.
  std::optional<Correction> ask(const CorrectionRequest& request);
  std::optional<std::string> run_once(const BridgeCommand& command, std::string_view request);

  BridgeTimeouts timeouts_;
  std::mutex mutex_;
  std::unique_ptr<BridgeSession> session_;
  std::mutex locate_mutex_;
  std::optional<std::optional<BridgeCommand>> located_;
};

// Starts a thread that looks for the bridge and warms it up when there is one.
void spawn_bridge_warm_up();

}  // namespace kelmora::command_corrections
