#pragma once

// The elements an editor renders into: one element per visual line (selection,
// chips, text, underlines, cursor, accept chip), a clipping viewport that scrolls
// along one axis, the mention menu, and the frame that saves the editor's area and
// turns pointer and key events into editor actions.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input_editor/input_editor.hpp"
#include "input_editor/run_text.hpp"
#include "pembraui_core/elements/element.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::console::input_editor::detail {

namespace el = pembraui_core::elements;
using pembraui_core::core::AppContext;
using pembraui_core::scene::RectF;

struct CursorLook {
  kelmora::settings::CursorStyle style{};
  ColorU color;
  float font_size = 14;
};

struct LineLook {
  std::size_t char_count = 0;
  // Column ranges within the line.
  std::optional<std::pair<std::size_t, std::size_t>> selection;
  bool selection_continues = false;
  std::vector<std::pair<std::size_t, std::size_t>> chips;
  std::vector<std::pair<std::size_t, std::size_t>> underlines;
  // The owner's marked range (the text a chosen completion replaces).
  std::optional<std::pair<std::size_t, std::size_t>> marked;
  std::optional<std::size_t> cursor_column;
  CursorLook cursor;
  float wrap_width = 10000;
  float pitch = 20;
  ColorU selection_color;
  ColorU chip_color;
  ColorU underline_color;
  ColorU marked_color;
};

struct AcceptChipLook {
  ColorU background;
  ColorU arrow;
};

struct HintLook {
  ColorU background;
  ColorU border;
};

class EditorLine final : public el::ElementBase {
 public:
  EditorLine(std::unique_ptr<RunText> text, LineLook look, std::optional<AcceptChipLook> chip);

  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void after_layout(el::AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;

  // Where the accept chip was painted, if the line has one.
  std::optional<RectF> accept_chip_bounds() const;

 private:
  float x_at(std::size_t column) const;

  std::unique_ptr<RunText> text_;
  LineLook look_;
  std::optional<AcceptChipLook> chip_look_;
  std::unique_ptr<el::Element> chip_;
};

// A column of rows one pitch apart, of which only some are built: its height is that of
// all `row_count` rows, and each built row sits at its own place in it.
class RowColumn final : public el::ElementBase {
 public:
  RowColumn(float pitch, std::size_t row_count) : pitch_(pitch), row_count_(row_count) {}
  void add_row(std::size_t row, std::unique_ptr<el::Element> element);

  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void after_layout(el::AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const pembraui_core::core::Event& event,
                      pembraui_core::core::EventContext& cx, AppContext& app) override;

 private:
  float pitch_;
  std::size_t row_count_;
  std::vector<std::pair<std::size_t, std::unique_ptr<el::Element>>> rows_;
};

class ScrollViewport final : public el::ElementBase {
 public:
  // `limit` caps the extent along the axis (the viewport height of a multi-line
  // editor); `end_room` is extra scroll range past the child's end (room for the
  // cursor after the last character).
  ScrollViewport(el::Axis axis, std::unique_ptr<el::Element> child, std::shared_ptr<float> offset,
                 std::shared_ptr<float> extent, float limit, float end_room);

  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void after_layout(el::AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const pembraui_core::core::Event& event,
                      pembraui_core::core::EventContext& cx, AppContext& app) override;

 private:
  el::Axis axis_;
  std::unique_ptr<el::Element> child_;
  std::shared_ptr<float> offset_;
  std::shared_ptr<float> extent_;
  float limit_;
  float end_room_;
  Vector2F child_size_;
};

struct MenuRow {
  std::string label;
  bool is_directory = false;
  bool selected = false;
};

struct MenuLook {
  ColorU background;
  ColorU border;
  ColorU selected;
  ColorU icon;
  ColorU label;
  pembraui_core::fonts::FamilyId family = 0;
  float font_size = 12;
};

class MentionMenu final : public el::ElementBase {
 public:
  MentionMenu(std::vector<MenuRow> rows, MenuLook look);

  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void after_layout(el::AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;

  // The row under a window point, from the last paint.
  std::optional<std::size_t> row_at(Vector2F point) const;

 private:
  std::vector<MenuRow> rows_;
  MenuLook look_;
  std::vector<std::unique_ptr<RunText>> labels_;
  std::vector<el::ElementPtr> icons_;
  std::vector<float> row_heights_;
  std::vector<RectF> row_bounds_;
};

// The input method's text drawn at the caret over what lies there.
struct CompositionLook {
  ColorU background;
  ColorU underline;
  // The input method's cursor (start) and selected clause, in characters.
  std::pair<std::size_t, std::size_t> selected;
  std::optional<CursorLook> cursor;
};

// What the key filter needs to know of the editor as it was rendered.
struct KeyRouting {
  std::shared_ptr<const bool> key_gate;
  std::size_t cursor_line = 0;
  std::size_t line_count = 1;
  bool focused = false;
  bool mention_open = false;
  bool terminal_input = false;
  bool has_selection = false;
  bool plain = false;
  bool multiline = false;
  bool vim_normal = false;
  bool vim_on = false;
  bool cursor_at_end = false;
  bool masked = false;
};

// The key filter: the action a key becomes, or none when it goes on to the parent
// views' bindings.
std::optional<action::KeyDown> route_key(const KeyRouting& routing,
                                         const pembraui_core::core::Keystroke& key);

class EditorFrame final : public el::ElementBase {
 public:
  EditorFrame(std::unique_ptr<el::Element> content, std::string element_id, KeyRouting routing,
              bool pressed);
  // The menu opens below the line of the "@", whose top-left is `anchor` from the
  // content's origin.
  void set_menu(std::unique_ptr<MentionMenu> menu, Vector2F anchor, float pitch);
  void set_accept_chip_line(const EditorLine* line) { chip_line_ = line; }
  // The composition's top-left is `anchor` from the content's origin.
  void set_composition(std::unique_ptr<RunText> text, Vector2F anchor, CompositionLook look);
  // What the word under the cursor does, in a chip at the frame's top-right corner,
  // drawn over the text so the editor keeps its size.
  void set_hint(std::unique_ptr<RunText> text, HintLook look);

  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void after_layout(el::AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const pembraui_core::core::Event& event,
                      pembraui_core::core::EventContext& cx, AppContext& app) override;

 private:
  bool inside(Vector2F p) const;
  bool focused_now(const pembraui_core::core::EventContext& cx, const AppContext& app) const;

  std::unique_ptr<el::Element> content_;
  void paint_composition(Vector2F origin, el::PaintContext& ctx, AppContext& app);

  std::unique_ptr<MentionMenu> menu_;
  Vector2F menu_anchor_;
  std::unique_ptr<RunText> composition_;
  Vector2F composition_anchor_;
  CompositionLook composition_look_;
  std::unique_ptr<RunText> hint_;
  HintLook hint_look_;
  float pitch_ = 0;
  const EditorLine* chip_line_ = nullptr;
  std::string element_id_;
  KeyRouting routing_;
  bool pressed_;
};

}  // namespace kelmora::console::input_editor::detail
