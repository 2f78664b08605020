#include "kelmora/terminal/model/block.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace kelmora::terminal::model {
namespace {

using testing::texts;

OutputLine plain(std::string text) {
  return OutputLine{{ResolvedSpan{std::move(text), {}, {}}}};
}

TEST(BlockTest, SealKeepsTheLastThousandTextLines) {
  Block block = Block::make(3, "gen", "/", 24, 80, Instant{});
  std::string stream = "\r\n\r\n\r\n";
  for (int i = 1; i <= 1500; ++i) stream += "line " + std::to_string(i) + "\r\n";
  stream += "\r\n\r\n";
  block.terminal->process_bytes(stream);
  block.refresh_live_line_count();
  EXPECT_EQ(block.live_line_count, 1506u);  // 1505 line feeds, then the cursor row
  block.seal_output(ColorTable::default_dark());
  EXPECT_FALSE(block.terminal.has_value());
  EXPECT_EQ(block.live_line_count, 0u);
  ASSERT_EQ(block.output->size(), 1000u);
  EXPECT_EQ(block.output->front().text(), "line 501");
  EXPECT_EQ(block.output->back().text(), "line 1500");
}

// Sealing tells whether lines were dropped from the start: blank lines before the first
// text do not count, lines of text beyond the kept tail do.
TEST(BlockTest, SealTellsWhetherTheStartWasCut) {
  struct Case {
    int text_lines;
    bool cut;
  };
  for (const Case c : {Case{999, false}, Case{1000, false}, Case{1001, true}, Case{1500, true}}) {
    SCOPED_TRACE(c.text_lines);
    Block block = Block::make(3, "gen", "/", 24, 80, Instant{});
    std::string stream = "\r\n\r\n";
    for (int i = 1; i <= c.text_lines; ++i) stream += "line " + std::to_string(i) + "\r\n";
    block.terminal->process_bytes(stream);
    block.seal_output(ColorTable::default_dark());
    EXPECT_EQ(block.output->size(), std::min<std::size_t>(c.text_lines, kSealedLineLimit));
    EXPECT_EQ(block.output->start_cut(), c.cut);
  }
}

TEST(BlockTest, SealDropsLeadingBlankLinesOnly) {
  Block block = Block::make(0, "x", "/", 5, 20, Instant{});
  block.terminal->process_bytes("\r\n   \r\na\r\n\r\nb");
  block.seal_output(ColorTable::default_dark());
  EXPECT_EQ(texts(*block.output), (std::vector<std::string>{"a", "", "b"}));
  // Sealing again, without a terminal, changes nothing but the live count.
  const auto output = block.output;
  block.live_line_count = 9;
  block.seal_output(ColorTable::default_dark());
  EXPECT_EQ(block.output, output);
  EXPECT_EQ(block.live_line_count, 0u);
}

// Spaces on a background colour (a bar) or underlined are drawn: a last line of them is
// output, at the end of a block as anywhere else; plain spaces after them are not.
TEST(BlockTest, TrailingColouredSpacesAreOutput) {
  Block block = Block::make(0, "printf", "/", 5, 20, Instant{});
  block.terminal->process_bytes(
      "\x1b[41m   \x1b[0m\r\na\r\n\x1b[48;5;201m      \x1b[0m\r\n\x1b[4m  \x1b[0m\r\n   \r\n");
  block.seal_output(ColorTable::default_dark());
  EXPECT_EQ(texts(*block.output), (std::vector<std::string>{"   ", "a", "      ", "  "}));
}

TEST(BlockTest, BlankLinesInsideTheKeptTailStay) {
  Block block = Block::make(0, "x", "/", 5, 20, Instant{});
  std::string stream = "a\r\n\r\n";
  for (int i = 0; i < 999; ++i) stream += "x\r\n";
  block.terminal->process_bytes(stream);
  block.seal_output(ColorTable::default_dark());
  ASSERT_EQ(block.output->size(), 1000u);
  EXPECT_EQ(block.output->front().text(), "");
  EXPECT_EQ(block.output->back().text(), "x");
}

// A sealed block's scrollback rows go on to the next block's terminal, which shows none of
// what they held.
TEST(BlockTest, SealedRowsServeTheNextBlock) {
  Block first = Block::make(0, "gen", "/", 5, 40, Instant{});
  std::string stream;
  for (int i = 0; i < 300; ++i)
    stream += "\x1b[31mred red red red red red red red\x1b[0m e\xcc\x81\r\n";
  first.terminal->process_bytes(stream);
  std::vector<kelmora_terminal::Row> spare;
  first.seal_output(ColorTable::default_dark(), &spare);
  EXPECT_GT(spare.size(), 250u);
  EXPECT_LE(spare.size(), kSpareRowLimit);
  EXPECT_EQ(first.output->size(), 300u);

  Block next = Block::make(1, "ls", "/", 5, 40, Instant{}, std::move(spare));
  next.terminal->process_bytes("\x1b[32ma\x1b[0m\r\nb\r\n");
  for (int i = 0; i < 50; ++i) next.terminal->process_bytes("plain\r\n");
  next.seal_output(ColorTable::default_dark());
  std::vector<std::string> expected = {"a", "b"};
  expected.resize(52, "plain");
  EXPECT_EQ(texts(*next.output), expected);
  EXPECT_EQ((*next.output)[0].spans.size(), 1u);
  EXPECT_EQ((*next.output)[1].spans[0].fg, std::nullopt);
}

// Sealing reports the rows it freed: every row of both screens, less the rows handed on
// to the next block; a block sealed already frees nothing more.
TEST(BlockTest, SealingCountsTheRowsItFrees) {
  struct Case {
    int lines;
    bool keep_spares;
  };
  for (const Case c : {Case{3, false}, Case{300, false}, Case{300, true}, Case{3000, true}}) {
    SCOPED_TRACE(::testing::Message() << c.lines << " lines, spares " << c.keep_spares);
    Block block = Block::make(0, "gen", "/", 5, 40, Instant{});
    // Not plain ASCII: the scrollback keeps such lines as rows of cells, which can be
    // handed on (plain ASCII is packed and holds no cell storage).
    for (int i = 0; i < c.lines; ++i) block.terminal->process_bytes("l\xc3\xadne\r\n");
    const std::size_t held = block.terminal->primary().total_lines() + 5;
    std::vector<kelmora_terminal::Row> spare;
    const std::size_t freed =
        block.seal_output(ColorTable::default_dark(), c.keep_spares ? &spare : nullptr);
    EXPECT_EQ(freed + spare.size(), held);
    if (c.keep_spares) {
      EXPECT_EQ(spare.size(), std::min<std::size_t>(c.lines - 4, kSpareRowLimit));
    }
    EXPECT_EQ(block.seal_output(ColorTable::default_dark(), &spare), 0u);
  }
}

TEST(BlockTest, FailedCommands) {
  struct Case {
    std::string_view command;
    std::optional<std::int32_t> code;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"ls", std::nullopt, false},
      {"ls", 0, false},
      {"ls", 1, true},
      {"grep foo file", 1, false},
      {"/usr/bin/rg x", 1, false},
      {"npm outdated", 1, false},
      {"yarn audit --json", 1, false},
      {"git grep x", 1, false},
      {"[ -f x ]", 1, false},
      {"grep foo file", 2, true},
      {"git status", 1, true},
      {"npm install", 1, true},
      // A command ended or stopped by a signal did not fail: Ctrl-C (130), SIGKILL (137),
      // SIGTERM (143), Ctrl+Z (148), up to signal 64; the codes around them did.
      {"sleep 10", 130, false},
      {"make", 137, false},
      {"make", 143, false},
      {"sleep 10", 148, false},
      {"make", 129, false},
      {"make", 192, false},
      {"make", 128, true},
      {"make", 193, true},
      {"make", 255, true},
      {"", 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_failed(c.command, c.code), c.failed)
        << c.command << " " << c.code.value_or(-1);
  }
}

TEST(BlockTest, ContextTextIsCutOnACharacterBoundary) {
  const std::string exact(kContextTextLimit, 'a');
  auto context = build_block_context(1, "cat", "/w", 0, 5, {plain(exact)});
  EXPECT_EQ(context.output_text, exact);
  EXPECT_FALSE(context.output_truncated);
  EXPECT_EQ(context.line_count, 1u);

  context = build_block_context(1, "cat", "/w", 0, 5, {plain(exact + "b")});
  EXPECT_TRUE(context.output_truncated);
  EXPECT_EQ(context.output_text, exact + std::string(kTruncatedMarker));
  EXPECT_EQ(kTruncatedMarker.size(), 23u);

  // "é" (two bytes) straddling the limit is left out whole.
  const std::string straddle = std::string(kContextTextLimit - 1, 'a') + "\xc3\xa9";
  context = build_block_context(1, "cat", "/w", 0, 5, {plain(straddle)});
  EXPECT_EQ(context.output_text,
            std::string(kContextTextLimit - 1, 'a') + std::string(kTruncatedMarker));

  context = build_block_context(9, "ls", "/w", 2, 7, {plain("a"), OutputLine{}, plain("b")});
  EXPECT_EQ(context.output_text, "a\n\nb");
  EXPECT_EQ(context.block_id, 9u);
  EXPECT_EQ(context.cwd, "/w");
  EXPECT_EQ(context.duration_ms, 7u);
  EXPECT_TRUE(context.failed);
}

}  // namespace
}  // namespace kelmora::terminal::model
