#pragma once

// The state of one pane's shell session: the pane's own "prompt" terminal, the command
// blocks cut from the shell's output, the running and draining block, working directory,
// title, sizes, the flags that follow the shell integration and the queue of session
// events.
//
// Threads: the state lives behind SharedSession's mutex. The pane's PTY event-loop thread
// takes it for every output chunk (feed); the main thread for every read and update. Every
// operation here expects the lock held; events are only queued here and are emitted by the
// main thread after it released the lock (the pane's session model), so no observer runs
// under it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelmora/terminal/model/block.hpp"
#include "kelmora/terminal/model/session_event.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"
#include "kelmora_terminal/terminal.hpp"

namespace kelmora::terminal::model {

// How long a pane whose shell should have hooks waits for the first prompt report before
// it shows the prompt terminal as a plain terminal.
inline constexpr std::chrono::milliseconds kHookFallbackDelay{3000};

// The drain fence's SGR parameters (one cell with the background RGB 1,2,3).
inline constexpr std::string_view kFenceNeedle = "48;2;1;2;3";
inline constexpr std::size_t kFenceTailBytes = 25;

// What occupies the terminal now.
struct ForegroundProgram {
  enum class Kind : std::uint8_t { None, Command, AiCli, FullScreen, AiCliFullScreen };
  Kind kind = Kind::None;
  std::shared_ptr<const std::string> command;  // Command
  AiCliKind ai = AiCliKind::None;              // AiCli, AiCliFullScreen
  bool went_full_screen = false;               // AiCliFullScreen

  // The foreground of a new command: an ordinary Command, an inline AiCli, or for the
  // agents that run full-screen AiCliFullScreen (not yet gone full-screen).
  static ForegroundProgram for_command(std::string_view command);
  ForegroundProgram entered_full_screen() const;
  ForegroundProgram left_full_screen() const;
  ForegroundProgram command_ended() const;
};

// The empty space the block list shows after a clear.
struct ClearGap {
  std::optional<BlockId> after_block;  // the newest block the clear pushed out of view
  std::optional<BlockId> clear_block;  // the block of the clear command itself
  float initial_height = 0;
  float height = 0;
  bool after_all = false;
};

struct AltSelection {
  std::size_t start_row = 0;
  std::size_t start_col = 0;
  std::size_t end_row = 0;
  std::size_t end_col = 0;
};

// The pane's size as the view last measured it.
struct PaneSize {
  float cell_width = 1;
  float cell_height = 1;
  float viewport_width = 0;
  float viewport_height = 0;
  std::uint16_t cols = 2;
  std::uint16_t rows = 1;
  bool force = false;
};

// Resizes the pane's pseudo-terminal; the terminal view passes its PTY writer.
class PtyResizer {
 public:
  virtual ~PtyResizer() = default;
  virtual void resize(std::uint16_t rows, std::uint16_t cols) = 0;
};

struct SessionConfig {
  std::filesystem::path cwd;
  float cell_width = 8;
  float cell_height = 16;
  // The resolved shell's kind: shells with integration start with the prompt terminal
  // hidden until the first prompt report.
  kelmora_shell_hooks::ShellKind shell_kind = kelmora_shell_hooks::ShellKind::Unknown;
  // The session token its hook reports must carry; empty: every report is ignored.
  std::string hook_token;
  kelmora_common::Clock* clock = nullptr;  // null: the real clock
  // Rings the desktop's bell for a BEL the shell or a program prints; none: BEL is silent.
  // Called on whichever thread feeds the output.
  std::function<void()> ring_bell;
  // Gives the memory that sealed blocks freed back to the system, away from the thread
  // that feeds the output (kelmora_common::release_free_memory, which takes about a
  // millisecond after a long output, would hold back that output's last bytes and the
  // frame that shows them); none: the feeding thread gives it back itself. Called on the
  // feeding thread, with the session's lock let go.
  std::function<void()> release_memory;
};

class TerminalSessionState {
 public:
  explicit TerminalSessionState(SessionConfig config);

  // Feeds one chunk of shell output; returns its length (all of it is consumed).
  std::size_t feed(std::span<const std::uint8_t> bytes, const ColorTable& colors) {
    return feed(bytes, colors, std::numeric_limits<std::size_t>::max());
  }
  // Feeds shell output until the emulator work done passes `work_budget`; returns how
  // many bytes it took (at least one of a non-empty input). The rest is fed next.
  std::size_t feed(std::span<const std::uint8_t> bytes, const ColorTable& colors,
                   std::size_t work_budget);
  std::size_t feed(std::string_view bytes, const ColorTable& colors) {
    return feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                colors);
  }

  // A command is about to run (hook report, or the user submitted it with no block running).
  void on_preexec(std::string_view command);
  // The shell ended with `exit_code`: the command still running (its `exit`, say) finishes
  // with that code and is sealed, and a shell started afterwards in this session is
  // awaited like the first one.
  void on_shell_exit(std::int32_t exit_code, const ColorTable& colors);
  // A new shell started in this session after the last one ended: its hooks get the same
  // while to report as the first shell's did, counted from now.
  void on_shell_start();
  void resize(const PaneSize& size, PtyResizer& pty);
  void apply_clear(float gap_height);
  // One block of the list, in list order, as the clear gap counts it: a command block by
  // its id, or an agent block (no command id).
  struct GapEntry {
    std::optional<BlockId> command;
    float height = 0;
  };
  // What was drawn after the gap's before-block (everything when it has none or it is
  // gone), and `extra_height` below, use up the gap; a gap used up ends.
  void shrink_clear_gap(std::span<const GapEntry> entries, float extra_height);
  void set_title(std::string_view text);

  // When the shell's hooks never reported a prompt within kHookFallbackDelay, shows the
  // prompt terminal as it is from now on (queues ContentChanged). Called on every feed and
  // by the owner's timer; returns when to call it next, if ever.
  std::optional<Instant> check_hook_fallback();

  std::vector<SessionEvent> take_events() {
    pending_reply_bytes_ = 0;
    return std::exchange(pending_events, {});
  }

  // Seals the block whose output still drains toward its fence (queues BlocksChanged
  // and BlockFinished); nothing without one. The output drain calls it when the fence
  // arrives, the owner's fallback timer when the fence never does.
  void finalise_draining_block(const ColorTable& colors);

  // Whether sealed blocks have freed kMemoryReleaseRows rows or more since it last said
  // so: the owner then hands the freed memory back to the system
  // (kelmora_common::release_free_memory) once it has let go of the session's lock.
  bool take_memory_release();

  // What sealing `block` now would keep of its output (see Block::output_so_far).
  SealedOutput output_so_far(const Block& block, const ColorTable& colors) const;

  const Block* find_block(BlockId id) const;
  Block* find_block(BlockId id);
  // A full-screen program holds the screen: the alternate screen is active in the running
  // block's terminal when it exists (or that block draws its whole screen), else in the
  // prompt terminal.
  bool alternate_screen_active() const;
  // A shell that has reported neither hook payloads nor prompt marks shows its prompt as
  // plain rows at the top of its screen: their count down to the primary screen's cursor,
  // at most three; 0 for any shell that reports its prompts.
  std::size_t bare_prompt_rows() const;

  // State, in the order the rest of the application reads it.
  kelmora_terminal::Terminal terminal;
  std::optional<AltSelection> alt_selection;
  std::uint64_t output_generation = 0;
  std::optional<BlockId> running_block;
  std::optional<BlockId> draining_block;
  std::optional<ClearGap> clear_gap;
  std::vector<SessionEvent> pending_events;
  std::vector<Block> blocks;
  std::vector<OutputLine> prompt_lines;
  std::uint64_t next_block_id = 0;
  std::filesystem::path cwd;
  std::vector<std::uint8_t> fence_tail;
  std::optional<std::string> title;
  std::optional<std::int32_t> pending_exit_code;
  ForegroundProgram foreground;
  float cell_width = 1;
  float cell_height = 1;
  float viewport_width = 760;
  float viewport_height = 480;
  std::uint16_t cols = 2;
  std::uint16_t rows = 1;
  bool full_screen = false;
  bool hooks_seen = false;
  bool prompt_marks_seen = false;
  bool first_prompt_seen = false;
  bool clear_on_first_prompt = false;
  bool clear_requested = false;
  // Queued ClearScreen events whose clear the prompt terminal already shows.
  std::uint32_t clears_shown = 0;
  // Shells whose hooks paint no drain fence (fish, nushell) seal a block at its precmd.
  bool seal_at_precmd = false;

 private:
  std::size_t drain_output(std::span<const std::uint8_t> bytes, const ColorTable& colors);
  // Both feed up to and including the first accepted hook report and return how many
  // bytes they took (at least one).
  std::size_t drain_piece(std::span<const std::uint8_t> bytes, const ColorTable& colors);
  std::size_t feed_target(std::span<const std::uint8_t> bytes, const ColorTable& colors);
  void handle_terminal_events(std::vector<kelmora_terminal::TerminalEvent> events,
                              const ColorTable& colors);
  void on_precmd(std::int32_t exit_code, std::string_view cwd_text, const ColorTable& colors);
  void on_prompt_mark(const kelmora_terminal::PromptMark& mark, const ColorTable& colors);
  // The running block, if any, ends with `exit_code` and drains toward its fence.
  void finish_running_block(std::int32_t exit_code, const ColorTable& colors);
  void on_screen_clear(bool wipe);
  void open_block(std::string command, bool classify);
  void set_cwd(std::filesystem::path path);
  void wipe_prompt_terminal();
  std::string command_line_above(std::size_t line) const;
  // Built in place from its alternative: a temporary event moved into the queue makes g++
  // warn of a string it never reads as uninitialised.
  template <typename Event>
  void queue(Event&& event) {
    pending_events.emplace_back(std::forward<Event>(event));
  }
  // Answers to a program's queries go out as one reply per run of them, and only up to
  // kReplyBacklog bytes wait for the owner to take them: a flood of queries from output
  // nobody reads (a file of them on `cat`) is answered in order until then, not by an
  // event and a write per query.
  void queue_reply(std::string bytes);
  // Seals `block` (see Block::seal_output) and counts the rows it freed.
  void seal(Block& block, const ColorTable& colors, bool keep_spare_rows);
  Instant now() const { return clock_->now(); }

  kelmora_common::Clock* clock_;
  std::size_t pending_reply_bytes_ = 0;
  // Hook reports must carry it; every terminal the session feeds checks it.
  std::string hook_token_;
  std::function<void()> ring_bell_;
  // What the feed under way may still spend.
  std::size_t work_left_ = 0;
  // A refused report was logged (once a session: a program may print them by the thousand).
  bool forged_report_logged_ = false;
  std::optional<Instant> hook_deadline_;
  // The shell reports its prompts through our hooks (its kind is known).
  bool shell_has_hooks_ = false;
  // Its hooks sent no prompt report in time.
  bool hooks_fell_back_ = false;
  // How many screen erasures its hooks write before each command.
  std::uint8_t hook_clears_per_command_ = 0;
  // The scrollback rows of the last sealed block, for the next block's terminal.
  std::vector<kelmora_terminal::Row> spare_rows_;
  // Rows freed by sealing since take_memory_release last answered yes.
  std::size_t rows_freed_ = 0;
  // The clear command's block that a clear stopped before the shell reported its end.
  std::optional<BlockId> cleared_block_;
};

// Rows that sealed blocks free before the memory they took is handed back: megabytes at
// any common width, where a short command, whose rows the next block reuses, frees none.
inline constexpr std::size_t kMemoryReleaseRows = 2048;

// Output is fed in slices of emulator work (kelmora_terminal::Terminal::work_done, about a
// cell each), the session's lock let go between them: a few controls (scrolls, repeats,
// insertions with large counts) cost far more than their bytes, and the main thread must
// never wait behind a whole chunk of them to draw its next frame. A slice's work starts
// small and follows how long slices take on this machine: halved after a hold longer than
// kFeedHoldTarget, doubled after one under half of it, within these bounds.
inline constexpr std::size_t kFeedWorkMin = std::size_t{1} << 12;
inline constexpr std::size_t kFeedWorkStart = std::size_t{1} << 14;
inline constexpr std::size_t kFeedWorkMax = std::size_t{1} << 17;
inline constexpr std::chrono::microseconds kFeedHoldTarget{2000};
// A frame: a hold longer than this kept the main thread from drawing.
inline constexpr std::chrono::microseconds kFrameTime{16667};

// How the output thread has held a session's lock so far. Holds are measured in that
// thread's CPU time, so a machine too loaded to run it does not count against the feed.
// Reading that clock is a system call, and a stream of small reads (a line each) makes
// thousands of holds a second that two such calls each would cost as much as feeding
// them; so short holds are timed with the wall clock, read without a system call and never
// behind the thread's CPU time: a hold it finds short was short. One it finds near the
// target may include time the thread was not running: it is not counted, and the holds
// after it are timed in CPU time until they are short again.
struct FeedHoldReport {
  std::chrono::nanoseconds longest{0};
  std::size_t longest_bytes = 0;  // fed during the longest hold
  std::uint64_t holds = 0;
  std::uint64_t over_frame = 0;  // holds longer than kFrameTime
};

// The state with its lock, shared by the PTY thread, the view, the block list and the
// pane's session model.
struct SharedSession {
 private:
  // Taken from the config before the state takes the rest; never changed after.
  std::function<void()> release_memory_;

 public:
  explicit SharedSession(SessionConfig config)
      : release_memory_(std::move(config.release_memory)), state(std::move(config)) {}
  std::mutex mutex;
  TerminalSessionState state;

  // Feeds one chunk of the shell's output in slices as described at kFeedWorkMin, taking
  // the lock for each; returns the chunk's length. Called on the output thread only.
  std::size_t feed_output(std::span<const std::uint8_t> chunk, const ColorTable& colors);
  FeedHoldReport feed_hold_report() const;

 private:
  std::size_t work_per_hold_ = kFeedWorkStart;  // the output thread's alone
  bool time_holds_in_cpu_ = false;              // the output thread's alone
  std::atomic<std::int64_t> longest_hold_ns_{0};
  std::atomic<std::size_t> longest_hold_bytes_{0};
  std::atomic<std::uint64_t> holds_{0};
  std::atomic<std::uint64_t> holds_over_frame_{0};
};
using SessionHandle = std::shared_ptr<SharedSession>;

// A command line that clears the screen: first word "clear" or "cls", and no "&&", "||",
// '|' or ';' anywhere.
bool is_clear_command(std::string_view text);
// A window title that says nothing (a program path, a shell name, user@host:path, ...).
bool is_noise_title(std::string_view text);
// The two paths, canonicalised where the file system allows, differ.
bool paths_differ(const std::filesystem::path& a, const std::filesystem::path& b);
// The directory a cd command will change to, when it can be told: `cwd` and `home` are the
// session's directory and the home folder (empty: unknown).
std::optional<std::filesystem::path> predict_cd_target(std::string_view command,
                                                       const std::filesystem::path& cwd,
                                                       const std::filesystem::path& home);

}  // namespace kelmora::terminal::model
