// The pane's actions, each driven through the one handler of a pane with a real bash.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelmora/terminal/view/input/shell_quoting.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// A link in a program's output opens only when it is a web page.
TEST_F(TerminalViewTest, OnlyWebLinksFromOutputAreOpened) {
  open_pane();
  // Two of these are web links, one with its scheme in capitals, so the comparison at the end
  // shows that letter case in the scheme does not matter and that the address is handed on as
  // written.
  const std::vector<std::string> links = {"https://example.test/a", "file:///usr/bin/sh",
                                          "kelmora://auth/callback?token=x",
                                          "HTTP://example.test/b", "javascript:alert(1)"};
  // A refused link leaves no entry in opened_urls, so one comparison after the loop covers the
  // opened links, the refused ones and the order.
  for (const std::string& url : links) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.handle_action(actions::OpenLink{url}, cx);
    });
  }
  EXPECT_EQ(loop_->platform().opened_urls,
            (std::vector<std::string>{"https://example.test/a", "HTTP://example.test/b"}));
}

// The mouse over a real shell's output: a drawn link is hovered and opened with Ctrl+click
// (without its trailing full stop), a listed folder is selected by a click, keeps its hint
// after the release, and is entered with Ctrl+click.
TEST_F(TerminalViewTest, ClicksOnDrawnLinksAndListedFoldersActOnThem) {
  // The folder and the file must exist before the shell lists them; b.txt is the plain file beside
  // the folder, which ls -F leaves without a mark.
  std::filesystem::create_directories(home_.home() / "my_dir");
  std::ofstream(home_.home() / "b.txt") << "x";
  register_fonts();
  open_pane();
  // The doubled backslash leaves \n for the shell's printf to turn into a line break. The full
  // stop is printed right behind the address, so the link's end has to be worked out from the
  // text.
  run("printf 'see https://example.test/page.\\n'");
  settle();
  // A click is a press and a release at the same point. The modifiers are set on the press alone,
  // so a Ctrl+click has to be recognised from the press. The view settles before the caller reads
  // its state.
  const auto click = [&](core::Vector2F at, core::ModifiersState modifiers) {
    core::LeftMouseDown down;
    down.position = at;
    down.modifiers = modifiers;
    loop_->send_event(window_, down);
    core::LeftMouseUp up;
    up.position = at;
    loop_->send_event(window_, up);
    settle();
  };
  const core::ModifiersState ctrl{false, false, false, true, false};
  const auto link = drawn("https://example.test/page.");
  ASSERT_TRUE(link);
  // The pointer goes three cells in from where the drawn text starts and 4 px up, so that it lies
  // on the link's characters and not on their edge.
  const core::Vector2F on_link{link->x + view().cell_size.width * 3, link->y - 4};
  // The pointer is moved before it clicks, so the hover is checked on its own first. The hovered
  // address lacks the full stop that was part of the text looked up on screen.
  core::MouseMoved moved;
  moved.position = on_link;
  loop_->send_event(window_, moved);
  settle();
  ASSERT_TRUE(view().block_hover && view().block_hover->link);
  EXPECT_EQ(view().block_hover->link->second, "https://example.test/page");
  click(on_link, ctrl);
  EXPECT_EQ(loop_->platform().opened_urls, (std::vector<std::string>{"https://example.test/page"}));

  // The test's shell does not colour ls, so -F is what tells a folder.
  const auto block = run("ls -F").block_id;
  settle();
  // The slash is the mark that ls -F adds to a folder. It is part of the drawn text, but the
  // selected entry's name below comes without it.
  const auto folder = drawn("my_dir/", 5);
  ASSERT_TRUE(folder);
  const core::Vector2F on_folder{folder->x + 4, folder->y - 4};
  click(on_folder, {});
  ASSERT_TRUE(view().selected_dir_entry);
  EXPECT_EQ(view().selected_dir_entry->name, "my_dir");
  // The entry carries the id of the block that listed it, so that a name can be told apart from
  // the same name in another listing.
  EXPECT_EQ(view().selected_dir_entry->block, block);
  EXPECT_TRUE(view().selected_dir_entry->is_dir);
  // The same entry is still selected from the plain click; this time Ctrl makes the click enter
  // the folder.
  click(on_folder, ctrl);
  // A real bash changes the folder and reports it later, so the state is polled instead of being
  // read once.
  ASSERT_TRUE(wait_for(
      [&] { return with_state([&](const auto& s) { return s.cwd == home_.home() / "my_dir"; }); }));
  // The new folder can be known before the command's block counts as finished, hence a second
  // wait. A count of exactly 1 shows that the two clicks on the entry led to a single cd.
  EXPECT_TRUE(wait_for([&] {
    return finished_count(cd_command_line((home_.home() / "my_dir").string(), ShellKind::Bash)) ==
           1;
  }));
}

// A link is hovered on the line that draws it when the block shows other lines than it
// stored: only the lines its filter matches, or its kept lines under the note that earlier
// output was lost.
TEST_F(TerminalViewTest, ALinkIsFoundOnItsLineInAFilteredOrCutBlock) {
  register_fonts();
  open_pane();
  // In the first case the filter \"see\" matches one of three printed lines. In the second, 1200
  // numbers come before the link, so the line is far down in the output while the block shows what
  // it kept.
  const struct {
    const char* name;
    std::string command;
    std::string url;
    // Without a value the block is shown unfiltered.
    std::optional<std::string> filter;
  } cases[] = {
      {"filtered", "printf 'see https://example.test/one\\nsecond\\nthird\\n'",
       "https://example.test/one", "see"},
      {"cut", "seq 1 1200; printf 'see https://example.test/two\\n'", "https://example.test/two",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto block = run(c.command).block_id;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      // Both cases use the same pane, so the first one's filter has to go before the second block
      // is looked at. The new filter needs the block's id, which is why the command runs first.
      v.block_filter.reset();
      if (c.filter) v.block_filter = ActiveBlockFilter{block, {*c.filter, nullptr, false, false}};
      // The filter is written straight into the view and not through an action, so the view is
      // told here that it has to be drawn again.
      cx.notify();
    });
    settle();
    const auto link = drawn(c.url);
    ASSERT_TRUE(link) << c.name;
    core::MouseMoved moved;
    // The pointer is placed from where the link is drawn, not from its line number in the output.
    // A lookup that took the drawn row for the stored row would find another line here, or none.
    moved.position = {link->x + view().cell_size.width * 3, link->y - 4};
    loop_->send_event(window_, moved);
    settle();
    ASSERT_TRUE(view().block_hover && view().block_hover->link) << c.name;
    EXPECT_EQ(view().block_hover->link->second, c.url) << c.name;
  }
}

// --- the pane's actions, each driven through the one handler

struct ActionCase {
  // Added to the trace of a failure, so that the message tells which row it came from.
  const char* name;
  // Puts the pane into the state that the row starts from, mostly by writing fields directly. It
  // runs in the same view update as the actions.
  std::function<void(TerminalView&)> before;
  // Sent one after another through handle_action, so a row can show what a second, equal action
  // does after the first.
  std::vector<TerminalAction> actions;
  // Runs after the view update has ended and gets the view as const, so a check cannot change what
  // the next row starts with.
  std::function<void(const TerminalView&)> check;
};

// The rows share one pane and run in order, so what a row leaves behind is there for the next
// ones. The attachments set for the image viewer's backward step, for example, are still needed by
// the two rows after it; moving or removing a row can break later ones.
TEST_F(TerminalViewTest, EachActionChangesThePaneAsItsRowSays) {
  ASSERT_TRUE(open_pane_at_prompt());
  // An attachment with nothing but its kind set; the viewer rows depend on how many there are, not
  // on their content.
  const auto image = [] {
    PromptAttachment a;
    a.kind = PromptAttachment::Kind::Image;
    return a;
  };
  // Used both as the action a dialog asks about and as the action its answer carries, so that the
  // two are equal.
  const auto link = TerminalAction{actions::SelectLink{3, "https://example.test/"}};
  // The height rows subtract the drag from the height and hold the result to a range. The history
  // panel goes 180 - 50 = 130, held to 160, and stays there on the second drag. The side card goes
  // 220 - 30 + 5 = 195, and 630 + 20 = 650 is held to 640.
  const std::vector<ActionCase> cases = {
      {"unlocked shell input locks first",
       [](TerminalView& v) { v.agent_mode = false, v.input_type_locked = false; },
       {actions::ToggleInputTypeLock{}},
       [](const TerminalView& v) { EXPECT_TRUE(!v.agent_mode && v.input_type_locked); }},
      {"then switches to locked agent input, then unlocks to shell",
       [](TerminalView& v) { v.agent_mode = false, v.input_type_locked = true; },
       {actions::ToggleInputTypeLock{}, actions::ToggleInputTypeLock{}},
       [](const TerminalView& v) { EXPECT_TRUE(!v.agent_mode && !v.input_type_locked); }},
      {"a chat mode locks agent input and closes the menus",
       [](TerminalView& v) { v.popups.mode_menu_open = true; },
       {actions::SetChatMode{ChatMode::Debug}},
       [this](const TerminalView& v) {
         // The row before ended in shell input, so the agent input seen here comes from choosing
         // the mode.
         EXPECT_EQ(v.chat_mode, ChatMode::Debug);
         EXPECT_TRUE(v.agent_mode && v.input_type_locked && !v.popups.mode_menu_open);
         // The placeholder belongs to the editor, a separate object, so the mode change has to
         // reach it as well as the pane's own fields.
         EXPECT_EQ(editor_->placeholder(), "Ask Kelmora\u2026");
       }},
      {"/plan plans in agent input and empties the input",
       [this](TerminalView& v) {
         // An earlier row left the pane in locked agent input. Starting from unlocked shell input
         // makes the checks below prove that the command itself sets both.
         v.agent_mode = false, v.input_type_locked = false, v.chat_mode = ChatMode::Agent;
         editor_->set_text("/plan");
       },
       {actions::RunSlashCommand{"/plan"}},
       [this](const TerminalView& v) {
         EXPECT_EQ(v.chat_mode, ChatMode::Plan);
         EXPECT_TRUE(v.agent_mode && v.input_type_locked);
         // A command that ran takes its text out of the input; the next row shows that unmatched
         // text stays.
         EXPECT_EQ(editor_->text(), "");
       }},
      {"/Plan is no command",
       [this](TerminalView& v) {
         // The mode is put back from Plan, otherwise the check could not tell whether \"/Plan\"
         // had been taken as the command.
         v.chat_mode = ChatMode::Agent;
         editor_->set_text("/Plan");
       },
       {actions::RunSlashCommand{"/Plan"}},
       [this](const TerminalView& v) {
         EXPECT_EQ(v.chat_mode, ChatMode::Agent);
         EXPECT_EQ(editor_->text(), "/Plan");
       }},
      {"/shell locks shell input",
       [](TerminalView& v) { v.agent_mode = true, v.input_type_locked = false; },
       {actions::RunSlashCommand{"/shell"}},
       [](const TerminalView& v) { EXPECT_TRUE(!v.agent_mode && v.input_type_locked); }},
      {"the palette wraps backward from the first of two matches",
       [this](TerminalView& v) {
         // Two commands start with \"/a\", so the valid selections are 0 and 1, and a step back
         // from 0 lands on 1.
         editor_->set_text("/a");
         v.popups.slash_palette_selected = 0;
       },
       {actions::SlashPaletteMove{false}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.slash_palette_selected, 1u); }},
      {"and forward from the last",
       [this](TerminalView& v) {
         // The opposite end: a step forward from 1 would be 2, which wraps to 0.
         editor_->set_text("/a");
         v.popups.slash_palette_selected = 1;
       },
       {actions::SlashPaletteMove{true}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.slash_palette_selected, 0u); }},
      {"a listing entry replaces the link hint",
       [](TerminalView& v) {
         v.selected_link = SelectedLink{"u", 1};
       },
       {actions::SelectDirEntry{2, "src", true}},
       [](const TerminalView& v) {
         EXPECT_FALSE(v.selected_link);
         // The stored entry puts the name before the block, the other way round from the action:
         // SelectDirEntry{2, \"src\", true} is kept as {\"src\", 2, true}.
         EXPECT_EQ(v.selected_dir_entry, (SelectedDirEntry{"src", 2, true}));
       }},
      {"most actions clear both hints first",
       [](TerminalView& v) {
         // Both hints are set by hand, and the action sent has nothing to do with either of them,
         // so their clearing comes from how actions are handled in general.
         v.selected_link = SelectedLink{"u", 1};
         v.selected_dir_entry = SelectedDirEntry{"a", 1, false};
       },
       {actions::CloseImageViewer{}},
       [](const TerminalView& v) { EXPECT_FALSE(v.selected_link || v.selected_dir_entry); }},
      {"menus leave them",
       [](TerminalView& v) {
         // Opening a menu is one of the actions that leave the hints, so the link set here has to
         // be there afterwards.
         v.selected_link = SelectedLink{"u", 1};
       },
       {actions::ToggleModeMenu{}},
       [](const TerminalView& v) { EXPECT_TRUE(v.selected_link.has_value()); }},
      {"a confirmed link selection keeps its hint (neither frame clears it)",
       [link](TerminalView& v) {
         // The pending action and the one in the answer are equal, which is what lets the answer
         // run it.
         v.popups.pending_confirm = PendingConfirm{"t", "b", "ok", link, true};
       },
       {actions::ResolveConfirm{true, actions::box_action(link)}},
       [](const TerminalView& v) {
         // Two actions are handled here, the answer and the link selection inside it. If the outer
         // one cleared the hints after the inner one had run, the new selection would be lost.
         EXPECT_EQ(v.selected_link, (SelectedLink{"https://example.test/", 3}));
         EXPECT_FALSE(v.popups.pending_confirm);
       }},
      {"a confirmation runs only the action it asked about",
       [this](TerminalView& v) {
         // The dialog asks about discarding a file, but the answer carries the revert. The counter
         // is set to zero in each row that reads it, so that no earlier row can influence it.
         agent_->reverts = 0;
         v.popups.pending_confirm = PendingConfirm{
             "t", "b", "ok", TerminalAction{actions::DiscardBranchFileConfirmed{"a"}}, true};
       },
       {actions::ResolveConfirm{true,
                                actions::box_action(actions::RevertLastAgentTurnConfirmed{})}},
       [this](const TerminalView& v) {
         EXPECT_EQ(agent_->reverts, 0);
         // The mismatched answer also ends the dialog; it does not stay up to be answered again.
         EXPECT_FALSE(v.popups.pending_confirm);
       }},
      {"a confirmed action sent without its dialog does nothing",
       [this](TerminalView&) { agent_->reverts = 0; },
       {actions::RevertLastAgentTurnConfirmed{}},
       [this](const TerminalView&) { EXPECT_EQ(agent_->reverts, 0); }},
      {"declining only drops the confirmation",
       [this](TerminalView& v) {
         agent_->reverts = 0;
         // The dialog is opened by its real action here. ctx_ points to the context of the running
         // view update, which the row's setup needs to call the handler itself.
         v.handle_action(actions::RevertLastAgentTurn{}, *ctx_);
       },
       {actions::ResolveConfirm{false,
                                actions::box_action(actions::RevertLastAgentTurnConfirmed{})}},
       [this](const TerminalView& v) {
         EXPECT_EQ(agent_->reverts, 0);
         EXPECT_FALSE(v.popups.pending_confirm);
       }},
      {"a new confirmation replaces the one on show",
       [this](TerminalView& v) { v.handle_action(actions::RevertLastAgentTurn{}, *ctx_); },
       {actions::DiscardBranchFile{"src/main.cpp"}},
       [](const TerminalView& v) {
         // A failed ASSERT leaves just this lambda, which keeps the lines below from reading an
         // empty optional; the loop goes on with the next row.
         ASSERT_TRUE(v.popups.pending_confirm);
         // The setup had opened the revert question, so the title, the body and the carried action
         // must all be those of the later one.
         EXPECT_EQ(v.popups.pending_confirm->title, "Discard changes to this file?");
         EXPECT_EQ(v.popups.pending_confirm->body,
                   "'src/main.cpp' will be restored to its last committed state. This cannot be "
                   "undone.");
         // The carried action holds the path named in the question, so the answer applies to that
         // file.
         EXPECT_EQ(v.popups.pending_confirm->action,
                   TerminalAction{actions::DiscardBranchFileConfirmed{"src/main.cpp"}});
       }},
      {"discarding everything outside a repository asks nothing",
       [](TerminalView& v) { v.popups.pending_confirm.reset(); },
       {actions::DiscardAllBranchChanges{}},
       [](const TerminalView& v) { EXPECT_FALSE(v.popups.pending_confirm); }},
      {"the history panel stops at its smallest height",
       [](TerminalView& v) { v.popups.cmd_history_height = 180; },
       {actions::CmdHistResizeBy{50}, actions::CmdHistResizeBy{50}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.cmd_history_height, 160); }},
      {"the side card at its largest",
       [](TerminalView& v) { v.side_shell.card_height = 220; },
       {actions::SideCardResizeBy{-1000}},
       [](const TerminalView& v) { EXPECT_EQ(v.side_shell.card_height, 640); }},
      {"the side card at its smallest stays there",
       [](TerminalView& v) { v.side_shell.card_height = 120; },
       {actions::SideCardResizeBy{10}},
       [](const TerminalView& v) { EXPECT_EQ(v.side_shell.card_height, 120); }},
      {"the side card grows to its largest and no further",
       [](TerminalView& v) { v.side_shell.card_height = 630; },
       {actions::SideCardResizeBy{-20}},
       [](const TerminalView& v) { EXPECT_EQ(v.side_shell.card_height, 640); }},
      {"a drag down makes the side card shorter",
       [](TerminalView& v) { v.side_shell.card_height = 220; },
       {actions::SideCardResizeBy{30}, actions::SideCardResizeBy{-5}},
       [](const TerminalView& v) { EXPECT_EQ(v.side_shell.card_height, 195); }},
      {"the image viewer wraps backward",
       [&](TerminalView& v) {
         // With three images, a step of -1 from 0 lands on 2. The next row goes from 2 by 4 to 6,
         // which wraps to 0.
         v.pending_attachments = {image(), image(), image()};
         v.popups.image_viewer = 0;
       },
       {actions::ImageViewerNav{-1}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.image_viewer, 2u); }},
      {"and forward",
       [](TerminalView& v) { v.popups.image_viewer = 2; },
       {actions::ImageViewerNav{4}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.image_viewer, 0u); }},
      {"removing past the end removes nothing",
       [](TerminalView& v) { v.popups.image_viewer = 1; },
       {actions::RemovePendingAttachment{3}},
       [](const TerminalView& v) {
         // Index 3 is one past the last of the three images that the viewer rows left in place.
         // The viewer's own position must not move either.
         EXPECT_EQ(v.pending_attachments.size(), 3u);
         EXPECT_EQ(v.popups.image_viewer, 1u);
       }},
      {"the proxy count never goes below nothing",
       [](TerminalView& v) { v.proxy_typed_count = 2; },
       {actions::ForwardRichInputProxyKey{"", -5}},
       [](const TerminalView& v) { EXPECT_EQ(v.proxy_typed_count, 0u); }},
      {"a correction is put into the input once",
       [this](TerminalView& v) {
         // The action is sent twice. The first puts the text into the empty input and uses up the
         // correction, so the second finds none and the text stays as it is.
         editor_->set_text("");
         v.correction = PaneCorrection{1, {"git status", "git_typo"}};
       },
       {actions::ApplyCorrection{}, actions::ApplyCorrection{}},
       [this](const TerminalView& v) {
         EXPECT_EQ(editor_->text(), "git status");
         EXPECT_FALSE(v.correction);
       }},
      {"a block's filter bar toggles closed",
       [](TerminalView& v) { v.block_filter.reset(); },
       {actions::ToggleBlockFilter{5}, actions::ToggleBlockFilter{5}},
       [](const TerminalView& v) {
         // The first toggle opens the bar on block 5, the second finds it open on the same block
         // and closes it.
         EXPECT_FALSE(v.block_filter);
         EXPECT_FALSE(v.popups.block_menu);
       }},
      {"and moves to another block empty",
       [](TerminalView& v) {
         // The bar starts on block 5 with a query, so that the toggle on block 6 has something it
         // could wrongly carry over.
         v.block_filter = ActiveBlockFilter{5, {"err", nullptr, false}};
       },
       {actions::ToggleBlockFilter{6}},
       [](const TerminalView& v) {
         ASSERT_TRUE(v.block_filter);
         // A toggle on another block moves the bar instead of closing it.
         EXPECT_EQ(v.block_filter->block, 6u);
         EXPECT_EQ(v.block_filter->filter.query, "");
       }},
      {"a click below every block opens no menu",
       [](TerminalView& v) { v.popups.block_menu.reset(); },
       {actions::OpenBlockMenuAtClick{10, 100000}},
       [](const TerminalView& v) { EXPECT_FALSE(v.popups.block_menu); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      // Lent to the setup steps that call the handler themselves. The context is valid during this
      // update only, so the pointer is cleared before the update ends.
      ctx_ = &cx;
      c.before(v);
      for (const auto& action : c.actions) v.handle_action(action, cx);
      ctx_ = nullptr;
    });
    // Called outside the update, so the checks see the pane as the whole row left it.
    c.check(view());
  }
}

TEST_F(TerminalViewTest, VimModeAndTheModelChangeTheSharedSettingsAndKeepOtherChanges) {
  open_pane();
  // Another part of the program changed the settings after the pane read them.
  settings::EditorSettings changed = *settings::EditorSettings::current();
  // Neither this value nor the telemetry flag is touched by the two actions. They are there to be
  // lost if the pane saved a whole older copy of its settings.
  changed.terminal.font_size = 17;
  ASSERT_TRUE(settings::EditorSettings::save(changed).has_value());
  settings::AppSettings app = *settings::AppSettings::current();
  app.telemetry_enabled = true;
  ASSERT_TRUE(settings::AppSettings::save(app).has_value());
  // The expected result is the opposite of this, so the test does not depend on which value is the
  // default.
  const bool vim_before = settings::EditorSettings::current()->vim_mode_enabled;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleVimMode{}, cx);
    // Opened by hand, so that its being closed at the end is the work of choosing a model.
    v.popups.model_menu_open = true;
    v.handle_action(actions::SetAgentModel{"gpt-test"}, cx);
  });
  const settings::EditorSettings saved = settings::EditorSettings::load();
  EXPECT_EQ(saved.vim_mode_enabled, !vim_before);
  // Still 17, so the toggle changed its one field in the newest settings and not in what the pane
  // had read when it opened.
  EXPECT_EQ(saved.terminal.font_size, 17);
  // The editor has its own mode flag, which must follow the saved setting.
  EXPECT_EQ(editor_->vim_mode(), !vim_before);
  const settings::AppSettings saved_app = settings::AppSettings::load();
  EXPECT_EQ(saved_app.selected_model, "gpt-test");
  EXPECT_TRUE(saved_app.telemetry_enabled);
  EXPECT_FALSE(view().popups.model_menu_open);
}

// A file where the settings folder must be (a read-only folder would not stop root): the
// change holds for this run and the pane's notice line says it was not saved.
TEST_F(TerminalViewTest, ASettingsChangeThatCannotBeSavedIsToldOnTheNoticeLine) {
  open_pane();
  const std::filesystem::path folder = settings::editor_settings_path().parent_path();
  // The real folder is renamed beside itself and put back later, so the settings in it are kept.
  const std::filesystem::path aside = folder.string() + ".aside";
  // A fresh test home may have written no settings yet.
  std::filesystem::create_directories(folder);
  std::filesystem::rename(folder, aside);
  // The stream is a temporary and closes at the end of the statement, so the file is in place
  // before the action tries to save.
  std::ofstream(folder) << "not a folder";
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleVimMode{}, cx);
  });
  // The notice is copied here and checked after the folder is back. An ASSERT that failed earlier
  // would leave the test and the plain file would stay where the folder belongs.
  const std::optional<std::string> notice = view().input_notice;
  std::filesystem::remove(folder);
  std::filesystem::rename(aside, folder);
  ASSERT_TRUE(notice.has_value());
  EXPECT_TRUE(notice->starts_with("Settings not saved: ")) << *notice;
  // A save that lands again says nothing new.
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    // The first notice is removed, so that one found after the second toggle could only be a new
    // one.
    v.input_notice.reset();
    v.handle_action(actions::ToggleVimMode{}, cx);
  });
  EXPECT_FALSE(view().input_notice.has_value());
}

TEST_F(TerminalViewTest, AChosenFolderWithQuotesIsEnteredByTheShell) {
  // A single quote, double quotes, spaces and a command substitution in one name: a quoting that
  // misses one of them enters another folder, fails, or runs the touch.
  const auto folder = home_.home() / "it's \"here\" $(touch pwned)";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    // Opened by hand to show that choosing a folder closes the menu.
    v.git_panel.folder_menu_open = true;
    v.handle_action(actions::ChangeDirectory{folder.string()}, cx);
  });
  EXPECT_FALSE(view().git_panel.folder_menu_open);
  ASSERT_TRUE(wait_for([&] { return with_state([&](const auto& s) { return s.cwd == folder; }); }));
  // The shell would run a substitution before the cd itself, and touch writes into the current
  // folder. Both the folder the shell came from and the one it entered are looked at, once the new
  // folder has been reported.
  EXPECT_FALSE(std::filesystem::exists(home_.home() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
}

TEST_F(TerminalViewTest, OpeningAListingEntryEntersFoldersAndNeverStartsPrograms) {
  std::filesystem::create_directories(home_.home() / "sub");
  {
    // A plain text, a script and a desktop entry. Each of the last two would create a file if it
    // were run.
    std::ofstream(home_.home() / "notes.txt") << "x";
    std::ofstream(home_.home() / "run.sh") << "#!/bin/sh\ntouch pwned\n";
    std::ofstream(home_.home() / "app.desktop") << "[Desktop Entry]\nExec=touch pwned\n";
  }
  // Just the script is made executable; the desktop entry has to be recognised without that
  // permission.
  std::filesystem::permissions(home_.home() / "run.sh", std::filesystem::perms::owner_all);
  open_pane();
  const auto block = run("ls").block_id;
  const auto opened = [&] { return loop_->platform().opened_paths; };
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::OpenDirEntry{block, "notes.txt", false}, cx);
    v.handle_action(actions::OpenDirEntry{block, "run.sh", false}, cx);
    v.handle_action(actions::OpenDirEntry{block, "app.desktop", false}, cx);
  });
  // The text file is opened itself. For the script and the desktop entry the folder that holds
  // them is opened instead, which is why the home folder appears twice.
  EXPECT_EQ(opened(), (std::vector<std::string>{(home_.home() / "notes.txt").string(),
                                                home_.home().string(), home_.home().string()}));
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    // Selected by hand, so that its absence below shows that opening an entry drops the hint.
    v.selected_dir_entry = SelectedDirEntry{"sub/", block, true};
    v.handle_action(actions::OpenDirEntry{block, "sub/", true}, cx);
  });
  EXPECT_FALSE(view().selected_dir_entry);
  // The entry's name ends in a slash, yet the reported folder must not: two paths that differ in a
  // trailing slash compare as unequal.
  ASSERT_TRUE(wait_for(
      [&] { return with_state([&](const auto& s) { return s.cwd == home_.home() / "sub"; }); }));
}

}  // namespace
}  // namespace kelmora::terminal::view
