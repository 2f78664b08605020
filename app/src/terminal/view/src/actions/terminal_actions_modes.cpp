// The input bar's modes: shell or agent input and its lock, the chat mode and model
// menus, vim mode, path completion and the slash commands.

#include <mutex>

#include "actions/terminal_action_arms.hpp"
#include "console/fs_suggest.hpp"
#include "console/path_picker.hpp"
#include "kelmora/terminal/view/input/shell_quoting.hpp"
#include "kelmora/terminal/view/input/slash_commands.hpp"
#include "kelmora_common/log.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::terminal::view {

using Arms = TerminalActionArms;
using Context = TerminalActionArms::Context;
using kelmora_common::log_warn;

namespace {

// Settings the pane changes (vim mode, the model) are read from the process-wide snapshot
// when they change, never from a copy the pane took earlier, so a change made meanwhile
// elsewhere (the settings window, another pane) is kept; one lock orders the pane's own
// read-change-save steps.
std::mutex& pane_settings_edit_lock() {
  static std::mutex lock;
  return lock;
}

// A save that failed is logged and told on the pane's notice line: the change holds for
// this run, and the user hears that it will not outlast it.
void tell_unsaved(TerminalView& v, const kelmora_common::Result<void>& saved,
                  std::string_view file) {
  if (saved) return;
  log_warn(kViewLogTarget, "[settings] {} not saved: {}", file, saved.error().message());
  v.input_notice = "Settings not saved: " + saved.error().message();
}

template <typename F>
settings::EditorSettings edit_editor_settings_snapshot(TerminalView& v, F&& change) {
  std::lock_guard lock(pane_settings_edit_lock());
  settings::EditorSettings next = *settings::EditorSettings::current();
  change(next);
  tell_unsaved(v, settings::EditorSettings::save(next), "settings.json");
  return next;
}

// From the file, so that a change another window saved since this one read the settings
// is kept.
template <typename F>
void edit_app_settings_file(TerminalView& v, F&& change) {
  std::lock_guard lock(pane_settings_edit_lock());
  settings::AppSettings next = settings::AppSettings::load();
  change(next);
  tell_unsaved(v, settings::AppSettings::save(next), "app_settings.json");
}

std::filesystem::path modes_session_cwd(const TerminalView& v) {
  std::lock_guard lock(v.session()->mutex);
  return v.session()->state.cwd;
}

}  // namespace

// --- input type and chat mode

void Arms::run(TerminalView& v, const actions::ToggleInputTypeLock&, Context& cx) {
  v.toggle_input_type_lock(cx);
}

void Arms::run(TerminalView& v, const actions::ToggleModeMenu&, Context& cx) {
  v.popups.mode_menu_open = !v.popups.mode_menu_open;
  v.popups.model_menu_open = false;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::SetChatMode& a, Context& cx) {
  v.chat_mode = a.mode;
  v.popups.mode_menu_open = false;
  v.popups.model_menu_open = false;
  v.agent_mode = true;
  v.input_type_locked = true;
  v.set_input_placeholder();
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ToggleModelMenu&, Context& cx) {
  v.popups.model_menu_open = !v.popups.model_menu_open;
  v.popups.mode_menu_open = false;
  v.git_panel.branch_menu_open = false;
  v.git_panel.folder_menu_open = false;
  v.model_menu_selection = 0;
  v.model_search_editor_->set_text("");
  v.model_search_query.clear();
  if (v.popups.model_menu_open) {
    v.model_search_editor_->focus();
    // Signed out or not fetched yet: the menu lists the account's models once they come.
    v.refresh_account();
  }
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::SetAgentModel& a, Context& cx) {
  edit_app_settings_file(v, [&](settings::AppSettings& s) { s.selected_model = a.model_id; });
  v.popups.model_menu_open = false;
  cx.notify();
}

void TerminalView::toggle_vim_mode(Context& cx) {
  editor_settings.vim_mode_enabled =
      edit_editor_settings_snapshot(*this, [](settings::EditorSettings& s) {
        s.vim_mode_enabled = !s.vim_mode_enabled;
      }).vim_mode_enabled;
  editor().set_vim_mode(editor_settings.vim_mode_enabled);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ToggleVimMode&, Context& cx) {
  v.toggle_vim_mode(cx);
}

// --- path completion

namespace {

bool picker_open(const TerminalView& v, Context& cx) {
  return v.path_picker().valid() && cx.app().read_model(v.path_picker()).active();
}

// The input with picker entry `index` in place of the word being completed; none when the
// picker has no such entry.
std::optional<std::string> completed_input(TerminalView& v, std::size_t index, Context& cx) {
  const auto& picker = cx.app().read_model(v.path_picker());
  if (!picker.completions() || index >= picker.completions()->items.size()) return std::nullopt;
  // POSIX shells read the completer's backslashes; the others get the name as one word
  // quoted their way, so a folder named like a command substitution stays a name.
  console::QuoteWord quote;
  if (const auto kind = v.shell_kind();
      kind == ShellKind::Fish || kind == ShellKind::PowerShell || kind == ShellKind::Nushell) {
    quote = [kind](std::string_view word) { return quote_for_shell(word, kind); };
  }
  return console::apply_fs_completion(v.input_editor().text(), *picker.completions(),
                                      picker.completions()->items[index], quote,
                                      quote_rules_for(v.shell_kind()));
}

void accept_picker_entry(TerminalView& v, std::size_t index, Context& cx) {
  if (!picker_open(v, cx)) return;
  auto line = completed_input(v, index, cx);
  v.change_path_picker([](console::PathPicker& p) { p.dismiss(); }, cx);
  if (line) v.accept_completion(std::move(*line), cx);
  cx.notify();
}

}  // namespace

void Arms::run(TerminalView& v, const actions::TabComplete&, Context& cx) {
  if (v.pending_workflow) {
    v.workflow_arg_step(true, cx);
    return;
  }
  if (picker_open(v, cx)) {
    v.change_path_picker([](console::PathPicker& p) { p.select_next(); }, cx);
    cx.notify();
    return;
  }
  const std::string text = v.editor().text();
  if (text == "cd") {
    // Only the blank a path needs; the picker waits for the next Tab.
    v.set_input_text("cd ", cx);
    return;
  }
  const console::QuoteRules rules = quote_rules_for(v.shell_kind());
  if (!console::classify_cd_command(text, rules)) {
    // No path to complete: the suggestion shown after the line ("git chec" and its
    // "kout") is what Tab completes to, as Right takes it.
    const EditorKeyState state = v.editor().key_state();
    if (state.ghost_shown && state.cursor_at_end) {
      v.editor().accept_ghost();
      cx.notify();
    }
    return;
  }
  const std::filesystem::path cwd = modes_session_cwd(v);
  v.change_path_picker([&](console::PathPicker& p) { p.refresh(text, cwd, v.agent_mode, rules); },
                       cx);
  const auto& picker = cx.app().read_model(v.path_picker_);
  if (picker.active() && picker.completions() && picker.completions()->items.size() == 1) {
    accept_picker_entry(v, 0, cx);
    return;
  }
  v.editor().set_ghost(std::nullopt);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::TabCompletePrev&, Context& cx) {
  if (v.pending_workflow) {
    v.workflow_arg_step(false, cx);
    return;
  }
  if (!picker_open(v, cx)) return;
  v.change_path_picker([](console::PathPicker& p) { p.select_previous(); }, cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::AcceptCompletion&, Context& cx) {
  if (!picker_open(v, cx)) return;
  accept_picker_entry(v, cx.app().read_model(v.path_picker_).selected(), cx);
}

void Arms::run(TerminalView& v, const actions::ClickPathCompletion& a, Context& cx) {
  accept_picker_entry(v, a.index, cx);
}

void Arms::run(TerminalView& v, const actions::DismissCompletion&, Context& cx) {
  if (v.path_picker_.valid()) {
    v.change_path_picker([](console::PathPicker& p) { p.dismiss(); }, cx);
  }
  v.refresh_ghost_suggestion(v.editor().text(), cx);
  cx.notify();
}

// A completed line is handled as if it had been typed: it may be a "cd " that wants the
// picker again, or text the mode detection should see.
void TerminalView::accept_completion(std::string text, Context& cx) {
  editor().set_text(text);
  on_input_changed(text, cx);
}

void TerminalView::set_input_text(std::string text, Context& cx) {
  editor().set_text(std::move(text));
  refresh_ghost_suggestion(editor().text(), cx);
  cx.notify();
}

// --- slash commands

void Arms::run(TerminalView& v, const actions::SlashPaletteMove& a, Context& cx) {
  const std::size_t n = slash_command_matches(v.editor().text()).size();
  if (n == 0) return;
  std::size_t& index = v.popups.slash_palette_selected;
  if (a.forward) {
    index = (index + 1) % n;
  } else {
    index = index == 0 || index >= n ? n - 1 : index - 1;
  }
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::RunSlashCommand& a, Context& cx) {
  const SlashCommand* command = find_slash_command(a.name);
  if (command == nullptr) return;
  switch (command->kind) {
    case SlashCommandKind::InputMode:
      v.agent_mode = command->argument == 1;
      v.input_type_locked = true;
      v.set_input_placeholder();
      break;
    case SlashCommandKind::Clear:
      v.pending_attachments.clear();
      v.attached_blocks.clear();
      v.handle_action(actions::ClearAgentConversation{}, cx);
      break;
    case SlashCommandKind::ChatMode:
      v.handle_action(actions::SetChatMode{static_cast<ChatMode>(command->argument)}, cx);
      break;
    case SlashCommandKind::ModelMenu:
      v.handle_action(actions::ToggleModelMenu{}, cx);
      break;
  }
  v.editor().set_text("");
  v.popups.slash_palette_selected = 0;
  cx.notify();
}

}  // namespace kelmora::terminal::view
