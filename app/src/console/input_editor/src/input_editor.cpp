/*
 * Keeps a field's UTF-8 text together with its caret, selection, chips, undo history and mention
 * state, and applies edits to them. Positions are counted in characters, not bytes, so a character
 * edit decodes the text, changes it and writes it back through store_chars. A typical edit takes a
 * snapshot, changes the text, moves the chips along with it and ends in refresh, which tells the
 * owner, updates the mention query and the command hint, and asks for a redraw. Text changes raise
 * revision_, by which chips and automatic closers recorded for another state of the text are
 * recognised and discarded.
 */
#include "input_editor/input_editor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "chars.hpp"
#include "console/command_intel.hpp"
#include "input_editor/input_bar_text.hpp"
#include "input_editor/text_metrics.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/overloaded.hpp"
#include "settings/editor_settings.hpp"
#include "visual_rows.hpp"

namespace kelmora::console::input_editor {
namespace {

constexpr std::string_view kLog = "kelmora::console::input_editor";

// Shared by the editors of the process, so two editors of the same kind and key still get
// different element ids.
std::atomic<std::uint64_t> next_serial{0};

using kelmora_common::Overloaded;

std::string element_id_for(const InputEditorKind& kind, std::uint64_t serial) {
  return std::visit(
      Overloaded{
          [&](const kind::Search&) { return fmt::format("input_editor_search_{}", serial); },
          [&](const kind::Rename& k) {
            return fmt::format("input_editor_rename_{}_{}", k.tab_id, serial);
          },
          [&](const kind::TerminalInput&) { return fmt::format("terminal_input_text_{}", serial); },
          [&](const kind::Settings& k) {
            return fmt::format("input_editor_settings_{}_{}", k.key, serial);
          },
          [&](const kind::Multiline& k) {
            return fmt::format("input_editor_multiline_{}_{}", k.key, serial);
          },
          [&](const kind::Plain& k) {
            return fmt::format("input_editor_plain_{}_{}", k.key, serial);
          },
      },
      kind);
}

bool is_closing_char(char32_t c) {
  return c == ')' || c == ']' || c == '}' || c == '"' || c == '\'';
}

// Whether typing the opening `c` at `p` also puts in its partner. Only where the
// partner cannot be taken for text still to come: not before a word, not after a
// backslash (an escaped character stands alone), and a quote neither after a letter
// (an apostrophe) nor where it closes a quote opened before it.
bool pairs_typed_opener(const std::u32string& chars, std::size_t p, char32_t c, char32_t partner) {
  // Zero stands for the start of the text.
  const char32_t before = p > 0 ? chars[p - 1] : 0;
  if (before == '\\') return false;
  if (p < chars.size()) {
    const char32_t next = chars[p];
    // In `x)` with the caret before the `)`, typing `(` gives `x()`: the partner is already there.
    // Before white space or another closer the pair goes in, and before a word it does not.
    if (next == partner || !(is_white_space(next) || is_closing_char(next))) return false;
  }
  if (c != partner) return true;
  // A dash is exempt from the word test, so a quote typed straight after one can still be paired.
  if (before != '-' && before != 0 && is_word_char(before)) return false;
  // Counts the unescaped quotes of this kind to the left. After `say "hi ` there is one, so the
  // next quote closes it and gets no partner; after `say ` there are none, and the quote is
  // paired.
  std::size_t open = 0;
  for (std::size_t i = 0; i < p; ++i) {
    if (chars[i] == c && (i == 0 || chars[i - 1] != '\\')) ++open;
  }
  return open % 2 == 0;
}

// The time the cursor stays shown or hidden, so a full blink takes 1.6 seconds.
constexpr auto kBlinkPeriod = std::chrono::milliseconds(800);

// The placeholder tells a new user what the field is for: dim, but never below readable.
ColorU placeholder_color_for(const kelmora::theme::ThemeColors& palette) {
  return to_color(kelmora::theme::readable_dim_text(palette, 102));
}

}  // namespace

// --- construction and configuration -----------------------------------------------

InputEditorParams InputEditorParams::themed(std::string placeholder,
                                            pembraui_core::fonts::FamilyId family, float font_size,
                                            const kelmora::theme::ThemeColors& palette,
                                            InputEditorKind kind, bool masked,
                                            std::string initial_text) {
  InputEditorParams p;
  p.placeholder = std::move(placeholder);
  p.font_family = family;
  p.font_size = font_size;
  p.text_color = to_color(kelmora::theme::readable_text(palette, palette.foreground, 229));
  p.ghost_color = to_color(kelmora::theme::readable_text(palette, palette.foreground, 102));
  p.placeholder_color = placeholder_color_for(palette);
  p.cursor_color = to_color(palette.accent);
  p.palette = palette;
  p.kind = std::move(kind);
  p.masked = masked;
  p.initial_text = std::move(initial_text);
  return p;
}

float scaled_font_size(float base, float terminal_font_size) {
  // The base size holds at a terminal size of 14 and grows in proportion: 12 at a terminal size of
  // 21 gives 18. Zero leaves the base as it is.
  return terminal_font_size == 0 ? base : base * terminal_font_size / 14.0f;
}

namespace {

// "10 MB", "12.5 MB", "64 KB", "3 bytes": whole units when exact, one decimal below 100
// otherwise.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  if (bytes < kKiB) return fmt::format("{} byte{}", bytes, bytes == 1 ? "" : "s");
  // 1536 bytes are not a whole number of KB and read "1.5 KB"; 150000 bytes are 146.48 KB, past
  // the one-decimal range, and read "146 KB".
  const std::size_t unit = bytes >= kMiB ? kMiB : kKiB;
  const char* name = unit == kMiB ? "MB" : "KB";
  if (bytes % unit == 0) return fmt::format("{} {}", bytes / unit, name);
  const double amount = static_cast<double>(bytes) / static_cast<double>(unit);
  return amount < 100 ? fmt::format("{:.1f} {}", amount, name)
                      : fmt::format("{:.0f} {}", amount, name);
}

}  // namespace

std::string refused_insert_message(std::size_t bytes, std::size_t limit) {
  return fmt::format("paste of {} refused: over the {} limit", size_text(bytes), size_text(limit));
}

InputEditor::InputEditor(Cx&, InputEditorParams params)
    : text_(std::move(params.initial_text)),
      placeholder_(std::move(params.placeholder)),
      kind_(std::move(params.kind)),
      masked_(params.masked),
      serial_(next_serial.fetch_add(1)),
      font_family_(params.font_family),
      font_size_(params.font_size),
      text_color_(params.text_color),
      ghost_color_(params.ghost_color),
      placeholder_color_(params.placeholder_color),
      cursor_color_(params.cursor_color),
      palette_(params.palette),
      rows_(std::make_shared<detail::VisualRows>()) {
  // The caret starts after the initial text. It must be set before command_hint_now runs, which
  // reads cursor_ along with the text and the kind.
  cursor_ = char_count();
  element_id_ = element_id_for(kind_, serial_);
  hint_ = command_hint_now();
  literal_typing_ = std::holds_alternative<kind::Search>(kind_);
}

void InputEditor::set_rename_tab(std::uint64_t tab_id, Cx& cx) {
  kind_ = kind::Rename{tab_id};
  // The id contains the tab id, so it is built again; the serial stays the same.
  element_id_ = element_id_for(kind_, serial_);
  cx.notify();
}

void InputEditor::set_text(std::string_view text, Cx& cx) {
  // Replaces the whole text, so positions into the old one (selection, chips, mention) go too. It
  // does not pass through refresh, so no Changed event or notice goes to the owner.
  text_ = std::string(text);
  ++revision_;
  refusal_.reset();
  cursor_ = char_count();
  clear_anchors();
  decorations_.clear();
  mention_start_.reset();
  *scroll_offset_ = 0;
  refresh_command_hint(cx);
  cx.notify();
}

void InputEditor::set_cursor(std::size_t position, Cx& cx) {
  cursor_ = std::min(position, char_count());
  clear_anchors();
  cursor_visible_ = true;
  restart_blink(cx);
  refresh_command_hint(cx);
  cx.notify();
}

void InputEditor::select_range(std::size_t anchor, std::size_t head, Cx& cx) {
  const std::size_t n = char_count();
  // Both ends are clamped to the text. `anchor` stays put while `head` becomes the caret, so the
  // range may run backwards; equal ends leave no selection.
  selection_anchor_ = std::min(anchor, n);
  drag_origin_.reset();
  cursor_ = std::min(head, n);
  drop_empty_selection();
  cursor_visible_ = true;
  restart_blink(cx);
  cx.notify();
}

void InputEditor::clear_selection(Cx& cx) {
  clear_anchors();
  cx.notify();
}

void InputEditor::set_placeholder(std::string_view placeholder, Cx& cx) {
  if (placeholder == placeholder_) return;
  placeholder_ = std::string(placeholder);
  cx.notify();
}

void InputEditor::set_ghost_text(std::optional<std::string> ghost, Cx& cx) {
  // An empty suggestion is turned into none first, so the comparison below treats the two alike
  // and does not redraw.
  if (ghost && ghost->empty()) ghost.reset();
  if (ghost == ghost_text_) return;
  ghost_text_ = std::move(ghost);
  cx.notify();
}

void InputEditor::accept_ghost(Cx& cx) {
  // The suggestion is taken out before it is inserted, so it is not drawn again behind its own
  // text.
  auto ghost = std::exchange(ghost_text_, std::nullopt);
  // Without a suggestion nothing changed, so nothing is drawn again.
  if (ghost && !ghost->empty()) insert_text(*ghost, cx);
}

void InputEditor::set_font(pembraui_core::fonts::FamilyId family, float size, Cx& cx) {
  // Sizes that differ by no more than a hundredth count as equal, so rounding in a scaled size
  // causes no redraw.
  if (family == font_family_ && std::fabs(size - font_size_) <= 0.01f) return;
  font_family_ = family;
  font_size_ = size;
  cx.notify();
}

void InputEditor::set_theme(const kelmora::theme::ThemeColors& palette, Cx& cx,
                            std::uint8_t ghost_alpha) {
  // Colours are stored already resolved, so a new palette has to derive each of them again, as
  // themed() does at construction. The caller may pick the strength of the suggestion text.
  palette_ = palette;
  text_color_ = to_color(kelmora::theme::readable_text(palette, palette.foreground, 229));
  ghost_color_ = to_color(kelmora::theme::readable_text(palette, palette.foreground, ghost_alpha));
  placeholder_color_ = placeholder_color_for(palette);
  cursor_color_ = to_color(palette.accent);
  cx.notify();
}

void InputEditor::set_mentions_enabled(bool on, Cx& cx) {
  if (on == mentions_enabled_) return;
  mentions_enabled_ = on;
  // command_hint_now gives no hint while mentions are on, so the switch can make the hint appear
  // or vanish.
  refresh_command_hint(cx);
  cx.notify();
}

void InputEditor::enable_vim(Cx& cx) {
  if (vim_enabled_) return;
  set_vim_enabled(true, cx);
}

void InputEditor::set_vim_enabled(bool on, Cx& cx) {
  // Typography changes pass the flag again unchanged; that is no reason to redraw.
  if (on == vim_enabled_) return;
  // Vim starts in insert mode with no half-entered command or count left from the last time it was
  // on, so the next key types text.
  if (on) {
    vim_.mode = VimMode::Insert;
    vim_.pending_operator.reset();
    vim_.pending_keys.clear();
    vim_.count = 0;
  }
  vim_enabled_ = on;
  refresh_vim_hint();
  cx.notify();
}

void InputEditor::refresh_vim_hint() {
  if (!vim_enabled_) {
    vim_hint_.reset();
    return;
  }
  vim_hint_ = std::string(vim_hint_text(vim_.mode));
}

std::optional<std::string> InputEditor::command_hint_now() const {
  // The size test comes before the text is decoded, which keeps a huge paste from being decoded
  // and analysed on each refresh.
  if (!std::holds_alternative<kind::TerminalInput>(kind_) || mentions_enabled_ ||
      text_.size() > kMaxCommandTextBytes) {
    return std::nullopt;
  }
  std::string_view command = text_;
  // command_hint gets a byte offset, while cursor_ counts characters. With the caret after the `é`
  // of `é x`, cursor_ is 1 and the offset is 2.
  std::size_t cursor = encode(std::u32string_view(decode(text_)).substr(0, cursor_)).size();
  // A prompt holds a command only after its "!".
  if (prompt_mode_) {
    // A caret before the "!" is outside the command. For `!ls -l` with the caret at 3, the hint is
    // asked for `ls -l` at 2.
    if (!command.starts_with('!') || cursor == 0) return std::nullopt;
    command.remove_prefix(1);
    --cursor;
  }
  return command_hint(command, cursor);
}

void InputEditor::refresh_command_hint(Cx& cx) {
  set_hint(command_hint_now(), cx);
}

void InputEditor::set_hint(std::optional<std::string> hint, Cx& cx) {
  if (hint == hint_) return;
  hint_ = std::move(hint);
  kelmora_common::log_debug(kLog, "command hint: {}", hint_.value_or("none"));
  cx.notify();
}

void InputEditor::set_marked_range(std::optional<std::pair<std::size_t, std::size_t>> range,
                                   Cx& cx) {
  if (range == marked_range_) return;
  marked_range_ = range;
  cx.notify();
}

void InputEditor::append_text(std::string_view text, Cx& cx) {
  set_text(appended_text(text_, text), cx);
  cx.focus_self();
}

void InputEditor::replace_decorations(std::uint64_t revision, std::vector<Decoration> decorations,
                                      Cx& cx) {
  // Chips computed for an earlier text would sit at the wrong positions in this one, so they are
  // dropped.
  if (revision != revision_) return;
  decorations_ = std::move(decorations);
  std::stable_sort(decorations_.begin(), decorations_.end(),
                   [](const Decoration& a, const Decoration& b) { return a.start < b.start; });
  cx.notify();
}

void InputEditor::on_focus(std::optional<pembraui_core::core::EntityId>,
                           pembraui_core::core::ViewContextBase& base) {
  Cx cx(base.app(), base.window_id(), base.view_id());
  focused_ = true;
  cursor_visible_ = true;
  restart_blink(cx);
  cx.notify();
}

void InputEditor::on_blur(std::optional<pembraui_core::core::EntityId>,
                          pembraui_core::core::ViewContextBase& base) {
  focused_ = false;
  cursor_visible_ = false;
  // An unfinished composition goes with the focus.
  composition_.reset();
  // Without this the timer would go on toggling the cursor and redrawing an unfocused field.
  cancel_blink();
  base.notify();
}

// --- reads ------------------------------------------------------------------------

std::size_t InputEditor::char_count() const {
  return count_chars(text_);
}

std::optional<std::size_t> InputEditor::effective_anchor() const {
  // A drag origin serves as the anchor while no selection anchor is set, so a selection exists as
  // soon as the caret leaves the point where the drag began.
  return selection_anchor_ ? selection_anchor_ : drag_origin_;
}

std::optional<std::pair<std::size_t, std::size_t>> InputEditor::selection() const {
  auto anchor = effective_anchor();
  // An anchor at the caret is no selection, so callers get a range of at least one character,
  // lower end first and upper end excluded.
  if (!anchor || *anchor == cursor_) return std::nullopt;
  return std::pair{std::min(*anchor, cursor_), std::max(*anchor, cursor_)};
}

std::optional<std::string> InputEditor::selected_text() const {
  auto range = selection();
  if (!range) return std::nullopt;
  const auto chars = decode(text_);
  // The end is clamped to the text before the start is clamped to the end, so the subtraction
  // below cannot wrap.
  const std::size_t end = std::min(range->second, chars.size());
  const std::size_t start = std::min(range->first, end);
  std::string out = encode(std::u32string_view(chars).substr(start, end - start));
  if (out.empty()) return std::nullopt;
  return out;
}

bool InputEditor::is_multiline() const {
  return std::holds_alternative<kind::TerminalInput>(kind_) ||
         std::holds_alternative<kind::Multiline>(kind_);
}

float InputEditor::viewport_height() const {
  if (const auto* m = std::get_if<kind::Multiline>(&kind_)) {
    return static_cast<float>(m->max_height);
  }
  return 300.0f;
}

// --- edit operations --------------------------------------------------------------

void InputEditor::store_chars(const std::u32string& chars) {
  // Character edits end here, so the revision goes up and an old refusal message goes away with
  // each of them. Code that sets text_ directly (set_text, insert_text, step_history) has to do
  // both steps itself.
  text_ = encode(chars);
  ++revision_;
  refusal_.reset();
}

namespace {

// Drops the oldest steps while the history holds more than its byte budget, keeping the
// newest step whatever its size.
void trim_history(std::vector<EditorSnapshot>& history) {
  // Walks from the newest step to the oldest and stops at the step that breaks the budget. With
  // sizes of 50, 70 and 40 percent of it, oldest first, the sum is 40, then 110, so just the
  // newest step stays.
  std::size_t bytes = 0;
  std::size_t keep_from = history.size();
  while (keep_from > 0) {
    bytes += history[keep_from - 1].text.size();
    if (bytes > kMaxHistoryBytes && keep_from < history.size()) break;
    --keep_from;
  }
  history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(keep_from));
}

}  // namespace

void InputEditor::clear_anchors() {
  selection_anchor_.reset();
  drag_origin_.reset();
}

void InputEditor::drop_empty_selection() {
  if (selection_anchor_ == cursor_) selection_anchor_.reset();
}

void InputEditor::snapshot() {
  // A password never goes into the history, where undo would bring it back.
  if (masked_) return;
  // Must run before the text changes, since it stores the state that undo returns to. A new edit
  // also ends the line of undone steps, so redo is emptied.
  undo_stack_.push_back({text_, cursor_, decorations_});
  redo_stack_.clear();
  trim_history(undo_stack_);
}

void InputEditor::undo(Cx& cx) {
  step_history(undo_stack_, redo_stack_, cx);
}

void InputEditor::redo(Cx& cx) {
  step_history(redo_stack_, undo_stack_, cx);
}

void InputEditor::step_history(std::vector<EditorSnapshot>& from, std::vector<EditorSnapshot>& to,
                               Cx& cx) {
  if (from.empty()) return;
  EditorSnapshot s = std::move(from.back());
  from.pop_back();
  // The current state moves to the opposite stack before it is overwritten, so undo and redo are
  // the same step with the stacks swapped.
  to.push_back({text_, cursor_, decorations_});
  trim_history(to);
  text_ = std::move(s.text);
  ++revision_;
  refusal_.reset();
  cursor_ = s.cursor;
  decorations_ = std::move(s.decorations);
  clear_anchors();
  // The owner is told of the restored text, but the mention query is left alone: going back
  // through history should not ask for completions.
  refresh(cx, true, false);
}

// Text inserted inside a chip would split it, so a position strictly inside moves to the chip's
// end. Both edges count as outside: for a chip at 4 to 9, 6 becomes 9 while 4 and 9 stay.
std::size_t InputEditor::out_of_chip(std::size_t position) const {
  for (const auto& d : decorations_) {
    if (d.start < position && d.end > position) return d.end;
  }
  return position;
}

void InputEditor::drop_mismatched_chips() {
  // A chip must cover exactly as many characters as its label has; one that no longer does is
  // removed, and its text stays as plain text.
  std::erase_if(decorations_, [](const Decoration& d) {
    return d.end < d.start || d.end - d.start != decode(d.label).size();
  });
}

// Call before reading auto_closers_. Edits that keep the list up to date also record the revision;
// after one that does not, such as delete_range or insert_text, the positions no longer fit and
// are forgotten.
void InputEditor::valid_auto_closers() {
  if (auto_closers_revision_ != revision_) auto_closers_.clear();
  auto_closers_revision_ = revision_;
}

void InputEditor::auto_closers_inserted(std::size_t at, std::size_t count) {
  // A closer right at the insertion point moves as well, since the new text goes in before it.
  // Call this after the revision has gone up, or the list will count as out of date.
  for (auto& q : auto_closers_) {
    if (q >= at) q += count;
  }
  auto_closers_revision_ = revision_;
}

void InputEditor::auto_closers_erased(std::size_t start, std::size_t end) {
  // Closers inside the erased range are gone. Those at or after its end move left by its length,
  // which keeps the list in order.
  std::erase_if(auto_closers_, [&](std::size_t q) { return q >= start && q < end; });
  for (auto& q : auto_closers_) {
    if (q >= end) q -= end - start;
  }
  auto_closers_revision_ = revision_;
}

bool InputEditor::is_auto_closer(std::size_t position) const {
  // The binary search needs auto_closers_ sorted, so additions go in at their place and shifts
  // keep the order.
  return std::binary_search(auto_closers_.begin(), auto_closers_.end(), position);
}

// Handles a typed closer that is already there because the editor put it in: the caret steps over
// it and no second one appears. Returns false when this does not apply, and type_char then inserts
// the character as usual.
bool InputEditor::type_over_closer(char32_t c, std::size_t p, Cx& cx) {
  if (!is_closing_char(c)) return false;
  auto chars = decode(text_);
  // Looks past other automatic closers for the one typed. In `([])` with the caret at 2 and both
  // closers automatic, typing `)` finds it at 3, deletes the `]` at 2 and leaves the caret at 3,
  // after the `)`.
  std::size_t q = p;
  while (q < chars.size() && is_auto_closer(q) && chars[q] != c) ++q;
  if (q >= chars.size() || !is_auto_closer(q) || chars[q] != c) return false;
  // Stepping over a closer directly at the caret changes no text, so it takes no history step.
  if (q > p) {
    snapshot();
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(p),
                chars.begin() + static_cast<std::ptrdiff_t>(q));
    store_chars(chars);
    shift_decorations(p, q);
    auto_closers_erased(p, q);
  }
  // The closer now at p counts as typed.
  std::erase(auto_closers_, p);
  // An automatic closer can be stepped over once; after that it is ordinary text, and typing it
  // again inserts it.
  auto_closers_revision_ = revision_;
  cursor_ = p + 1;
  refresh(cx, true, true);
  return true;
}

void InputEditor::type_char(char32_t c, Cx& cx) {
  if (auto range = selection()) {
    // This leaves the caret at the start of the removed range and raises the revision, so the
    // automatic closers are forgotten below.
    delete_range(range->first, range->second, cx);
  }
  valid_auto_closers();
  const std::size_t p = std::min(out_of_chip(cursor_), char_count());
  if (type_over_closer(c, p, cx)) return;
  snapshot();
  auto chars = decode(text_);
  const char32_t partner = closing_partner(c);
  // A password is typed blind and a search gets what it is told to find: nothing may
  // appear in either that was not typed.
  const bool paired =
      !masked_ && !literal_typing_ && partner != 0 && pairs_typed_opener(chars, p, c, partner);
  chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(p), c);
  std::size_t inserted = 1;
  if (paired) {
    chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(p + 1), partner);
    inserted = 2;
  }
  // The caret goes after the typed character, which is between the two when a partner was added.
  cursor_ = p + 1;
  clear_anchors();
  // p lies inside no chip, so a chip either ends by p and stays or starts at p or later and moves
  // whole.
  for (auto& d : decorations_) {
    if (d.start >= p) {
      d.start += inserted;
      d.end += inserted;
    }
  }
  drop_mismatched_chips();
  store_chars(chars);
  auto_closers_inserted(p, inserted);
  if (inserted == 2) {
    // The partner is recorded after the shift above, which would otherwise move its position too;
    // upper_bound keeps the list sorted.
    auto_closers_.insert(std::upper_bound(auto_closers_.begin(), auto_closers_.end(), p + 1),
                         p + 1);
  }
  // An "@" opens a mention at the start of the text or after white space, so `see @` does and
  // `a@b` does not. This comes before refresh, which sends the first query.
  if (c == '@' && mentions_enabled_ && (p == 0 || is_white_space(chars[p - 1]))) {
    mention_start_ = p;
  }
  refresh(cx, true, true);
}

bool InputEditor::refuse_oversized(std::string_view text, Cx& cx) {
  // Carriage returns are dropped on insertion, so they do not count towards the limit, though the
  // message gives the full size of the paste.
  const auto returns = static_cast<std::size_t>(std::ranges::count(text, '\r'));
  const std::size_t limit = is_multiline() ? kMaxEditorTextBytes : kMaxFieldTextBytes;
  if (text_.size() + text.size() - returns <= limit) return false;
  refusal_ = refused_insert_message(text.size(), limit);
  kelmora_common::log_info("kelmora::console::input_editor", "{}", *refusal_);
  cx.notify();
  return true;
}

void InputEditor::commit_text(std::string_view text, Cx& cx) {
  // Checked before the selection is deleted, so refused text leaves both the text and the
  // selection as they were.
  if (refuse_oversized(text, cx)) return;
  if (auto range = selection()) {
    delete_range(range->first, range->second, cx);
  }
  valid_auto_closers();
  snapshot();
  auto chars = decode(text_);
  std::size_t p = std::min(out_of_chip(cursor_), chars.size());
  for (char32_t c : decode(text)) {
    if (c == '\r') continue;
    // Committed text steps over automatic closers as typed text does. With `()` and the caret at
    // 1, committing `a)` inserts the `a`, which moves the closer to 2, then passes over it: the
    // result is `(a)` with the caret at 3.
    if (p < chars.size() && chars[p] == c && is_auto_closer(p)) {
      std::erase(auto_closers_, p);
      ++p;
      continue;
    }
    chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(p), c);
    for (auto& d : decorations_) {
      if (d.start >= p) {
        ++d.start;
        ++d.end;
      }
    }
    auto_closers_inserted(p, 1);
    ++p;
  }
  cursor_ = p;
  clear_anchors();
  drop_mismatched_chips();
  store_chars(chars);
  // The loop recorded the revision before store_chars raised it, so it is recorded again;
  // otherwise the closers just kept would be thrown away at the next key.
  auto_closers_revision_ = revision_;
  refresh(cx, true, true);
}

void InputEditor::insert_text(std::string_view text, Cx& cx) {
  if (refuse_oversized(text, cx)) return;
  cursor_ = std::min(out_of_chip(cursor_), char_count());
  const std::size_t at = cursor_;
  // Inserted as UTF-8 in one piece: a paste of millions of characters is neither decoded
  // along with the whole text nor moves the rest of it more than once.
  std::size_t inserted = 0;
  // `inserted` comes back as the number of characters added, by which the caret and the chips
  // move; the text itself is addressed by byte offset.
  const std::string added = insertion_of(text, inserted);
  text_.insert(byte_of_char(text_, at), added);
  ++revision_;
  refusal_.reset();
  cursor_ += inserted;
  for (auto& d : decorations_) {
    if (d.start >= at) {
      d.start += inserted;
      d.end += inserted;
    }
  }
  drop_mismatched_chips();
  clear_anchors();
  kelmora_common::log_debug("kelmora::console::input_editor",
                            "inserted {} bytes; the text holds {} bytes", text.size(),
                            text_.size());
  // This path does not go through refresh, so the owners that follow Changed events are told here.
  if (std::holds_alternative<kind::TerminalInput>(kind_) ||
      std::holds_alternative<kind::Plain>(kind_)) {
    cx.emit(event::Changed{cursor_, text_});
  }
  keep_cursor_in_view(cx.app());
  cx.notify();
}

void InputEditor::delete_range(std::size_t start, std::size_t end, Cx& cx) {
  if (start >= end) return;
  snapshot();
  auto chars = decode(text_);
  // The range is clamped after decoding, the end first, so positions past the text remove nothing
  // instead of reading beyond it.
  end = std::min(end, chars.size());
  start = std::min(start, end);
  chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(start),
              chars.begin() + static_cast<std::ptrdiff_t>(end));
  store_chars(chars);
  cursor_ = start;
  clear_anchors();
  shift_decorations(start, end);
  refresh(cx, true, true);
}

void InputEditor::shift_decorations(std::size_t start, std::size_t end) {
  // A chip that the deletion touches at all goes entirely, since part of a label stands for
  // nothing. Later chips move left: after deleting 2 to 4, a chip at 5 to 9 sits at 3 to 7.
  std::erase_if(decorations_, [&](const Decoration& d) { return d.start < end && d.end > start; });
  const std::size_t removed = end - start;
  for (auto& d : decorations_) {
    if (d.start >= end) {
      d.start = d.start >= removed ? d.start - removed : 0;
      d.end = d.end >= removed ? d.end - removed : 0;
    }
  }
}

void InputEditor::accept_mention(std::size_t start, const MentionEntry& entry, Cx& cx) {
  snapshot();
  auto chars = decode(text_);
  // Replaces the "@" and what was typed after it with the entry's label. For `see @ma` with start
  // 4, caret 7 and a label of 9 characters, 3 are removed, the chip covers 4 to 13 and later chips
  // move right by 6.
  std::size_t removed_end = start;
  if (start < cursor_ && start < chars.size()) {
    removed_end = std::min(cursor_, chars.size());
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(start),
                chars.begin() + static_cast<std::ptrdiff_t>(removed_end));
  }
  start = std::min(start, chars.size());
  const auto label = decode(entry.label);
  chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(start), label.begin(), label.end());
  const auto removed = static_cast<std::ptrdiff_t>(removed_end - start);
  // Signed, because a label shorter than the typed query moves later chips to the left.
  const auto delta = static_cast<std::ptrdiff_t>(label.size()) - removed;
  for (auto& d : decorations_) {
    if (d.start >= removed_end) {
      d.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(d.start) + delta);
      d.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(d.end) + delta);
    }
  }
  store_chars(chars);
  cursor_ = start + label.size();
  decorations_.push_back(
      {entry.value, entry.kind, entry.label, start, start + label.size(), entry.is_directory});
  std::stable_sort(decorations_.begin(), decorations_.end(),
                   [](const Decoration& a, const Decoration& b) { return a.start < b.start; });
  // Closed before refresh, which would otherwise take the inserted label for a query. It also
  // clears mention_entries_, so `entry` must not be read after this if it refers into that list.
  close_mention(cx);
  refresh(cx, true, true);
}

void InputEditor::move_cursor(std::size_t position, bool extend, Cx& cx) {
  if (!extend) {
    clear_anchors();
  } else if (!selection_anchor_) {
    // The first extending move fixes the anchor where the caret was; later ones keep it. Coming
    // back to the anchor drops the selection.
    selection_anchor_ = cursor_;
  }
  cursor_ = std::min(position, char_count());
  drop_empty_selection();
  refresh(cx, true, true);
}

// The common end of an edit or caret move. The cursor is shown and its blink starts over, so it
// stays visible while the user types.
void InputEditor::refresh(Cx& cx, bool tell_owner, bool with_mentions) {
  cursor_visible_ = true;
  restart_blink(cx);
  std::visit(Overloaded{
                 [&](const kind::Search&) {
                   if (tell_owner) send_notice({notice::SidebarSearchInput{text_}}, cx);
                 },
                 [&](const kind::Settings& k) {
                   if (tell_owner) send_notice({notice::UpdateProviderKey{k.key, text_}}, cx);
                 },
                 [&](const kind::TerminalInput&) {
                   // Sent whatever tell_owner says, since the event carries the caret as well as
                   // the text and is wanted for caret moves too.
                   cx.emit(event::Changed{cursor_, text_});
                 },
                 [&](const kind::Plain&) {
                   cx.emit(event::Changed{cursor_, text_});
                 },
                 [](const auto&) {},
             },
             kind_);
  if (with_mentions && mentions_enabled_) refresh_mention(cx);
  refresh_command_hint(cx);
  cx.notify();
}

void InputEditor::refresh_mention(Cx& cx) {
  if (!mention_start_) return;
  const std::size_t s = *mention_start_;
  const auto chars = decode(text_);
  // The first two tests make s a valid index for the third, so their order matters. A caret moved
  // to or before the "@", or an "@" that has been deleted, ends the mention.
  if (s >= cursor_ || cursor_ > chars.size() || chars[s] != '@') {
    close_mention(cx);
    return;
  }
  // The text between the "@" and the caret: for `see @ma` with s at 4 and the caret at 7, two
  // characters from 5, `ma`. White space in it ends the mention.
  const std::u32string_view query = std::u32string_view(chars).substr(s + 1, cursor_ - s - 1);
  if (std::any_of(query.begin(), query.end(), is_white_space)) {
    close_mention(cx);
    return;
  }
  cx.emit(event::MentionQuery{s, encode(query)});
}

void InputEditor::close_mention(Cx& cx) {
  // With no open mention nothing is sent, so MentionClosed goes out once for a mention closed
  // here.
  if (!mention_start_) return;
  mention_start_.reset();
  mention_entries_.clear();
  mention_selected_ = 0;
  cx.emit(event::MentionClosed{});
}

void InputEditor::set_mention_entries(std::size_t start, std::vector<MentionEntry> entries,
                                      Cx& cx) {
  // Entries may arrive after the mention was closed or another was opened; those for a different
  // "@" are ignored.
  if (mention_start_ != start) return;
  mention_entries_ = std::move(entries);
  mention_selected_ = 0;
  cx.notify();
}

void InputEditor::send_notice(EditorNotice notice, Cx& cx) {
  // With a translator set, the notice becomes the owner's own action type and is queued for this
  // window and view; otherwise it is dispatched as it is.
  if (translator_) {
    cx.app().push_effect(pembraui_core::core::TypedActionEffect{cx.window_id(), cx.view_id(),
                                                                translator_(std::move(notice))});
  } else {
    cx.dispatch_action(std::move(notice));
  }
}

// --- blink ------------------------------------------------------------------------

void InputEditor::cancel_blink() {
  if (blink_task_) blink_task_->abort();
  blink_task_.reset();
}

void InputEditor::restart_blink(Cx& cx) {
  // The old timer goes first, so one editor does not have two timers toggling the cursor against
  // each other.
  cancel_blink();
  // The setting is read at each restart. Switching blinking off takes effect at the next tick and
  // leaves the cursor shown; switching it on waits for the next edit, caret move or focus, as no
  // timer is running.
  if (!kelmora::settings::EditorSettings::current()->terminal.cursor_blink) {
    cursor_visible_ = true;
    return;
  }
  blink_task_ = cx.spawn_timer(
      kBlinkPeriod, [](InputEditor& editor, std::optional<pembraui_core::core::Instant>, Cx& cx) {
        editor.cursor_visible_ = !editor.cursor_visible_;
        cx.notify();
        // The timer fires once, so the callback arms the next one itself.
        editor.restart_blink(cx);
      });
}

// --- snapping -----------------------------------------------------------------------

std::size_t InputEditor::snap_left(std::size_t position) const {
  for (const auto& d : decorations_) {
    // Both comparisons are strict, so the edges of a chip are valid places for the caret and just
    // the positions between them are moved.
    if (d.start < position && position < d.end) return d.start;
  }
  return position;
}

std::size_t InputEditor::snap_right(std::size_t position) const {
  for (const auto& d : decorations_) {
    if (d.start < position && position < d.end) return d.end;
  }
  return position;
}

std::size_t InputEditor::snap_nearer(std::size_t position) const {
  for (const auto& d : decorations_) {
    if (d.start < position && position < d.end) {
      // In a chip from 4 to 9, position 6 goes to 4 and position 7 to 9. A position exactly in the
      // middle goes to the start.
      return position - d.start <= d.end - position ? d.start : d.end;
    }
  }
  return position;
}

// --- debug texts --------------------------------------------------------------------

std::string InputEditorAction::debug_text() const {
  auto pos = [](const char* name, Vector2F p) { return fmt::format("{}({}, {})", name, p.x, p.y); };
  return std::visit(
      Overloaded{
          [](const action::KeyDown& k) {
            // Even the name of the key is left out for a masked field, since the keys in order
            // would spell the password.
            if (k.masked) return std::string("KeyDown(<masked>)");
            const auto& s = k.keystroke;
            return fmt::format("KeyDown({}{}{}{}{}{})", s.ctrl ? "ctrl-" : "", s.alt ? "alt-" : "",
                               s.shift ? "shift-" : "", s.cmd ? "cmd-" : "", s.meta ? "meta-" : "",
                               s.key);
          },
          [&](const action::ClickAt& a) { return pos("ClickAt", a.position); },
          [&](const action::DoubleClickAt& a) { return pos("DoubleClickAt", a.position); },
          [&](const action::TripleClickAt& a) { return pos("TripleClickAt", a.position); },
          [&](const action::DragAt& a) { return pos("DragAt", a.position); },
          [&](const action::ReleaseAt& a) { return pos("ReleaseAt", a.position); },
          [](const action::AcceptGhost&) { return std::string("AcceptGhost"); },
          [](const action::ClickMentionEntry& a) {
            return fmt::format("ClickMentionEntry({})", a.index);
          },
          // Composed and committed text may be a password: only its size is shown.
          [](const action::SetComposition& a) {
            return fmt::format("SetComposition({} bytes)", a.text.size());
          },
          [](const action::ClearComposition&) { return std::string("ClearComposition"); },
          [](const action::CommitText& a) {
            return fmt::format("CommitText({} bytes)", a.text.size());
          },
      },
      value);
}

std::string EditorNotice::debug_text() const {
  // Search and settings text is given by its size, so what the user entered does not appear in the
  // debug text.
  return std::visit(
      Overloaded{
          [](const notice::SidebarSearchInput& n) {
            return fmt::format("SidebarSearchInput({} bytes)", n.text.size());
          },
          [](const notice::CommitRenameTab& n) {
            return fmt::format("CommitRenameTab({})", n.tab_id);
          },
          [](const notice::CancelRenameTab&) { return std::string("CancelRenameTab"); },
          [](const notice::UpdateProviderKey& n) {
            return fmt::format("UpdateProviderKey({}, {} bytes)", n.key, n.text.size());
          },
      },
      value);
}

}  // namespace kelmora::console::input_editor
