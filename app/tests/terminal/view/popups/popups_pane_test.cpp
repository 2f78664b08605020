// Panes with a real bash: the pop-ups, menus and dialogs drawn over the input.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "drawn_glyphs.hpp"
#include "drawn_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/popups/close_confirmation.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "settings/app_settings.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

TEST_F(TerminalViewTest, TextOfTheModelSearchEditorFiltersTheModelMenu) {
  open_rich_pane();
  namespace ie = console::input_editor;
  auto type_into = [&](const InputEditorPort& port, std::string_view text) {
    const auto& handle = dynamic_cast<const ViewInputEditor&>(port).handle();
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(
          handle, [&](ie::InputEditor& e, ie::InputEditor::Cx& ecx) { e.insert_text(text, ecx); });
    });
    loop_->run_until_idle();
  };
  type_into(view().model_search_editor(), "gpt");
  EXPECT_EQ(view().model_search_query, "gpt");
  type_into(view().model_search_editor(), "-4");
  EXPECT_EQ(view().model_search_query, "gpt-4");
  // The branch name is an editor of its own.
  type_into(view().branch_name_editor(), "feature");
  EXPECT_EQ(view().model_search_query, "gpt-4");
  EXPECT_EQ(view().branch_name_editor().text(), "feature");
}

// Hovering a chip shows its tool-tip above the chips bar, which clips the chips themselves,
// at 11 px whatever the terminal's font size, while the chip's own label follows that size.
TEST_F(TerminalViewTest, AChipsToolTipShowsAboveTheBarAtOneSizeAtAnyTerminalFontSize) {
  std::filesystem::create_directories(home_.home() / "tipdir");
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  run("cd tipdir");
  ASSERT_TRUE(wait_for(
      [&] { return with_state([&](const auto& s) { return s.cwd == home_.home() / "tipdir"; }); }));
  set_terminal_font_size(20);
  struct FontSizeBack {
    ~FontSizeBack() { set_terminal_font_size(0); }
  } size_back;
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                          pembraui_core::fonts::kWeightNormal);
  // The size of the first glyph of the lowest place showing `text`.
  const auto size_of = [&](std::string_view text) -> std::optional<float> {
    const auto places = drawn_text_places(*loop_, window_, *store_, font, text);
    if (places.empty()) return std::nullopt;
    for (const auto* layer : loop_->windowing().window(window_)->scene()->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.position == places.back()) return glyph.glyph_key.font_size;
      }
    }
    return std::nullopt;
  };
  const auto chip = drawn_text_places(*loop_, window_, *store_, font, "/tipdir");
  ASSERT_FALSE(chip.empty());
  EXPECT_EQ(size_of("/tipdir"), 12.0f * 20.0f / 14.0f);
  EXPECT_FALSE(size_of("Working directory").has_value());
  core::MouseMoved moved;
  moved.position = {chip.back().x + 4, chip.back().y - 4};
  loop_->send_event(window_, moved);
  settle();
  EXPECT_EQ(size_of("Working directory"), 11.0f);
  const auto tip = drawn_text_places(*loop_, window_, *store_, font, "Working directory");
  ASSERT_FALSE(tip.empty());
  EXPECT_LT(tip.back().y, chip.back().y);
}

// The input's pop-ups stack over the pane's cards in their order: the history search, the
// command history, the workflows; both searches show when both are open.
TEST_F(TerminalViewTest, TheInputPopupsStackInTheirOrderAboveTheCards) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  run("echo one");
  agent_->tasks = {{"t1", "npm run dev", 5, false}};
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.open_history_search(cx);
    v.open_workflow_search(cx);
    v.history_search.open = true;
  });
  settle();
  const auto history = drawn("Recent commands");
  const auto workflows = drawn("Workflows");
  const auto strip = drawn("`npm run`");
  ASSERT_TRUE(history && workflows && strip);
  EXPECT_LT(history->y, workflows->y);
  EXPECT_LT(workflows->y, strip->y);
}

// A "/" word in the input opens the palette of the slash commands it begins, above the
// input; pressing a row runs that command, and a blank after the word closes it.
TEST_F(TerminalViewTest, TheSlashPaletteListsTheMatchingCommandsAndAClickRunsOne) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  editor_->set_text("/p");
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const auto plan = drawn("Research and propose");
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(drawn("Open the model switcher").has_value());  // "/model" does not match
  const auto typed = drawn("/p");                              // the input row
  ASSERT_TRUE(typed.has_value());
  EXPECT_LT(plan->y, typed->y);  // the palette opens upwards

  core::LeftMouseDown press;
  press.position = {plan->x + 4, plan->y - 4};
  loop_->send_event(window_, press);
  ASSERT_TRUE(wait_for([&] { return view().chat_mode == ChatMode::Plan; }));
  EXPECT_TRUE(view().agent_mode);
  core::LeftMouseUp release;
  release.position = press.position;
  loop_->send_event(window_, release);

  editor_->set_text("/plan now");
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  EXPECT_FALSE(drawn("Research and propose").has_value());
}

// A close-window question asked while the pane's agent request is at work (no command, no
// background task) stays on show while the request works, and lets go once it has ended.
TEST_F(TerminalViewWatchdogTest, TheCloseQuestionWaitsOnTheAgentRequestItCounts) {
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(running_commands().empty());
  agent_->counts.run_active = true;
  close_confirmation::mark_pending(window_, false, {view().pane_id});
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.start_activity_ticker(cx); });
  for (int tick = 0; tick < 3; ++tick) {
    advance(1s);
    EXPECT_TRUE(close_confirmation::pending(window_)) << "after tick " << tick;
    EXPECT_EQ(close_confirmation::agent_turns(window_), 1u);
  }
  agent_->counts.run_active = false;
  advance(1s);
  EXPECT_FALSE(close_confirmation::pending(window_));
  advance(1s);
  EXPECT_FALSE(view().tick_timer_started);
}

// A close-window question asked while a command runs holds the window's closes while the
// command runs; once it has ended the pane's clock lets the question go, and stops.
TEST_F(TerminalViewWatchdogTest, TheCloseQuestionLetsGoOnceTheRunningCommandHasEnded) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit("sleep 1");
  ASSERT_TRUE(wait_for([&] { return running_commands().contains(view().pane_id); }));
  close_confirmation::mark_pending(window_);
  advance(1s);
  EXPECT_TRUE(close_confirmation::pending(window_));
  EXPECT_TRUE(view().tick_timer_started);
  ASSERT_TRUE(wait_for([&] { return prompt_ready() && running_commands().empty(); }));
  advance(1s);
  EXPECT_FALSE(close_confirmation::pending(window_));
  EXPECT_FALSE(view().tick_timer_started);
}

TEST_F(TerminalViewTest, ARightClickOnABlockOpensItsMenuWhoseEntriesActOnThatBlock) {
  register_fonts();
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
  });
  open_pane();
  const auto block = run("echo menu-probe").block_id;
  settle();
  const auto position_of = [&](const std::string& id) {
    std::optional<core::RectF> at;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      at = cx.element_position(id + v.pane_id);
    });
    return at;
  };
  const auto viewport = viewport_rect_of("terminal_output_viewport_");
  ASSERT_TRUE(viewport.has_value());
  // Where the block lies in the list, how far the list is scrolled (to its end), and how
  // far down a list shorter than the viewport sits (it is drawn against the bottom).
  const auto tree = view().block_heights;
  ASSERT_NE(tree, nullptr);
  std::optional<float> top;
  // The block's own item: the prompt and the spacer items carry a key of 0 as well.
  for (const auto& item : tree->items_in_viewport(0, tree->total_height())) {
    if (item.item.kind == static_cast<std::uint32_t>(HeightItemKind::CommandBlock) &&
        item.item.key == block) {
      top = item.top;
    }
  }
  ASSERT_TRUE(top.has_value());
  const float visible = std::max(view().viewport_height, 1.0f);
  const float offset = std::max(0.0f, tree->total_height() - visible);
  const float bottom_align = std::max(0.0f, visible - tree->total_height());
  const core::Vector2F on_block{viewport->origin.x + 40,
                                viewport->origin.y + bottom_align + *top - offset + 6};
  const auto right_click = [&] {
    core::RightMouseDown press;
    press.position = on_block;
    loop_->send_event(window_, press);
    settle();
  };
  right_click();
  ASSERT_TRUE(view().popups.block_menu.has_value());
  EXPECT_EQ(view().popups.block_menu->block, block);
  auto menu = position_of("block_menu_");
  ASSERT_TRUE(menu.has_value());
  // It lies over the list at the click, moved up only as far as it must to stay inside.
  const float list_bottom = viewport->origin.y + viewport->size.y;
  EXPECT_NEAR(menu->origin.x, on_block.x + 4, 0.5f);
  EXPECT_NEAR(menu->origin.y, std::min(on_block.y + 4, list_bottom - menu->size.y), 0.5f);
  EXPECT_GE(menu->origin.y, viewport->origin.y);
  // The first entry copies the command and leaves the menu open.
  click_at(*loop_, window_, {menu->origin.x + 40, menu->origin.y + 10});
  settle();
  EXPECT_EQ(clipboard_->text, "echo menu-probe");
  ASSERT_TRUE(view().popups.block_menu.has_value());
  // The last one opens the block's filter and closes the menu.
  menu = position_of("block_menu_");
  ASSERT_TRUE(menu.has_value());
  click_at(*loop_, window_, {menu->origin.x + 40, menu->origin.y + menu->size.y - 14});
  settle();
  EXPECT_FALSE(view().popups.block_menu.has_value());
  ASSERT_TRUE(view().block_filter.has_value());
  EXPECT_EQ(view().block_filter->block, block);
  // Opened again, a click outside it closes it without acting.
  right_click();
  ASSERT_TRUE(view().popups.block_menu.has_value());
  click_at(*loop_, window_, {viewport->origin.x + 4, viewport->origin.y + viewport->size.y - 4});
  settle();
  EXPECT_FALSE(view().popups.block_menu.has_value());
  EXPECT_TRUE(view().block_filter.has_value());
}

// The close-window question is drawn in the pane the user is at, over the confirmation of
// its own that waits meanwhile; a pane without the focus shows only its own, unless it
// stands in for the window's panes while the keyboard is elsewhere.
TEST_F(TerminalViewTest, TheCloseQuestionIsDrawnInTheFocusedPaneAboveItsOwnConfirmation) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(running_commands().empty());
  agent_->tasks = {{"bg-1", "npm test", 4, false}};
  with_view([](TerminalView& v, TerminalView::Context&) {
    v.popups.pending_confirm =
        PendingConfirm{"Discard all changes?", "Every tracked file.", "Discard All",
                       TerminalAction{actions::DiscardAllBranchChangesConfirmed{}}, true};
  });
  close_confirmation::mark_pending(window_);
  const auto redrawn = [&](auto&& change) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      change(v);
      cx.notify();
    });
    settle();
  };
  redrawn([](TerminalView&) {});
  EXPECT_TRUE(drawn("Close Kelmora?"));
  EXPECT_TRUE(drawn("1 process is still running"));
  EXPECT_FALSE(drawn("Discard all changes?"));

  redrawn([](TerminalView& v) { v.has_focus = false; });
  EXPECT_FALSE(drawn("Close Kelmora?"));
  EXPECT_TRUE(drawn("Discard all changes?"));

  close_confirmation::set_stand_in(window_, view().pane_id);
  redrawn([](TerminalView&) {});
  EXPECT_TRUE(drawn("Close Kelmora?"));
  // Its Cancel keeps the window and brings the pane's own question back.
  const auto cancel = drawn("Cancel");
  ASSERT_TRUE(cancel.has_value());
  click_at(*loop_, window_, {cancel->x + 8, cancel->y - 4});
  ASSERT_TRUE(wait_for([&] { return !close_confirmation::pending(window_); }));
  settle();
  EXPECT_FALSE(close_confirmation::take_confirmed(window_));
  EXPECT_TRUE(drawn("Discard all changes?"));
  EXPECT_TRUE(view().popups.pending_confirm.has_value());
  agent_->tasks.clear();
}

// The width of the ring drawn around the button whose label is drawn at `label`: the
// widest border of a rect of the last frame that holds that point; 0 when none holds it.
float ring_width_around(const pembraui_core::scene::Scene& scene, core::Vector2F label) {
  float widest = 0;
  for (const auto* layer : scene.layers()) {
    for (const auto& rect : layer->rects) {
      const auto& b = rect.bounds;
      const bool holds = b.min.x <= label.x && label.x <= b.max.x && b.min.y <= label.y - 4 &&
                         label.y - 4 <= b.max.y;
      if (holds && b.size().x < 200) widest = std::max(widest, rect.border.width);
    }
  }
  return widest;
}

// The dialog answers the keyboard: Escape cancels the close question; the keyboard starts
// on Cancel, whose ring shows it, Tab moves it to the confirm button and Enter presses that;
// nothing typed meanwhile reaches the input under the dialog.
TEST_F(TerminalViewTest, TheConfirmationDialogAnswersTheKeyboardAndShowsWhereItIs) {
  register_fonts();
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  ASSERT_TRUE(input_has_focus());
  close_confirmation::mark_pending(window_);
  const auto redraw = [&] {
    with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
    settle();
  };
  redraw();
  ASSERT_TRUE(drawn("Close Kelmora?"));
  ASSERT_TRUE(press("x"));
  settle();
  EXPECT_EQ(input_text(), "");
  ASSERT_TRUE(press("escape"));
  ASSERT_TRUE(wait_for([&] { return !close_confirmation::pending(window_); }));
  settle();
  EXPECT_FALSE(drawn("Close Kelmora?"));
  EXPECT_FALSE(close_confirmation::take_confirmed(window_));

  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.popups.pending_confirm =
        PendingConfirm{"Discard all changes?", "Every tracked file.", "Discard All",
                       TerminalAction{actions::ClearBlockHints{}}, true};
    cx.notify();
  });
  settle();
  const auto scene = [&] { return loop_->windowing().window(window_)->scene(); };
  auto cancel = drawn("Cancel");
  auto confirm = drawn("Discard All");
  ASSERT_TRUE(cancel && confirm);
  EXPECT_EQ(ring_width_around(*scene(), *cancel), 2.0f) << "the keyboard starts on Cancel";
  EXPECT_EQ(ring_width_around(*scene(), *confirm), 1.0f);
  ASSERT_TRUE(press("tab"));
  settle();
  EXPECT_TRUE(view().popups.confirm_button_focused);
  cancel = drawn("Cancel");
  confirm = drawn("Discard All");
  ASSERT_TRUE(cancel && confirm);
  EXPECT_EQ(ring_width_around(*scene(), *cancel), 1.0f);
  EXPECT_EQ(ring_width_around(*scene(), *confirm), 2.0f);
  ASSERT_TRUE(press("enter"));
  ASSERT_TRUE(wait_for([&] { return !view().popups.pending_confirm.has_value(); }));
  settle();
  EXPECT_FALSE(drawn("Discard all changes?"));
  EXPECT_FALSE(view().popups.confirm_button_focused) << "the next dialog starts on Cancel";
  EXPECT_EQ(input_text(), "");
}

TEST_F(TerminalViewTest, ConfirmingTheCloseOfOneWindowLetsOnlyThatWindowClose) {
  open_pane();
  const core::WindowId first = window_;
  close_confirmation::mark_pending(first);
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::CancelCloseWindow{}, cx);
  });
  EXPECT_FALSE(close_confirmation::pending(first));
  EXPECT_FALSE(close_confirmation::take_confirmed(first));
  auto first_view = std::move(view_);
  open_pane();
  const core::WindowId second = window_;
  ASSERT_NE(first, second);
  close_confirmation::mark_pending(second);
  // The confirmed close ends the command of the pane it answers for; a pane of another
  // window keeps its entry, so closing that window or quitting still asks about it.
  set_running_command("another-pane", "npm run dev");
  with_view(
      [&](TerminalView& v, TerminalView::Context&) { set_running_command(v.pane_id, "make"); });
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ConfirmCloseWindow{}, cx);
  });
  EXPECT_EQ(running_commands(),
            (std::map<std::string, std::string>{{"another-pane", "npm run dev"}}));
  set_running_command("another-pane", std::nullopt);
  EXPECT_FALSE(close_confirmation::take_confirmed(first));
  EXPECT_TRUE(close_confirmation::take_confirmed(second));
  EXPECT_FALSE(close_confirmation::take_confirmed(second));
  view_ = std::move(first_view);
  window_ = first;
}

// Up opens the command-history pop-up over the input: the newest command next to the input,
// older ones above it; its grip drags it taller and a click on a row runs that command.
TEST_F(TerminalViewTest, TheCommandHistoryPopupListsNewestNextToTheInputAndRunsAClickedRow) {
  register_fonts();
  open_pane();
  for (const char* command : {"echo first-run", "echo second-run", "echo third-run"}) run(command);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  press("up");
  settle();
  ASSERT_TRUE(view().cmd_history_open);
  const auto title = drawn("HISTORY");
  const auto first = drawn("echo first-run");
  const auto second = drawn("echo second-run");
  ASSERT_TRUE(title && first && second);
  EXPECT_LT(title->y, first->y);
  EXPECT_LT(first->y, second->y);
  EXPECT_TRUE(drawn("to navigate"));
  EXPECT_TRUE(drawn("just now"));

  // The header and the footer are no handle.
  const auto footer = drawn("to navigate");
  for (const core::Vector2F from :
       {core::Vector2F{title->x + 4, title->y - 3}, core::Vector2F{footer->x + 4, footer->y - 3}}) {
    mouse_drag(from, {from.x, from.y - 60});
    EXPECT_EQ(view().popups.cmd_history_height, 240.0f) << from.x << "," << from.y;
    EXPECT_TRUE(view().cmd_history_open);
  }
  ASSERT_TRUE(drag_up_from("cmd-hist-grip", 60));
  EXPECT_EQ(view().popups.cmd_history_height, 300.0f);

  settle();
  const auto row = drawn("echo first-run");
  ASSERT_TRUE(row.has_value());
  click_at(*loop_, window_, {row->x + 4, row->y - 4});
  loop_->run_until_idle();
  EXPECT_FALSE(view().cmd_history_open);
  ASSERT_TRUE(wait_for([&] {
    return !view().session_history.empty() && view().session_history.back() == "echo first-run";
  }));
}

// The toolbar's model chip names the selected model; pressing it opens the menu above it
// and asks for the account, whose models the menu lists once they came; pressing a row
// stores that model in the settings file and closes the menu.
TEST_F(TerminalViewTest, TheModelMenuListsTheAccountsModelsAndAPressedRowBecomesTheModel) {
  settings::AppSettings chosen;
  chosen.selected_model = "gpt-mini";
  chosen.custom_models.push_back({"Local Llama", "http://127.0.0.1:1", "llama3", std::nullopt});
  ASSERT_TRUE(settings::AppSettings::save(chosen).has_value());
  auto fetched = std::make_shared<bool>(false);
  auto refreshes = std::make_shared<int>(0);
  account_models_ = [fetched] {
    if (!*fetched) return std::vector<AccountModel>{};
    return std::vector<AccountModel>{{"gpt-4o", "Fast Model", true},
                                     {"gpt-old", "Retired Model", false},
                                     {"gpt-mini", "Mini Model", true}};
  };
  refresh_account_ = [fetched, refreshes] {
    ++*refreshes;
    *fetched = true;
  };
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = true;
    cx.notify();
  });
  settle();
  // Not fetched yet: the chip shows the id.
  const auto chip = drawn("gpt-mini");
  ASSERT_TRUE(chip.has_value());
  EXPECT_FALSE(drawn("Local Llama").has_value());

  click_at(*loop_, window_, {chip->x + 4, chip->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().popups.model_menu_open; }));
  EXPECT_EQ(*refreshes, 1);
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const auto fast = drawn("Fast Model");
  const auto local = drawn("Local Llama");
  ASSERT_TRUE(fast.has_value());
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(drawn("Mini Model").has_value());
  EXPECT_FALSE(drawn("Retired Model").has_value());
  // Above the chip, account models first.
  EXPECT_LT(fast->y, local->y);
  EXPECT_LT(local->y, chip->y);

  click_at(*loop_, window_, {local->x + 4, local->y - 4});
  ASSERT_TRUE(wait_for([&] { return !view().popups.model_menu_open; }));
  EXPECT_EQ(settings::AppSettings::load().selected_model, "llama3");
  settle();
  EXPECT_FALSE(drawn("Fast Model").has_value());
  EXPECT_TRUE(drawn("Local Llama").has_value());  // the chip's new label
  EXPECT_EQ(*refreshes, 1);
  (void)settings::AppSettings::save(settings::AppSettings{});
}

}  // namespace
}  // namespace kelmora::terminal::view
