#pragma once
// session/ holds the pane's shell session and its blocks: state, operations, heights, follow-ups.

// The terminal view's operations on its pane's session state and its locked reads. Each
// expects the session lock held by the caller (`TerminalSessionModel` takes it, applies
// one operation, releases it and only then emits the events the state queued).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/manager/pane_shell.hpp"
#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "kelmora/terminal/view/rendering/grid_lines.hpp"
#include "kelmora_persistence/records.hpp"
#include "kelmora_terminal/terminal.hpp"

namespace kelmora::terminal::view {

// The options a pane's shell starts with: `program` in `cwd`, its hooks reporting with
// `hook_token`, at the session's grid size.
manager::PaneShellConfig pane_shell_config(const model::TerminalSessionState& state,
                                           std::string program, std::filesystem::path cwd,
                                           std::string hook_token);

// --- mutations

// The user submitted `text`: a lone clear command arms the screen clear, and with no block
// running a block opens for it (a running program gets the text as its input instead).
void note_submitted_command(model::TerminalSessionState& state, std::string_view text);
// Appends restored blocks (finished, with their stored output) after the existing ones.
void load_blocks(model::TerminalSessionState& state,
                 const std::vector<kelmora_persistence::PersistedBlock>& blocks,
                 std::int64_t now_unix_ms);
// Only a height above 0 sets a gap.
void restore_clear_gap(model::TerminalSessionState& state, float height,
                       std::optional<model::BlockId> before_block, bool after_all);
void start_selection(model::TerminalSessionState& state, std::size_t row, std::size_t col);
// Only while a selection exists.
void extend_selection(model::TerminalSessionState& state, std::size_t row, std::size_t col);
void clear_selection(model::TerminalSessionState& state);

// --- reads

// The emulator a full-screen program draws on: the running block's own when that one is on
// its alternate screen (or its program draws its whole screen) and the session's is not;
// else the session's.
const kelmora_terminal::Terminal& terminal_in_front(const model::TerminalSessionState& state);
// A full-screen program shows its screen: the session's or the running block's emulator
// is on its alternate screen, or the running block's program draws its whole screen.
bool alternate_screen_in_front(const model::TerminalSessionState& state);
// The emulator the foreground program writes to and sets its modes on: the running block's
// own while a command runs and the session's is not on its alternate screen, else the
// session's. A program on the primary screen is in front of nothing but still reads the
// mouse and the keys through it.
const kelmora_terminal::Terminal& program_terminal(const model::TerminalSessionState& state);
// The program in front asked for mouse reports: a full-screen one, or a command running
// on the primary screen.
bool program_tracks_mouse(const model::TerminalSessionState& state);
// ESC [ I / ESC [ O when the emulator in front reports focus.
std::optional<std::string> focus_report(const model::TerminalSessionState& state, bool gained);
// The report of `event` in the encoding the foreground program asked for; none when it
// asked for no reports of that kind.
std::optional<std::string> mouse_report(const model::TerminalSessionState& state,
                                        const kelmora_terminal::MouseEvent& event);

// A shell command runs (the hooks report a running block).
bool foreground_block_running(const model::TerminalSessionState& state);
// A command owns the terminal: the shell reports its commands (hook payloads or prompt
// marks) and its running block has reached its output. The input header is gone meanwhile.
bool command_output_active(const model::TerminalSessionState& state);

struct GridSnapshot {
  std::vector<kelmora_terminal::StyledLine> rows;
  GridCursor cursor;  // `shown` is the emulator's cursor-visible mode
  std::optional<GridSelection> selection;
};
GridSnapshot grid_render_snapshot(const model::TerminalSessionState& state);

// The block's output lines joined by line feeds, trailing blank lines dropped: all of
// them once sealed, what its terminal holds so far while it runs; none for an unknown
// block.
std::optional<std::string> block_output_text(const model::TerminalSessionState& state,
                                             model::BlockId id);
// The block's command, then a line feed and its output (trailing blank lines dropped) when
// there is any; none for an unknown block.
std::optional<std::string> block_command_and_output_text(const model::TerminalSessionState& state,
                                                         model::BlockId id);
std::filesystem::path block_cwd_or_session_cwd(const model::TerminalSessionState& state,
                                               model::BlockId id);
// The directory the block ran in; none for an unknown block.
std::optional<std::filesystem::path> block_directory(const model::TerminalSessionState& state,
                                                     model::BlockId id);
// The row of the screen in front at the primary cursor's row (the last row when the
// cursor is below it), styled with `colors`: the line the shell's prompt is on.
std::vector<model::OutputLine> session_cursor_row_line(const model::TerminalSessionState& state,
                                                       const model::ColorTable& colors);
struct PersistedBlockAt {
  kelmora_persistence::PersistedBlock block;
  std::size_t index = 0;
};
std::optional<PersistedBlockAt> persisted_block_for(const model::TerminalSessionState& state,
                                                    model::BlockId id, std::int64_t now_unix_ms);
// The command still running as the window closes over it, stored as running with its
// output so far and how long it ran; none when nothing runs.
std::optional<PersistedBlockAt> stopped_block_for(const model::TerminalSessionState& state,
                                                  const model::ColorTable& colors,
                                                  std::int64_t now_unix_ms);

}  // namespace kelmora::terminal::view
