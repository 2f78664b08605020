// Panes with a real bash as the user sees them: block styles and heights, the list's
// scrolling and its end, grids, cursors, typography and redraws.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "drawn_glyphs.hpp"
#include "drawn_text.hpp"
#include "kelmora/terminal/render/block_list_element.hpp"
#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "settings/editor_settings.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// A finished block shows exactly what its running block showed: colours of the sixteen,
// the 256 and the true colours, bold, reverse, underline and italic, at the same indent.
TEST_F(TerminalViewTest, FinishedBlocksKeepTheStylesAndTheIndentTheyRanWith) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out(kWindowSize);
  // The command waits for a line, so that its running block is seen first.
  const std::string command =
      "printf '\\033[31mred\\033[0m \\033[38;5;202mcube\\033[0m \\033[38;2;255;0;128mtrue\\033[0m "
      "\\033[1mbold\\033[0m \\033[7mrev\\033[0m \\033[4munder\\033[0m \\033[3mital\\033[0m\\n'; "
      "read -r";
  submit(command);
  ASSERT_TRUE(wait_for([&] {
    return std::ranges::any_of(running_output(), [](const model::OutputLine& line) {
      return line.text().find("red cube true bold rev under ital") != std::string::npos;
    });
  }));
  // The frames follow the output once the pane heard of it.
  const pembraui_core::scene::ColorU true_colour{255, 0, 128, 255};
  ASSERT_TRUE(wait_for([&] { return drawn_row_with(true_colour).has_value(); }))
      << "the running block shows no true colour";
  settle();
  const auto running = drawn_row_with(true_colour);
  ASSERT_TRUE(running.has_value());

  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  ASSERT_TRUE(wait_for([&] { return finished_block(command).has_value(); }));
  // A sealed block is measured when it is first laid out: then a frame drew it.
  const model::BlockId id = finished_block(command)->block_id;
  ASSERT_TRUE(wait_for([&] { return view().measured_block_heights->find(id).has_value(); }));
  // Frames can still be on their way on a busy machine: the row is waited for, then read
  // from a settled frame.
  ASSERT_TRUE(wait_for([&] { return drawn_row_with(true_colour).has_value(); }))
      << "the finished block lost its true colour";
  settle();
  const auto finished = drawn_row_with(true_colour);
  ASSERT_TRUE(finished.has_value()) << "the finished block lost its true colour";
  EXPECT_EQ(*finished, *running);

  // And what both show is what was printed.
  const auto red = view().colors.colors[1];
  std::set<pembraui_core::fonts::FontId> fonts;
  bool red_seen = false;
  bool cube_seen = false;
  for (const auto& glyph : finished->glyphs) {
    fonts.insert(glyph.font);
    red_seen = red_seen || glyph.color == pembraui_core::scene::ColorU{red.r, red.g, red.b, red.a};
    cube_seen = cube_seen || glyph.color == pembraui_core::scene::ColorU{255, 95, 0, 255};
  }
  EXPECT_TRUE(red_seen);
  EXPECT_TRUE(cube_seen);
  // Bold takes a face of its own (the terminal's font has no italic one).
  EXPECT_GE(fonts.size(), 2u);
  // The underline's bar under "under", and the reversed cells' background behind "rev".
  EXPECT_TRUE(
      std::ranges::any_of(finished->boxes, [](const auto& box) { return box.height == 2; }));
  const auto fg = view().theme.foreground;
  EXPECT_TRUE(std::ranges::any_of(finished->boxes, [&](const auto& box) {
    return box.color.r == fg.r && box.color.g == fg.g && box.color.b == fg.b && box.height > 2;
  }));
  // The text starts at the block list's inset for command output.
  ASSERT_FALSE(finished->glyphs.empty());
  EXPECT_FLOAT_EQ(finished->glyphs.front().x, render::kCommandTextInset);
}

// A row a program made double width shows its characters two cells apart, starting where
// a normal row starts.
TEST_F(TerminalViewTest, DoubleWidthRowsShowTheirCharactersTwoCellsApart) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out(kWindowSize);
  submit("printf '\\033[31mWIDE\\033[0m\\n\\033#6\\033[32mWIDE\\033[0m\\n'; read -r");
  const auto colour = [&](std::size_t index) {
    const auto c = view().colors.colors[index];
    return pembraui_core::scene::ColorU{c.r, c.g, c.b, c.a};
  };
  // The x of each glyph in `color` whose glyph is one of `ids` (all when none), left to right.
  const auto xs_of = [&](pembraui_core::scene::ColorU color, std::set<std::uint32_t>* ids,
                         bool collect) {
    std::vector<float> xs;
    const auto scene = loop_->windowing().window(window_)->scene();
    if (scene == nullptr) return xs;
    for (const auto* layer : scene->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.color != color) continue;
        if (collect) ids->insert(glyph.glyph_key.glyph_id);
        if (collect || ids->contains(glyph.glyph_key.glyph_id)) xs.push_back(glyph.position.x);
      }
    }
    std::ranges::sort(xs);
    return xs;
  };
  std::set<std::uint32_t> letters;
  ASSERT_TRUE(wait_for([&] {
    letters.clear();
    return xs_of(colour(1), &letters, true).size() == 4 &&
           xs_of(colour(2), &letters, false).size() == 4;
  }));
  settle();
  letters.clear();
  const std::vector<float> normal = xs_of(colour(1), &letters, true);
  const std::vector<float> wide = xs_of(colour(2), &letters, false);
  ASSERT_EQ(normal.size(), 4u);
  ASSERT_EQ(wide.size(), 4u);
  const float advance = normal[1] - normal[0];
  ASSERT_GT(advance, 0.0f);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(normal[i] - normal[0], advance * static_cast<float>(i), 0.01f);
    EXPECT_NEAR(wide[i] - normal[0], 2.0f * advance * static_cast<float>(i), 0.01f) << i;
  }
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
}

// A program that turns on reverse screen has its grid drawn dark on light: the default
// text in the background colour over a fill of the foreground colour; turning it off
// brings the normal colours back. A full-screen program's screen turns alike.
TEST_F(TerminalViewTest, ReverseScreenSwapsTheDefaultColoursOfAProgramsGrid) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out(kWindowSize);
  submit("printf '\\033[?5hREV\\n'; read -r; printf '\\033[?5lBACK\\n'; read -r");
  const auto bg = view().theme.background;
  const auto fg = view().theme.foreground;
  const pembraui_core::scene::ColorU reversed_text{bg.r, bg.g, bg.b, 229};
  const pembraui_core::scene::ColorU normal_text{fg.r, fg.g, fg.b, 229};
  // A fill of the foreground colour wider than half the pane: the reversed grid.
  const auto light_grid = [&] {
    const auto scene = loop_->windowing().window(window_)->scene();
    if (scene == nullptr) return false;
    for (const auto* layer : scene->layers()) {
      for (const auto& rect : layer->rects) {
        const auto c = rect.background.start_color;
        if (rect.bounds.max.x - rect.bounds.min.x > kWindowSize.x / 2 && c.r == fg.r &&
            c.g == fg.g && c.b == fg.b && c.a == fg.a) {
          return true;
        }
      }
    }
    return false;
  };
  ASSERT_TRUE(wait_for([&] { return drawn_row_with(reversed_text).has_value(); }))
      << "the reversed screen's text is not drawn in the background colour";
  settle();
  EXPECT_TRUE(light_grid());

  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  ASSERT_TRUE(wait_for([&] {
    const auto back = drawn_row_with(normal_text);
    return !drawn_row_with(reversed_text).has_value() && back.has_value() &&
           back->glyphs.size() >= 4;
  })) << "turning reverse screen off left its colours";
  settle();
  EXPECT_FALSE(light_grid());
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });

  // A full-screen program's screen is reversed alike.
  const std::string full_screen =
      "printf '\\033[?1049h\\033[?5hFULL'; read -r; printf '\\033[?5l\\033[?1049l'";
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  submit(full_screen);
  ASSERT_TRUE(wait_for([&] {
    return with_state(
               [](const model::TerminalSessionState& s) { return alternate_screen_in_front(s); }) &&
           drawn_row_with(reversed_text).has_value();
  })) << "the full-screen program's reversed text is not drawn in the background colour";
  settle();
  EXPECT_TRUE(light_grid());
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  ASSERT_TRUE(wait_for([&] { return finished_block(full_screen).has_value(); }));
}

// A finished block re-wraps to each new width: its drawn height is its header, the body's
// padding and the rows its line takes at the list's width now, narrower and wider alike.
TEST_F(TerminalViewTest, FinishedBlocksRewrapToTheNewWidth) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(resize_to({800, 600}));
  const auto block = run("printf 'y%.0s' {1..150}; echo");
  std::set<std::size_t> row_counts;
  for (const float width : {400.0f, 800.0f, 300.0f}) {
    ASSERT_TRUE(resize_to({width, 600}));
    settle();
    // The list spans the pane; its text starts 14 px in.
    const std::size_t cols = render::wrap_columns(width, view().cell_size.width);
    ASSERT_GT(cols, 0u);
    const std::size_t rows = (150 + cols - 1) / cols;
    row_counts.insert(rows);
    const auto height = block_height(*view().block_heights, block.block_id);
    ASSERT_TRUE(height.has_value());
    EXPECT_NEAR(*height,
                finished_header_height(width) + render::kBodyTopPadding +
                    static_cast<float>(rows) * view().cell_size.height,
                0.5f)
        << "at " << width << " px, " << cols << " columns";
  }
  // The widths give the line different row counts, so each height was measured anew.
  EXPECT_EQ(row_counts.size(), 3u);
}

// A pane as narrow as one side of a split keeps the agent toolbar's send button at its own
// right edge: the items before it give way rather than push it, and themselves, past the
// pane into the one beside it.
TEST_F(TerminalViewTest, ANarrowPaneKeepsTheAgentToolbarsSendButtonInsideIt) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = true;
    v.input_type_locked = true;
    cx.notify();
  });
  for (const float width : {800.0f, 240.0f}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(resize_to({width, 600}));
    settle();
    // The send button: the accent fill, dimmed while the input is empty.
    const auto accent = view().theme.accent;
    const pembraui_core::scene::ColorU dimmed{accent.r, accent.g, accent.b, 110};
    std::vector<pembraui_core::scene::Rect> sends;
    for (const auto* layer : loop_->windowing().window(window_)->scene()->layers()) {
      for (const auto& rect : testing::drawn_rects(*layer)) {
        if (rect.background.kind == pembraui_core::scene::Fill::Kind::Solid &&
            rect.background.start_color == dimmed) {
          sends.push_back(rect);
        }
      }
    }
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_LE(sends[0].bounds.max.x, width);
    EXPECT_GT(sends[0].bounds.min.x, width / 2) << "at the pane's right end";
  }
}

// Resizing back and forth leaves the prompt as it was: no blank rows come before it.
TEST_F(TerminalViewTest, ResizesAddNoRowsBeforeThePrompt) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  run("PS1='ready> '");
  run("echo one");
  ASSERT_TRUE(resize_to({800, 600}));
  settle();
  ASSERT_TRUE(wait_for([&] { return shown_prompt_rows() == std::vector<std::string>{"ready>"}; }))
      << ::testing::PrintToString(shown_prompt_rows());
  const float list_height = view().block_heights->total_height();
  for (const core::Vector2F size :
       {core::Vector2F{600, 400}, core::Vector2F{800, 600}, core::Vector2F{500, 520},
        core::Vector2F{700, 300}, core::Vector2F{800, 600}}) {
    ASSERT_TRUE(resize_to(size));
    settle();
    EXPECT_TRUE(
        wait_for([&] { return shown_prompt_rows() == std::vector<std::string>{"ready>"}; }, 5s))
        << "after " << size.x << " x " << size.y << ": "
        << ::testing::PrintToString(shown_prompt_rows());
  }
  EXPECT_FLOAT_EQ(view().block_heights->total_height(), list_height);
}

TEST_F(TerminalViewTest, BlockHeightsAndFollowingTheEndWithAThousandBlocks) {
  ASSERT_TRUE(open_pane_at_prompt());
  std::vector<kelmora_persistence::PersistedBlock> blocks(1000);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].command = "echo " + std::to_string(i);
    blocks[i].created_at_unix_ms = 1'000'000 + static_cast<std::int64_t>(i);
    blocks[i].output.resize(i % 3);
  }
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.load_restored_session(blocks, 0, std::nullopt, false, cx);
  });
  const TerminalView& v = view();
  const float line = v.cell_size.height;
  ASSERT_NE(v.block_heights, nullptr);
  float expected_total = v.prompt_area_height + kEndSpacerHeight;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    expected_total += i % 3 == 0 ? 110.0f : static_cast<float>(i % 3) * (line + 3) + 110;
  }
  EXPECT_NEAR(v.block_heights->total_height(), expected_total, 1.0f);
  const model::BlockId first = with_state([](const auto& s) { return s.blocks.front().id; });
  const model::BlockId middle = first + 500;
  const auto top = block_height_sum(*v.block_heights, {HeightTargetKind::CommandBlock, middle});
  ASSERT_TRUE(top.has_value());

  with_view(
      [&](TerminalView& view, TerminalView::Context& cx) { view.scroll_block_to_top(middle, cx); });
  EXPECT_FALSE(view().stick_to_bottom);
  EXPECT_EQ(view().block_scroll->offset, top);
  // Within 2 px of the end the list follows again.
  with_view([&](TerminalView& view, TerminalView::Context&) {
    view.block_scroll->offset = view.block_heights->total_height() - view.viewport_height - 1.5f;
    view.update_stick_to_bottom();
  });
  EXPECT_TRUE(view().stick_to_bottom);
  with_view([&](TerminalView& view, TerminalView::Context& cx) {
    view.scroll_block_into_view_bottom(first, cx);
  });
  EXPECT_EQ(view().block_scroll->offset, 0.0f);
  EXPECT_FALSE(view().stick_to_bottom);
  // A command from the input follows the end again.
  run("echo last");
  EXPECT_EQ(view().block_scroll->offset, std::nullopt);
  EXPECT_TRUE(block_height(*view().block_heights, first + 1000).has_value());
}

// A shell that reports no prompts (sh here: no hooks, no marks) cuts no blocks; the height
// tree keeps the rows down to its cursor, three at most, as its prompt area.
TEST_F(TerminalViewTest, ABareShellsPromptAreaIsItsRowsDownToTheCursor) {
  open_pane("/bin/sh");
  const auto bare_rows = [&] {
    return with_state([](const model::TerminalSessionState& s) { return s.bare_prompt_rows(); });
  };
  ASSERT_TRUE(wait_for([&] { return bare_rows() == 1; }));
  loop_->run_until_idle();
  const float line = view().cell_size.height;
  const float padding = kGridPaddingTop + kGridPaddingBottom;
  EXPECT_FLOAT_EQ(view().bare_prompt_height, line);
  EXPECT_FLOAT_EQ(view().prompt_area_height, line + padding);
  // Typed into the shell as keys (a command from the input would count as a reported one).
  act(actions::SendPty{std::string("printf 'a\\nb\\nc\\n'\r")});
  ASSERT_TRUE(wait_for([&] { return bare_rows() == 3 && view().bare_prompt_height == 3 * line; }))
      << bare_rows();
  EXPECT_FALSE(with_state([](const auto& s) { return s.hooks_seen || s.prompt_marks_seen; }));
  EXPECT_FLOAT_EQ(view().prompt_area_height, 3 * line + padding);
  EXPECT_FLOAT_EQ(view().block_heights->total_height(), 3 * line + padding);
}

TEST_F(TerminalViewTest, WheelScrollsTheBlockListAndTheUsersPlaceSurvivesNewOutput) {
  ASSERT_NO_FATAL_FAILURE(open_restored_pane(60));
  settle();
  ASSERT_GT(scroll_end(), 200.0f);
  EXPECT_EQ(stored_offset(), std::nullopt);

  // A mouse wheel reports lines: one notch moves by the framework's line height, a
  // touchpad's pixels move by themselves.
  const float end = scroll_end();
  ASSERT_TRUE(view().stick_to_bottom);
  // The wheel's own action reads where the list stopped as the wheel moves it, before the
  // scroll check of the next turn.
  ASSERT_TRUE(send_wheel({kWindowSize.x / 2, 100}, 1, /*precise=*/false));
  EXPECT_FALSE(view().stick_to_bottom);
  settle();
  ASSERT_TRUE(stored_offset().has_value());
  EXPECT_NEAR(*stored_offset(), end - 40.0f, 0.01f);
  EXPECT_FALSE(view().stick_to_bottom);
  wheel(-5, /*precise=*/true);
  EXPECT_NEAR(*stored_offset(), end - 35.0f, 0.01f);
  ASSERT_TRUE(send_wheel({kWindowSize.x / 2, 100}, -1000, /*precise=*/true));
  EXPECT_TRUE(view().stick_to_bottom);
  settle();
  EXPECT_EQ(stored_offset(), std::nullopt);
  EXPECT_TRUE(view().stick_to_bottom);

  // Output streams below while the user reads higher up: the list stays put. The window
  // keeps changing while lines arrive, so these wheel turns wait for no quiet frame.
  const auto wheel_while_streaming = [&](float dy) {
    ASSERT_TRUE(send_wheel({kWindowSize.x / 2, 100}, dy, /*precise=*/false));
    loop_->run_until_idle();
  };
  submit("for i in $(seq 1 150); do echo line $i; sleep 0.02; done");
  const float before = view().block_heights->total_height();
  ASSERT_TRUE(wait_for([&] { return view().block_heights->total_height() > before + 100; }));
  wheel_while_streaming(3);
  ASSERT_TRUE(stored_offset().has_value());
  const float kept = *stored_offset();
  EXPECT_FALSE(view().stick_to_bottom);
  const float scrolled_at = view().block_heights->total_height();
  ASSERT_TRUE(wait_for([&] { return view().block_heights->total_height() > scrolled_at + 100; }));
  EXPECT_EQ(stored_offset(), kept);
  EXPECT_FALSE(view().stick_to_bottom);

  // Back at the end the list follows the output again, to the end of the command.
  wheel_while_streaming(-1000);
  EXPECT_EQ(stored_offset(), std::nullopt);
  EXPECT_TRUE(view().stick_to_bottom);
  ASSERT_TRUE(wait_for([&] {
    return finished_count(
               "for i in $(seq 1 150); do echo line $i; "
               "sleep 0.02; done") == 1;
  }));
  settle();
  EXPECT_EQ(stored_offset(), std::nullopt);
}

TEST_F(TerminalViewTest, DrawnBlocksReplaceTheirEstimatesAndTheEndStaysInView) {
  ASSERT_NO_FATAL_FAILURE(open_restored_pane(300));
  run("printf 'a\\nb\\nc\\n'");
  settle();

  // Every block a frame drew (the list draws only those in view) is as tall as what is
  // drawn for it: its header, and its output rows under the body's padding when it has
  // output. The newest ones are in view, so they are drawn.
  const float line = view().cell_size.height;
  const auto drawn = with_state([](const model::TerminalSessionState& s) {
    std::vector<std::pair<model::BlockId, std::size_t>> lines;
    for (const auto& block : s.blocks) {
      lines.emplace_back(block.id, block.output && block.expanded ? block.output->size() : 0);
    }
    return lines;
  });
  ASSERT_EQ(drawn.size(), 301u);
  EXPECT_EQ(drawn.back().second, 3u);
  std::size_t measured = 0;
  const float header = finished_header_height(kWindowSize.x);
  for (const auto& [id, lines] : drawn) {
    const auto height = block_height(*view().block_heights, id);
    ASSERT_TRUE(height.has_value()) << id;
    if (!view().measured_block_heights->find(id).has_value()) continue;
    ++measured;
    const float body =
        lines > 0 ? render::kBodyTopPadding + static_cast<float>(lines) * line : 0.0f;
    EXPECT_NEAR(*height, header + body, 0.01f) << id;
  }
  EXPECT_TRUE(view().measured_block_heights->find(drawn.back().first).has_value());
  EXPECT_GE(measured, 3u);

  // Following the end shows the newest blocks: command lines are painted inside the list.
  EXPECT_EQ(stored_offset(), std::nullopt);
  const std::size_t visible_command_glyphs =
      visible_glyph_rows([](const auto& glyph) { return glyph.color.a == 0x99; });
  EXPECT_GT(visible_command_glyphs, 0u);
}

TEST_F(TerminalViewTest, BlocksAreFirstDrawnAtTheHeightsTheirLayoutMeasures) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  // Every frame the window keeps, in order, from here on.
  std::vector<std::shared_ptr<pembraui_core::scene::Scene>> frames;
  auto* window = loop_->windowing().window(window_).get();
  auto previous = std::move(window->callbacks().on_frame_drawn);
  window->callbacks().on_frame_drawn = [&frames, &previous, window](core::AppContext& cx) {
    if (window->scene()) frames.push_back(window->scene());
    if (previous) previous(cx);
  };
  // Blocks of one to three output lines: each is estimated taller than it is drawn, so a
  // frame drawn at the estimates shows every row elsewhere than the settled list does.
  std::vector<kelmora_persistence::PersistedBlock> blocks(40);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].command = "echo " + std::to_string(i);
    blocks[i].created_at_unix_ms = 1'000'000 + static_cast<std::int64_t>(i);
    for (std::size_t line = 0; line <= i % 3; ++line) {
      blocks[i].output.push_back({{{"row " + std::to_string(line), std::nullopt}}});
    }
  }
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.load_restored_session(std::move(blocks), 0, std::nullopt, false, cx);
    cx.notify();
  });
  settle();
  window->callbacks().on_frame_drawn = std::move(previous);

  ASSERT_FALSE(frames.empty()) << "no frame was drawn after the blocks were loaded";
  const auto settled = row_tops(*frames.back());
  ASSERT_GT(settled.size(), 10u);
  EXPECT_EQ(row_tops(*frames.front()), settled)
      << "the first of " << frames.size() << " frames drew the rows elsewhere";
}

// A block the close stopped comes back labelled as stopped, not as a command at work (the
// running block's "···" in the accent colour), and hovering its status says why.
TEST_F(TerminalViewTest, ARestoredStoppedBlockSaysItWasStopped) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  std::vector<kelmora_persistence::PersistedBlock> blocks(2);
  blocks[0].command = "echo done";
  blocks[0].status = kelmora_persistence::BlockStatus::Success;
  blocks[0].exit_code = 0;
  blocks[1].command = "sleep 600";
  blocks[1].status = kelmora_persistence::BlockStatus::Running;
  blocks[1].output.push_back({{{"partial-output", std::nullopt}}});
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.load_restored_session(std::move(blocks), 0, std::nullopt, false, cx);
    cx.notify();
  });
  settle();
  const auto stopped = drawn("Stopped", rich_output::kWeightSemibold);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(drawn("ok", rich_output::kWeightSemibold).has_value());
  EXPECT_FALSE(drawn("\u00b7\u00b7\u00b7", rich_output::kWeightSemibold).has_value());
  constexpr std::string_view kTip = "Terminate & Close ended this command";
  EXPECT_FALSE(drawn(kTip).has_value());
  core::MouseMoved moved;
  moved.position = {stopped->x + 6, stopped->y - 3};
  loop_->send_event(window_, moved);
  settle();
  EXPECT_TRUE(drawn(kTip).has_value());
}

TEST_F(TerminalViewTest, ACommandThatEndsRightAfterALayoutIsNotToldTheRowsItsInputLent) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  const auto rows = [&] { return with_state([](const auto& s) { return s.rows; }); };
  const std::size_t at_prompt = rows();
  // While a command runs the input's header is away and its rows are the output's; the
  // shell is not told, or it would be told again when the header comes back.
  submit("read -r _");
  ASSERT_TRUE(
      wait_for([&] { return with_state([](const auto& s) { return command_output_active(s); }); }));
  settle();
  ASSERT_EQ(rows(), at_prompt);
  // The command ends after the running pane was laid out and before the size that layout
  // found is taken: the loop does not turn meanwhile. A line feed, not a carriage return:
  // on a busy machine it can reach the terminal before `read` starts, while the line editor
  // still reads raw bytes, and a carriage return taken in then never ends `read`'s line.
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\n"); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (with_state([](const auto& s) { return s.running_block.has_value(); }) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(with_state([](const auto& s) { return s.running_block.has_value(); }))
      << "the command did not end within 60 s";
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_pane_resized({v.pane_width, v.pane_height}, cx);
  });
  EXPECT_EQ(rows(), at_prompt) << "the shell was told the rows the input lent";
  settle();
  EXPECT_EQ(rows(), at_prompt);
}

// A clear leaves one screen of room, as tall as the list is at the prompt, so the output it
// pushed away sits one screen up, and the room is used up by one screen of new blocks: also
// when the pane was drawn while the clear's command held the input's rows before its clear
// arrived (a clear that takes a moment; on a busy machine the `clear` program itself).
TEST_F(TerminalViewTest, AClearLeavesTheRoomOfThePaneAtItsPrompt) {
  struct Case {
    const char* name;
    const char* clear;  // defined in the shell for the case, when given
  };
  const Case cases[] = {
      {"at once", nullptr},
      {"after a frame of its running command", "clear() { read -r _; command clear; }"},
  };
  register_fonts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open_pane_at_prompt());
    run(c.clear ? c.clear : "true");
    run("echo before-clear");
    settle();
    submit("clear");
    if (c.clear) {
      // The input's header goes while the command runs, and the pane is drawn without it,
      // unless the clear got there first (a busy machine may draw no frame in between).
      ASSERT_TRUE(wait_for([&] {
        return view().header_lent ||
               with_state([](const auto& s) { return s.clear_gap.has_value(); });
      }));
      settle();
      with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
    }
    ASSERT_TRUE(wait_for([&] {
      return prompt_ready() && with_state([](const auto& s) {
               return s.clear_gap.has_value() && !s.running_block.has_value();
             });
    }));
    settle();
    ASSERT_FALSE(view().header_lent);
    float viewport = 0;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      viewport = v.output_viewport_height(cx);
    });
    EXPECT_NEAR(with_state([](const auto& s) { return s.clear_gap->initial_height; }), viewport,
                0.5f)
        << "the room the clear left against the list's height at the prompt";
    view_.reset();
  }
}

TEST_F(TerminalViewTest, TheEndOfTheListIsDrawnAfterAClearAndWhileOutputStreams) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  // Output and prompt rows, not the dimmed command lines.
  const auto plain = [](const auto& glyph) { return glyph.color.a != 0x99; };
  // After a clear the fresh prompt is in view, under the room the clear left.
  run("PS1='ready> '");
  run("echo before-clear");
  submit("clear");
  ASSERT_TRUE(
      wait_for([&] { return with_state([](const auto& s) { return s.clear_gap.has_value(); }); }));
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // The prompt's output may still be on its way to the pane when the shell reports it.
  EXPECT_TRUE(wait_for([&] {
    return loop_->windowing().window(window_)->scene() != nullptr && visible_glyph_rows(plain) >= 1;
  }));

  // A command that printed more than a screen shows its newest rows while it runs: once the
  // pane counted them, and in a frame drawn before it counted what came after them. It runs
  // in the block its submission opened: the clear's end report, should it come later, does
  // not end that block.
  const std::string command =
      "seq 1 200; read -r _; seq 1 30; printf '\\033[31m%s\\033[m\\n' newest; sleep 5";
  submit(command);
  const auto block_of_command = [&] {
    return with_state([&](const model::TerminalSessionState& s) -> std::optional<model::BlockId> {
      for (const auto& block : s.blocks) {
        if (block.command == command) return block.id;
      }
      return std::nullopt;
    });
  };
  ASSERT_TRUE(block_of_command().has_value());
  const model::BlockId id = *block_of_command();
  const auto rows_printed = [&] {
    return with_state([&](const model::TerminalSessionState& s) -> std::size_t {
      const auto* block = s.find_block(id);
      if (block == nullptr || !block->terminal) return 0;
      return block->terminal->active().scrollback().size() + block->terminal->active().cursor_row();
    });
  };
  const float line = effective_font_size() * pembraui_core::ui_components::line_height_ratio();
  ASSERT_TRUE(wait_for([&] {
    const auto height = block_height(*view().block_heights, id);
    return rows_printed() >= 200 && height && *height >= 200 * line;
  }));
  const auto screen_rows = static_cast<std::size_t>(view().viewport_height / line);
  // Drawn once the pane has counted them; on a slow machine the relayout that follows the
  // count may still be due on its timer.
  EXPECT_TRUE(wait_for([&] {
    // Between frames there is no scene to read.
    return loop_->windowing().window(window_)->scene() != nullptr &&
           visible_glyph_rows(plain) >= screen_rows / 2;
  })) << visible_glyph_rows(plain)
      << " rows drawn, " << screen_rows << " in view";
  settle();

  // The rest of the output arrives while the loop waits; the pane is then drawn again (as a
  // blink of the cursor draws it) before its height counts the new rows.
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (rows_printed() < 232 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(rows_printed(), 232u);
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const auto red = view().colors.colors[1];
  const pembraui_core::scene::ColorU newest{red.r, red.g, red.b, red.a};
  EXPECT_EQ(visible_glyph_rows([&](const auto& glyph) { return glyph.color == newest; }), 1u);
}

TEST_F(TerminalViewTest, TypographyChangesTheCellMetrics) {
  ASSERT_TRUE(open_pane_at_prompt());
  const CellSize before = view().cell_size;
  const float size_before = effective_font_size();
  // The pane's other editors are plain ones here.
  const auto font_size_of = [&](auto editor) {
    const auto* plain = dynamic_cast<const PlainInputEditor*>(&(view().*editor)());
    return plain ? plain->font_size() : -1.0f;
  };
  const float filter_before = font_size_of(&TerminalView::filter_editor);
  ASSERT_GT(filter_before, 0.0f);
  settings::EditorSettings changed = settings::EditorSettings::load();
  changed.terminal.font_size = 28;  // clamped to 20
  changed.terminal.line_height_pct = 150;
  changed.vim_mode_enabled = true;
  ASSERT_TRUE(settings::EditorSettings::save(changed).has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.apply_typography(cx); });
  const TerminalView& v = view();
  EXPECT_FLOAT_EQ(v.cell_size.height, 30.0f);
  EXPECT_NEAR(v.cell_size.width / before.width, 20.0f / size_before, 0.05f);
  EXPECT_FALSE(v.grid_size_valid);
  // The editors at the terminal's size take the new size, the small ones keep theirs, and
  // every text of the framework takes the new line height.
  EXPECT_EQ(editor_->font_size(), 20.0f);
  EXPECT_EQ(rich_->font_size(), 20.0f);
  EXPECT_EQ(font_size_of(&TerminalView::feedback_editor), 20.0f);
  EXPECT_EQ(font_size_of(&TerminalView::filter_editor), filter_before);
  EXPECT_FLOAT_EQ(pembraui_core::ui_components::line_height_ratio(), 1.5f);
  EXPECT_TRUE(editor_->vim_mode());
  lay_out({800, 600});
  ASSERT_TRUE(wait_for([&] { return view().grid_size_valid; }));
  EXPECT_EQ(view().grid_size, grid_size_for(view().cell_size, 800, view().viewport_height));
  // The process-wide values go back for the tests that follow.
  ASSERT_TRUE(settings::EditorSettings::save(settings::EditorSettings{}).has_value());
  apply_global_typography({14, 1.2f});
  set_terminal_font_size(0);
}

// An idle pane does nothing by itself: after a command, its clock ticks once more and stops,
// and then ten seconds pass without a timer firing or a frame being drawn.
TEST_F(TerminalViewWatchdogTest, AnIdlePaneWakesForNothingInTenSeconds) {
  ASSERT_TRUE(open_pane_at_prompt());
  run("true");
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  EXPECT_TRUE(view().tick_timer_started);
  // The clock's last tick, the one-off timers of the command's end and the shell's start.
  for (int i = 0; i < 50; ++i) advance(100ms);
  EXPECT_FALSE(view().tick_timer_started);
  // The git status the command's end asked for loads on a worker in real time; its answer,
  // late on a busy machine, is the command's doing, not the idle pane's.
  ASSERT_TRUE(wait_for([&] {
    const auto* git = view().git_status();
    return git == nullptr || (!git->loading() && !git->refresh_pending());
  }));
  loop_->run_until_idle();
  std::size_t woken = 0;
  for (int i = 0; i < 100; ++i) {
    clock_.advance(100ms);
    woken += loop_->run_until_idle();
  }
  EXPECT_EQ(woken, 0u);
  EXPECT_FALSE(view().tick_timer_started);
  EXPECT_FALSE(view().cursor_blink_armed);
}

// The clock's tick that finds nothing running any more still draws the pane once, whether
// or not a strip was drawn, and then stops.
TEST_F(TerminalViewWatchdogTest, TheLastTickOfTheClockRedrawsOnceAndStops) {
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(wait_for([&] {
    const auto* git = view().git_status();
    return git == nullptr || (!git->loading() && !git->refresh_pending());
  }));
  for (int i = 0; i < 50; ++i) advance(100ms);
  const auto window = loop_->windowing().window(window_);
  // On a busy machine the shell's start can still redraw the pane while the clock runs: a
  // round that saw more redraws than the clock's own is run again; a clock that redraws too
  // often fails every round.
  std::ostringstream rounds;
  bool clean = false;
  for (int round = 0; round < 5 && !clean; ++round) {
    for (int i = 0; i < 50 && view().tick_timer_started; ++i) advance(100ms);
    ASSERT_FALSE(view().tick_timer_started);
    with_view([](TerminalView& v, TerminalView::Context& cx) { v.start_activity_ticker(cx); });
    loop_->run_until_idle();
    const int before = window->invalidation_count();
    advance(999ms);
    const int before_the_tick = window->invalidation_count() - before;
    advance(1ms);
    const int at_the_tick = window->invalidation_count() - before;
    const bool stopped = !view().tick_timer_started;
    for (int i = 0; i < 30; ++i) advance(100ms);
    const int three_seconds_on = window->invalidation_count() - before;
    clean = before_the_tick == 0 && at_the_tick == 1 && stopped && three_seconds_on == 1;
    rounds << "\nredraws after 999 ms: " << before_the_tick << ", at 1 s: " << at_the_tick
           << ", clock stopped: " << stopped << ", 3 s on: " << three_seconds_on;
  }
  EXPECT_TRUE(clean) << rounds.str();
}

// Only the place where typing goes shows a cursor: at a prompt the keys go to the input,
// so the shell's cursor on its prompt line is not drawn; a command that reads the keys
// itself shows its cursor.
TEST_F(TerminalViewTest, OnlyThePlaceWhereTypingGoesShowsACursor) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  EXPECT_EQ(cursor_blocks(), 0u);

  submit("cat");
  ASSERT_TRUE(wait_for(
      [&] { return view().command_active() && kelmora_common::testing::shell_child_runs("cat"); }));
  settle();
  EXPECT_FALSE(view().full_screen_use());
  EXPECT_EQ(cursor_blocks(), 1u);
}

// A program that erases the screen and draws all of it without the alternate screen (as
// top does) gets the whole grid: its first row at the top of the pane and every row down
// to its last one drawn.
TEST_F(TerminalViewTest, AFullScreenProgramGetsTheWholeGridFromItsFirstRow) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  // Writes its row number on every row of the screen, again at each new size, found by
  // checking the size between sleeps. The resize signal only forgets the drawn size: a
  // drawing it interrupted would otherwise go on at the old height after the new one.
  submit(
      "numbered() { draw() { shown=$(stty size); set -- $shown; "
      "printf '\\033[H\\033[2J'; r=1; while [ $r -le $1 ]; do "
      "printf '\\033[%d;1Hrow%02d' $r $r; r=$((r+1)); done; }; "
      "trap 'shown=' WINCH; draw; while :; do sleep 0.1; "
      "[ \"$(stty size)\" = \"$shown\" ] || draw; done; }; numbered");
  const auto drawn_rows = [&] {
    return with_state([](const model::TerminalSessionState& s) -> std::size_t {
      if (!alternate_screen_in_front(s)) return 0;
      const auto rows = grid_render_snapshot(s).rows;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        if (!rows[i].text().starts_with((i < 9 ? "row0" : "row") + number)) return 0;
      }
      return rows.size();
    });
  };
  // The pane lays itself out for the program and the program redraws at that size.
  ASSERT_TRUE(
      wait_for([&] { return view().grid_fullscreen && drawn_rows() == view().grid_size.rows; }));
  settle();
  const std::size_t rows = drawn_rows();
  ASSERT_GT(rows, 10u);
  // As many rows of text as the program has rows, the first one at the top, once the frame
  // that follows the program's last output is drawn (a frame may wait a moment after the
  // frame before it, and the state shows the output first).
  EXPECT_TRUE(wait_for([&] { return visible_row_tops().size() == rows; }, 10s));
  const std::set<float> tops = visible_row_tops();
  EXPECT_EQ(tops.size(), rows);
  ASSERT_FALSE(tops.empty());
  EXPECT_GE(*tops.begin(), 0.0f);
  EXPECT_LT(*tops.begin(), kGridPaddingTop + view().cell_size.height * 1.5f);
  EXPECT_LE(*tops.rbegin(), kWindowSize.y);
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x03"); });
}

// Terminal output and the command input draw each character with its own glyph of the
// terminal font (Fira Code), never one of its ligatures.
TEST_F(TerminalViewTest, TerminalTextAndTheInputAreDrawnWithoutLigatures) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                          pembraui_core::fonts::kWeightNormal);
  // Whether a row of the last frame draws `text` one glyph of its own per character.
  auto drawn_glyph_for_glyph = [&](std::string_view text) {
    std::vector<std::uint32_t> wanted;
    for (char c : text) wanted.push_back(store_->glyph_for_char(font, c).value_or(0));
    std::map<float, std::vector<std::pair<float, std::uint32_t>>> rows;
    for (const auto* layer : loop_->windowing().window(window_)->scene()->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.glyph_key.font_id != font) continue;
        rows[glyph.position.y].emplace_back(glyph.position.x, glyph.glyph_key.glyph_id);
      }
    }
    return std::ranges::any_of(rows, [&](auto& row) {
      std::ranges::sort(row.second);
      std::vector<std::uint32_t> ids;
      for (const auto& [x, id] : row.second) ids.push_back(id);
      return !std::ranges::search(ids, wanted).empty();
    });
  };
  const std::string command = "echo drwx------ .. '->'";
  type(command);
  settle();
  for (const char* text : {"drwx------", "..", "->"})
    EXPECT_TRUE(drawn_glyph_for_glyph(text)) << text;
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block(command).has_value(); }));
  type("x");  // the input no longer shows the command: only the block draws it now
  settle();
  for (const char* text : {"drwx------", "..", "->"})
    EXPECT_TRUE(drawn_glyph_for_glyph(text)) << text;
}

// The header of the block whose top scrolled above the list stays pinned at the list's
// top, also when the agent's reply under that block covers the top; the pinned header's
// menu button opens that block's menu.
TEST_F(TerminalViewTest, TheStickyHeaderPinsTheBlockAboveTheTopAndOpensItsMenu) {
  register_fonts();
  open_pane();
  const auto first = run("seq 1 60").block_id;
  run("seq 101 160");
  settle();
  const auto viewport = [&] {
    std::optional<core::RectF> at;
    with_view([&](TerminalView&, TerminalView::Context& cx) {
      at = cx.element_position("terminal_output_viewport_" + std::to_string(cx.view_id()));
    });
    return at;
  };
  // A command's title drawn in the band of a header at the list's top.
  const auto pinned_title = [&](const std::string& command) -> std::optional<core::Vector2F> {
    const auto area = viewport();
    if (!area) return std::nullopt;
    const auto font = store_->select_font(
        view().font_family_id, pembraui_core::fonts::FontStyle::Normal, rich_output::kWeightMedium);
    for (const core::Vector2F at : drawn_text_places(*loop_, window_, *store_, font, command)) {
      if (at.y > area->origin.y && at.y < area->origin.y + kStickyHeaderThreshold) return at;
    }
    return std::nullopt;
  };
  // Following the end, the newest block's top lies far above the list's top.
  ASSERT_TRUE(wait_for([&] { return pinned_title("seq 101 160").has_value(); }));

  // Scrolled to 200 px into the first block, its header is the pinned one.
  std::optional<float> first_top;
  for (const auto& item :
       view().block_heights->items_in_viewport(0, view().block_heights->total_height())) {
    if (item.item.kind == static_cast<std::uint32_t>(HeightItemKind::CommandBlock) &&
        item.item.key == first) {
      first_top = item.top;
    }
  }
  ASSERT_TRUE(first_top.has_value());
  send_wheel({kWindowSize.x / 2, 100}, scroll_end() - (*first_top + 200), /*precise=*/true);
  ASSERT_TRUE(wait_for([&] { return pinned_title("seq 1 60").has_value(); }));
  EXPECT_FALSE(pinned_title("seq 101 160").has_value());

  // Its menu button, the last of the band, opens the first block's menu.
  const auto area = viewport();
  const auto title = pinned_title("seq 1 60");
  ASSERT_TRUE(area && title);
  click_at(*loop_, window_, {area->origin.x + area->size.x - 27, title->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().popups.block_menu.has_value(); }));
  EXPECT_EQ(view().popups.block_menu->block, first);

  // A reply of the agent under the second block, taller than the list: at the end the
  // second block lies wholly above the list's top, so no header names it.
  agent_->heights = {{true, 1200, 9001, std::chrono::steady_clock::now()}};
  AgentBlockText reply{9001, {}};
  for (int i = 0; i < 70; ++i) reply.lines.push_back({"reply line " + std::to_string(i)});
  agent_->texts = {reply};
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.rebuild_block_heights(cx);
    cx.notify();
  });
  wheel(-100000, /*precise=*/true);
  ASSERT_TRUE(wait_for([&] { return drawn("reply line 69").has_value(); }));
  EXPECT_TRUE(wait_for([&] { return !pinned_title("seq 101 160").has_value(); }));
  EXPECT_FALSE(pinned_title("seq 1 60").has_value());
}

// A theme chosen while the pane is open reaches the editors it made for itself: their text
// is drawn in the new theme's colour, not in the one the pane opened with.
TEST_F(TerminalViewTest, ANewThemeReachesTheEditorsOfThePane) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto text_colour =
      [&](const InputEditorPort& port) -> std::optional<pembraui_core::scene::ColorU> {
    const auto* editor = dynamic_cast<const ViewInputEditor*>(&port);
    if (editor == nullptr) return std::nullopt;
    std::optional<pembraui_core::scene::ColorU> colour;
    loop_->app().read([&](const core::AppContext& cx) {
      if (const auto* e = cx.read_view(editor->handle())) colour = e->text_color();
    });
    return colour;
  };
  theme::ThemeColors palette = view().theme;
  palette.foreground = {250, 180, 40, 255};
  const theme::Rgba want = theme::readable_text(palette, palette.foreground, 229);
  const std::optional<pembraui_core::scene::ColorU> themed =
      pembraui_core::scene::ColorU{want.r, want.g, want.b, want.a};
  const std::vector<std::pair<std::string, const InputEditorPort*>> editors = {
      {"agent feedback", &view().feedback_editor()},
      {"commit message", &view().commit_editor()},
      {"model search", &view().model_search_editor()}};
  for (const auto& [name, editor] : editors) {
    ASSERT_TRUE(text_colour(*editor).has_value()) << name;
    ASSERT_NE(text_colour(*editor), themed) << name;
  }

  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.apply_theme_colors(palette, cx); });
  for (const auto& [name, editor] : editors) {
    EXPECT_EQ(text_colour(*editor), themed) << name << " keeps the old theme's colour";
  }
  EXPECT_EQ(view().theme.foreground, palette.foreground);
}

}  // namespace
}  // namespace kelmora::terminal::view
