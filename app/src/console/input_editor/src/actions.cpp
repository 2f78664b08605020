// Every key press, mouse gesture and menu click that reaches an editor, turned into
// edits, selection, clipboard traffic and notifications to the owner.

#include <algorithm>

#include "chars.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora_common/overloaded.hpp"
#include "kelmora_common/utf8.hpp"
#include "visual_rows.hpp"

namespace kelmora::console::input_editor {
namespace {

using pembraui_core::core::Keystroke;

using kelmora_common::grapheme_start_at;
using kelmora_common::next_grapheme_boundary;
using kelmora_common::Overloaded;
using kelmora_common::previous_grapheme_boundary;

// Counts decoded characters, not bytes, so "é" passes while named keys such as "enter" or "left"
// do not.
bool one_char(const Keystroke& key) {
  return decode(key.key).size() == 1;
}

// The character a keystroke types, if any.
std::optional<char32_t> typed_char(const Keystroke& key) {
  // Shift and Caps Lock are left out of this test because they only choose which character is
  // typed.
  if (key.ctrl || key.alt || key.cmd || key.meta) return std::nullopt;
  // Space arrives by name; its five letters would fail the one-character test below.
  if (key.key == "space") return U' ';
  const auto chars = decode(key.key);
  if (chars.size() != 1 || chars[0] == '\n' || chars[0] == '\r') return std::nullopt;
  char32_t c = chars[0];
  // Shift and Caps Lock cancel each other: "a" with either one gives 'A', with both it stays 'a'.
  // Only ASCII letters are changed here.
  if (c >= 'a' && c <= 'z' && key.shift != key.caps_lock) c = c - 'a' + 'A';
  return c;
}

enum class CharClass { Word, Space, Other };

// A letter or digit (by category: letters, letter numbers and the other numbers), '_',
// blank or anything else. The marks on a character are classed with it (the caller
// classes whole clusters by their first character): alone, a mark is no word.
CharClass classify(char32_t c) {
  // is_word_char accepts '-', which the word motions want, but a double click must stop at it. In
  // "foo-bar" a hit on the last 'a' therefore selects only "bar".
  if (c == '_' || (c != '-' && is_word_char(c) && !is_mark(c))) return CharClass::Word;
  // The range '\t' to '\r' includes the line feed, so a run of blanks may reach across a line
  // break.
  if ((c >= '\t' && c <= '\r') || c == ' ' || is_white_space(c)) return CharClass::Space;
  return CharClass::Other;
}

}  // namespace

// Keeps the previous width when the element has no known position.
void InputEditor::record_wrap_width(Cx& cx) {
  if (auto bounds = cx.element_position(element_id_)) {
    wrap_width_ = bounds->size.x;
  }
}

// Entry point for all actions. The wrap width is recorded before the action runs, and the two
// calls after the visit run for every action: a `return` inside a handler leaves only that lambda.
void InputEditor::handle_action(const InputEditorAction& act, Cx& cx) {
  record_wrap_width(cx);
  std::visit(Overloaded{
                 [&](const action::KeyDown& a) { key_down(a.keystroke, cx); },
                 [&](const action::ClickAt& a) { click(a.position, cx); },
                 [&](const action::DoubleClickAt& a) { select_word_at(a.position, cx); },
                 [&](const action::TripleClickAt& a) { select_line_at(a.position, cx); },
                 [&](const action::DragAt& a) { drag(a.position, cx); },
                 [&](const action::ReleaseAt& a) { release(a.position, cx); },
                 [&](const action::AcceptGhost&) { cx.emit(event::AcceptGhost{}); },
                 [&](const action::ClickMentionEntry& a) {
                   // A click is dropped once the menu has closed or when its index lies beyond the
                   // current list.
                   if (mention_start_ && a.index < mention_entries_.size()) {
                     // Works on a copy, so the entry stays valid even if accepting it changes
                     // mention_entries_.
                     const MentionEntry entry = mention_entries_[a.index];
                     accept_mention(*mention_start_, entry, cx);
                   }
                 },
                 [&](const action::SetComposition& a) {
                   if (!has_focus(cx)) return;
                   Composition next{a.text, a.selected};
                   // An unchanged composition causes no repaint.
                   if (composition_ == next) return;
                   composition_ = std::move(next);
                   cx.notify();
                 },
                 [&](const action::ClearComposition&) {
                   if (!composition_) return;
                   composition_.reset();
                   cx.notify();
                 },
                 [&](const action::CommitText& a) {
                   if (!has_focus(cx)) return;
                   // The composition goes first, so that the provisional text and its committed
                   // form are never held together.
                   composition_.reset();
                   commit_text(a.text, cx);
                 },
             },
             act.value);
  keep_cursor_in_view(cx.app());
  publish_selection(cx.app());
}

void InputEditor::publish_selection(App& app) {
  // While the pointer still drags, the selection is not finished.
  if (masked_ || drag_origin_) return;
  std::optional<std::string> text = selected_text();
  // Forgetting the published text here lets the same words be published again when they are
  // selected anew.
  if (!text || text->empty()) {
    published_selection_.reset();
    return;
  }
  // This method runs after every action, so an unchanged selection must not be written again each
  // time.
  if (text == published_selection_) return;
  // The copy has to be taken before `text` is moved into the clipboard call below.
  published_selection_ = text;
  if (!app.has_singleton<InputEditorServices>()) return;
  if (const auto& clipboard = app.singleton<InputEditorServices>().clipboard) {
    clipboard->write_selection_text(std::move(*text));
  }
}

// --- keys -------------------------------------------------------------------------

bool InputEditor::has_focus(Cx& cx) const {
  return cx.app().focused_view(cx.window_id()) == cx.view_id();
}

void InputEditor::key_down(const Keystroke& key, Cx& cx) {
  if (has_focus(cx)) apply_key(key, cx);
}

// Offers the key to one layer after another: vim (command line only), the mention menu, shortcuts,
// the last-argument key, then plain editing. The first layer that claims the key ends the
// handling, so the order decides who wins when two layers know the same key.
void InputEditor::apply_key(const Keystroke& key, Cx& cx) {
  if (vim_enabled_ && std::holds_alternative<kind::TerminalInput>(kind_)) {
    // The call may change vim_ itself, for instance its mode or pending keys, even when it returns
    // no effects. A VimPassThrough result falls on to the layers below.
    auto result = vim_handle_key(vim_, key, vim_context(cx.app()));
    if (auto* effects = std::get_if<std::vector<VimEffect>>(&result)) {
      apply_vim_effects(*effects, cx);
      return;
    }
    // A key that only switched the mode still changes what the hint must say.
    refresh_vim_hint();
    if (std::holds_alternative<VimConsumed>(result)) {
      cx.notify();
      return;
    }
  }
  if (mention_key(key, cx)) return;
  if (shortcut_key(key, cx)) return;
  if (std::holds_alternative<kind::TerminalInput>(kind_) && key.alt && key.key == ".") {
    cx.emit(event::InsertLastArgument{});
    return;
  }

  const bool shift = key.shift;
  const bool word_mod = key.ctrl || key.alt;
  // cursor_ and all ranges count decoded characters, so the line and word searches run on this
  // array and not on the bytes of text_.
  const auto chars = decode(text_);
  const std::size_t at = std::min(cursor_, chars.size());
  // Finds the start of the logical line, bounded by '\n' and not by wrapping. In "ab\ncd" with the
  // cursor at 4 this gives 3, and line_end gives 5.
  auto line_start = [&] {
    std::size_t i = at;
    while (i > 0 && chars[i - 1] != '\n') --i;
    return snap_left(i);
  };
  auto line_end = [&] {
    std::size_t i = at;
    while (i < chars.size() && chars[i] != '\n') ++i;
    return snap_right(i);
  };
  const std::string& k = key.key;
  // Tests with a modifier stand before the plain ones for the same key; the plain "left" branch
  // further down would otherwise swallow Cmd+Left and Alt+Left.
  if (k == "home" || (k == "left" && key.cmd)) {
    move_cursor(line_start(), shift, cx);
  } else if (k == "left" && key.alt) {
    move_cursor(snap_left(word_left_boundary(chars, cursor_)), shift, cx);
  } else if (k == "end" || (k == "right" && key.cmd)) {
    move_cursor(line_end(), shift, cx);
  } else if (k == "right" && key.alt) {
    move_cursor(snap_right(word_end_boundary(chars, cursor_)), shift, cx);
  } else if (k == "backspace" && word_mod) {
    delete_word(true, cx);
  } else if (k == "delete" && word_mod) {
    delete_word(false, cx);
  } else if (k == "enter") {
    enter(key, cx);
  } else if (k == "escape") {
    escape(cx);
  } else if (k == "left") {
    char_left(shift, cx);
  } else if (k == "right") {
    char_right(shift, cx);
  } else if (k == "up") {
    cursor_up_line(cx);
  } else if (k == "down") {
    cursor_down_line(cx);
  } else if (k == "backspace") {
    backspace(cx);
  } else if (k == "delete") {
    // A plain Delete removes what follows the cursor: the selection, a whole chip
    // that starts here, or one character.
    if (auto range = selection()) {
      delete_range(range->first, range->second, cx);
    } else if (cursor_ < chars.size()) {
      // With the cursor at 3 and a chip over [3, 9), `end` grows from 4 to 9, so the chip is never
      // left half deleted.
      std::size_t end = next_grapheme_boundary(chars, cursor_);
      for (const auto& d : decorations_) {
        if (d.start == cursor_) end = std::max(end, d.end);
      }
      delete_range(cursor_, end, cx);
    }
  } else if (auto c = typed_char(key)) {
    // Reached last, so named keys without a branch above and characters held with Ctrl, Alt, Cmd
    // or Meta type nothing.
    type_char(*c, cx);
  }
}

// Returns true when the open menu used the key, which keeps it from the editing code. Letters and
// other keys return false, so typing goes on while the menu is open.
bool InputEditor::mention_key(const Keystroke& key, Cx& cx) {
  if (!mention_start_) return false;
  const bool modified = key.ctrl || key.alt || key.cmd || key.meta;
  // Tested before the modifiers, so Escape closes the menu whatever else is held.
  if (key.key == "escape") {
    close_mention(cx);
    cx.notify();
    return true;
  }
  if (modified) return false;
  const std::size_t count = mention_entries_.size();
  if (key.key == "down") {
    // An empty list would make the modulo below divide by zero. The key is still consumed, so the
    // cursor stays put while the menu is open.
    if (count > 0) {
      mention_selected_ = (mention_selected_ + 1) % count;
      cx.notify();
    }
    return true;
  }
  if (key.key == "up") {
    if (count > 0) {
      // Wraps without going below zero in an unsigned value: with three entries, 0 becomes 3 - 1 =
      // 2, and 2 becomes 1.
      mention_selected_ = (mention_selected_ == 0 ? count : mention_selected_) - 1;
      cx.notify();
    }
    return true;
  }
  if (key.key == "enter" && !key.shift) {
    // Also false for an empty list; Enter then only closes the menu and does not reach enter().
    if (mention_selected_ < count) {
      const MentionEntry entry = mention_entries_[mention_selected_];
      accept_mention(*mention_start_, entry, cx);
    } else {
      close_mention(cx);
    }
    cx.notify();
    return true;
  }
  return false;
}

// Returns true when the key is used up, even if there was nothing to copy, cut or paste. The
// one-character test leaves keys such as Ctrl+Backspace to the word editing in apply_key.
bool InputEditor::shortcut_key(const Keystroke& key, Cx& cx) {
  if (!(key.ctrl || key.cmd) || !one_char(key)) return false;
  // Looked up only when a shortcut really needs the clipboard, so undo, redo and select-all work
  // without the services being registered.
  auto clipboard = [&]() -> Clipboard& {
    return *cx.app().singleton<InputEditorServices>().clipboard;
  };
  const std::string& k = key.key;
  if (k == "z" && !key.shift) {
    undo(cx);
    return true;
  }
  if (k == "y" || (k == "z" && key.shift)) {
    redo(cx);
    return true;
  }
  // Ctrl+C without Cmd is not claimed here.
  if (k == "c" && key.cmd) {
    // Nothing leaves a password field through the clipboard.
    if (auto text = selected_text(); text && !masked_) clipboard().write_text(std::move(*text));
    return true;
  }
  if (k == "x") {
    // `text` is taken before the deletion, and the range is read only when there was selected
    // text. In a masked field the text is neither copied nor removed.
    if (auto text = selected_text(); text && !masked_) {
      clipboard().write_text(std::move(*text));
      auto range = selection();
      delete_range(range->first, range->second, cx);
    }
    return true;
  }
  if (k == "v") {
    std::string pasted = clipboard().read_text();
    // An empty clipboard leaves no undo step behind.
    if (!pasted.empty()) insert_step(pasted, cx);
    return true;
  }
  // Ctrl+A is the select-all of a Linux text field; on the command line it stays the
  // shell's (the start of the line).
  if (k == "a" && (key.cmd || !std::holds_alternative<kind::TerminalInput>(kind_))) {
    selection_anchor_ = 0;
    // With a drag origin still set, publish_selection would hold this selection back and a later
    // release would replace it.
    drag_origin_.reset();
    cursor_ = char_count();
    cursor_visible_ = true;
    restart_blink(cx);
    cx.notify();
    return true;
  }
  return false;
}

void InputEditor::insert_step(std::string_view text, Cx& cx) {
  // Refusal comes before snapshot(), so rejected text adds no undo step.
  if (refuse_oversized(text, cx)) return;
  snapshot();
  insert_text(text, cx);
  // Fields that report through the owner's actions would otherwise never hear of
  // inserted text.
  if (std::holds_alternative<kind::Search>(kind_)) {
    // The notices carry the whole field, so they must follow the insertion.
    send_notice({notice::SidebarSearchInput{text_}}, cx);
  } else if (const auto* s = std::get_if<kind::Settings>(&kind_)) {
    send_notice({notice::UpdateProviderKey{s->key, text_}}, cx);
  }
  cursor_visible_ = true;
  restart_blink(cx);
}

void InputEditor::after_step(Cx& cx, bool edited) {
  refresh(cx, edited, true);
}

void InputEditor::char_left(bool shift, Cx& cx) {
  const std::size_t old = cursor_;
  // An emoji with its skin tone, a joined sequence or a letter with its marks is one step.
  const std::size_t target = snap_left(previous_grapheme_boundary(decode(text_), old));
  if (shift) {
    // The anchor is set only by the first Shift step and then stays. From 5, Shift+Left gives
    // anchor 5 and cursor 4; Shift+Right brings the cursor back onto the anchor, and the empty
    // selection is dropped.
    if (!selection_anchor_) selection_anchor_ = old;
  } else {
    clear_anchors();
  }
  // Nothing moves at the start of the text, but clearing the selection may still need a repaint.
  if (old == 0) {
    drop_empty_selection();
    cx.notify();
    return;
  }
  cursor_ = target;
  drop_empty_selection();
  after_step(cx, false);
}

// Moves by one whole cluster, or takes the ghost text when Right is pressed without Shift at the
// very end with nothing selected. In that case only an event is sent; text and cursor are not
// changed here.
void InputEditor::char_right(bool shift, Cx& cx) {
  const std::size_t n = char_count();
  const std::size_t target =
      snap_right(std::min(next_grapheme_boundary(decode(text_), cursor_), n));
  const bool can_move = cursor_ < n;
  if (shift) {
    if (!selection_anchor_) selection_anchor_ = cursor_;
  } else if (!selection() && cursor_ >= n && ghost_text_) {
    cx.emit(event::AcceptGhost{});
    return;
  } else {
    clear_anchors();
  }
  if (can_move) cursor_ = target;
  drop_empty_selection();
  if (can_move) {
    after_step(cx, false);
  } else {
    cx.notify();
  }
}

void InputEditor::backspace(Cx& cx) {
  auto chars = decode(text_);
  // Runs on the text as it stands before the edit; auto_closers_erased follows in both branches,
  // with the range that was removed.
  valid_auto_closers();
  if (auto range = selection()) {
    snapshot();
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(range->first),
                chars.begin() + static_cast<std::ptrdiff_t>(range->second));
    store_chars(chars);
    cursor_ = range->first;
    clear_anchors();
    shift_decorations(range->first, range->second);
    auto_closers_erased(range->first, range->second);
  } else {
    // Returning before snapshot() keeps a Backspace at the start of the text out of the undo
    // history.
    if (cursor_ == 0) return;
    snapshot();
    clear_anchors();
    const std::size_t old = std::min(cursor_, chars.size());
    std::size_t start = previous_grapheme_boundary(chars, old);
    std::size_t end = old;
    // A chip that ends at the cursor goes as a whole: for a chip over [2, 8) and the cursor at 8,
    // `start` becomes 2.
    for (const auto& d : decorations_) {
      if (d.end == old) start = d.start;
    }
    // Taking back an opening character takes the partner the editor put in with it.
    if (end == start + 1 && end < chars.size() && is_auto_closer(end) &&
        closing_partner(chars[start]) == chars[end]) {
      ++end;
    }
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(start),
                chars.begin() + static_cast<std::ptrdiff_t>(end));
    store_chars(chars);
    cursor_ = start;
    shift_decorations(start, end);
    auto_closers_erased(start, end);
  }
  after_step(cx, true);
}

// Deletes the selection if there is one, otherwise from the cursor to the word boundary on the
// chosen side.
void InputEditor::delete_word(bool left, Cx& cx) {
  if (auto range = selection()) {
    delete_range(range->first, range->second, cx);
    return;
  }
  const auto chars = decode(text_);
  std::size_t start = left ? word_left_boundary(chars, cursor_) : cursor_;
  std::size_t end = left ? cursor_ : word_end_boundary(chars, cursor_);
  for (const auto& d : decorations_) {
    // Any chip the range touches is taken in completely: deleting [7, 10) over a chip at [4, 10)
    // removes [4, 10).
    if (d.start < end && d.end > start) {
      start = std::min(start, d.start);
      end = std::max(end, d.end);
    }
  }
  delete_range(start, end, cx);
}

void InputEditor::insert_line_break(Cx& cx) {
  snapshot();
  auto chars = decode(text_);
  const std::size_t at = std::min(cursor_, chars.size());
  chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(at), U'\n');
  clear_anchors();
  valid_auto_closers();
  store_chars(chars);
  auto_closers_inserted(at, 1);
  for (auto& d : decorations_) {
    // For a break at 3, a chip over [3, 7) moves to [4, 8), while one over [0, 3) keeps its place.
    if (d.start >= at) {
      ++d.start;
      ++d.end;
    }
  }
  cursor_ = at + 1;
  after_step(cx, true);
}

// What Enter does depends on the kind of field. On the command line only Shift+Enter acts here,
// and kinds not named below ignore the key.
void InputEditor::enter(const Keystroke& key, Cx& cx) {
  std::visit(
      Overloaded{
          [&](const kind::Rename& r) { send_notice({notice::CommitRenameTab{r.tab_id}}, cx); },
          [&](const kind::TerminalInput&) {
            if (key.shift) insert_line_break(cx);
          },
          [&](const kind::Multiline&) { insert_line_break(cx); },
          [](const auto&) {},
      },
      kind_);
}

void InputEditor::escape(Cx& cx) {
  if (std::holds_alternative<kind::Search>(kind_)) {
    text_.clear();
    // text_ is cleared directly here, so the revision is raised by hand.
    ++revision_;
    cursor_ = 0;
    clear_anchors();
    decorations_.clear();
    send_notice({notice::SidebarSearchInput{""}}, cx);
    cx.notify();
  } else if (std::holds_alternative<kind::Rename>(kind_)) {
    send_notice({notice::CancelRenameTab{}}, cx);
  }
}

// --- mouse ------------------------------------------------------------------------

void InputEditor::click(Vector2F position, Cx& cx) {
  // A press sets only the cursor and the drag origin; release() decides later whether a selection
  // came of it.
  cx.focus_self();
  if (auto hit = offset_for_position(position, cx)) {
    const std::size_t index = snap_nearer(*hit);
    selection_anchor_.reset();
    drag_origin_ = index;
    cursor_ = index;
    cursor_visible_ = true;
    restart_blink(cx);
    if (std::holds_alternative<kind::TerminalInput>(kind_)) {
      cx.emit(event::Clicked{position});
      cx.emit(event::Changed{cursor_, text_});
    }
    if (mentions_enabled_) refresh_mention(cx);
  }
  cx.notify();
}

void InputEditor::select_word_at(Vector2F position, Cx& cx) {
  cx.focus_self();
  auto hit = offset_for_position(position, cx);
  if (!hit) return;
  const auto chars = decode(text_);
  std::size_t start = 0;
  std::size_t end = 0;
  if (!chars.empty()) {
    // Whole clusters, each of the class of its first character.
    const std::size_t index = grapheme_start_at(chars, std::min(*hit, chars.size() - 1));
    const CharClass cls = classify(chars[index]);
    start = index;
    while (start > 0) {
      const std::size_t before = previous_grapheme_boundary(chars, start);
      if (classify(chars[before]) != cls) break;
      start = before;
    }
    end = next_grapheme_boundary(chars, index);
    while (end < chars.size() && classify(chars[end]) == cls) {
      end = next_grapheme_boundary(chars, end);
    }
  }
  select_span(start, end, cx);
}

// Selects the logical line without its '\n'. A position that hits no text falls back to the line
// of the cursor, unlike select_word_at, which then does nothing.
void InputEditor::select_line_at(Vector2F position, Cx& cx) {
  cx.focus_self();
  const auto chars = decode(text_);
  const std::size_t index =
      std::min(offset_for_position(position, cx).value_or(cursor_), chars.size());
  std::size_t start = index;
  while (start > 0 && chars[start - 1] != '\n') --start;
  std::size_t end = index;
  while (end < chars.size() && chars[end] != '\n') ++end;
  select_span(start, end, cx);
}

void InputEditor::select_span(std::size_t start, std::size_t end, Cx& cx) {
  selection_anchor_ = start;
  // The press before a double or triple click may have left an origin; cleared, it cannot make the
  // coming release overwrite this span.
  drag_origin_.reset();
  cursor_ = end;
  drop_empty_selection();
  cursor_visible_ = true;
  restart_blink(cx);
  cx.notify();
}

void InputEditor::drag(Vector2F position, Cx& cx) {
  auto hit = offset_for_position(position, cx);
  if (!hit) return;
  // Only the cursor follows the pointer; drag_origin_ keeps the place of the press until
  // release().
  cursor_ = snap_nearer(*hit);
  cursor_visible_ = true;
  if (mentions_enabled_) refresh_mention(cx);
  cx.notify();
}

void InputEditor::release(Vector2F position, Cx& cx) {
  // Ends the drag even when the pointer is off the text, and lets publish_selection, run after
  // this in handle_action, see the selection as finished. Without an origin, as after a double
  // click, the selection stays as it is.
  auto origin = std::exchange(drag_origin_, std::nullopt);
  if (origin) {
    auto hit = offset_for_position(position, cx);
    const std::size_t index = hit ? snap_nearer(*hit) : cursor_;
    cursor_ = index;
    // Pressed at 4 and released at 9 gives anchor 4 and cursor 9; released at 4 again, it was a
    // plain click and selects nothing.
    if (*origin != index) {
      selection_anchor_ = origin;
    } else {
      selection_anchor_.reset();
    }
    if (mentions_enabled_) refresh_mention(cx);
  }
  cx.notify();
}

// --- vim --------------------------------------------------------------------------

VimContext InputEditor::vim_context(App& app) const {
  VimContext vc;
  if (auto range = selection()) {
    vc.has_selection = true;
    vc.selection_start = range->first;
    vc.selection_end = range->second;
  }
  vc.text = decode(text_);
  vc.cursor = cursor_;
  if (!text_.empty()) {
    detail::VisualRows& rows = this->rows(app);
    vc.cursor_line = rows.row_of(cursor_, measure(app));
    vc.line_count = rows.row_count();
  }
  return vc;
}

// Applies the effects strictly in order, each seeing the state the earlier ones left. A SetMode
// ahead of a MoveCursor or Delete therefore decides how the cursor is limited.
void InputEditor::apply_vim_effects(const std::vector<VimEffect>& effects, Cx& cx) {
  bool moved = false;
  for (const auto& effect : effects) {
    std::visit(Overloaded{
                   [&](const vim::SetMode& e) { vim_.mode = e.mode; },
                   [&](const vim::MoveCursor& e) {
                     clear_anchors();
                     const std::size_t n = char_count();
                     // In Normal mode the cursor rests on a character and not after the last one:
                     // in a text of 5, position 5 becomes 4, while Insert mode allows 5.
                     const std::size_t limit = vim_.mode == VimMode::Normal && n > 0 ? n - 1 : n;
                     const std::size_t next = std::min(e.position, limit);
                     moved = moved || next != cursor_;
                     cursor_ = next;
                   },
                   [&](const vim::Delete& e) {
                     delete_range(e.start, e.end, cx);
                     const std::size_t n = char_count();
                     // Deleting the tail can leave the cursor past the last character: with two
                     // characters left and the cursor at 2, it goes back to 1.
                     if (vim_.mode == VimMode::Normal && n > 0 && cursor_ >= n) cursor_ = n - 1;
                   },
                   [&](const vim::SetRegister& e) { vim_.register_text = e.text; },
                   [&](const vim::InsertText& e) { insert_text(e.text, cx); },
                   [&](const vim::Undo&) { undo(cx); },
                   [&](const vim::SetSelection& e) {
                     const std::size_t n = char_count();
                     // Both ends are limited to the text length, since an earlier effect in the
                     // list may have shortened the text.
                     selection_anchor_ = std::min(e.anchor, n);
                     cursor_ = std::min(e.head, n);
                   },
                   [&](const vim::ClearSelection&) { clear_anchors(); },
                   [&](const vim::HistoryOlder&) { cx.emit(event::HistoryNavigate{true}); },
                   [&](const vim::HistoryNewer&) { cx.emit(event::HistoryNavigate{false}); },
                   [&](const vim::LineMove& e) {
                     move_lines(e.delta, cx);
                     moved = true;
                   },
               },
               effect);
  }
  cursor_visible_ = true;
  restart_blink(cx);
  if (moved) keep_cursor_in_view(cx.app());
  refresh_vim_hint();
  // Sent once after the whole list, so the owner sees the final cursor and text and no state in
  // between.
  if (moved && std::holds_alternative<kind::TerminalInput>(kind_)) {
    cx.emit(event::Changed{cursor_, text_});
  }
  cx.notify();
}

}  // namespace kelmora::console::input_editor
