/*
 * Works on a terminal session's state as free functions: it saves and restores blocks, edits the
 * selection, picks which terminal is drawn or gets input, and extracts text for copying. Nothing
 * here takes a lock, so a caller sharing the state must hold the session mutex throughout, also
 * while it uses a returned terminal reference. Functions that change what is shown queue an event
 * in pending_events rather than notifying anyone; it goes out when the events are next taken.
 * Blocks are stored with wall-clock times and run on steady-clock ones, so both directions need a
 * current reading of each.
 */
#include "kelmora/terminal/view/session/session_ops.hpp"

#include <algorithm>
#include <chrono>

#include "kelmora/terminal/model/block_snapshot.hpp"

namespace kelmora::terminal::view {
namespace {

model::OutputLine restored_line(const kelmora_persistence::PersistedColoredLine& line) {
  model::OutputLine out;
  for (const auto& span : line.spans) {
    model::ResolvedSpan resolved{span.text, std::nullopt, std::nullopt};
    if (span.color) {
      resolved.fg = Rgba{(*span.color)[0], (*span.color)[1], (*span.color)[2], (*span.color)[3]};
    }
    out.spans.push_back(std::move(resolved));
  }
  // A stored line without spans still comes back with one empty span, so restored lines have at
  // least one.
  if (out.spans.empty()) out.spans.emplace_back();
  return out;
}

// An output line in its stored form.
kelmora_persistence::PersistedColoredLine stored_line(model::OutputLine&& line) {
  // Text and foreground are all that is stored; other styling does not survive a restart. The span
  // texts are moved out, so the source line is spent afterwards.
  kelmora_persistence::PersistedColoredLine out;
  out.spans.reserve(line.spans.size());
  for (model::ResolvedSpan& span : line.spans) {
    kelmora_persistence::PersistedTextSpan stored{std::move(span.text), std::nullopt};
    if (span.fg)
      stored.color = std::array<std::uint8_t, 4>{span.fg->r, span.fg->g, span.fg->b, span.fg->a};
    out.spans.push_back(std::move(stored));
  }
  return out;
}

// Null both when no block is marked running and when the marked id finds no block, so callers test
// one pointer.
const model::Block* running(const model::TerminalSessionState& state) {
  return state.running_block ? state.find_block(*state.running_block) : nullptr;
}

// Measured on the steady clock, so a change of the system time does not bend it; fractions are
// dropped, 1.9 ms giving 1.
std::int64_t ms_since(model::Instant then) {
  const auto age = std::chrono::steady_clock::now() - then;
  return std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

}  // namespace

manager::PaneShellConfig pane_shell_config(const model::TerminalSessionState& state,
                                           std::string program, std::filesystem::path cwd,
                                           std::string hook_token) {
  manager::PaneShellConfig config;
  config.program = std::move(program);
  config.cwd = std::move(cwd);
  config.hook_token = std::move(hook_token);
  // The shell starts at the size the session has now.
  config.rows = state.rows;
  config.cols = state.cols;
  return config;
}

// While a block is running the text does not reach on_preexec, but a clear command sets
// clear_requested either way.
void note_submitted_command(model::TerminalSessionState& state, std::string_view text) {
  if (model::is_clear_command(text)) state.clear_requested = true;
  if (!state.running_block) state.on_preexec(text);
}

void load_blocks(model::TerminalSessionState& state,
                 const std::vector<kelmora_persistence::PersistedBlock>& blocks,
                 std::int64_t now_unix_ms) {
  // One steady reading, paired with the caller's now_unix_ms, serves all blocks, so their stored
  // times are converted against the same moment.
  const auto now = std::chrono::steady_clock::now();
  for (const auto& stored : blocks) {
    terminal::model::BlockSnapshot snapshot;
    snapshot.command = stored.command;
    snapshot.cwd = stored.cwd;
    snapshot.exit_code = stored.exit_code;
    snapshot.started_at_unix_ms = stored.created_at_unix_ms;
    if (stored.duration_ms) snapshot.duration_ms = static_cast<std::uint64_t>(*stored.duration_ms);
    snapshot.expanded = stored.expanded;
    snapshot.bookmarked = stored.bookmarked;
    // A status that is neither Running nor Error is restored as Success.
    snapshot.status = stored.status == kelmora_persistence::BlockStatus::Running
                          ? terminal::model::SnapshotStatus::Running
                      : stored.status == kelmora_persistence::BlockStatus::Error
                          ? terminal::model::SnapshotStatus::Error
                          : terminal::model::SnapshotStatus::Success;
    snapshot.output.reserve(stored.output.size());
    for (const auto& line : stored.output) snapshot.output.push_back(restored_line(line));
    // Restored blocks go behind those already present, in stored order, and take fresh ids from
    // the session's counter, so ids from before the restart do not carry over.
    state.blocks.push_back(terminal::model::block_from_snapshot(
        std::move(snapshot), state.next_block_id++, now, now_unix_ms));
  }
  state.pending_events.emplace_back(model::session_event::BlocksChanged{});
}

void restore_clear_gap(model::TerminalSessionState& state, float height,
                       std::optional<model::BlockId> before_block, bool after_all) {
  // Written as a negation so that NaN is turned away along with zero and negative heights.
  if (!(height > 0)) return;
  state.clear_gap = model::ClearGap{before_block, std::nullopt, height, height, after_all};
}

void start_selection(model::TerminalSessionState& state, std::size_t row, std::size_t col) {
  // Start and end are the same cell until the selection is extended.
  state.alt_selection = model::AltSelection{row, col, row, col};
  state.pending_events.emplace_back(model::session_event::ContentChanged{});
}

void extend_selection(model::TerminalSessionState& state, std::size_t row, std::size_t col) {
  // Without a started selection there is no anchor, so the call does nothing. Only the end moves
  // and the two are not sorted: dragging from row 5 up to row 2 leaves start_row 5 and end_row 2.
  if (!state.alt_selection) return;
  state.alt_selection->end_row = row;
  state.alt_selection->end_col = col;
  state.pending_events.emplace_back(model::session_event::ContentChanged{});
}

void clear_selection(model::TerminalSessionState& state) {
  // With nothing selected no event is queued, which spares a needless redraw.
  if (!state.alt_selection) return;
  state.alt_selection.reset();
  state.pending_events.emplace_back(model::session_event::ContentChanged{});
}

namespace {

// The running block when its program shows a screen of its own: the alternate screen, or
// the whole screen it erased and draws on.
const model::Block* screen_block(const model::TerminalSessionState& state) {
  const model::Block* block = running(state);
  if (block && block->terminal && (block->terminal->alt_active() || block->draws_screen)) {
    return block;
  }
  return nullptr;
}

}  // namespace

// The terminal to draw. The session's own alternate screen wins, then a running block that owns
// the screen, then the session's terminal. The reference points into the state and is good only as
// long as that terminal lives.
const kelmora_terminal::Terminal& terminal_in_front(const model::TerminalSessionState& state) {
  if (!state.terminal.alt_active()) {
    if (const model::Block* block = screen_block(state)) return *block->terminal;
  }
  return state.terminal;
}

bool alternate_screen_in_front(const model::TerminalSessionState& state) {
  return state.terminal.alt_active() || screen_block(state) != nullptr;
}

// The terminal whose modes decide about input. Unlike terminal_in_front, it picks the running
// block's terminal even when the program only prints lines: one that turns on mouse reporting
// without taking the screen is found here, while the other function returns the session's
// terminal.
const kelmora_terminal::Terminal& program_terminal(const model::TerminalSessionState& state) {
  if (!state.terminal.alt_active()) {
    const model::Block* block = running(state);
    if (block && block->terminal) return *block->terminal;
  }
  return state.terminal;
}

bool program_tracks_mouse(const model::TerminalSessionState& state) {
  // Off a full screen only a running command reads the mouse: a mode left on at the prompt
  // is the shell's, which would type the reports.
  if (!alternate_screen_in_front(state) && running(state) == nullptr) return false;
  return program_terminal(state).mouse_mode() != kelmora_terminal::kMouseOff;
}

std::optional<std::string> focus_report(const model::TerminalSessionState& state, bool gained) {
  // Programs that never asked for focus events get none, since the sequence would reach them as
  // typed input.
  if (!terminal_in_front(state).focus_reporting()) return std::nullopt;
  return gained ? std::string("\x1b[I") : std::string("\x1b[O");
}

std::optional<std::string> mouse_report(const model::TerminalSessionState& state,
                                        const kelmora_terminal::MouseEvent& event) {
  // The same terminal program_tracks_mouse looks at, so mode and encoding match its answer. The
  // prompt check made there is not repeated here.
  const auto& terminal = program_terminal(state);
  return kelmora_terminal::encode_mouse_report(event, terminal.mouse_mode(),
                                               terminal.mouse_encoding());
}

bool foreground_block_running(const model::TerminalSessionState& state) {
  const model::Block* block = running(state);
  // The status is tested as well as the id, so a block that is still marked as running_block but
  // has finished does not count.
  return block != nullptr && block->status.kind == model::BlockStatus::Kind::Running;
}

bool command_output_active(const model::TerminalSessionState& state) {
  // Without shell hooks or prompt marks the answer is false, even with a block running.
  return (state.hooks_seen || state.prompt_marks_seen) && foreground_block_running(state);
}

GridSnapshot grid_render_snapshot(const model::TerminalSessionState& state) {
  const auto& terminal = terminal_in_front(state);
  const auto& screen = terminal.active();
  GridSnapshot snapshot;
  snapshot.rows = screen.visible_lines();
  // The cursor position is filled in even when the program hid the cursor; the third value tells
  // whether to draw it.
  snapshot.cursor = {screen.cursor_row(), screen.cursor_col(),
                     terminal.modes().has(kelmora_terminal::TermModes::CURSOR_VISIBLE)};
  if (state.alt_selection) {
    const auto& s = *state.alt_selection;
    snapshot.selection = GridSelection{s.start_row, s.start_col, s.end_row, s.end_col};
  }
  return snapshot;
}

// Nullopt means there is no such block; a block that printed nothing gives an empty string.
std::optional<std::string> block_output_text(const model::TerminalSessionState& state,
                                             model::BlockId id) {
  const model::Block* block = state.find_block(id);
  if (block == nullptr) return std::nullopt;
  std::vector<std::string> lines;
  if (block->terminal) {
    // Still running: what its own terminal holds so far, from its first line with text,
    // as sealing it would keep.
    const kelmora_terminal::Grid& grid = block->terminal->primary();
    for (std::size_t i = 0; i < grid.total_lines(); ++i) {
      const kelmora_terminal::LineRef row = grid.line_row(i);
      // Only blank rows before the first text are skipped; once a line is kept, later blank ones
      // stay as spacing.
      if (lines.empty() && row.is_blank()) continue;
      lines.push_back(row.to_styled_line().text());
    }
  } else if (block->output) {
    for (const auto& line : *block->output) lines.push_back(line.text());
  }
  // Lines of whitespace alone are dropped from the end but kept in between: "a", "", "b", "  "
  // becomes "a\n\nb", with no newline at the end.
  const auto blank = [](const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
  };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::string> block_command_and_output_text(const model::TerminalSessionState& state,
                                                         model::BlockId id) {
  std::optional<std::string> output = block_output_text(state, id);
  if (!output) return std::nullopt;
  // The lookup cannot fail here: output was found for the same id in the same state.
  std::string out = state.find_block(id)->command;
  // A command without output is returned bare, with no trailing newline.
  if (output->empty()) return out;
  out += '\n';
  out += *output;
  return out;
}

std::optional<std::filesystem::path> block_directory(const model::TerminalSessionState& state,
                                                     model::BlockId id) {
  const model::Block* block = state.find_block(id);
  if (block == nullptr) return std::nullopt;
  return block->cwd;
}

std::filesystem::path block_cwd_or_session_cwd(const model::TerminalSessionState& state,
                                               model::BlockId id) {
  // An unknown id falls back to the session's directory.
  return block_directory(state, id).value_or(state.cwd);
}

std::vector<model::OutputLine> session_cursor_row_line(const model::TerminalSessionState& state,
                                                       const model::ColorTable& colors) {
  const kelmora_terminal::Grid& screen = state.terminal.active();
  // Also keeps rows() - 1 below from wrapping around on an empty screen.
  if (screen.rows() == 0) return {};
  // The cursor row comes from the primary grid but the line from the active one, so it is clamped:
  // row 30 on a 24-row screen reads row 23.
  const std::size_t row = std::min(state.terminal.primary().cursor_row(), screen.rows() - 1);
  const std::size_t at = screen.scrollback().size() + row;
  std::vector<model::OutputLine> out;
  for (auto& line : screen.line_range(at, at + 1)) {
    out.push_back(model::style_output_lines(std::move(line), colors));
  }
  return out;
}

namespace {

// Block i of the session in its stored form, with `output` as its output. The lines are
// stored as the program wrote them, not as the rows of the width they were shown at, so a
// restored block wraps at the width of the window it comes back in.
PersistedBlockAt stored_block(const model::TerminalSessionState& state, std::size_t i,
                              const model::SealedOutput* output, std::int64_t now_unix_ms) {
  const model::Block& block = state.blocks[i];
  const auto now = std::chrono::steady_clock::now();
  auto snapshot = terminal::model::BlockSnapshot::of_block_facts(block, now, now_unix_ms);
  kelmora_persistence::PersistedBlock stored;
  stored.command = std::move(snapshot.command);
  stored.cwd = std::move(snapshot.cwd);
  stored.exit_code = snapshot.exit_code;
  stored.created_at_unix_ms = snapshot.started_at_unix_ms;
  // A steady instant means nothing after a restart, so it is stored as wall time by subtracting
  // its age: at 10000 ms, a start 2500 ms ago becomes 7500.
  if (block.started_at) stored.started_at_unix_ms = now_unix_ms - ms_since(*block.started_at);
  if (snapshot.duration_ms) stored.duration_ms = static_cast<std::int64_t>(*snapshot.duration_ms);
  stored.expanded = snapshot.expanded;
  stored.bookmarked = snapshot.bookmarked;
  // The stored status follows the failure rule the pane shows (grep's 1 is no failure).
  if (snapshot.status == terminal::model::SnapshotStatus::Running) {
    stored.status = kelmora_persistence::BlockStatus::Running;
  } else {
    // A verdict already recorded in the block's context wins; otherwise it is worked out from the
    // command and exit code.
    const bool failed = block.context
                            ? block.context->failed
                            : model::command_failed(block.command, block.status.exit_code);
    stored.status = failed ? kelmora_persistence::BlockStatus::Error
                           : kelmora_persistence::BlockStatus::Success;
  }
  // With a null output the block is stored without lines.
  if (output) {
    std::vector<model::OutputLine> lines = output->logical_lines();
    stored.output.reserve(lines.size());
    for (model::OutputLine& line : lines) stored.output.push_back(stored_line(std::move(line)));
  }
  // The block's index goes along, telling the caller its place in the session.
  return PersistedBlockAt{std::move(stored), i};
}

}  // namespace

std::optional<PersistedBlockAt> persisted_block_for(const model::TerminalSessionState& state,
                                                    model::BlockId id, std::int64_t now_unix_ms) {
  for (std::size_t i = 0; i < state.blocks.size(); ++i) {
    if (state.blocks[i].id != id) continue;
    // The sealed output may be null, as for a block still running; stopped_block_for is the way to
    // save one with the output it has so far.
    return stored_block(state, i, state.blocks[i].output.get().get(), now_unix_ms);
  }
  return std::nullopt;
}

std::optional<PersistedBlockAt> stopped_block_for(const model::TerminalSessionState& state,
                                                  const model::ColorTable& colors,
                                                  std::int64_t now_unix_ms) {
  if (!state.running_block) return std::nullopt;
  for (std::size_t i = 0; i < state.blocks.size(); ++i) {
    const model::Block& block = state.blocks[i];
    // A block that has finished is skipped even if running_block names it, and the result is then
    // nullopt.
    if (block.id != *state.running_block || block.status.is_finished()) continue;
    // Rendered into a local that has to outlive the stored_block call, which reads it through a
    // pointer.
    const model::SealedOutput so_far = state.output_so_far(block, colors);
    PersistedBlockAt at = stored_block(state, i, &so_far, now_unix_ms);
    // Overrides what stored_block worked out: a command cut short has no exit code, and neither
    // Success nor Error would be true of it.
    at.block.status = kelmora_persistence::BlockStatus::Running;
    at.block.exit_code.reset();
    // How long it ran until the close stopped it.
    at.block.duration_ms = ms_since(block.started_at.value_or(block.created_at));
    return at;
  }
  return std::nullopt;
}

}  // namespace kelmora::terminal::view
