#pragma once

// One command block: the command, where and how it ran, and its output, first in its own
// emulator while it runs, then sealed into a fixed array of output lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/model/ai_cli.hpp"
#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/terminal/model/sealed_output.hpp"
#include "kelmora_terminal/terminal.hpp"

namespace kelmora::terminal::model {

using BlockId = std::uint64_t;
using Instant = std::chrono::steady_clock::time_point;

// At most this many output lines are kept when a block is sealed.
inline constexpr std::size_t kSealedLineLimit = 1000;
// At most this many rows of a sealed block's terminal are kept for the next block.
inline constexpr std::size_t kSpareRowLimit = 1024;
// The context text of a block is cut beyond this many bytes.
inline constexpr std::size_t kContextTextLimit = 65536;
inline constexpr std::string_view kTruncatedMarker = "\n\u2026 [output truncated]";

struct BlockStatus {
  // Stopped: its shell went before it ended (the window closed over it), so it has no exit
  // code; it counts as finished, as nothing runs it any more.
  enum class Kind : std::uint8_t { Finished, Pending, Running, Stopped };
  Kind kind = Kind::Pending;
  std::optional<std::int32_t> exit_code;  // Finished only

  static BlockStatus finished(std::optional<std::int32_t> code) { return {Kind::Finished, code}; }
  static BlockStatus running() { return {Kind::Running, std::nullopt}; }
  static BlockStatus stopped() { return {Kind::Stopped, std::nullopt}; }
  bool is_finished() const { return kind == Kind::Finished || kind == Kind::Stopped; }
  friend bool operator==(const BlockStatus&, const BlockStatus&) = default;
};

// A compact description of a finished command, for the agent, self-heal and persistence.
struct BlockContextSnapshot {
  BlockId block_id = 0;
  std::string command;
  std::filesystem::path cwd;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint64_t> duration_ms;
  std::string output_text;  // at most kContextTextLimit bytes plus the marker
  bool output_truncated = false;
  bool failed = false;
  std::uint64_t line_count = 0;  // the lines output_text was made from; not persisted
};

// Whether a finished command counts as failed: any exit code but 0, except the codes of a
// process ended or stopped by a signal (129 to 192: Ctrl-C, Ctrl+Z, a kill) and 1 from
// tools that use it for "no match", "differences found" or "updates available".
bool command_failed(std::string_view command, std::optional<std::int32_t> exit_code);

BlockContextSnapshot build_block_context(BlockId id, std::string command, std::filesystem::path cwd,
                                         std::optional<std::int32_t> exit_code,
                                         std::optional<std::uint64_t> duration_ms,
                                         const std::vector<OutputLine>& lines);
// The same from sealed output.
BlockContextSnapshot build_block_context(BlockId id, std::string command, std::filesystem::path cwd,
                                         std::optional<std::int32_t> exit_code,
                                         std::optional<std::uint64_t> duration_ms,
                                         const SealedOutput& output);

// The primary screen of a terminal (scrollback and screen, even while the alternate screen
// shows) as output lines, trailing blank lines left out.
std::vector<OutputLine> terminal_output_lines(const kelmora_terminal::Terminal& terminal,
                                              const ColorTable& colors);

struct Block {
  std::optional<std::uint64_t> duration_ms;
  std::string command;
  std::filesystem::path cwd;
  BlockStatus status;
  Instant created_at;
  std::optional<Instant> started_at;
  SharedOutput output;  // empty until sealed
  BlockId id = 0;
  std::optional<kelmora_terminal::Terminal> terminal;  // while running and draining
  // While the terminal exists: primary scrollback length + cursor row + 1; 0 once sealed.
  std::uint64_t live_line_count = 0;
  std::shared_ptr<const BlockContextSnapshot> context;  // once finished
  bool expanded = true;
  bool bookmarked = false;
  // Its program erased the whole screen and draws on it (as top does without the
  // alternate screen): the pane shows that screen as it shows a full-screen program's.
  bool draws_screen = false;
  // Screen erasures the shell hooks write before the command itself (erase display,
  // erase scrollback), which say nothing about the program.
  std::uint8_t hook_clears_pending = 0;
  // The shell reported starting it. A submitted line the shell never ran (a syntax error)
  // was not cleared away before its output, so its echo leads the output.
  bool reported_by_shell = false;

  // A Pending block with its own terminal of rows x cols and 10000 lines of scrollback;
  // its scrollback fills `spare_rows` (from an earlier block's seal_output) before it
  // allocates rows of its own.
  static Block make(BlockId id, std::string command, std::filesystem::path cwd, std::uint16_t rows,
                    std::uint16_t cols, Instant now,
                    std::vector<kelmora_terminal::Row> spare_rows = {});

  // Turns the block's terminal into its sealed output (leading blank lines dropped, the
  // last kSealedLineLimit lines kept) and drops the terminal. When `spare_rows` is given,
  // up to kSpareRowLimit of the terminal's scrollback rows are moved there, for the next
  // block's terminal to reuse. Returns how many rows of the terminal were freed (those
  // not moved to `spare_rows`; 0 when the block was sealed already).
  // With `echoed` (the command line the shell echoed as it read it), leading lines that
  // repeat it are left out of the output.
  std::size_t seal_output(const ColorTable& colors,
                          std::vector<kelmora_terminal::Row>* spare_rows = nullptr,
                          std::string_view echoed = {});
  // What seal_output would keep now, the terminal left as it is; the sealed output once
  // there is no terminal.
  SealedOutput output_so_far(const ColorTable& colors, std::string_view echoed = {}) const;
  void refresh_live_line_count();
};

}  // namespace kelmora::terminal::model
