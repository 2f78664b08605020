// Input editor events, the command history pop-up and the history and workflow searches.

#include "kelmora/terminal/view/pane/terminal_view.hpp"

#include "console/fs_suggest.hpp"
#include "console/history_search.hpp"
#include "console/shell_aliases.hpp"
#include "console/text_util.hpp"
#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_index/walk.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "settings/app_settings.hpp"
#include "settings/ui_settings.hpp"

#include "kelmora/terminal/view/input/shell_quoting.hpp"
#include "pane/pane_support.hpp"

namespace kelmora::terminal::view {

// Branches that return early leave the notify to the function they call or have changed nothing;
// the others fall through to the one at the end.
void TerminalView::on_input_editor_event(const InputEditorEvent& event, Context& cx) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, editor_event::Edited>) {
          // Typing over the argument being filled keeps the workflow, so Tab and Shift+Tab
          // still step to the others; an edit anywhere else ends the filling.
          // The text as the editor holds it now: an edit that replaces a selection sends
          // two events, the deletion's and the insertion's, both after the editor is done.
          const std::string now = editor().text();
          // Remembered before the workflow can be reset below: the edit that ends the filling must
          // still be handled with the editor's present text, not the event's.
          const bool filling = pending_workflow.has_value();
          if (pending_workflow && pending_workflow->command != now) {
            // On success this may rewrite the workflow's command, which is why the command is
            // compared with the editor's text a second time.
            if (!console::follow_argument_edit(*pending_workflow, workflow_arg_index, now)) {
              pending_workflow.reset();
            } else if (pending_workflow->command != now) {
              // The argument's other places took what was typed: the input shows the
              // command that will run, the cursor at the end of the argument being typed.
              editor().set_text(pending_workflow->command);
              const auto& range = pending_workflow->arg_ranges[workflow_arg_index];
              // Argument ranges are byte offsets, while the editor selects by characters: in "é x"
              // the byte offset 4 is character 3.
              const std::size_t at = console::char_count(
                  std::string_view(pending_workflow->command).substr(0, range.end));
              editor().select(std::pair{at, at});
              on_input_changed(pending_workflow->command, cx);
              return;
            }
          }
          on_input_changed(filling ? now : e.text, cx);
          return;
        } else if constexpr (std::is_same_v<E, editor_event::Clicked>) {
          if (path_picker_.valid()) {
            change_path_picker([](console::PathPicker& picker) { picker.dismiss(); }, cx);
          }
          editor().focus();
          cx.emit(TerminalFocusEvent{});
        } else if constexpr (std::is_same_v<E, editor_event::GhostAcceptRequested>) {
          editor().accept_ghost();
        } else if constexpr (std::is_same_v<E, editor_event::LastArgumentRequested>) {
          if (!last_shell_command) return;
          auto insertion = last_argument_insertion(*last_shell_command);
          if (!insertion) return;
          editor().insert_at_cursor(*insertion);
        } else if constexpr (std::is_same_v<E, editor_event::HistoryNavigate>) {
          navigate_history(e.direction, cx);
          return;
        } else if constexpr (std::is_same_v<E, editor_event::MentionQuery>) {
          if (!mention_roots_) return;
          const std::filesystem::path cwd =
              cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
          auto root = mention_roots_(cwd);
          if (!root) {
            // Without the index the mention offers the folder's own files, walked under the
            // same ignore rules once per folder and mention.
            if (e.query.empty() || !walked_mention_files_ || walked_mention_files_->first != cwd) {
              std::vector<std::filesystem::path> files;
              // A failed walk leaves the list empty, and that is remembered too, so the folder is
              // not walked again for each typed character of the same mention.
              if (auto walked = kelmora_index::list_files(cwd, kMentionWalkLimit)) {
                for (auto& file : *walked) files.push_back(std::move(file.relative));
              }
              walked_mention_files_.emplace(cwd, std::move(files));
            }
            root = walked_mention_files_;
          }
          editor().set_mention_completions(e.request,
                                           mention_completions(root->first, root->second, e.query));
        }
        cx.notify();
      },
      event);
}

// Takes every text change of the input through the same steps in a fixed order: search query,
// alias, /agent or /shell, path picker, suggestion, classification. The first three can end the
// handling early, so a step added further down does not run for them.
void TerminalView::on_input_changed(std::string_view text, Context& cx) {
  // A new text gives a new list of matches, so the old index would point at another entry or past
  // the end.
  popups.slash_palette_selected = 0;
  // While a search pop-up is open the text is its query.
  if (history_search.open || workflow_search.open) {
    cx.notify();
    return;
  }
  // Cleared ahead of the early returns below, so a suggestion made for the former text does not
  // stay beside an expanded alias or a switched mode.
  editor().clear_ghost();
  if (!text.empty() && text.back() == ' ') {
    // Only the space that ends the first word expands it: at later spaces an alias that
    // starts with its own name ("ls" for "ls --color") would grow every time.
    const auto words = console::split_words_with_offsets(text);
    if (const auto expansion =
            words.size() == 1
                ? console::expand_alias(shell_aliases, text.substr(0, words.front().end))
                : std::nullopt) {
      std::string expanded = *expansion + " ";
      // With ll standing for "ls -l", "ll " becomes "ls -l ". An alias that expands to itself
      // changes nothing, and the text goes on through the remaining steps.
      if (expanded != text) {
        editor().set_text(std::move(expanded));
        cx.notify();
        return;
      }
    }
  }
  const std::string_view word = console::trim_unicode(text);
  // Acts only when the word changes the mode. The lock then keeps the classification further down
  // from running on later edits and undoing the choice.
  if ((word == "/agent" && !agent_mode) || (word == "/shell" && agent_mode)) {
    agent_mode = word == "/agent";
    input_type_locked = true;
    set_input_placeholder();
    cx.notify();
    return;
  }
  if (path_picker_.valid() && cx.app().read_model(path_picker_).active()) {
    std::filesystem::path cwd;
    {
      // The session state is shared, so cwd is copied under its mutex; the block releases the lock
      // before the picker and editor are called.
      std::lock_guard lock(session_handle_->mutex);
      cwd = session_handle_->state.cwd;
    }
    const console::QuoteRules rules = quote_rules_for(shell_kind());
    // A bare "cd" has no target to complete yet, so it dismisses the picker, as does text that is
    // no longer a cd command.
    const bool keep = text != "cd" && console::classify_cd_command(text, rules);
    change_path_picker(
        [&](console::PathPicker& picker) {
          if (keep) {
            picker.refresh(text, cwd, agent_mode, rules);
          } else {
            picker.dismiss();
          }
        },
        cx);
  }
  refresh_ghost_suggestion(text, cx);
  // A program reading the terminal gets what is typed; only text for the prompt is
  // classified.
  if (editor_settings.input_autodetection_enabled && !input_type_locked && !full_screen_use() &&
      !command_active()) {
    schedule_input_classification(text, cx);
  }
  cx.notify();
}

void TerminalView::preview_cmd_history() {
  // The bounds check makes this a no-op on an empty list.
  if (cmd_history_selected < cmd_history_entries.size()) {
    const std::string& command = cmd_history_entries[cmd_history_selected].command;
    // When the pop-up serves the second editor, the command is shown with a leading "!": "ls"
    // becomes "!ls".
    cmd_history_editor().set_text(cmd_history_for_second_editor ? "!" + command : command);
  }
}

void TerminalView::close_cmd_history(bool restore, Context& cx) {
  if (!cmd_history_open) return;
  cmd_history_open = false;
  // Must come before the clearing below, which empties the saved text. Without restore the editor
  // keeps the previewed command.
  if (restore) cmd_history_editor().set_text(cmd_history_saved_input);
  cmd_history_entries.clear();
  cmd_history_saved_input.clear();
  cmd_history_prefix.clear();
  cx.notify();
}

// Gathers the rows newest first, narrows them to those starting with the typed text, and previews
// the first one in the editor. The stored commands are preferred; this session's history is used
// only when they give no rows.
void TerminalView::open_cmd_history(Context& cx) {
  const std::string input = editor().text();
  const std::string query = pane_support::trimmed(input);
  std::vector<CmdHistoryEntry> rows;
  if (recent_commands_) {
    if (auto stored = recent_commands_()) {
      for (auto& entry : *stored) {
        if (!pane_support::is_clear_word(entry.command))
          rows.push_back({entry.command, entry.last_used_at_unix_ms});
      }
    }
  }
  if (rows.empty()) {
    // These rows carry no time of their own here, so they all get the present one.
    const std::int64_t now = pane_support::unix_ms_now();
    for (auto it = session_history.rbegin(); it != session_history.rend(); ++it) {
      if (pane_support::is_clear_word(*it)) continue;
      // Walking from the newest back keeps the latest use of a repeated command: ls, make, ls
      // gives ls, make.
      if (std::ranges::any_of(rows, [&](const auto& row) { return row.command == *it; })) continue;
      rows.push_back({*it, now});
    }
  }
  std::string prefix;
  if (!query.empty()) {
    std::vector<CmdHistoryEntry> matching;
    for (const auto& row : rows) {
      if (row.command.starts_with(query)) matching.push_back(row);
    }
    // If nothing starts with the typed text, the full list is shown and the prefix stays empty, so
    // stepping is not narrowed either.
    if (!matching.empty()) {
      rows = std::move(matching);
      prefix = query;
    }
  }
  // Returns before any member is touched, so the typed text and the closed pop-up stay as they
  // were.
  if (rows.empty()) return;
  // Saved untrimmed, so closing the pop-up gives back exactly what was typed, spaces included.
  cmd_history_saved_input = input;
  cmd_history_prefix = std::move(prefix);
  cmd_history_entries = std::move(rows);
  cmd_history_selected = 0;
  cmd_history_open = true;
  cmd_history_for_second_editor = false;
  // The preview reads the entries, the selected index and the second editor flag, so all of them
  // must be set by now.
  preview_cmd_history();
  cx.notify();
}

// The arrow keys serve whatever is open, in this order: history search, path picker, command
// history. With none open, Up opens the command history and Down does nothing.
void TerminalView::navigate_history(HistoryDirection direction, Context& cx) {
  if (history_search.open) {
    if (direction == HistoryDirection::Up) {
      handle_action(actions::HistorySearchUp{}, cx);
    } else {
      handle_action(actions::HistorySearchDown{}, cx);
    }
    return;
  }
  if (path_picker_.valid() && cx.app().read_model(path_picker_).active()) {
    change_path_picker(
        [direction](console::PathPicker& picker) {
          if (direction == HistoryDirection::Up) {
            picker.select_previous();
          } else {
            picker.select_next();
          }
        },
        cx);
    cx.notify();
    return;
  }
  if (!cmd_history_open) {
    if (direction == HistoryDirection::Up) open_cmd_history(cx);
    return;
  }
  // Handled first because size() - 1 below would wrap around on an empty list.
  if (cmd_history_entries.empty()) {
    close_cmd_history(true, cx);
    return;
  }
  if (direction == HistoryDirection::Up) {
    // Up moves towards older entries and stops at the oldest.
    cmd_history_selected = std::min(cmd_history_entries.size() - 1, cmd_history_selected + 1);
  } else {
    // The pop-up lists the newest first; the step towards newer entries reads them oldest
    // first, and past the newest one the typed text comes back.
    std::vector<std::string> oldest_first;
    oldest_first.reserve(cmd_history_entries.size());
    for (auto it = cmd_history_entries.rbegin(); it != cmd_history_entries.rend(); ++it) {
      oldest_first.push_back(it->command);
    }
    const std::size_t last = oldest_first.size() - 1;
    // The index is mirrored between the two orders: with four entries, selected 2 is oldest-first
    // 1. A match found at 2 then maps back to selected 1.
    const auto newer = console::prefixed_history_matches(oldest_first, cmd_history_prefix, true,
                                                         last - cmd_history_selected);
    if (!newer) {
      close_cmd_history(true, cx);
      cmd_history_editor().clear_ghost();
      return;
    }
    cmd_history_selected = last - newer->first;
  }
  preview_cmd_history();
  cx.notify();
}

// --- history and workflow searches ----------------------------------------------------

namespace {

// The commands are gathered once per opening; a command run meanwhile gathers them again.
void rank_history_search(HistorySearchState& search, const std::vector<std::string>& history) {
  // The index is kept while the history is unchanged, so typing a query only ranks again.
  if (!search.index.gathered_from(history)) search.index = HistorySearchIndex(history);
  search.results = search.index.rank(search.query);
}

}  // namespace

void TerminalView::open_history_search(Context& cx) {
  // Taken before the editor is emptied below; leaving the search with restore puts this text back.
  history_search.saved_input = editor().text();
  // Set before the editor's text changes, because on_input_changed treats the text as a query only
  // while a search is open.
  history_search.open = true;
  history_search.query.clear();
  history_search.selected = 0;
  history_search.index = HistorySearchIndex(session_history);
  rank_history_search(history_search, session_history);
  // Closes the workflow search if it is open, and false leaves its saved text out of the editor.
  // open_workflow_search does the same to this search through restore_input_text.
  apply_input_buffer(false, cx);
  dismiss_path_picker(cx);
  editor().set_text("");
  cx.notify();
}

void TerminalView::append_history_query(std::string_view text, Context& cx) {
  if (!history_search.open) return;
  history_search.query += text;
  history_search.selected = 0;
  rank_history_search(history_search, session_history);
  editor().set_text(history_search.query);
  cx.notify();
}

void TerminalView::history_search_backspace(Context& cx) {
  if (!history_search.open) return;
  if (history_search.query.empty()) {
    // Backspace on an empty query leaves the search and gives back the text typed before it.
    restore_input_text(true, cx);
    return;
  }
  // Removes a whole UTF-8 character, so the query is not cut inside one.
  history_search.query = drop_last_character(history_search.query);
  history_search.selected = 0;
  rank_history_search(history_search, session_history);
  editor().set_text(history_search.query);
  cx.notify();
}

void TerminalView::accept_history_search(Context& cx) {
  // With nothing selected the search stays open on its query.
  if (!history_search.open || history_search.selected >= history_search.results.size()) return;
  // Copied first, since resetting the search on the next line destroys the results that hold it.
  std::string chosen = history_search.results[history_search.selected].text;
  history_search = {};
  // The search is already closed here, so the chosen command counts as input and no longer as a
  // query.
  editor().set_text(std::move(chosen));
  cx.notify();
}

void TerminalView::restore_input_text(bool restore, Context& cx) {
  if (!history_search.open) return;
  // Takes the saved text and closes the search in one step, so the text set below is not read as a
  // query.
  std::string saved = std::exchange(history_search, {}).saved_input;
  if (restore) {
    editor().set_text(saved);
    refresh_ghost_suggestion(saved, cx);
  }
  cx.notify();
}

void TerminalView::dismiss_path_picker(Context& cx) {
  // Returns early when there is no picker or it is inactive, so callers need not check first.
  if (!path_picker_.valid() || !cx.app().read_model(path_picker_).active()) return;
  change_path_picker([](console::PathPicker& picker) { picker.dismiss(); }, cx);
}

// Picker changes go through here so that the editor's marked range follows them; updating the
// model directly would leave the old mark in place.
void TerminalView::change_path_picker(const std::function<void(console::PathPicker&)>& change,
                                      Context& cx) {
  cx.app().update_model(path_picker_, [&](console::PathPicker& picker, auto&) { change(picker); });
  const console::PathPicker& shown = cx.app().read_model(path_picker_);
  std::optional<std::pair<std::size_t, std::size_t>> replaced;
  if (shown.active() && shown.completions()) {
    replaced = std::pair{shown.completions()->replace_start, shown.completions()->replace_end};
  }
  // An inactive picker, or one without completions, passes no range, which removes the mark.
  editor().set_marked_range(replaced);
}

void TerminalView::open_workflow_search(Context& cx) {
  workflow_search.saved_input = editor().text();
  workflow_search.open = true;
  workflow_search.query.clear();
  workflow_search.selected = 0;
  // An empty query ranks all the workflows, so the list has content before anything is typed.
  workflow_search.matches = rank_workflows(workflows, "");
  restore_input_text(false, cx);
  dismiss_path_picker(cx);
  editor().set_text("");
  cx.notify();
}

void TerminalView::workflow_search_query_append(std::string_view text, Context& cx) {
  if (!workflow_search.open) return;
  workflow_search.query += text;
  workflow_search.selected = 0;
  workflow_search.matches = rank_workflows(workflows, workflow_search.query);
  // The editor shows the query while the search is open; the user's own text waits in saved_input.
  editor().set_text(workflow_search.query);
  cx.notify();
}

void TerminalView::workflow_search_backspace(Context& cx) {
  if (!workflow_search.open) return;
  if (workflow_search.query.empty()) {
    apply_input_buffer(true, cx);
    return;
  }
  workflow_search.query = drop_last_character(workflow_search.query);
  workflow_search.selected = 0;
  workflow_search.matches = rank_workflows(workflows, workflow_search.query);
  editor().set_text(workflow_search.query);
  cx.notify();
}

void TerminalView::accept_workflow(Context& cx) {
  if (!workflow_search.open) return;
  if (workflow_search.selected >= workflow_search.matches.size()) {
    // With nothing selected, accepting closes the search and restores the typed text, unlike
    // accept_history_search, which stays open.
    apply_input_buffer(true, cx);
    return;
  }
  // A copy, because the matches it comes from are cleared on the next line.
  console::Workflow chosen = workflow_search.matches[workflow_search.selected].first;
  workflow_search = {};
  // Set before the editor's text: an edit event carrying the same command then finds both equal
  // and keeps the filling.
  pending_workflow = console::fill_workflow(std::move(chosen));
  // A new fill starts at its first argument, whatever the last one was stepped to.
  workflow_arg_index = pending_workflow->active_arg;
  editor().set_text(pending_workflow->command);
  show_workflow_argument();
  cx.notify();
}

void TerminalView::show_workflow_argument() {
  // A workflow without arguments, or an index past the last one, clears the selection instead.
  if (!pending_workflow || workflow_arg_index >= pending_workflow->arg_ranges.size()) {
    editor().select(std::nullopt);
    return;
  }
  const auto& range = pending_workflow->arg_ranges[workflow_arg_index];
  const std::string_view command = pending_workflow->command;
  // Byte offsets become character positions by counting the characters that come before each end
  // of the range.
  editor().select(std::pair{console::char_count(command.substr(0, range.start)),
                            console::char_count(command.substr(0, range.end))});
}

// Closes the workflow search, with or without putting the saved text back; the counterpart of
// restore_input_text for the history search.
void TerminalView::apply_input_buffer(bool restore, Context& cx) {
  if (!workflow_search.open) return;
  std::string saved = std::exchange(workflow_search, {}).saved_input;
  if (restore) editor().set_text(std::move(saved));
  cx.notify();
}

void TerminalView::move_search_selection(bool workflow, bool down, Context& cx) {
  const bool open = workflow ? workflow_search.open : history_search.open;
  if (!open) return;
  const std::size_t count =
      workflow ? workflow_search.matches.size() : history_search.results.size();
  // A reference, so the steps below write straight to the open search's own index.
  std::size_t& selected = workflow ? workflow_search.selected : history_search.selected;
  // Also keeps count - 1 below from wrapping around.
  if (count == 0) return;
  if (down) {
    // The selection stops at both ends and does not wrap: with three rows, Down at 2 stays at 2.
    selected = std::min(selected + 1, count - 1);
  } else if (selected > 0) {
    --selected;
  }
  cx.notify();
}

}  // namespace kelmora::terminal::view
