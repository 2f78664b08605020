#pragma once

// The one text editor of the interface: the terminal's command and prompt line and
// every text field of the settings window, panels and dialogs. A view of its own;
// its owner changes it through view updates and hears of its edits through its
// events (terminal input and plain fields) or through notices that climb the view
// stack as typed actions (search, rename and settings fields).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "input_editor/text_metrics.hpp"
#include "input_editor/vim.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace kelmora::console::input_editor {

using pembraui_core::core::Vector2F;
using pembraui_core::scene::ColorU;

// What an editor is used for; it picks the element id, the change notification and
// single- or multi-line behaviour.
namespace detail {
struct KeyRouting;
class VisualRows;
}  // namespace detail

// The most a paste or any other insertion may make a multi-line editor's text hold, and
// a single-line field's, which lays its text out as one line: past it the insertion is
// refused and the editor says so.
inline constexpr std::size_t kMaxEditorTextBytes = 10u * 1024 * 1024;
inline constexpr std::size_t kMaxFieldTextBytes = 64u * 1024;
// Past this size a text is taken for pasted data, not a command line or a prompt being
// typed: it is neither coloured nor hinted as a command, and its owner need not suggest
// completions for it or classify it, work that grows with the text on every key.
inline constexpr std::size_t kMaxCommandTextBytes = 64u * 1024;
// The edit history keeps at most this many bytes of earlier texts; older steps go first.
inline constexpr std::size_t kMaxHistoryBytes = 32u * 1024 * 1024;
// What the editor shows when it refuses to insert `bytes` bytes over `limit`.
std::string refused_insert_message(std::size_t bytes, std::size_t limit);

namespace kind {
struct Search {};
struct Rename {
  std::uint64_t tab_id = 0;
};
struct TerminalInput {};
struct Settings {
  std::string key;
};
struct Multiline {
  std::string key;
  std::uint32_t max_height = 0;
};
struct Plain {
  std::string key;
};
}  // namespace kind
using InputEditorKind = std::variant<kind::Search, kind::Rename, kind::TerminalInput,
                                     kind::Settings, kind::Multiline, kind::Plain>;

// A candidate of the mention menu.
struct MentionEntry {
  std::string value;
  std::uint8_t kind = 0;
  std::string label;
  bool is_directory = false;
  friend bool operator==(const MentionEntry&, const MentionEntry&) = default;
};

// A mention chip: characters [start, end) that stand for an attached item and are
// edited as a unit.
struct Decoration {
  std::string value;
  std::uint8_t kind = 0;
  std::string label;
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_directory = false;
  friend bool operator==(const Decoration&, const Decoration&) = default;
};

struct EditorSnapshot {
  std::string text;
  std::size_t cursor = 0;
  std::vector<Decoration> decorations;
};

// Events to the editor's subscribers.
namespace event {
struct Changed {
  std::size_t cursor = 0;
  std::string text;
};
struct Clicked {
  Vector2F position;
};
struct AcceptGhost {};
struct InsertLastArgument {};
struct HistoryNavigate {
  bool older = false;  // true steps back to older entries
};
struct MentionQuery {
  std::size_t start = 0;
  std::string query;
};
struct MentionClosed {};
}  // namespace event
using InputEditorEvent =
    std::variant<event::Changed, event::Clicked, event::AcceptGhost, event::InsertLastArgument,
                 event::HistoryNavigate, event::MentionQuery, event::MentionClosed>;

// The editor's own action type; its element callbacks create these.
namespace action {
struct KeyDown {
  pembraui_core::core::Keystroke keystroke;
  bool masked = false;  // typed into a password field: kept out of logs
};
struct ClickAt {
  Vector2F position;
};
struct DoubleClickAt {
  Vector2F position;
};
struct TripleClickAt {
  Vector2F position;
};
struct DragAt {
  Vector2F position;
};
struct ReleaseAt {
  Vector2F position;
};
struct AcceptGhost {};
struct ClickMentionEntry {
  std::size_t index = 0;
};
// The input method's text being composed and its cursor range within it
// (characters); shown at the caret until committed or cleared.
struct SetComposition {
  std::string text;
  std::pair<std::size_t, std::size_t> selected;
};
struct ClearComposition {};
// Text that arrived without a key the editor took: what an input method committed.
struct CommitText {
  std::string text;
};
}  // namespace action
struct InputEditorAction {
  // The name dispatch logs give the type.
  static constexpr std::string_view kTypeName =
      "kelmora::workspace::input_editor::InputEditorAction";
  std::variant<action::KeyDown, action::ClickAt, action::DoubleClickAt, action::TripleClickAt,
               action::DragAt, action::ReleaseAt, action::AcceptGhost, action::ClickMentionEntry,
               action::SetComposition, action::ClearComposition, action::CommitText>
      value;
  std::string debug_text() const;
};

// What search, rename and settings fields tell the view that owns them.
namespace notice {
struct SidebarSearchInput {
  std::string text;
};
struct CommitRenameTab {
  std::uint64_t tab_id = 0;
};
struct CancelRenameTab {};
struct UpdateProviderKey {
  std::string key;
  std::string text;
};
}  // namespace notice
struct EditorNotice {
  std::variant<notice::SidebarSearchInput, notice::CommitRenameTab, notice::CancelRenameTab,
               notice::UpdateProviderKey>
      value;
  // Field texts never appear here: settings fields hold keys and tokens.
  std::string debug_text() const;
};
// Turns a notice into the owner's own action type. Without one the notice itself is
// dispatched as the typed action.
using NoticeTranslator = std::function<pembraui_core::core::AnyAction(EditorNotice notice)>;

// The platform clipboard's text side.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::string read_text() = 0;
  virtual void write_text(std::string text) = 0;
  // The desktop's second selection, where it has one (X11's PRIMARY: what was last
  // selected, pasted with the middle button); nothing where it has none.
  virtual std::string read_selection_text() { return {}; }
  virtual void write_selection_text(std::string /*text*/) {}
};

// The process-wide services every editor uses, registered once as a singleton model:
// the shaping service the editor measures its text with and the clipboard. Without a
// layout one is made over the store of the framework's `FontCache` singleton, the
// store the presenters draw with.
struct InputEditorServices {
  std::shared_ptr<pembraui_core::text_layout::TextLayout> layout;
  std::shared_ptr<Clipboard> clipboard;
};

// Text an input method is composing, not yet part of the editor's text.
struct Composition {
  std::string text;
  // Characters of `text`: the input method's cursor and its selected clause.
  std::pair<std::size_t, std::size_t> selected;
  friend bool operator==(const Composition&, const Composition&) = default;
};

struct InputEditorParams {
  std::string placeholder;
  pembraui_core::fonts::FamilyId font_family = 0;
  float font_size = 14;
  ColorU text_color;
  ColorU ghost_color;
  ColorU placeholder_color;
  ColorU cursor_color;
  kelmora::theme::ThemeColors palette = kelmora::theme::kDarkThemeColors;
  InputEditorKind kind;
  bool masked = false;
  std::string initial_text;

  // Colours derived from the palette as every owner does: the foreground at alpha 229
  // for the text and 102 for ghost text, the accent for the cursor. The placeholder starts
  // at 102 too and is raised until it stays readable on the theme's background.
  static InputEditorParams themed(std::string placeholder, pembraui_core::fonts::FamilyId family,
                                  float font_size, const kelmora::theme::ThemeColors& palette,
                                  InputEditorKind kind, bool masked = false,
                                  std::string initial_text = {});
};

// Font size of an editor whose owner scales it with the terminal font size.
float scaled_font_size(float base, float terminal_font_size);

// Where an input method opens its candidate window: the caret's top-left in the window
// (logical pixels) and the editor's font size.
struct CaretPlace {
  Vector2F position;
  float font_size = 0;
};

class InputEditor final : public pembraui_core::core::View {
 public:
  static constexpr std::string_view kTypeName = "kelmora::workspace::input_editor::InputEditor";
  using Action = InputEditorAction;
  using Event = InputEditorEvent;
  using Cx = pembraui_core::core::ViewContext<InputEditor>;

  InputEditor(Cx& cx, InputEditorParams params);

  // --- view slots
  std::string_view ui_name() const override { return "InputEditor"; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;
  void on_focus(std::optional<pembraui_core::core::EntityId> descendant,
                pembraui_core::core::ViewContextBase& cx) override;
  void on_blur(std::optional<pembraui_core::core::EntityId> descendant,
               pembraui_core::core::ViewContextBase& cx) override;

  void handle_action(const InputEditorAction& action, Cx& cx);
  // A key the owner hands over while the keyboard is still on its way to this editor:
  // taken as the focused editor would take it; false when the editor leaves it alone.
  bool take_key(const pembraui_core::core::Keystroke& key, Cx& cx);

  // --- owner operations (inside a view update of the editor)
  void set_text(std::string_view text, Cx& cx);
  // Points a rename field at the tab it renames: its commit and its element ids name it.
  void set_rename_tab(std::uint64_t tab_id, Cx& cx);
  void insert_text(std::string_view text, Cx& cx);
  // Text an input method or a text event committed, put in as it came: no partner is
  // added, a pending closer it repeats is stepped over as a typed one would be, and the
  // other pending closers keep their place after it.
  void commit_text(std::string_view text, Cx& cx);
  void set_cursor(std::size_t position, Cx& cx);
  void select_range(std::size_t anchor, std::size_t head, Cx& cx);
  void clear_selection(Cx& cx);
  void set_placeholder(std::string_view placeholder, Cx& cx);
  void set_ghost_text(std::optional<std::string> ghost, Cx& cx);
  // Takes the ghost text out and inserts it at the cursor.
  void accept_ghost(Cx& cx);
  void set_mention_entries(std::size_t start, std::vector<MentionEntry> entries, Cx& cx);
  void set_font(pembraui_core::fonts::FamilyId family, float size, Cx& cx);
  // `ghost_alpha`: how strongly the inline suggestion is drawn over the background.
  void set_theme(const kelmora::theme::ThemeColors& palette, Cx& cx,
                 std::uint8_t ghost_alpha = 102);
  void set_mentions_enabled(bool on, Cx& cx);
  void set_prompt_mode(bool on) { prompt_mode_ = on; }
  // A field that searches for what is typed: it gets exactly the typed characters, no
  // closing partner after an opening bracket or quote. Search editors are so from the start.
  void set_literal_typing(bool on) { literal_typing_ = on; }
  void enable_vim(Cx& cx);
  void set_vim_enabled(bool on, Cx& cx);
  void set_key_gate(std::shared_ptr<const bool> gate) { key_gate_ = std::move(gate); }
  void set_notice_translator(NoticeTranslator translator) { translator_ = std::move(translator); }
  // The command hint shown for the word under the cursor; an empty text is a text.
  // A terminal input sets its own from the command table as it is edited.
  void set_hint(std::optional<std::string> hint, Cx& cx);
  // The byte range the owner's selected completion would replace.
  void set_marked_range(std::optional<std::pair<std::size_t, std::size_t>> range, Cx& cx);
  // Appends `text` after a blank (unless the text ends in white space) and focuses.
  void append_text(std::string_view text, Cx& cx);
  // Chips computed by the owner for the text revision it saw; dropped when the text
  // changed since.
  void replace_decorations(std::uint64_t revision, std::vector<Decoration> decorations, Cx& cx);

  // --- reads
  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }
  std::optional<std::string> selected_text() const;
  // The selection as ordered character indices; none when empty.
  std::optional<std::pair<std::size_t, std::size_t>> selection() const;
  const std::string& placeholder() const { return placeholder_; }
  const std::optional<std::string>& ghost_text() const { return ghost_text_; }
  const std::optional<std::string>& hint() const { return hint_; }
  const std::optional<std::string>& vim_hint() const { return vim_hint_; }
  const std::optional<std::pair<std::size_t, std::size_t>>& marked_range() const {
    return marked_range_;
  }
  const std::vector<Decoration>& decorations() const { return decorations_; }
  // The caret as the editor's last frame in `window` drew it; none before that frame.
  std::optional<CaretPlace> caret_place(const pembraui_core::core::AppContext& app,
                                        pembraui_core::core::WindowId window) const;
  std::optional<std::size_t> mention_start() const { return mention_start_; }
  const InputEditorKind& kind() const { return kind_; }
  bool masked() const { return masked_; }
  bool vim_enabled() const { return vim_enabled_; }
  const VimState& vim_state() const { return vim_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Set by the focus hook, cleared by the blur hook.
  bool focused() const { return focused_; }
  bool blink_pending() const { return blink_task_.has_value(); }
  float wrap_width() const { return wrap_width_; }
  float scroll_offset() const { return *scroll_offset_; }
  pembraui_core::fonts::FamilyId font_family() const { return font_family_; }
  float font_size() const { return font_size_; }
  const kelmora::theme::ThemeColors& palette() const { return palette_; }
  ColorU text_color() const { return text_color_; }
  ColorU ghost_color() const { return ghost_color_; }
  ColorU placeholder_color() const { return placeholder_color_; }
  ColorU cursor_color() const { return cursor_color_; }
  // The id under which the editor's laid-out area is saved each frame.
  const std::string& element_id() const { return element_id_; }
  bool is_multiline() const;
  float viewport_height() const;
  // The rows at the recorded width, shaped only where they have been shown or asked for.
  detail::VisualRows& rows(pembraui_core::core::AppContext& app) const;
  // Why the last insertion was refused, shown until the next edit.
  const std::optional<std::string>& refusal() const { return refusal_; }
  // What the key filter reads of the editor, its rows at the recorded width.
  detail::KeyRouting key_routing(bool focused, pembraui_core::core::AppContext& app) const;

 private:
  using App = pembraui_core::core::AppContext;

  // Edit operations.
  std::size_t char_count() const;
  void store_chars(const std::u32string& chars);
  std::optional<std::size_t> effective_anchor() const;
  void clear_anchors();
  // A selection key that selected nothing leaves no selection: an anchor left at the
  // cursor would make the next typed character a selection, replaced by the one after it.
  void drop_empty_selection();
  void snapshot();
  void undo(Cx& cx);
  void redo(Cx& cx);
  // Pops the newest state of `from`, keeps the current one on `to`, restores it.
  void step_history(std::vector<EditorSnapshot>& from, std::vector<EditorSnapshot>& to, Cx& cx);
  void type_char(char32_t c, Cx& cx);
  // Closing characters the editor put in itself and the user has not typed yet: kept
  // through typing, line breaks and backspace, forgotten after any other edit.
  void valid_auto_closers();
  void auto_closers_inserted(std::size_t at, std::size_t count);
  void auto_closers_erased(std::size_t start, std::size_t end);
  bool is_auto_closer(std::size_t position) const;
  // Typing `c` at `p` over pending closers up to one that is `c`: the ones before it go
  // (they were never typed) and the cursor steps past it. False when there is none.
  bool type_over_closer(char32_t c, std::size_t p, Cx& cx);
  void delete_range(std::size_t start, std::size_t end, Cx& cx);
  void shift_decorations(std::size_t start, std::size_t end);
  void drop_mismatched_chips();
  std::size_t out_of_chip(std::size_t position) const;
  void accept_mention(std::size_t start, const MentionEntry& entry, Cx& cx);
  void move_cursor(std::size_t position, bool extend, Cx& cx);
  // `tell_owner` off: search and settings fields keep quiet (a pure cursor move).
  void refresh(Cx& cx, bool tell_owner, bool with_mentions);
  void refresh_mention(Cx& cx);
  void close_mention(Cx& cx);
  void send_notice(EditorNotice notice, Cx& cx);
  void restart_blink(Cx& cx);
  void cancel_blink();
  std::size_t snap_left(std::size_t position) const;
  std::size_t snap_right(std::size_t position) const;
  std::size_t snap_nearer(std::size_t position) const;

  // Layout and hit testing.
  TextMeasure measure(App& app) const;
  std::string displayed_text() const;
  bool colours_as_command() const;
  void keep_cursor_in_view(App& app);
  void scroll_vertically_to(std::size_t line_index);
  void scroll_to_cursor(App& app);
  // Logs, at debug, the text and notice a render shows when they changed since the last.
  void log_drawn();
  void cursor_up_line(Cx& cx);
  void cursor_down_line(Cx& cx);
  void move_lines(std::int64_t delta, Cx& cx);
  std::optional<std::size_t> offset_for_position(Vector2F point, Cx& cx);
  void record_wrap_width(Cx& cx);
  // A finished selection becomes the desktop's selection (X11's PRIMARY), as a selection
  // over the output does; each selection once, and never a password's.
  void publish_selection(App& app);

  // Action branches.
  bool has_focus(Cx& cx) const;
  // A key's effect on the text, cursor and modes, whoever holds the keyboard.
  void apply_key(const pembraui_core::core::Keystroke& key, Cx& cx);
  void key_down(const pembraui_core::core::Keystroke& key, Cx& cx);
  bool mention_key(const pembraui_core::core::Keystroke& key, Cx& cx);
  bool shortcut_key(const pembraui_core::core::Keystroke& key, Cx& cx);
  void after_step(Cx& cx, bool edited);
  void char_left(bool shift, Cx& cx);
  void char_right(bool shift, Cx& cx);
  void backspace(Cx& cx);
  void delete_word(bool left, Cx& cx);
  void enter(const pembraui_core::core::Keystroke& key, Cx& cx);
  void escape(Cx& cx);
  void insert_line_break(Cx& cx);
  void select_word_at(Vector2F position, Cx& cx);
  void select_line_at(Vector2F position, Cx& cx);
  // Selects [start, end) with the cursor at its end, as a click selection does.
  void select_span(std::size_t start, std::size_t end, Cx& cx);
  void click(Vector2F position, Cx& cx);
  // True, with the refusal shown, when inserting `text` would make the text too large.
  bool refuse_oversized(std::string_view text, Cx& cx);
  // Inserts as one step of the history (a paste, an input method's commit).
  void insert_step(std::string_view text, Cx& cx);
  void drag(Vector2F position, Cx& cx);
  void release(Vector2F position, Cx& cx);
  VimContext vim_context(App& app) const;
  void apply_vim_effects(const std::vector<VimEffect>& effects, Cx& cx);
  void refresh_vim_hint();
  // A terminal input's hint follows the word under the cursor.
  std::optional<std::string> command_hint_now() const;
  void refresh_command_hint(Cx& cx);

  std::string text_;
  std::size_t cursor_ = 0;
  std::optional<std::size_t> selection_anchor_;
  std::optional<std::size_t> drag_origin_;
  std::optional<std::string> published_selection_;
  std::string placeholder_;
  std::optional<std::string> ghost_text_;
  InputEditorKind kind_;
  std::vector<Decoration> decorations_;
  std::optional<std::size_t> mention_start_;
  std::vector<MentionEntry> mention_entries_;
  std::size_t mention_selected_ = 0;
  std::vector<EditorSnapshot> undo_stack_;
  std::vector<EditorSnapshot> redo_stack_;
  std::vector<std::size_t> auto_closers_;  // ascending character positions
  std::uint64_t auto_closers_revision_ = 0;
  VimState vim_;
  std::optional<std::string> vim_hint_;
  std::optional<std::string> hint_;
  std::optional<std::pair<std::size_t, std::size_t>> marked_range_;
  std::optional<Composition> composition_;
  // The caret's top-left from the editor's origin in the last frame.
  Vector2F caret_at_{0, 0};
  bool vim_enabled_ = false;
  bool mentions_enabled_ = false;
  bool prompt_mode_ = false;
  bool literal_typing_ = false;
  bool masked_ = false;
  std::uint64_t serial_ = 0;
  std::uint64_t revision_ = 0;
  std::string element_id_;
  std::shared_ptr<const bool> key_gate_;
  NoticeTranslator translator_;
  pembraui_core::fonts::FamilyId font_family_ = 0;
  float font_size_ = 14;
  ColorU text_color_;
  ColorU ghost_color_;
  ColorU placeholder_color_;
  ColorU cursor_color_;
  kelmora::theme::ThemeColors palette_;
  // Shared with the scroll viewport the render builds, which clamps and records it.
  std::shared_ptr<float> scroll_offset_ = std::make_shared<float>(0.0f);
  std::shared_ptr<float> visible_extent_ = std::make_shared<float>(0.0f);
  float wrap_width_ = 10000;
  bool cursor_visible_ = true;
  bool focused_ = false;
  std::optional<std::string> refusal_;
  // The text and notice the last render logged, so each is logged once.
  std::uint64_t logged_revision_ = ~std::uint64_t{0};
  std::optional<std::string> logged_refusal_;
  // Made with the editor; shared so the header needs only its name.
  std::shared_ptr<detail::VisualRows> rows_;
  std::optional<pembraui_core::core::SpawnedTaskHandle> blink_task_;
};

}  // namespace kelmora::console::input_editor
