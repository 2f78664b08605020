// Panes with a real bash driven by keys: the input editors, focus, searches, completions,
// slash commands and where each key goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "console/path_picker.hpp"
#include "drawn_glyphs.hpp"
#include "drawn_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "kelmora_index/manager.hpp"
#include "keystroke_spec.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// The eight editors of a pane, in the order they are made, as the pane made them.
TEST_F(TerminalViewTest, PaneEditorsHaveTheirPlaceholdersKindsAndSizes) {
  open_rich_pane();
  namespace ie = console::input_editor;
  struct Expected {
    const char* name;
    const InputEditorPort& (TerminalView::*editor)() const;
    std::string placeholder;
    std::string element_id_prefix;
    float base_size;
    std::uint8_t ghost_alpha;
  };
  const Expected editors[] = {
      {"main", &TerminalView::input_editor, "Ask AI or run a command", "terminal_input_text_",
       14.0f, 0x66},
      {"rich", &TerminalView::rich_input_editor,
       "Enter your prompt, or ! to run a shell command...", "terminal_input_text_", 14.0f, 0x66},
      {"feedback", &TerminalView::feedback_editor, "Provide feedback to agent...",
       "input_editor_plain_agent_feedback_", 14.0f, 0x66},
      {"answer", &TerminalView::answer_editor, "Type your own answer\u2026",
       "input_editor_plain_agent_answer_", 14.0f, 0x66},
      {"filter", &TerminalView::filter_editor, "Filter output\u2026",
       "input_editor_plain_block_filter_", 12.0f, 0x66},
      {"commit", &TerminalView::commit_editor, "Commit message\u2026",
       "input_editor_multiline_branch_diff_commit_msg_", 12.5f, 0x99},
      {"branch name", &TerminalView::branch_name_editor, "New branch name\u2026",
       "input_editor_plain_new_branch_name_", 12.0f, 0x66},
      {"model search", &TerminalView::model_search_editor, "Search models\u2026",
       "input_editor_plain_model_search_", 12.0f, 0x66},
  };
  const theme::ThemeColors& palette = view().theme;
  float terminal_size = 0;
  long last_serial = -1;
  for (const Expected& expected : editors) {
    SCOPED_TRACE(expected.name);
    const auto* port = dynamic_cast<const ViewInputEditor*>(&(view().*expected.editor)());
    ASSERT_NE(port, nullptr);
    const ie::InputEditor* e = nullptr;
    loop_->app().read([&](const core::AppContext& cx) { e = cx.read_view(port->handle()); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->placeholder(), expected.placeholder);
    ASSERT_TRUE(e->element_id().starts_with(expected.element_id_prefix)) << e->element_id();
    const long serial = std::stol(e->element_id().substr(e->element_id().rfind('_') + 1));
    EXPECT_GT(serial, last_serial);
    last_serial = serial;
    if (terminal_size == 0) terminal_size = e->font_size();
    EXPECT_FLOAT_EQ(e->font_size(), expected.base_size * terminal_size / 14.0f);
    EXPECT_EQ(e->font_family(), view().font_family_id);
    // The foreground at 229 and at the kind's ghost alpha over the background, as drawn,
    // kept readable.
    const auto drawn_at = [&](std::uint8_t alpha) {
      const auto c = theme::readable_text(palette, palette.foreground, alpha);
      return pembraui_core::scene::ColorU{c.r, c.g, c.b, c.a};
    };
    EXPECT_EQ(e->text_color(), drawn_at(0xE5));
    EXPECT_EQ(e->ghost_color(), drawn_at(expected.ghost_alpha));
  }
  const auto* commit = dynamic_cast<const ViewInputEditor*>(&view().commit_editor());
  loop_->app().read([&](const core::AppContext& cx) {
    const auto* multiline =
        std::get_if<ie::kind::Multiline>(&cx.read_view(commit->handle())->kind());
    ASSERT_NE(multiline, nullptr);
    EXPECT_EQ(multiline->max_height, 80u);
  });
  // The rich input holds a prompt: it tells what a command does only after a "!".
  const auto hint_for = [&](std::string_view text) {
    const auto& handle = dynamic_cast<const ViewInputEditor&>(view().rich_input_editor()).handle();
    std::optional<std::string> hint;
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(handle, [&](ie::InputEditor& e, ie::InputEditor::Cx& ecx) {
        e.set_text(text, ecx);
        hint = e.hint();
      });
    });
    return hint;
  };
  EXPECT_EQ(hint_for("git"), std::nullopt);
  EXPECT_NE(hint_for("!git"), std::nullopt);
}

TEST_F(TerminalViewTest, HistoryAndWorkflowSearchesReplaceTheInputUntilClosed) {
  open_pane();
  run("git status");
  run("ls");
  auto act = [&](TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  };
  editor_->set_text("typed before");
  act(actions::HistorySearchOpen{});
  EXPECT_TRUE(view().history_search.open);
  EXPECT_TRUE(editor_->text().empty());
  act({actions::HistorySearchQueryAppend{"st"}});
  EXPECT_EQ(editor_->text(), "st");
  act(actions::HistorySearchAccept{});
  EXPECT_FALSE(view().history_search.open);
  EXPECT_EQ(editor_->text(), "git status");
  // Backspace on an empty query gives back what was typed before.
  editor_->set_text("typed before");
  act(actions::HistorySearchOpen{});
  act({actions::HistorySearchQueryAppend{"\xc3\xa9"}});
  // Nothing matches: accepting leaves the search open on its query.
  ASSERT_TRUE(view().history_search.results.empty());
  act(actions::HistorySearchAccept{});
  EXPECT_TRUE(view().history_search.open);
  EXPECT_EQ(editor_->text(), "\xc3\xa9");
  act(actions::HistorySearchBackspace{});
  EXPECT_TRUE(view().history_search.query.empty());
  act(actions::HistorySearchBackspace{});
  EXPECT_FALSE(view().history_search.open);
  EXPECT_EQ(editor_->text(), "typed before");

  // A workflow goes into the input rendered, its first argument selected, and is
  // submitted as rendered.
  with_view([](TerminalView& v, TerminalView::Context&) {
    v.workflows = {{"Echo a word", "", "echo {{word}} done", {{"word", "", "hello", {}}}}};
  });
  act(actions::WorkflowSearchOpen{});
  act(actions::HistorySearchOpen{});
  EXPECT_FALSE(view().workflow_search.open);
  act(actions::HistorySearchClose{});
  act(actions::WorkflowSearchOpen{});
  act({actions::WorkflowSearchQueryAppend{"echo"}});
  ASSERT_EQ(view().workflow_search.matches.size(), 1u);
  act(actions::WorkflowSearchAccept{});
  EXPECT_EQ(editor_->text(), "echo hello done");
  EXPECT_EQ(editor_->selection(), (std::pair<std::size_t, std::size_t>{5, 10}));
  act(actions::Submit{});
  ASSERT_TRUE(wait_for([&] { return finished_block("echo hello done").has_value(); }));
}

TEST_F(TerminalViewTest, TabAndShiftTabStepThroughTheArgumentsOfAnAcceptedWorkflow) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  with_view([](TerminalView& v, TerminalView::Context&) {
    v.workflows = {{"Copy a file",
                    "",
                    "cp {{from}} {{to}} && ls {{dir}}",
                    {{"from", "", "a.txt", {}}, {"to", "", "", {}}, {"dir", "", "", {}}}}};
  });
  const auto accept = [&] {
    EXPECT_TRUE(press("ctrl-shift-p"));
    type("copy");
    EXPECT_TRUE(press("enter"));
  };
  const auto selected = [&] { return view().input_editor().selected_text(); };
  accept();
  EXPECT_EQ(input_text(), "cp a.txt {{to}} && ls {{dir}}");
  EXPECT_EQ(selected(), "a.txt");
  struct Step {
    std::string_view key;
    std::string_view selected;
  };
  // Both ways round, past either end.
  const Step steps[] = {{"tab", "{{to}}"},
                        {"tab", "{{dir}}"},
                        {"tab", "a.txt"},
                        {"shift-tab", "{{dir}}"},
                        {"shift-tab", "{{to}}"}};
  for (const Step& step : steps) {
    EXPECT_TRUE(press(step.key)) << step.key;
    EXPECT_EQ(selected(), step.selected) << step.key;
  }
  EXPECT_EQ(input_text(), "cp a.txt {{to}} && ls {{dir}}");
  // Typing over an argument fills it and the filling goes on: Tab and Shift+Tab reach the
  // others, and the typed text is the argument they come back to.
  type("box");
  EXPECT_EQ(input_text(), "cp a.txt box && ls {{dir}}");
  EXPECT_TRUE(press("tab"));
  EXPECT_EQ(selected(), "{{dir}}");
  type("/tmp");
  EXPECT_TRUE(press("shift-tab"));
  EXPECT_EQ(selected(), "box");
  EXPECT_EQ(input_text(), "cp a.txt box && ls /tmp");
  // An edit outside the argument being filled ends the filling: Tab no longer selects one.
  press("end");
  type("x");
  EXPECT_FALSE(view().pending_workflow.has_value());
  const std::string typed = input_text();
  press("tab");
  EXPECT_EQ(input_text(), typed);
  EXPECT_EQ(selected(), std::nullopt);
  // The next workflow accepted starts at its first argument again.
  accept();
  EXPECT_EQ(selected(), "a.txt");
  // An argument used twice is typed once and stands at both places, the cursor typing on.
  with_view([](TerminalView& v, TerminalView::Context&) {
    v.workflows = {{"Make a folder", "", "mkdir {{dir}} && cd {{dir}}", {{"dir", "", "", {}}}}};
  });
  EXPECT_TRUE(press("ctrl-shift-p"));
  type("make");
  EXPECT_TRUE(press("enter"));
  type("bo");
  EXPECT_EQ(input_text(), "mkdir bo && cd bo");
  type("x");
  EXPECT_EQ(input_text(), "mkdir box && cd box");
}

TEST_F(TerminalViewTest, APressOnTheOutputGivesItTheKeyboard) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  type("cat");
  press("enter");
  // Keys that reach the terminal while the shell's line editor still holds it in raw mode
  // become plain data for cat (Ctrl+D included), so the test types once cat itself runs.
  ASSERT_TRUE(wait_for(
      [&] { return view().command_active() && kelmora_common::testing::shell_child_runs("cat"); }));
  settle();
  const auto click_output = [&] {
    const auto area = viewport_rect_of("terminal_output_viewport_");
    ASSERT_TRUE(area.has_value());
    click_at(*loop_, window_,
             {area->origin.x + area->size.x / 2, area->origin.y + area->size.y / 2});
    loop_->run_until_idle();
  };
  // The user had clicked into the input while cat ran; a press on the output takes the
  // keyboard from it to the pane, whose keys go to the program.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::Clicked{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  click_output();
  ASSERT_TRUE(wait_for([&] { return pane_has_focus(); }));
  type("hello");
  press("enter");
  press("ctrl-d");
  ASSERT_TRUE(wait_for([&] { return finished_block("cat").has_value(); }));
  EXPECT_NE(finished_block("cat")->output_text.find("hello"), std::string::npos);
  EXPECT_TRUE(input_text().empty());
  // With nothing running the pane hands the keyboard on to its input, where keys type.
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  settle();
  click_output();
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  type("ls");
  EXPECT_EQ(input_text(), "ls");
}

// The input can hold the keyboard while a command runs: between Enter and the pane taking
// the keys over, or after a click into it. The keys the pane passes on then (those with no
// bytes for the program: Super+Z, Super+Y, Super+A, Super+X) must not edit the input
// behind the running command.
TEST_F(TerminalViewTest, EditingKeysWhileACommandRunsLeaveTheFocusedInputAlone) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  type("cat");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().command_active() && pane_has_focus(); }));
  // Session events of the command's start that arrive after the click hand the keys back to
  // the command, as they should: the keys count only when the input held them all, so the
  // click and the keys go again until it did.
  bool input_held_the_keys = false;
  for (int attempt = 0; attempt < 10 && !input_held_the_keys; ++attempt) {
    with_view([](TerminalView& v, TerminalView::Context& cx) {
      v.on_input_editor_event(editor_event::Clicked{}, cx);
    });
    if (!wait_for([&] { return input_has_focus(); }, 5s)) continue;
    ASSERT_TRUE(view().command_active());
    for (const char* key : {"cmd-z", "cmd-z", "cmd-y", "cmd-a", "cmd-x"}) {
      press(key);
      EXPECT_EQ(input_text(), "") << "after " << key;
    }
    input_held_the_keys = input_has_focus();
  }
  ASSERT_TRUE(input_held_the_keys) << "the input never kept the keyboard while cat ran";
  // An interrupt that reaches the shell before cat is the terminal's foreground job is the
  // shell's, and cat goes on reading: as a user would, press Ctrl+C again.
  bool back_at_prompt = false;
  for (int attempt = 0; attempt < 6 && !back_at_prompt; ++attempt) {
    press("ctrl-c");
    back_at_prompt = wait_for([&] { return prompt_ready(); }, 10s);
  }
  ASSERT_TRUE(back_at_prompt) << "cat still runs after six Ctrl+C";
  settle();
  type("echo two");
  press("enter");
  EXPECT_TRUE(wait_for([&] { return finished_block("echo two").has_value(); }))
      << "the input held: " << input_text();
}

TEST_F(TerminalViewTest, APressOnABlocksFilterFieldKeepsTheKeyboardThere) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  type("echo one");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("echo one").has_value(); }));
  const model::BlockId block = with_state([](const model::TerminalSessionState& s) {
    for (const auto& b : s.blocks) {
      if (b.command == "echo one") return b.id;
    }
    return model::BlockId{};
  });
  act(actions::ToggleBlockFilter{block});
  settle();
  const auto* filter_editor = dynamic_cast<const ViewInputEditor*>(&view().filter_editor());
  ASSERT_NE(filter_editor, nullptr);
  std::optional<core::RectF> field;
  with_view([&](TerminalView&, TerminalView::Context& cx) {
    field = cx.element_position(cx.app().read_view(filter_editor->handle())->element_id());
  });
  ASSERT_TRUE(field.has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::Clicked{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  // The press lies on the output too, which takes the keyboard first; the field the press
  // is on takes it after, and the pane does not hand it on to the main input.
  click_at(*loop_, window_,
           {field->origin.x + field->size.x / 2, field->origin.y + field->size.y / 2});
  settle();
  const auto filter = view().filter_editor().view_id();
  EXPECT_EQ(loop_->app().update([&](core::AppContext& cx) { return cx.focused_view(window_); }),
            filter);
  type("on");
  EXPECT_EQ(view().filter_editor().text(), "on");
  EXPECT_TRUE(input_text().empty());
}

TEST_F(TerminalViewTest, TypedKeysBecomeACommandBlock) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("echo typed");
  press(" ");
  type("kez");
  press("backspace");
  type("ys");
  EXPECT_EQ(input_text(), "echo typed keys");
  // Text an input method commits (no key of its own) lands in the input too.
  EXPECT_TRUE(loop_->send_event(window_, core::TypedCharacters{" \xc3\xa9"}));
  loop_->run_until_idle();
  EXPECT_EQ(input_text(), "echo typed keys \xc3\xa9");
  press("backspace");
  press("backspace");
  // Pasted text lands in the input while the prompt is shown.
  clipboard_->text = " pasted";
  EXPECT_TRUE(press("ctrl-shift-v"));
  EXPECT_EQ(input_text(), "echo typed keys pasted");
  EXPECT_TRUE(press("enter"));
  ASSERT_TRUE(wait_for([&] { return finished_block("echo typed keys pasted").has_value(); }));
  EXPECT_NE(finished_block("echo typed keys pasted")->output_text.find("typed keys pasted"),
            std::string::npos);
  EXPECT_TRUE(input_text().empty());
  // Up brings the command back into the input.
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  press("up");
  EXPECT_EQ(input_text(), "echo typed keys pasted");
  press("down");
  EXPECT_TRUE(input_text().empty());
  // The history offers the rest of a command as ghost text; Right takes it.
  type("echo ty");
  press("right");
  EXPECT_EQ(input_text(), "echo typed keys pasted");
  // A pasted line brings its line break along: the command runs once, without an empty
  // line after it.
  EXPECT_TRUE(press("cmd-a"));
  EXPECT_TRUE(press("backspace"));
  EXPECT_EQ(input_text(), "");
  clipboard_->text = "echo pasted line\n";
  EXPECT_TRUE(press("ctrl-shift-v"));
  EXPECT_TRUE(press("enter"));
  ASSERT_TRUE(wait_for([&] { return finished_block("echo pasted line").has_value(); }));
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  EXPECT_FALSE(finished_block("").has_value()) << "an empty line ran after the pasted one";
}

TEST_F(TerminalViewTest, CtrlCInterruptsARunningCommandAndTheInputTakesKeysAgain) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("sleep 100");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().command_active(); }));
  // The block starts running before the shell has handed the terminal to sleep; an
  // interrupt in between reaches the shell, so it is sent again until sleep got one.
  bool finished = false;
  for (int attempt = 0; attempt < 10 && !finished; ++attempt) {
    EXPECT_TRUE(press("ctrl-c"));
    finished = wait_for([&] { return finished_block("sleep 100").has_value(); }, 3s);
  }
  ASSERT_TRUE(finished);
  EXPECT_NE(finished_block("sleep 100")->exit_code, 0);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // The session records the end before the pane has handled it and given the input back.
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  type("echo again");
  EXPECT_EQ(input_text(), "echo again");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("echo again").has_value(); }));
}

TEST_F(TerminalViewTest, ArrowKeysReachVimInTheAlternateScreen) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  const auto file = home_.home() / "edited.txt";
  type("vim -u NONE -N " + file.string());
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().full_screen_use() && pane_has_focus(); }));
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const auto& s) {
      return terminal_in_front(s).modes().has(kelmora_terminal::TermModes::APP_CURSOR_KEYS);
    });
  }));
  type("iabcd");
  press("escape");
  // The cursor is on "d": two steps left, then delete "b".
  press("left");
  press("left");
  type("x");
  press("up");
  type(":wq");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return !view().full_screen_use(); }));
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(file); }));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "acd");
}

TEST_F(TerminalViewTest, FocusInsideThePaneKeepsItFocusedAndLandsOnTheInput) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  auto focused = [&]() -> std::optional<core::EntityId> {
    return loop_->app().update([&](core::AppContext& cx) { return cx.focused_view(window_); });
  };
  // The pane handed its focus to its editor at start: it still holds the keyboard.
  ASSERT_EQ(focused(), view().input_editor().view_id());
  EXPECT_TRUE(view().has_focus);
  // The workspace learns which pane the keyboard is at however the focus got there, not
  // only from a press.
  int told = 0;
  loop_->app().update([&](core::AppContext& cx) {
    cx.subscribe(
        view_->id(),
        core::GlobalListener{[&told](core::EntityId, const core::AnyBox* event, core::AppContext&) {
          if (event != nullptr && event->is<TerminalFocusEvent>()) ++told;
        }});
  });
  // Focusing the pane itself with nothing running moves the focus on to the main input.
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.focus_self(); });
  loop_->run_until_idle();
  EXPECT_EQ(focused(), view().input_editor().view_id());
  EXPECT_TRUE(view().has_focus);
  EXPECT_GE(told, 1) << "the pane took the focus and told no one";
  // With the rich input shown, it is the input that takes the focus.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.set_rich_input_open(true);
    v.focus_input_target(cx);
  });
  loop_->run_until_idle();
  EXPECT_EQ(focused(), view().rich_input_editor().view_id());
  EXPECT_TRUE(view().has_focus);
}

TEST_F(TerminalViewTest, MentionQueriesCompleteFromTheIndexedRootOfTheDirectory) {
  const std::filesystem::path root = home_.home();
  mention_roots_ = [root](const std::filesystem::path& dir)
      -> std::optional<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> {
    if (dir != root) return std::nullopt;
    return std::pair{root, std::vector<std::filesystem::path>{"a/notes.md", "src/main.cpp"}};
  };
  open_pane();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::MentionQuery{4, "main"}, cx);
  });
  EXPECT_EQ(editor_->mention_request(), 4u);
  EXPECT_EQ(editor_->mention_completions(),
            (std::vector<MentionCompletion>{{root / "src/main.cpp", "src/main.cpp"}}));
}

// With no indexed root for the folder (the index switched off, offline, or still at work)
// the mention offers the folder's own files, under the same ignore rules.
TEST_F(TerminalViewTest, MentionQueriesWithoutAnIndexedRootOfferTheFoldersOwnFiles) {
  namespace fs = std::filesystem;
  const fs::path root = home_.home();
  kelmora_common::testing::write_text_file(root / "src" / "main.cpp", "int main() {}\n");
  kelmora_common::testing::write_text_file(root / "out" / "main.log", "built\n");
  kelmora_common::testing::write_text_file(root / ".gitignore", "out/\n");
  mention_roots_ =
      [](const fs::path&) -> std::optional<std::pair<fs::path, std::vector<fs::path>>> {
    return std::nullopt;
  };
  open_pane();
  ASSERT_TRUE(wait_for([&] { return with_state([&](const auto& s) { return s.cwd == root; }); }));
  const auto ask = [&](std::size_t request, std::string typed) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.on_input_editor_event(editor_event::MentionQuery{request, typed}, cx);
    });
    EXPECT_EQ(editor_->mention_request(), request);
    return editor_->mention_completions();
  };
  // Just after "@" the folder's files are offered; the ignored one is not.
  const auto opened = ask(3, "");
  EXPECT_NE(std::ranges::find(opened, MentionCompletion{root / "src/main.cpp", "src/main.cpp"}),
            opened.end());
  EXPECT_EQ(std::ranges::find_if(opened, [](const auto& c) { return c.label == "out/main.log"; }),
            opened.end());
  EXPECT_EQ(ask(3, "main"),
            (std::vector<MentionCompletion>{{root / "src/main.cpp", "src/main.cpp"}}));
}

// The same query over a root the code index walked and embedded with the tiny model:
// the files it lists are offered, an ignored one is not.
TEST_F(TerminalViewTest, MentionQueriesCompleteFromARootTheCodeIndexWalked) {
  namespace fs = std::filesystem;
  const fs::path root = fs::canonical(home_.home());
  kelmora_common::testing::write_text_file(root / "src" / "main.cpp", "int main() {}\n");
  kelmora_common::testing::write_text_file(root / "docs" / "main.md", "# Main\n");
  kelmora_common::testing::write_text_file(root / "out" / "main.log", "built\n");
  kelmora_common::testing::write_text_file(root / ".gitignore", "out/\n");
  const char* model = std::getenv("KELMORA_TEST_MODEL_DIR");
  ASSERT_NE(model, nullptr) << "the test's environment names the generated model";
  const fs::path models = home_.data() / "models";
  fs::create_directories(models);
  fs::copy(model, models / "bge-small-en-v1.5", fs::copy_options::recursive);
  set_env_before_pane("KELMORA_EMBED_MODEL_DIGESTS", (fs::path(model) / "SHA256SUMS").string());
  set_env_before_pane("ORT_DYLIB_PATH",
                      (kelmora_common::testing::npm_modules_dir() /
                       "onnxruntime-node/bin/napi-v3/linux/x64/libonnxruntime.so.1.20.1")
                          .string());
  kelmora_index::IndexManagerOptions options;
  options.index_dir = home_.data() / "code_index";
  options.embedder.models_dir = models;
  kelmora_index::IndexManager index(std::move(options));
  index.enable();
  index.add_root(root);
  mention_roots_ = [&index](const fs::path& dir) { return index.root_status(dir); };
  open_pane();
  ASSERT_TRUE(wait_for([&] { return index.root_status(root).has_value(); }, 120s));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::MentionQuery{7, "main"}, cx);
  });
  EXPECT_EQ(editor_->mention_request(), 7u);
  std::set<std::string> labels;
  for (const MentionCompletion& c : editor_->mention_completions()) {
    EXPECT_EQ(c.path, root / c.label);
    labels.insert(c.label);
  }
  EXPECT_EQ(labels, (std::set<std::string>{"docs/main.md", "src/main.cpp"}));
  index.shutdown();
}

TEST_F(TerminalViewTest, FilterEditorEditsTheOpenBlockFilter) {
  open_pane();
  // No filter open: edits change nothing.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_filter_editor_event(editor_event::Edited{"err"}, cx);
  });
  EXPECT_FALSE(view().block_filter.has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.block_filter = ActiveBlockFilter{5, {}};
    v.on_filter_editor_event(editor_event::Edited{"err"}, cx);
  });
  EXPECT_EQ(view().block_filter->filter.query, "err");
  EXPECT_EQ(view().key_routing().block_filter, std::optional<std::uint64_t>(5));
  // In regex mode the query is compiled; one that does not compile is marked.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.block_filter->filter.regex_mode = true;
    v.on_filter_editor_event(editor_event::Edited{"(unclosed"}, cx);
  });
  EXPECT_TRUE(view().block_filter->filter.pattern_invalid);
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_filter_editor_event(editor_event::Edited{"e.r"}, cx);
  });
  EXPECT_FALSE(view().block_filter->filter.pattern_invalid);
  ASSERT_NE(view().block_filter->filter.pattern, nullptr);
  // Closing names its block: another block's close leaves it open.
  const int focused = editor_->focus_requests();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action({actions::CloseBlockFilter{6}}, cx);
  });
  EXPECT_TRUE(view().block_filter.has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action({actions::CloseBlockFilter{5}}, cx);
  });
  EXPECT_FALSE(view().block_filter.has_value());
  EXPECT_GT(editor_->focus_requests(), focused);
}

TEST_F(TerminalViewTest, AnOpenPathCompletionListTakesSubmitArrowsAndClicks) {
  std::ofstream(home_.home() / "first.txt") << "1";
  std::ofstream(home_.home() / "fourth.txt") << "4";
  ASSERT_TRUE(open_pane_at_prompt());
  const auto picker = view().path_picker();
  const auto with_picker = [&](auto&& f) {
    return loop_->app().update([&](core::AppContext& cx) { return f(cx.read_model(picker)); });
  };
  const auto open_list = [&] {
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_model(
          picker, [&](console::PathPicker& p, auto&) { p.refresh("cat f", home_.home(), false); });
    });
  };
  open_list();
  ASSERT_TRUE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  // Down and up move through the list, not through the command history.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Down, cx);
  });
  EXPECT_EQ(with_picker([](const console::PathPicker& p) { return p.selected(); }), 1u);
  EXPECT_FALSE(view().cmd_history_open);
  // Submitting while the list is open takes the highlighted entry and runs nothing.
  submit("cat f");
  EXPECT_TRUE(view().session_history.empty());
  EXPECT_EQ(editor_->text(), "cat fourth.txt");
  EXPECT_FALSE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  // Opened again, a click into the input closes the list.
  open_list();
  ASSERT_TRUE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::Clicked{}, cx);
  });
  EXPECT_FALSE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  // A search pop-up that takes the input over closes the list, which would otherwise take
  // the arrows and Enter meant for the search.
  for (const TerminalAction& search : {TerminalAction{actions::HistorySearchOpen{}},
                                       TerminalAction{actions::WorkflowSearchOpen{}}}) {
    open_list();
    ASSERT_TRUE(with_picker([](const console::PathPicker& p) { return p.active(); }));
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(search, cx); });
    EXPECT_FALSE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  }
}

// While the completion list is open the input marks the word its entry would replace;
// stepping through the list keeps the mark, and whatever closes the list (a typed key,
// Escape, taking an entry) takes it away.
TEST_F(TerminalViewTest, TheInputMarksTheWordACompletionWouldReplace) {
  std::filesystem::create_directory(home_.home() / "docs");
  std::filesystem::create_directory(home_.home() / "downloads");
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  const auto& main = dynamic_cast<const ViewInputEditor&>(view().input_editor()).handle();
  const auto picker = view().path_picker();
  const auto open = [&] {
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(picker).active(); });
  };
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  const auto marked = [&] {
    Range range;
    loop_->app().read(
        [&](const core::AppContext& cx) { range = cx.read_view(main)->marked_range(); });
    return range;
  };
  type("cd d");
  EXPECT_EQ(marked(), Range{}) << "no list is open yet";
  press("tab");
  ASSERT_TRUE(open());
  EXPECT_EQ(marked(), Range(std::pair{3u, 4u}));
  press("tab");
  EXPECT_EQ(marked(), Range(std::pair{3u, 4u})) << "the next entry replaces the same word";
  type("o");
  EXPECT_EQ(input_text(), "cd do");
  EXPECT_FALSE(open());
  EXPECT_EQ(marked(), Range{});
  press("tab");
  ASSERT_TRUE(open());
  EXPECT_EQ(marked(), Range(std::pair{3u, 5u}));
  press("escape");
  EXPECT_FALSE(open());
  EXPECT_EQ(marked(), Range{});
  press("tab");
  ASSERT_TRUE(open());
  press("enter");
  EXPECT_FALSE(open());
  EXPECT_TRUE(input_text().starts_with("cd do")) << input_text();
  EXPECT_EQ(marked(), Range{});
}

// The command hint of the word under the cursor shows once, in the editor's chip beside
// the text, not again as a line under the input. The vim mode's hint is the line under the
// input, dimmed, and it and the VIM badge follow the mode as the editor changes it, also
// when nothing tells the pane (a key that only switches the mode).
TEST_F(TerminalViewTest, TheEditorsHintsShowOnceAndFollowItsVimMode) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  settle();
  const auto fg = view().theme.foreground;
  const pembraui_core::scene::ColorU dim{fg.r, fg.g, fg.b, 153};
  // The rows below `y` holding dimmed glyphs.
  const auto dim_rows_below = [&](float y) {
    std::set<float> rows;
    for (const auto* layer : loop_->windowing().window(window_)->scene()->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.color == dim && glyph.position.y > y) rows.insert(glyph.position.y);
      }
    }
    return rows;
  };
  const auto* port = dynamic_cast<const ViewInputEditor*>(&view().input_editor());
  ASSERT_NE(port, nullptr);
  const auto handle = port->handle();
  const auto editor = [&]() -> const console::input_editor::InputEditor& {
    return *loop_->app().read([&](const core::AppContext& cx) { return cx.read_view(handle); });
  };

  type("git commit");
  settle();
  ASSERT_TRUE(editor().hint().has_value());
  const std::string hint = editor().hint()->substr(0, 12);
  const auto typed = drawn("git commit");
  ASSERT_TRUE(typed.has_value());
  // Below the input row's text (and the input-mode chip's, a little lower in that row).
  const float below_row = typed->y + 8;
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                          pembraui_core::fonts::kWeightNormal);
  EXPECT_EQ(drawn_text_places(*loop_, window_, *store_, font, hint).size(), 1u) << hint;
  EXPECT_TRUE(dim_rows_below(below_row).empty());
  EXPECT_TRUE(view().input_editor().hint_lines().empty());
  EXPECT_FALSE(drawn("VIM").has_value());

  // Vim mode switched on in the editor alone.
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(handle,
                   [](console::input_editor::InputEditor& e, auto& ecx) { e.enable_vim(ecx); });
  });
  settle();
  EXPECT_EQ(dim_rows_below(below_row).size(), 1u);
  EXPECT_TRUE(drawn("VIM INSERT").has_value());
  EXPECT_TRUE(drawn("INSERT ").has_value());  // the hint line, not the badge

  press("escape");
  settle();
  EXPECT_TRUE(drawn("VIM NORMAL").has_value());
  EXPECT_TRUE(drawn("NORMAL ").has_value());
  EXPECT_FALSE(drawn("VIM INSERT").has_value());
  // "i" only switches the mode back: the editor tells nobody.
  press("i");
  settle();
  EXPECT_TRUE(drawn("VIM INSERT").has_value());
  EXPECT_FALSE(drawn("VIM NORMAL").has_value());
  EXPECT_EQ(dim_rows_below(below_row).size(), 1u);
}

// Keys can come faster than frames: Enter after a slash command typed within one frame
// runs that command, not the first one the palette listed for the "/" last drawn.
TEST_F(TerminalViewTest, ASlashCommandTypedWithinOneFrameRunsItself) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  press("/");
  settle();
  ASSERT_EQ(input_text(), "/");
  for (const char* key : {"a", "s", "k", "enter"}) {
    core::KeyDown down;
    down.keystroke = keystroke(key);
    EXPECT_TRUE(loop_->send_event(window_, down));
  }
  ASSERT_TRUE(wait_for([&] { return view().chat_mode == ChatMode::Ask; }))
      << static_cast<int>(view().chat_mode);
  EXPECT_EQ(input_text(), "");
}

// A command's end reaches the session before the pane hears of it; a key typed in
// between belongs to the input, where it once fell through (the next command lost its
// first letter).
TEST_F(TerminalViewTest, AKeyTypedAsACommandEndsGoesToTheInput) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("sleep 0.3");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().command_active() && pane_has_focus(); }));
  // The session alone is watched, the pane's loop left standing, so the pane has not
  // heard of the end when the key comes.
  auto ended = [&] {
    return with_state([](const model::TerminalSessionState& s) {
      return std::ranges::any_of(s.blocks, [](const model::Block& b) {
        return b.command == "sleep 0.3" && b.status.kind != model::BlockStatus::Kind::Running;
      });
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ended());
  ASSERT_TRUE(view().command_running->load());
  ASSERT_TRUE(pane_has_focus());
  core::KeyDown first;
  first.keystroke = keystroke("f");
  EXPECT_TRUE(loop_->send_event(window_, first));
  // The next keys come before a frame is drawn, as a fast typist's do.
  for (const char c : std::string_view("alse")) {
    core::KeyDown next;
    next.keystroke = keystroke(std::string(1, c));
    EXPECT_TRUE(loop_->send_event(window_, next));
  }
  EXPECT_EQ(input_text(), "false");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("false").has_value(); }));
  EXPECT_EQ(finished_block("false")->exit_code, 1);
  EXPECT_FALSE(finished_block("alse").has_value());
}

// Tab writes a name the pane's own shell reads back as that name: in fish a folder named
// like a command substitution is completed in fish's quotes, entered, and runs nothing.
TEST_F(TerminalViewTest, TabInFishCompletesAFolderNamedLikeACommandAsItsName) {
  const auto project = home_.home() / "project";
  // Run, the substitution would leave a file "ran" in the folder the shell is in.
  const auto marker = project / "ran";
  const std::string hostile = "a (touch ran)";
  std::filesystem::create_directories(project / hostile);
  open_pane("/usr/bin/fish");
  run("cd " + project.string());
  ASSERT_TRUE(
      wait_for([&] { return with_state([&](const auto& s) { return s.cwd == project; }); }));
  editor_->set_text("cd a");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::TabComplete{}, cx);
  });
  const std::string line = editor_->text();
  EXPECT_EQ(line, "cd 'a (touch ran)'/");
  run(line);
  ASSERT_TRUE(wait_for(
      [&] { return with_state([&](const auto& s) { return s.cwd == project / hostile; }); }));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TerminalViewTest, TabCompletesAPathOfTheShellsFolder) {
  ASSERT_NO_FATAL_FAILURE(open_pane_in_completion_fixture());
  const auto act = [&](TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  };
  // The picker's handle is read before the update: reading the view borrows the app.
  const auto picker_open = [&] {
    const auto& picker = view().path_picker();
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(picker).active(); });
  };
  editor_->set_text("cd");
  act(actions::TabComplete{});
  EXPECT_EQ(editor_->text(), "cd ");
  EXPECT_FALSE(picker_open());
  // One match: the line is completed at once.
  editor_->set_text("cd al");
  act(actions::TabComplete{});
  EXPECT_EQ(editor_->text(), "cd alpha_dir/");
  EXPECT_FALSE(picker_open());
  // Two: the list opens, Tab moves through it and Enter takes the selected one (the
  // command is not run).
  editor_->set_text("cd be");
  act(actions::TabComplete{});
  ASSERT_TRUE(picker_open());
  act(actions::TabComplete{});
  act(actions::TabCompletePrev{});
  act(actions::TabComplete{});
  act(actions::Submit{});
  EXPECT_FALSE(picker_open());
  EXPECT_EQ(editor_->text(), "cd beta\\ two/");
  // Escape closes the list and leaves the text.
  editor_->set_text("cd be");
  act(actions::TabComplete{});
  act(actions::DismissCompletion{});
  EXPECT_FALSE(picker_open());
  EXPECT_EQ(editor_->text(), "cd be");
  // Not a cd: nothing happens.
  editor_->set_text("echo al");
  act(actions::TabComplete{});
  EXPECT_EQ(editor_->text(), "echo al");
  EXPECT_FALSE(picker_open());
}

TEST_F(TerminalViewTest, TheCompletionListShowsWhileItHasCandidatesAndAClickTakesOne) {
  register_fonts();
  ASSERT_NO_FATAL_FAILURE(open_pane_in_completion_fixture());
  const auto list = [&] {
    std::optional<core::RectF> at;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      at = cx.element_position("path_completion_list_" + v.pane_id);
    });
    return at;
  };
  editor_->set_text("cd be");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::TabComplete{}, cx);
  });
  settle();
  const auto shown = list();
  ASSERT_TRUE(shown.has_value());
  // Two rows of about two lines each.
  EXPECT_GT(shown->size.y, 2 * view().cell_size.height);
  // The first row is the first candidate, "beta one".
  click_at(*loop_, window_, {shown->origin.x + 40, shown->origin.y + 12});
  settle();
  EXPECT_EQ(editor_->text(), "cd beta\\ one/");
  // Taken, the list is gone.
  const auto picker = view().path_picker();
  EXPECT_FALSE(
      loop_->app().update([&](core::AppContext& cx) { return cx.read_model(picker).active(); }));
}

// A drag along a row of the completion list selects the text it passes, as anywhere else
// in the pane, and takes no candidate; a click still takes one.
TEST_F(TerminalViewTest, ADragOverACompletionRowSelectsItsNameAndTakesNothing) {
  register_fonts();
  ASSERT_NO_FATAL_FAILURE(open_pane_in_completion_fixture());
  editor_->set_text("cd be");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::TabComplete{}, cx);
  });
  settle();
  std::optional<core::RectF> list;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    list = cx.element_position("path_completion_list_" + v.pane_id);
  });
  ASSERT_TRUE(list.has_value());
  const auto name = drawn("beta one");
  ASSERT_TRUE(name.has_value());
  const float row_bottom = list->origin.y + list->size.y / 2;
  ASSERT_LT(name->y, row_bottom);
  // From just before the first letter to the row's right end, along the name's line.
  const float line = name->y - 4;
  mouse_drag({name->x - 1, line}, {list->origin.x + list->size.x - 4, line});
  settle();
  const auto fg = view().theme.foreground;
  const pembraui_core::scene::ColorU highlight{fg.r, fg.g, fg.b, 102};
  const auto scene = loop_->windowing().window(window_)->scene();
  ASSERT_NE(scene, nullptr);
  float name_end = name->x;
  std::vector<pembraui_core::scene::RectF> marked;
  for (const auto* layer : scene->layers()) {
    for (const auto& glyph : testing::drawn_glyphs(*layer)) {
      if (glyph.position.y == name->y && glyph.position.x < list->origin.x + list->size.x / 2) {
        name_end = std::max(name_end, glyph.position.x);
      }
    }
    for (const auto& rect : layer->rects) {
      if (rect.background.kind == pembraui_core::scene::Fill::Kind::Solid &&
          rect.background.start_color == highlight) {
        marked.push_back(rect.bounds);
      }
    }
  }
  ASSERT_GT(name_end, name->x);
  // The name is marked from its first letter to its last, on its own row only.
  EXPECT_TRUE(std::ranges::any_of(marked, [&](const pembraui_core::scene::RectF& r) {
    return r.min.x <= name->x + 1 && r.max.x > name_end && r.min.y <= line && r.max.y >= line;
  }));
  for (const auto& r : marked) {
    EXPECT_GE(r.min.y, list->origin.y);
    EXPECT_LE(r.max.y, row_bottom);
  }
  const auto picker = view().path_picker();
  const auto active = [&] {
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(picker).active(); });
  };
  EXPECT_EQ(editor_->text(), "cd be");
  EXPECT_TRUE(active());
  click_at(*loop_, window_, {list->origin.x + 40, list->origin.y + 12});
  settle();
  EXPECT_EQ(editor_->text(), "cd beta\\ one/");
  EXPECT_FALSE(active());
}

// What the pane makes of each main-input line: typed text runs as typed, an alias typed
// with its space is expanded first, "/agent" and "/shell" switch the mode, palette
// commands act at Enter, and a cd keeps the path picker open while it stays a cd.
TEST_F(TerminalViewTest, MainInputTable) {
  {
    std::ofstream rc(home_.home() / ".bashrc");
    rc << "alias ll='ls -la'\nalias same='same'\nalias lx='lx -x'\n";
  }
  ASSERT_NO_FATAL_FAILURE(open_pane_in_completion_fixture());
  ASSERT_TRUE(wait_for([&] { return view().shell_aliases.contains("ll"); }));
  const auto picker_open = [&] {
    const auto& picker = view().path_picker();
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(picker).active(); });
  };
  enum class Outcome { Shell, Agent, Slash, Picker, Stays };
  struct Case {
    std::vector<std::string> edits;  // texts as the editor reports them, in order
    bool agent_before = false;
    bool switches = false;  // "/agent" or "/shell": the mode is chosen and locked
    std::string shown;      // the editor's text after the edits
    Outcome outcome;
    std::string sent;  // the shell block's command or the agent's query
  };
  const Case cases[] = {
      {{"echo", "echo typed"}, false, false, "echo typed", Outcome::Shell, "echo typed"},
      {{"l", "ll", "ll "}, false, false, "ls -la ", Outcome::Shell, "ls -la "},
      {{"ll"}, false, false, "ll", Outcome::Stays, ""},
      // An alias of itself leaves the text and runs the rest of the handling.
      {{"same "}, false, false, "same ", Outcome::Stays, ""},
      // Blanks before the alias stay; only the space ending the first word expands it, so
      // an alias starting with its own name does not grow at later spaces.
      {{"  ll "}, false, false, "  ls -la ", Outcome::Stays, ""},
      {{"lx "}, false, false, "lx -x ", Outcome::Stays, ""},
      {{"lx -x a "}, false, false, "lx -x a ", Outcome::Stays, ""},
      {{"/agent"}, false, true, "/agent", Outcome::Agent, "why did it fail"},
      {{" /shell "}, true, true, " /shell ", Outcome::Shell, "echo back"},
      {{"/pl"}, false, false, "/pl", Outcome::Slash, ""},
      {{"cd be"}, false, false, "cd be", Outcome::Picker, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edits.back());
    ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.agent_mode = c.agent_before;
      v.input_type_locked = !c.switches;
      v.chat_mode = ChatMode::Agent;
      for (const std::string& text : c.edits) {
        editor_->set_text(text);
        v.on_input_editor_event(editor_event::Edited{text}, cx);
      }
    });
    EXPECT_EQ(editor_->text(), c.shown);
    switch (c.outcome) {
      case Outcome::Stays:
        EXPECT_FALSE(view().agent_mode);
        EXPECT_FALSE(picker_open());
        break;
      case Outcome::Shell:
      case Outcome::Agent: {
        EXPECT_EQ(view().agent_mode, c.outcome == Outcome::Agent);
        EXPECT_TRUE(view().input_type_locked);
        EXPECT_EQ(editor_->placeholder(),
                  c.outcome == Outcome::Agent ? "Ask Kelmora\u2026" : "Ask AI or run a command");
        // "@" mentions files only in a request for the agent.
        EXPECT_EQ(editor_->mentions_enabled(), c.outcome == Outcome::Agent);
        const std::size_t asked = agent_->requests.size();
        const std::size_t ran = finished_count(c.sent);
        submit(c.shown.contains('/') ? c.sent : c.shown);
        if (c.outcome == Outcome::Agent) {
          ASSERT_EQ(agent_->requests.size(), asked + 1);
          EXPECT_EQ(agent_->requests.back().query, c.sent);
        } else {
          EXPECT_TRUE(wait_for([&] { return finished_count(c.sent) > ran; }));
          EXPECT_EQ(agent_->requests.size(), asked);
        }
        break;
      }
      case Outcome::Slash: {
        // The palette offers the commands the word starts; Enter runs the highlighted one.
        const TerminalKeyRouting routing = view().key_routing();
        ASSERT_EQ(routing.slash_matches, std::vector<std::string>{"/plan"});
        act(actions::RunSlashCommand{routing.slash_matches[routing.slash_selection]});
        EXPECT_EQ(view().chat_mode, ChatMode::Plan);
        EXPECT_EQ(editor_->text(), "");
        break;
      }
      case Outcome::Picker: {
        act(actions::TabComplete{});
        ASSERT_TRUE(picker_open());
        // Still a cd: the list follows the text in the shell's folder.
        with_view([&](TerminalView& v, TerminalView::Context& cx) {
          editor_->set_text("cd beta ");
          v.on_input_editor_event(editor_event::Edited{"cd beta "}, cx);
        });
        EXPECT_TRUE(picker_open());
        with_view([&](TerminalView& v, TerminalView::Context& cx) {
          editor_->set_text("cd");
          v.on_input_editor_event(editor_event::Edited{"cd"}, cx);
        });
        EXPECT_FALSE(picker_open());
        editor_->set_text("");
        break;
      }
    }
  }
  // With the history search open the text is its query: no alias, no mode switch.
  act(actions::HistorySearchOpen{});
  ASSERT_TRUE(view().history_search.open);
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = false;
    v.on_input_editor_event(editor_event::Edited{"ll "}, cx);
    v.on_input_editor_event(editor_event::Edited{"/agent"}, cx);
  });
  EXPECT_FALSE(view().agent_mode);
  EXPECT_NE(editor_->text(), "ls -la ");
}

}  // namespace
}  // namespace kelmora::terminal::view
