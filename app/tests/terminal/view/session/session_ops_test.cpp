/*
 * Drives the operations on a terminal session's state, mostly without a view or a shell: bytes go
 * straight into the emulators, and the results are read from the state's fields, its queued events
 * or the returned text. Submitting a command opens a block with its own emulator; that block can
 * be stored, loaded into another state and read back. take_events empties the queue, so each count
 * covers what happened since the previous call. The last two tests cover how the session model
 * passes queued events on and how long a relayout is put off.
 */
#include "kelmora/terminal/view/session/session_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/session/session_model.hpp"
#include "session_model_probe.hpp"

namespace kelmora::terminal::view {
namespace {

namespace ev = model::session_event;

// The working directory is the fallback that the directory lookups below return for an unknown
// block id.
model::TerminalSessionState make_state() {
  model::SessionConfig config;
  config.cwd = "/work";
  return model::TerminalSessionState(config);
}

// Writes to one emulator directly, so a test chooses between the session's own screen and a
// block's.
void feed(kelmora_terminal::Terminal& terminal, std::string_view bytes) {
  terminal.process_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Extending or clearing without a selection changes nothing and queues nothing. Starting and
// extending queue one event each, and of two clears in a row the second is silent.
TEST(SessionOpsTest, SelectionNeedsAStartAndReportsOnlyChanges) {
  auto state = make_state();
  extend_selection(state, 2, 2);
  clear_selection(state);
  EXPECT_FALSE(state.alt_selection.has_value());
  EXPECT_TRUE(state.take_events().empty());
  start_selection(state, 1, 4);
  extend_selection(state, 3, 0);
  ASSERT_TRUE(state.alt_selection.has_value());
  EXPECT_EQ(state.alt_selection->end_row, 3u);
  EXPECT_EQ(state.take_events().size(), 2u);
  clear_selection(state);
  clear_selection(state);
  EXPECT_EQ(state.take_events().size(), 1u);
}

TEST(SessionOpsTest, SubmittedCommandOpensOneBlockAndArmsTheClear) {
  auto state = make_state();
  note_submitted_command(state, "make all");
  ASSERT_EQ(state.blocks.size(), 1u);
  // The block for "make all" is still running, so this line counts as input to that program: no
  // second block opens and the block keeps its command.
  note_submitted_command(state, "typed into make");
  EXPECT_EQ(state.blocks.size(), 1u);
  EXPECT_EQ(state.blocks[0].command, "make all");
  auto other = make_state();
  note_submitted_command(other, "clear");
  EXPECT_TRUE(other.clear_requested);
  // The screen erase that follows is the one clear it asked for.
  (void)other.take_events();
  // Cursor home plus erase is what a clear command writes. It uses up the armed request, so a
  // later erase by another program is not taken for the same clear.
  other.feed("\x1b[H\x1b[2J", model::ColorTable::default_dark());
  const auto events = other.take_events();
  EXPECT_EQ(std::ranges::count_if(events,
                                  [](const model::SessionEvent& e) {
                                    return std::holds_alternative<ev::ClearScreen>(e);
                                  }),
            1);
  EXPECT_FALSE(other.clear_requested);
  // A clear that is part of a longer command line does not arm the request.
  auto compound = make_state();
  note_submitted_command(compound, "clear && ls");
  EXPECT_FALSE(compound.clear_requested);
}

TEST(SessionOpsTest, ClearGapNeedsAHeight) {
  auto state = make_state();
  // A height of zero means there is no gap to restore, so the field stays empty instead of holding
  // a gap of no size.
  restore_clear_gap(state, 0, std::nullopt, false);
  EXPECT_FALSE(state.clear_gap.has_value());
  restore_clear_gap(state, 120, 3, true);
  ASSERT_TRUE(state.clear_gap.has_value());
  EXPECT_EQ(state.clear_gap->after_block, 3u);
  EXPECT_TRUE(state.clear_gap->after_all);
  EXPECT_EQ(state.clear_gap->height, 120.0f);
}

TEST(SessionOpsTest, RestoredBlocksRoundTripTheirStoredForm) {
  auto state = make_state();
  kelmora_persistence::PersistedBlock stored;
  stored.command = "cargo test";
  stored.cwd = "/work/app";
  stored.exit_code = 101;
  stored.created_at_unix_ms = 1'000'000;
  stored.duration_ms = 4200;
  stored.status = kelmora_persistence::BlockStatus::Error;
  stored.bookmarked = true;
  // A line of two colours, then an empty one: each span keeps its own text and colour.
  stored.output = {
      {{{"test result: ", std::nullopt}, {"FAILED", std::array<std::uint8_t, 4>{255, 0, 0, 255}}}},
      {{{"", std::nullopt}}}};
  load_blocks(state, {stored}, 2'000'000);
  ASSERT_EQ(state.blocks.size(), 1u);
  EXPECT_EQ(state.take_events().size(), 1u);
  // The state holds this one block, so id + 7 below stands for a block that does not exist.
  const auto id = state.blocks[0].id;
  auto back = persisted_block_for(state, id, 2'000'000);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->index, 0u);
  // The creation time may come back up to a second off, so it is checked with a tolerance and then
  // overwritten with the stored value. That lets the comparison of whole blocks cover the
  // remaining fields exactly.
  EXPECT_NEAR(static_cast<double>(back->block.created_at_unix_ms), 1'000'000.0, 1000.0);
  back->block.created_at_unix_ms = stored.created_at_unix_ms;
  EXPECT_EQ(back->block, stored);
  // The stored output ends with an empty line, which the copied text leaves out.
  EXPECT_EQ(block_command_and_output_text(state, id), "cargo test\ntest result: FAILED");
  EXPECT_EQ(block_cwd_or_session_cwd(state, id), std::filesystem::path("/work/app"));
  // The two directory lookups differ for an unknown id: this one falls back to the session's
  // directory, while block_directory answers nullopt.
  EXPECT_EQ(block_cwd_or_session_cwd(state, id + 7), std::filesystem::path("/work"));
  EXPECT_EQ(block_directory(state, id), std::filesystem::path("/work/app"));
  EXPECT_EQ(block_directory(state, id + 7), std::nullopt);
  EXPECT_EQ(block_command_and_output_text(state, id + 7), std::nullopt);
  EXPECT_EQ(persisted_block_for(state, id + 7, 0), std::nullopt);
}

// Joins the spans of each line, so the comparison is about where lines break and not about how
// colours split them.
std::vector<std::string> stored_texts(const kelmora_persistence::PersistedBlock& block) {
  std::vector<std::string> out;
  for (const auto& line : block.output) {
    std::string text;
    for (const auto& span : line.spans) text += span.text;
    out.push_back(std::move(text));
  }
  return out;
}

// Output shown ten columns wide is stored as the lines the program wrote, so the next start
// wraps it at its own width; a command the close stops is stored with its output so far.
TEST(SessionOpsTest, StoredOutputKeepsTheProgramsLinesAndAStoppedCommandItsOutputSoFar) {
  const auto colors = model::ColorTable::default_dark();
  auto state = make_state();
  // Set before the command opens its block. At ten columns the 19 characters of the first line
  // fill two rows, "1000 1001 " and "1002 1003", which must be stored as one line again.
  state.cols = 10;
  state.rows = 4;
  note_submitted_command(state, "seq");
  state.feed("1000 1001 1002 1003\r\nsecond\r\n", colors);
  const std::vector<std::string> lines = {"1000 1001 1002 1003", "second"};

  auto stopped = stopped_block_for(state, colors, 5'000'000);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->index, 0u);
  EXPECT_EQ(stopped->block.command, "seq");
  // The stored form still says Running, with no exit code but with a duration; loading it below
  // turns that status into stopped, since nothing is running after a restart.
  EXPECT_EQ(stopped->block.status, kelmora_persistence::BlockStatus::Running);
  EXPECT_EQ(stopped->block.exit_code, std::nullopt);
  EXPECT_TRUE(stopped->block.duration_ms.has_value());
  EXPECT_EQ(stored_texts(stopped->block), lines);

  auto restored = make_state();
  load_blocks(restored, {stopped->block}, 5'000'000);
  ASSERT_EQ(restored.blocks.size(), 1u);
  EXPECT_EQ(restored.blocks[0].status, model::BlockStatus::stopped());
  EXPECT_EQ(block_output_text(restored, restored.blocks[0].id), "1000 1001 1002 1003\nsecond");

  model::Block& block = state.blocks[0];
  // Ends the command by hand: the output is sealed, the status set and the running block cleared.
  // From then on stopped_block_for has nothing to return and persisted_block_for supplies the
  // block, with the same unwrapped lines.
  block.seal_output(colors);
  block.status = model::BlockStatus::finished(0);
  state.running_block.reset();
  EXPECT_EQ(stopped_block_for(state, colors, 5'000'000), std::nullopt);
  auto finished = persisted_block_for(state, block.id, 5'000'000);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->block.status, kelmora_persistence::BlockStatus::Success);
  EXPECT_EQ(stored_texts(finished->block), lines);
}

TEST(SessionOpsTest, CommandWithOnlyBlankOutputCopiesAlone) {
  auto state = make_state();
  kelmora_persistence::PersistedBlock stored;
  stored.command = "true";
  // One line of two spaces and one without spans: neither has visible text, so the copy is the
  // command with no line break after it.
  stored.output = {{{{"  ", std::nullopt}}}, {}};
  load_blocks(state, {stored}, 0);
  EXPECT_EQ(block_command_and_output_text(state, state.blocks[0].id), "true");
}

TEST(SessionOpsTest, ReportsFollowTheEmulatorInFront) {
  auto state = make_state();
  EXPECT_EQ(focus_report(state, true), std::nullopt);
  note_submitted_command(state, "vim");
  auto& block_terminal = *state.blocks[0].terminal;
  // Turns on the alternate screen, focus reports, mouse button reports and the SGR form of mouse
  // reports, in that order.
  feed(block_terminal, "\x1b[?1049h\x1b[?1004h\x1b[?1000h\x1b[?1006h");
  EXPECT_TRUE(alternate_screen_in_front(state));
  EXPECT_EQ(focus_report(state, true), "\x1b[I");
  EXPECT_EQ(focus_report(state, false), "\x1b[O");
  EXPECT_TRUE(mouse_report(state, {4, 2, 0, 0, false, false, false}).has_value());
  // Focus reporting itself is not switched off here; leaving the alternate screen is enough to
  // stop the report.
  feed(block_terminal, "\x1b[?1049l");
  EXPECT_FALSE(alternate_screen_in_front(state));
  EXPECT_EQ(focus_report(state, true), std::nullopt);
}

std::string text_of(const std::vector<model::OutputLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    for (const auto& span : line.spans) out += span.text;
  }
  return out;
}

TEST(SessionOpsTest, CursorRowLineIsTheRowOfTheScreenInFront) {
  auto state = make_state();
  // Two line breaks put the primary cursor on row 2, counting from 0, which is the prompt's row.
  feed(state.terminal, "old output\r\n\x1b[31mred\x1b[0m\r\nuser@host:~$ ");
  auto line = session_cursor_row_line(state, model::ColorTable{});
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(text_of(line).substr(0, 12), "user@host:~$");
  // With the alternate screen up, its row at the primary cursor's row is read.
  feed(state.terminal, "\x1b[?1049h\x1b[H\x1b[2J0\r\n1\r\nthird\r\nfourth");
  // The alternate screen's own cursor is on row 3, "fourth". The result is "third" because the row
  // number still comes from the primary cursor, at row 2.
  line = session_cursor_row_line(state, model::ColorTable{});
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(text_of(line).substr(0, 5), "third");
}

TEST(SessionOpsTest, ModelEmitsChangedOnceAfterTheOthers) {
  testing::SessionModelProbe probe(std::make_shared<model::SharedSession>(model::SessionConfig{}));
  probe.update([](TerminalSessionModel& m, TerminalSessionModel::Context& mcx) {
    m.mutate(mcx, [](model::TerminalSessionState& s) {
      // Three content changes are queued ahead of the info change, yet the expected list has the
      // info change first and a single content change after it.
      for (int i = 0; i < 3; ++i) s.pending_events.emplace_back(ev::ContentChanged{});
      s.pending_events.emplace_back(ev::SessionInfoChanged{});
    });
    m.update_mode_and_drain(mcx, {ProcessState::Status::Exited, 0});
    m.update_mode_and_drain(mcx, {ProcessState::Status::Exited, 1});
    // Repeats the status and exit code of the call before, so it adds no event: the three calls
    // account for two info events beyond the queued one.
    m.update_mode_and_drain(mcx, {ProcessState::Status::Exited, 1});
  });
  std::vector<std::size_t> seen;
  for (const auto& e : probe.events) seen.push_back(e.index());
  const std::size_t info = model::SessionEvent(ev::SessionInfoChanged{}).index();
  const std::size_t changed = model::SessionEvent(ev::ContentChanged{}).index();
  EXPECT_EQ(seen, (std::vector<std::size_t>{info, changed, info, info}));
}

// Output after a quiet spell is laid out at once (a typed key's echo reaches the next
// frame); output close behind the last relayout waits out the rest of the interval, so a
// flood costs one layout a frame.
TEST(RelayoutDelay, NoneAfterAQuietSpellElseTheRestOfTheInterval) {
  using namespace std::chrono_literals;
  // An arbitrary starting point, as the delay depends on the time passed since it.
  const pembraui_core::core::Instant last{};
  struct Case {
    std::chrono::nanoseconds since;
    std::chrono::nanoseconds delay;
  };
  // The cases close in on the boundary: one nanosecond before the interval is over, one nanosecond
  // is left; at the interval and long after it the delay is zero, not negative.
  const Case cases[] = {
      {0ns, kRelayoutInterval},
      {5ms, kRelayoutInterval - 5ms},
      {kRelayoutInterval - 1ns, 1ns},
      {kRelayoutInterval, 0ns},
      {2s, 0ns},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relayout_delay(last, last + c.since), c.delay) << c.since.count();
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
