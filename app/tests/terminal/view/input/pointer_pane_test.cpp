// Panes with a real bash driven by the pointer and the clipboard: pastes, copies, mouse
// reports for programs that ask for them, and drag selections.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/render/row_painter.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

TEST_F(TerminalViewTest, PasteWithAnEmbeddedEndMarkerRunsNothing) {
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const auto& s) {
      return terminal_in_front(s).modes().has(kelmora_terminal::TermModes::BRACKETED_PASTE);
    });
  }));
  const auto marker = home_.home() / "pasted-ran";
  with_view([&](TerminalView& v, TerminalView::Context&) {
    v.paste_to_shell("echo harmless\x1b[201~touch " + marker.string() + "\r");
  });
  // The next submission erases the pasted line and runs on its own.
  const auto after = run("echo after-paste");
  EXPECT_NE(after.output_text.find("after-paste"), std::string::npos) << after.output_text;
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(finished_block("echo harmless").has_value());
}

TEST_F(TerminalViewTest, CopyingAnEmptyTextLeavesTheClipboardAlone) {
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
  });
  open_pane();
  clipboard_->text = "kept";
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.copy_text("", cx.app()); });
  EXPECT_EQ(clipboard_->text, "kept");
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.copy_text("copied", cx.app()); });
  EXPECT_EQ(clipboard_->text, "copied");
}

// "Copy output" takes what a running block printed so far, and all of a finished block's
// output, also past the size the agent's context keeps of it.
TEST_F(TerminalViewTest, CopyOutputTakesWhatARunningBlockPrintedAndAllOfAFinishedOne) {
  use_test_clipboard();
  ASSERT_TRUE(open_pane_at_prompt());
  // 980 lines, fewer than a sealed block keeps, that do not wrap and hold more than the
  // context keeps.
  const std::size_t cols = with_state([](const model::TerminalSessionState& s) { return s.cols; });
  const std::size_t width = std::min<std::size_t>(cols - 1, 99);
  ASSERT_GE(width, 68u);
  submit("printf 'first\\n\\nsecond\\n'; read -r _; for i in $(seq 1 980); do printf '%0" +
         std::to_string(width) + "d\\n' $i; done");
  std::optional<model::BlockId> block;
  ASSERT_TRUE(wait_for([&] {
    block = with_state([](const model::TerminalSessionState& s) { return s.running_block; });
    if (!block) return false;
    act(actions::CopyBlockOutput{*block});
    return clipboard_->text == "first\n\nsecond";
  })) << clipboard_->text;
  act(actions::SendPty{std::string("\r")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  clipboard_->text.clear();
  act(actions::CopyBlockOutput{*block});
  const std::string last = std::string(width - 3, '0') + "980";
  EXPECT_TRUE(clipboard_->text.starts_with("first\n\nsecond\n")) << clipboard_->text.substr(0, 40);
  EXPECT_TRUE(clipboard_->text.ends_with("\n" + last));
  EXPECT_GT(clipboard_->text.size(), model::kContextTextLimit + model::kTruncatedMarker.size());
  EXPECT_FALSE(clipboard_->text.contains(model::kTruncatedMarker));
}

TEST_F(TerminalViewTest, AMultiLinePasteIntoAProgramWithoutBracketedPasteAsksFirst) {
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
  });
  ASSERT_TRUE(open_pane_at_prompt());
  const auto out = home_.home() / "pasted.txt";
  submit("cat > " + out.string());
  // The pane records the block at once; the paste goes to the program once the shell said
  // the command started and its terminal does not take bracketed pastes.
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      if (!s.running_block) return false;
      const model::Block* block = s.find_block(*s.running_block);
      return block != nullptr && block->status.kind == model::BlockStatus::Kind::Running &&
             (!block->terminal ||
              (block->terminal->modes().bits & kelmora_terminal::TermModes::BRACKETED_PASTE) == 0);
    });
  }));
  clipboard_->text = "first\x1b[31m\nsecond\n";
  with_view(
      [&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(actions::Paste{}, cx); });
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(view().popups.pending_confirm->title, "Paste multiple lines?");
  const TerminalAction carried = *view().popups.pending_confirm->action;
  // Nothing reached the program before the answer.
  loop_->run_until(std::function<bool()>([] { return false; }), 1s);
  EXPECT_FALSE(std::filesystem::exists(out) && std::filesystem::file_size(out) > 0);
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ResolveConfirm{true, actions::box_action(carried)}, cx);
    v.handle_action(actions::SendPty{std::string("\x04")}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  std::ifstream file(out);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The escape sequence was filtered out; the line breaks arrived as Enter.
  EXPECT_EQ(text, "first[31m\nsecond\n");
}

#ifdef KELMORA_MOUSE_PROBE

TEST_F(TerminalViewTest, ClicksWheelAndFocusReachAMouseReportingProgramAsItsBytes) {
  use_test_clipboard();
  // A middle click pastes what was last selected, not the clipboard.
  clipboard_->text = "the clipboard";
  clipboard_->selection = "pasted";
  const auto log = home_.home() / "mouse.hex";
  ASSERT_NO_FATAL_FAILURE(start_mouse_probe(log));
  // The middle of cell (column 3, row 2), 1-based (4, 3) in the report.
  const auto point = alt_grid_point(3, 2);
  ASSERT_TRUE(point.has_value());
  const core::Vector2F at = *point;
  const core::Vector2F two_cells_on = *alt_grid_point(5, 2);
  const CellSize cell = view().cell_size;
  const auto read_log = [&] { return probe_bytes(log); };
  using MB = actions::MouseButton;
  using MK = actions::MouseEventKind;
  // A left press tells the program nothing yet: a byte sent after it arrives alone.
  act(actions::TerminalMouse{at, MB::Left, MK::Press, {}});
  act(actions::SendPty{std::string("z")});
  ASSERT_TRUE(wait_for([&] { return read_log() == "z"; }, 10s)) << read_log();
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    // Released elsewhere without a drag: a click, reported at the press cell.
    v.handle_action(actions::TerminalMouse{two_cells_on, MB::Left, MK::Release, {}}, cx);
    // A press whose release never comes is released when the next press starts.
    v.handle_action(actions::TerminalMouse{at, MB::Right, MK::Press, {}}, cx);
    v.handle_action(actions::TerminalMouse{at, MB::Left, MK::Press, {}}, cx);
    v.handle_action(actions::TerminalMouse{at, MB::Left, MK::Release, {}}, cx);
    // 2.5 lines of wheel up, then the half line that makes a third.
    v.handle_action(actions::TerminalWheel{at, cell.height * 2.5f, {}}, cx);
    v.handle_action(actions::TerminalWheel{at, cell.height * 0.5f, {}}, cx);
    v.handle_action(actions::TerminalWheel{at, -cell.height, {}}, cx);
  });
  // The window's own right button, the press with its release; a middle click pastes the
  // last selection, also here.
  EXPECT_TRUE(send_button<core::RightMouseDown>(at));
  EXPECT_TRUE(send_button<core::RightMouseUp>(two_cells_on));
  EXPECT_TRUE(send_button<core::MiddleMouseDown>(at));
  // Its release is nobody's business.
  send_button<core::MiddleMouseUp>(at);
  // The window's own wheel events: a mouse wheel's notch is one line, a touchpad's
  // delta is pixels.
  EXPECT_TRUE(send_wheel(at, 1, false));
  EXPECT_TRUE(send_wheel(at, -cell.height * 2, true));
  const std::string expected =
      "z"
      "\x1b[<0;4;3M\x1b[<0;4;3m"
      "\x1b[<2;4;3M\x1b[<2;4;3m\x1b[<0;4;3M\x1b[<0;4;3m"
      "\x1b[<64;4;3M\x1b[<64;4;3M\x1b[<64;4;3M"
      "\x1b[<65;4;3M"
      "\x1b[<2;4;3M\x1b[<2;6;3m"
      "pasted"
      "\x1b[<64;4;3M"
      "\x1b[<65;4;3M\x1b[<65;4;3M";
  EXPECT_TRUE(wait_for([&] { return read_log() == expected; }, 10s)) << read_log();
  act(actions::SendPty{std::string("q")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

// A program that reads the mouse without taking the full screen (a picker under the
// prompt) hears clicks, the wheel and the modifiers held over the block list, at cells
// counted from the list's top, and the list neither scrolls nor opens a block menu.
TEST_F(TerminalViewTest, AMouseReportingProgramOnThePrimaryScreenHearsThePointerOverTheList) {
  const auto log = home_.home() / "mouse.hex";
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  // Enough output above it that a wheel could scroll the list.
  run("seq 1 200");
  submit(std::string(KELMORA_MOUSE_PROBE) + " " + log.string() + " primary");
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      return program_tracks_mouse(s) && !alternate_screen_in_front(s);
    });
  }));
  // The state can show the mouse mode before the output's notice reaches the view: the
  // pane is drawn again from that state before the pointer comes, as it would be by then.
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  std::optional<core::RectF> list;
  with_view([&](TerminalView&, TerminalView::Context& cx) {
    list = cx.element_position("terminal_block_viewport_" + std::to_string(cx.view_id()));
  });
  ASSERT_TRUE(list.has_value());
  const CellSize cell = view().cell_size;
  // The middle of cell (column 3, a row halfway down, clear of the header pinned at the
  // top), 1-based in the report.
  const auto row = static_cast<int>((list->size.y - kGridPaddingTop) / cell.height / 2);
  ASSERT_GT(row, 2);
  const core::Vector2F at{list->origin.x + GridLinesStyle{}.padding_x + cell.width * 3.5f,
                          list->origin.y + kGridPaddingTop + cell.height * (row + 0.5f)};
  const auto report = [&](int button, char kind) {
    return "\x1b[<" + std::to_string(button) + ";4;" + std::to_string(row + 1) + kind;
  };
  EXPECT_TRUE(send_button<core::LeftMouseDown>(at));
  EXPECT_TRUE(send_button<core::LeftMouseUp>(at));
  EXPECT_TRUE(send_wheel(at, 1, false));
  loop_->send_event(window_,
                    core::ModifierKeyChanged{core::KeyCode::ShiftLeft, core::KeyState::Pressed});
  EXPECT_TRUE(send_button<core::LeftMouseDown>(at));
  EXPECT_TRUE(send_button<core::LeftMouseUp>(at));
  loop_->send_event(window_,
                    core::ModifierKeyChanged{core::KeyCode::ShiftLeft, core::KeyState::Released});
  EXPECT_TRUE(send_button<core::RightMouseDown>(at));
  EXPECT_TRUE(send_button<core::RightMouseUp>(at));
  loop_->run_until_idle();
  const std::string expected = report(0, 'M') + report(0, 'm') + report(64, 'M') + report(4, 'M') +
                               report(4, 'm') + report(2, 'M') + report(2, 'm');
  EXPECT_TRUE(wait_for([&] { return probe_bytes(log) == expected; }, 10s)) << probe_bytes(log);
  EXPECT_EQ(stored_offset(), std::nullopt);
  EXPECT_FALSE(view().popups.block_menu.has_value());
  act(actions::SendPty{std::string("q")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // Back at the prompt the wheel scrolls the list again.
  settle();
  wheel(3, /*precise=*/false);
  EXPECT_TRUE(stored_offset().has_value());
}

// Over a mouse-reporting program a left drag of more than 3 px selects its text and copies
// it when let go, Alt held or not, and the program hears nothing of it; a click (moved
// less) reaches the program unless Alt is held, and so does the wheel.
TEST_F(TerminalViewTest, ADragOverAMouseReportingProgramSelectsItsTextAndOnlyClicksReachIt) {
  use_test_clipboard();
  const auto log = home_.home() / "mouse.hex";
  ASSERT_NO_FATAL_FAILURE(start_mouse_probe(log));
  const auto row = static_cast<float>(probe_row_);
  ASSERT_TRUE(alt_grid_point(0, row).has_value());
  const core::Vector2F from = *alt_grid_point(0, row);
  const core::Vector2F to = *alt_grid_point(4, row);
  const auto holding_alt = [&](bool alt, const std::function<void()>& gesture) {
    const auto alt_key = [&](core::KeyState state) {
      if (alt) loop_->send_event(window_, core::ModifierKeyChanged{core::KeyCode::AltLeft, state});
    };
    alt_key(core::KeyState::Pressed);
    gesture();
    alt_key(core::KeyState::Released);
    loop_->run_until_idle();
  };
  const auto read_log = [&] { return probe_bytes(log); };
  for (const bool alt : {true, false}) {
    clipboard_->text.clear();
    clipboard_->selection.clear();
    holding_alt(alt, [&] { mouse_drag(from, to, {.alt = alt}); });
    EXPECT_EQ(clipboard_->text, "mouse") << (alt ? "with Alt" : "without Alt");
    EXPECT_EQ(clipboard_->selection, "mouse") << "the selection is the desktop's selection too";
  }
  // A wheel notch and a click with Alt held do not reach the program either.
  holding_alt(true, [&] {
    send_wheel(from, 1, false);
    mouse_drag(from, {from.x + 2, from.y}, {.alt = true});
  });
  // Moved 2 px: still a click, pressed and released at the press cell.
  clipboard_->text = "kept";
  mouse_drag(from, {from.x + 2, from.y});
  EXPECT_EQ(clipboard_->text, "kept");
  const std::string y = std::to_string(probe_row_ + 1);
  EXPECT_TRUE(
      wait_for([&] { return read_log() == "\x1b[<0;1;" + y + "M\x1b[<0;1;" + y + "m"; }, 10s))
      << read_log();
  act(actions::SendPty{std::string("q")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

// A full-screen program without mouse reports reads the wheel as arrow keys, in its cursor
// key mode, every started notch counting; a middle click pastes into it.
TEST_F(TerminalViewTest, TheWheelOverAProgramWithoutMouseReportsIsArrowKeysAndMiddlePastes) {
  use_test_clipboard();
  clipboard_->text = "the clipboard";
  clipboard_->selection = "pasted";
  const auto log = home_.home() / "keys.hex";
  ASSERT_NO_FATAL_FAILURE(start_mouse_probe(log, "keys"));
  const auto wheel_and_middle_click = [&](float notches) {
    const core::Vector2F at = *alt_grid_point(2, static_cast<float>(probe_row_));
    EXPECT_TRUE(send_wheel(at, notches, false));
    EXPECT_TRUE(send_button<core::MiddleMouseDown>(at));
    send_button<core::MiddleMouseUp>(at);
  };
  ASSERT_TRUE(alt_grid_point(2, static_cast<float>(probe_row_)).has_value());
  wheel_and_middle_click(2.4f);
  EXPECT_TRUE(wait_for([&] { return probe_bytes(log) == "\x1b[A\x1b[A\x1b[Apasted"; }, 10s))
      << probe_bytes(log);
  act(actions::SendPty{std::string("q")});
  const auto app_log = home_.home() / "appkeys.hex";
  ASSERT_NO_FATAL_FAILURE(run_mouse_probe(app_log, "appkeys"));
  ASSERT_TRUE(alt_grid_point(2, static_cast<float>(probe_row_)).has_value());
  wheel_and_middle_click(-1.0f);
  EXPECT_TRUE(wait_for([&] { return probe_bytes(app_log) == "\x1bOBpasted"; }, 10s))
      << probe_bytes(app_log);
  act(actions::SendPty{std::string("q")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

#endif

// A full-screen program that takes no mouse reports: a left drag over its grid selects
// the text between the two cells (either way round), copy takes it, and a click drops it.
TEST_F(TerminalViewTest, ADragOverAFullScreenGridWithoutMouseReportsSelectsItsText) {
  use_test_clipboard();
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  submit("printf '\\033[?1049h\\033[H\\033[2Jalpha beta\\r\\ngamma delta'; read -r _");
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      const auto rows = grid_render_snapshot(s).rows;
      return alternate_screen_in_front(s) && rows.size() > 1 &&
             rows[1].text().starts_with("gamma delta");
    });
  }));
  settle();
  ASSERT_TRUE(alt_grid_point(0, 0).has_value());
  const auto at = [&](float column, float row) { return *alt_grid_point(column, row); };
  using MB = actions::MouseButton;
  using MK = actions::MouseEventKind;
  // Letting go of a drag copies what it selected.
  const auto drag = [&](core::Vector2F from, core::Vector2F to) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.handle_action(actions::TerminalMouse{from, MB::Left, MK::Press, {}}, cx);
      v.handle_action(actions::TerminalMouse{to, MB::Left, MK::Motion, {}}, cx);
      v.handle_action(actions::TerminalMouse{to, MB::Left, MK::Release, {}}, cx);
    });
  };
  const struct {
    const char* name;
    core::Vector2F from;
    core::Vector2F to;
  } cases[] = {
      {"down the screen", at(6, 0), at(4, 1)},
      {"up the screen", at(4, 1), at(6, 0)},
  };
  for (const auto& c : cases) {
    clipboard_->text.clear();
    drag(c.from, c.to);
    EXPECT_EQ(clipboard_->text, "beta\ngamma") << c.name;
  }
  // The block list's selection goes before the grid's.
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.pointer.selected_text.update([](auto& text) { text = "listed"; });
    v.handle_action(actions::Copy{}, cx);
    v.pointer.selected_text.update([](auto& text) { text.reset(); });
  });
  EXPECT_EQ(clipboard_->text, "listed");
  // A press that moves 3 px or less selects nothing and drops the selection there was.
  clipboard_->text = "kept";
  const core::Vector2F still = at(2, 0);
  drag(still, {still.x + 2, still.y + 2});
  act(actions::Copy{});
  EXPECT_EQ(clipboard_->text, "kept");
  EXPECT_FALSE(with_state([](const auto& s) { return s.alt_selection.has_value(); }));
  // A selection of blank cells gives no text: the input's selected text is copied instead.
  editor_->set_text("typed");
  editor_->select(std::pair<std::size_t, std::size_t>{0, 5});
  drag(at(0, 4), at(6, 4));
  EXPECT_TRUE(with_state([](const auto& s) { return s.alt_selection.has_value(); }));
  EXPECT_EQ(clipboard_->text, "typed");
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::SendPty{std::string("\r")}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

// A plain drag over two blocks copies their lines; the same drag with Alt and Super held
// copies the columns between its two ends from every row it spans.
// The pane's viewports are laid out under the view's decimal id, the name callers find
// them by; the block pane's two while at the prompt, the grid's while a program holds
// the full screen.
TEST_F(TerminalViewTest, TheViewportsAreSavedUnderTheViewsId) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  const auto saved = [&](const std::string& prefix) {
    return viewport_rect_of(prefix).has_value();
  };
  EXPECT_TRUE(saved("terminal_output_viewport_"));
  EXPECT_TRUE(saved("terminal_block_viewport_"));
  EXPECT_FALSE(saved("terminal_alt_viewport_"));
  submit("printf '\\033[?1049h\\033[H\\033[2Jfull'; read -r _");
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      const auto rows = grid_render_snapshot(s).rows;
      return alternate_screen_in_front(s) && !rows.empty() && rows[0].text().starts_with("full");
    });
  }));
  settle();
  EXPECT_TRUE(saved("terminal_alt_viewport_"));
  act(actions::SendPty{std::string("\r")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

// A drag selection that leaves the list's viewport scrolls the list toward the pointer,
// at most 40 px a step.
TEST_F(TerminalViewTest, ADragSelectionPastTheViewportsTopScrollsTheListUp) {
  register_fonts();
  open_pane();
  run("seq 1 300");
  settle();
  const auto line = drawn("299");
  ASSERT_TRUE(line);
  std::optional<core::RectF> viewport;
  float max_offset = 0;
  const auto offset = [&] {
    std::optional<float> at;
    with_view([&](TerminalView& v, TerminalView::Context&) {
      std::lock_guard lock(v.block_scroll->mutex);
      at = v.block_scroll->offset;
    });
    return at;
  };
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    viewport = cx.element_position("terminal_output_viewport_" + std::to_string(cx.view_id()));
    max_offset = v.block_heights->total_height() - v.viewport_height;
  });
  ASSERT_TRUE(viewport.has_value());
  ASSERT_GT(max_offset, 100);
  EXPECT_EQ(offset(), std::nullopt);
  const core::Vector2F from{line->x + 2, line->y - 4};
  mouse_drag(from, {from.x, viewport->origin.y - 100});
  ASSERT_TRUE(offset().has_value());
  EXPECT_NEAR(*offset(), max_offset - 40, 0.5f);
  // 10 px above: a step of 10.
  mouse_drag(from, {from.x, viewport->origin.y - 10});
  ASSERT_TRUE(offset().has_value());
  EXPECT_NEAR(*offset(), max_offset - 50, 0.5f);
}

// The tops of the rows the last frame drew the output selection over.
std::vector<float> selection_row_tops(core::HeadlessLoop& loop, core::WindowId window) {
  std::vector<float> tops;
  const auto scene = loop.windowing().window(window)->scene();
  if (scene == nullptr) return tops;
  for (const auto* layer : scene->layers()) {
    for (const auto& rect : layer->rects) {
      if (rect.background.kind == pembraui_core::scene::Fill::Kind::Solid &&
          rect.background.start_color == render::kSelectionColor) {
        tops.push_back(rect.bounds.min.y);
      }
    }
  }
  return tops;
}

// A selection stays on the text it was made on when the list lays its content out anew:
// a new block at the end moves the blocks before it up, and their selection with them.
TEST_F(TerminalViewTest, AnOutputSelectionMovesWithItsTextWhenTheListChanges) {
  register_fonts();
  open_pane();
  run("printf 'first-line\\n'");
  settle();
  const auto before = drawn("first-line");
  ASSERT_TRUE(before);
  const CellSize cell = view().cell_size;
  mouse_drag({before->x + 2, before->y - 4}, {before->x + cell.width * 5 - 2, before->y - 4});
  settle();
  const auto on_row_of = [&](const std::vector<float>& tops, core::Vector2F text) {
    return tops.size() == 1 && tops[0] < text.y && tops[0] > text.y - cell.height;
  };
  ASSERT_TRUE(on_row_of(selection_row_tops(*loop_, window_), *before))
      << ::testing::PrintToString(selection_row_tops(*loop_, window_)) << " " << before->y;

  run("printf 'second-line\\n'");
  settle();
  const auto after = drawn("first-line");
  ASSERT_TRUE(after);
  ASSERT_LT(after->y, before->y) << "the new block did not move the first one";
  EXPECT_TRUE(on_row_of(selection_row_tops(*loop_, window_), *after))
      << ::testing::PrintToString(selection_row_tops(*loop_, window_)) << " " << after->y;
}

TEST_F(TerminalViewTest, AnAltSuperDragOverTwoBlocksCopiesARectangleOfTheirRows) {
  use_test_clipboard();
  register_fonts();
  open_pane();
  run("printf 'abcdef\\nghijkl\\n'");
  run("printf 'mnopqr\\n'");
  settle();
  const auto first = drawn("abcdef");
  const auto last = drawn("mnopqr");
  ASSERT_TRUE(first && last);
  const float cell = view().cell_size.width;
  // Middle of column 1 of the first row, middle of column 4 of the last; the drawn point
  // is a glyph origin on the baseline.
  const core::Vector2F from{first->x + cell * 1.5f, first->y - 4};
  const core::Vector2F to{last->x + cell * 4.5f, last->y - 4};
  const struct {
    const char* name;
    bool alt_super;
    std::string expected;
  } cases[] = {
      {"plain drag", false, "bcdef\nghijkl\nmnop"},
      {"Alt and Super held", true, "bcd\nhij\nnop"},
  };
  for (const auto& c : cases) {
    clipboard_->text.clear();
    mouse_drag(from, to, {.alt = c.alt_super, .cmd = c.alt_super});
    act(actions::Copy{});
    EXPECT_EQ(clipboard_->text, c.expected) << c.name;
  }
}

// A listing card's text is its entries: a drag from the card's top left (a press on an entry
// selects the entry instead) into the second entry's name copies the names, not the columns
// `ls` printed.
TEST_F(TerminalViewTest, ADragOverAListingCardCopiesTheEntriesNames) {
  use_test_clipboard();
  register_fonts();
  std::ofstream(home_.home() / "alpha.txt") << "a";
  std::ofstream(home_.home() / "beta.txt") << "b";
  open_pane();
  run("ls");
  settle();
  const auto first = drawn("alpha.txt");
  const auto second = drawn("beta.txt");
  ASSERT_TRUE(first && second);
  // Names are drawn 22 px into their cells at 6.67 px a character, on a baseline about 13 px
  // below the cell's top; the row of cells starts 60 px below the card's top. The press is
  // left of the first name and above its row, which picks its first character.
  const float advance = 11.5f * 0.58f;
  mouse_drag({first->x - 4, first->y - 40}, {second->x + advance * 4.5f, second->y - 4});
  act(actions::Copy{});
  EXPECT_EQ(clipboard_->text, "alpha.txt\nbeta");
}

// A command still at work: a drag from a finished block into the rows it has printed so
// far copies both, as a drag over two finished blocks does. Drawn text is found by its
// glyphs, and spaces draw none: the printf formats keep the printed words out of the
// commands' glyphs, which the block headers show, and the running block's rows too while
// the shell's echo of the line is still there.
TEST_F(TerminalViewTest, ADragIntoARunningBlocksLiveOutputCopiesItWithTheBlockAbove) {
  use_test_clipboard();
  register_fonts();
  open_pane();
  run("printf '%s_%s\\n' finished row");
  submit("printf '%s_%s\\n' live one live two; read -r _");
  // Until the shell's echo of the command line has left the block's rows, the printed
  // lines may still move: wait for three frames that draw them at the same place.
  std::optional<core::Vector2F> one;
  int same = 0;
  ASSERT_TRUE(wait_for([&] {
    settle();
    const auto now = drawn("live_one");
    same = now && one && now->y == one->y ? same + 1 : 0;
    one = now;
    return view().command_active() && drawn("live_two").has_value() && same >= 2;
  }));
  const auto first = drawn("finished_row");
  const auto last = drawn("live_two");
  ASSERT_TRUE(first && one && last);
  const float cell = view().cell_size.width;
  mouse_drag({first->x + cell * 4.5f, first->y - 4}, {last->x + cell * 4.5f, last->y - 4});
  act(actions::Copy{});
  EXPECT_EQ(clipboard_->text, "shed_row\nlive_one\nlive");
  // The same drag inside the live rows alone.
  clipboard_->text.clear();
  mouse_drag({one->x + cell * 5.5f, one->y - 4}, {last->x + cell * 8.5f, last->y - 4});
  act(actions::Copy{});
  EXPECT_EQ(clipboard_->text, "one\nlive_two");
  act(actions::SendPty{std::string("\r")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

}  // namespace
}  // namespace kelmora::terminal::view
