/*
 * Wraps the rich editor behind the pane's input calls. Queries go through read(), which may give
 * null and then yields an empty or default answer; changes go through update(), whose callback
 * gets the editor and its context. The editor counts its cursor in characters while the text is
 * searched in bytes, so key_state converts first. Replacing or appending text also drops the ghost
 * suggestion. The plain in-memory editor's append at the end shares the joining rule.
 */
#include "kelmora/terminal/view/input/view_input_editor.hpp"

#include "input_editor/text_metrics.hpp"

namespace kelmora::terminal::view {

namespace ie = console::input_editor;

namespace {

// The byte offset of character `index` of a UTF-8 text (its size past the end).
std::size_t byte_offset(std::string_view text, std::size_t index) {
  // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted. In "é!" index
  // 1 gives byte 2, because "é" takes bytes 0 and 1.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == index) return i;
    ++chars;
  }
  return text.size();
}

}  // namespace

EditorKeyState ViewInputEditor::key_state() const {
  const Editor* e = read();
  if (e == nullptr) return {};
  const std::string& text = e->text();
  // The cursor is a character index, but substr and find need bytes. For "é\nx" with the cursor at
  // 2, `at` is 3: a line break lies before it and none after, so the cursor is on the last line
  // and not on the first. `at` never exceeds the size, so substr cannot throw.
  const std::size_t at = byte_offset(text, e->cursor());
  EditorKeyState state;
  // A ghost that is present but empty has nothing to show and counts as none.
  state.ghost_shown = e->ghost_text().has_value() && !e->ghost_text()->empty();
  state.cursor_at_end = at >= text.size();
  state.cursor_on_first_line = std::string_view(text).substr(0, at).find('\n') == std::string::npos;
  // The search includes the cursor's own position: a cursor standing just before a line break is
  // not on the last line.
  state.cursor_on_last_line = text.find('\n', at) == std::string::npos;
  state.vim_enabled = e->vim_enabled();
  state.mention_menu_open = e->mention_start().has_value();
  // The submode is filled in even while vim is off, so it means something only together with
  // vim_enabled.
  switch (e->vim_state().mode) {
    case ie::VimMode::Insert:
      state.vim_submode = 0;
      break;
    case ie::VimMode::Normal:
      state.vim_submode = 1;
      break;
    case ie::VimMode::Visual:
      state.vim_submode = 2;
      break;
    case ie::VimMode::VisualLine:
      state.vim_submode = 3;
      break;
  }
  return state;
}

std::optional<std::string> ViewInputEditor::selected_text() const {
  const Editor* e = read();
  return e != nullptr ? e->selected_text() : std::nullopt;
}

std::string ViewInputEditor::text() const {
  const Editor* e = read();
  return e != nullptr ? e->text() : std::string();
}

void ViewInputEditor::set_text(std::string text) {
  update([&](Editor& e, Editor::Cx& cx) {
    e.set_text(text, cx);
    // The ghost was offered for the text just replaced. Clearing it after set_text also removes
    // one that the call itself may have left.
    e.set_ghost_text(std::nullopt, cx);
  });
}

void ViewInputEditor::insert_at_cursor(std::string_view text) {
  update([&](Editor& e, Editor::Cx& cx) { e.insert_text(text, cx); });
}

void ViewInputEditor::append_text(std::string_view text) {
  update([&](Editor& e, Editor::Cx& cx) {
    e.append_text(text, cx);
    e.set_ghost_text(std::nullopt, cx);
  });
}

void ViewInputEditor::set_marked_range(std::optional<std::pair<std::size_t, std::size_t>> range) {
  update([&](Editor& e, Editor::Cx& cx) { e.set_marked_range(range, cx); });
}

void ViewInputEditor::select(std::optional<std::pair<std::size_t, std::size_t>> range) {
  update([&](Editor& e, Editor::Cx& cx) {
    // The ends go to the editor in reverse: the pair {2, 5} arrives as 5, then 2. Keep that order
    // when changing this. No range clears the selection.
    if (range) {
      e.select_range(range->second, range->first, cx);
    } else {
      e.clear_selection(cx);
    }
  });
}

void ViewInputEditor::clear_ghost() {
  update([](Editor& e, Editor::Cx& cx) { e.set_ghost_text(std::nullopt, cx); });
}

void ViewInputEditor::set_ghost(std::optional<std::string> ghost) {
  // The ghost is moved out of the parameter, so the callback can deliver it only once. No value
  // removes the ghost, as clear_ghost does.
  update([&](Editor& e, Editor::Cx& cx) { e.set_ghost_text(std::move(ghost), cx); });
}

void ViewInputEditor::accept_ghost() {
  update([](Editor& e, Editor::Cx& cx) { e.accept_ghost(cx); });
}

std::vector<std::filesystem::path> ViewInputEditor::mentioned_files() const {
  std::vector<std::filesystem::path> files;
  if (const Editor* e = read()) {
    for (const ie::Decoration& chip : e->decorations()) {
      // Chips for directories are left out, since callers load the result as file attachments.
      // Files come in chip order, and a file with two chips is listed twice.
      if (!chip.is_directory) files.emplace_back(chip.value);
    }
  }
  return files;
}

void ViewInputEditor::set_placeholder(std::string_view text, bool) {
  update([&](Editor& e, Editor::Cx& cx) { e.set_placeholder(text, cx); });
}

void ViewInputEditor::set_vim_mode(bool on) {
  update([&](Editor& e, Editor::Cx& cx) {
    // Turning it on again keeps the vim state (mode and pending keys) as it is.
    if (on) {
      e.enable_vim(cx);
    } else {
      e.set_vim_enabled(false, cx);
    }
  });
}

void ViewInputEditor::set_mentions_enabled(bool on) {
  update([&](Editor& e, Editor::Cx& cx) { e.set_mentions_enabled(on, cx); });
}

void ViewInputEditor::set_font(pembraui_core::fonts::FamilyId family, float size) {
  update([&](Editor& e, Editor::Cx& cx) { e.set_font(family, size, cx); });
}

void ViewInputEditor::set_theme(const kelmora::theme::ThemeColors& palette,
                                std::uint8_t ghost_alpha) {
  update([&](Editor& e, Editor::Cx& cx) { e.set_theme(palette, cx, ghost_alpha); });
}

void ViewInputEditor::set_mention_completions(std::size_t request,
                                              std::vector<MentionCompletion> completions) {
  std::vector<ie::MentionEntry> entries;
  entries.reserve(completions.size());
  for (auto& completion : completions) {
    // The path is turned into text and the label is moved out, which the by-value parameter
    // allows.
    entries.push_back({completion.path.string(), 0, std::move(completion.label), false});
  }
  update(
      [&](Editor& e, Editor::Cx& cx) { e.set_mention_entries(request, std::move(entries), cx); });
}

std::vector<std::string> ViewInputEditor::hint_lines() const {
  // The editor shows its command hint itself, in a chip beside the text; a line under the
  // input would say it a second time.
  std::vector<std::string> lines;
  // At most one line comes back, the vim hint; without an editor or a hint the list is empty.
  if (const Editor* editor = read()) {
    if (editor->vim_hint()) lines.push_back(*editor->vim_hint());
  }
  return lines;
}

std::string ViewInputEditor::vim_pending_keys() const {
  const Editor* editor = read();
  return editor ? editor->vim_state().pending_keys : std::string();
}

void ViewInputEditor::take_key(const pembraui_core::core::Keystroke& key) {
  // The editor's answer is dropped, so the caller does not learn what the editor did with the key.
  update([&](Editor& e, Editor::Cx& cx) { (void)e.take_key(key, cx); });
}

void ViewInputEditor::commit_text(std::string_view text) {
  update([&](Editor& e, Editor::Cx& cx) { e.commit_text(text, cx); });
}

void ViewInputEditor::focus() {
  update([](Editor&, Editor::Cx& cx) { cx.focus_self(); });
}

// The in-memory editor adds to its text by the rich editor's rule.
void PlainInputEditor::append_text(std::string_view text) {
  // The whole joined text is worked out from the current one and then set through set_text; focus
  // follows as a step of its own.
  set_text(ie::appended_text(text_, text));
  focus();
}

}  // namespace kelmora::terminal::view
