/*
 * Measures and paints the editor's elements and turns input events into InputEditorAction values
 * for the current view; no text is edited here. Layout has to come first, then paint, which
 * records origins; the mouse hit tests read both, so they answer for the last painted frame.
 * EditorFrame tries the mention menu and the accept chip before the text area, and sends keys
 * through route_key, whose empty result leaves a key to others. The viewport writes its scroll
 * offset and visible extent back through shared pointers. Composition, hint and menu are drawn
 * over the content without changing the frame's size.
 */
#include "editor_elements.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "chars.hpp"
#include "kelmora_common/error.hpp"
#include "pembraui_core/elements/image.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::console::input_editor::detail {
namespace {

namespace scene = pembraui_core::scene;
using pembraui_core::core::Event;
using pembraui_core::core::EventContext;
using pembraui_core::core::Keystroke;
// Passed as a maximum, this means "no limit"; the layouts test with std::isfinite before taking a
// bound as a real size.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kChipIconSize = 13;

// The returned rect is the one already in the scene, so a caller can still give it a border, as
// the hint chip does.
scene::Rect& fill_rect(el::PaintContext& ctx, RectF bounds, ColorU color, float radius = 0) {
  scene::Rect& rect = ctx.scene().push_rect(bounds);
  rect.background = scene::Fill::solid(color);
  if (radius > 0) rect.corner_radius = scene::uniform_corner_radii(radius);
  return rect;
}

RectF rect_at(Vector2F origin, float x, float y, float w, float h) {
  return RectF::from_origin_size({origin.x + x, origin.y + y}, {w, h});
}

// All four edges count as inside, so a point on the edge shared by two menu rows is in both and
// the caller's search order decides.
bool contains(const RectF& r, Vector2F p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

// Wraps one of the action structs in InputEditorAction and sends it to the view now handling the
// event. A view id of 0 means there is no such view, which ends in a fatal error rather than a
// lost action.
template <typename A>
void dispatch(EventContext& cx, A act) {
  if (cx.current_view() == 0) {
    kelmora_common::fatal("view stack cannot be empty when dispatching typed action");
  }
  cx.dispatch_typed_action(cx.current_view(), InputEditorAction{std::move(act)});
}

// The text without control characters: the text of a key the editor passed on
// (enter, tab, escape) arrives this way too and must not be typed.
std::string printable_text(std::string_view text) {
  // An invalid byte comes out of decode as U+FFFD, which passes the filter and is typed as that
  // character.
  std::string out;
  for (char32_t c : decode(text)) {
    // Drops U+0000 to U+001F, U+007F and U+0080 to U+009F; U+00A0 is the first one kept after that
    // last range. A lone "\r" thus gives an empty string, which dispatch_event does not consume.
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) continue;
    append_utf8(out, c);
  }
  return out;
}

// Paints the cursor with its top-left corner at `at`.
void paint_cursor(el::PaintContext& ctx, Vector2F at, const CursorLook& look) {
  // EditorLine::paint and paint_composition centre the cursor with this same height, font size
  // plus 2, so all three change together. The width is 7.8 at font size 13, and the floor of 4
  // takes over below a size of about 6.7.
  const float h = look.font_size + 2;
  const float w = std::max(0.6f * look.font_size, 4.0f);
  switch (look.style) {
    case kelmora::settings::CursorStyle::Block:
      // The look's own alpha is replaced by 170, so that the character painted before the block
      // stays readable through it.
      fill_rect(ctx, rect_at(at, 0, 0, w, h), {look.color.r, look.color.g, look.color.b, 170});
      break;
    case kelmora::settings::CursorStyle::Bar:
      fill_rect(ctx, rect_at(at, 0, 0, 2, h), look.color);
      break;
    case kelmora::settings::CursorStyle::Underline: {
      // Pushed without a background: the 2-wide border on one side is all that shows of this
      // cell-sized rect.
      scene::Rect& rect = ctx.scene().push_rect(rect_at(at, 0, 0, w, h));
      rect.border.fill = scene::Fill::solid(look.color);
      rect.border.width = 2;
      rect.border.sides = {false, false, true, false};
      break;
    }
  }
}

}  // namespace

// --- one visual line --------------------------------------------------------------

EditorLine::EditorLine(std::unique_ptr<RunText> text, LineLook look,
                       std::optional<AcceptChipLook> chip)
    : text_(std::move(text)), look_(std::move(look)), chip_look_(chip) {
  // The icon exists exactly when chip_look_ is set, which is why paint may dereference chip_look_
  // after testing chip_ alone.
  if (chip_look_) chip_ = el::Icon::of(el::IconKind::ArrowRight, chip_look_->arrow, kChipIconSize);
}

Vector2F EditorLine::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) {
  // Typed text keeps its full width (its viewport scrolls); a text that ends in an ellipsis
  // is cut to the line's width.
  Vector2F size = text_->layout({0, 0}, {text_->ellipsis() ? max.x : kInf, kInf}, ctx, app);
  if (chip_) {
    const Vector2F chip = chip_->layout({0, 0}, {kInf, kInf}, ctx, app);
    // 25 is the gap after the text and 20 is 10 of padding on each side of the icon: text 100 wide
    // with an icon 13 wide makes 158. paint and accept_chip_bounds repeat these numbers, so a
    // change here has to reach both, or clicks miss the drawn chip.
    size.x += 25 + chip.x + 20;
    size.y = std::max(size.y, chip.y + 4);
  }
  size_ = Vector2F{std::max(size.x, min.x), std::max(size.y, min.y)};
  return *size_;
}

void EditorLine::after_layout(el::AfterLayoutContext& ctx, AppContext& app) {
  text_->after_layout(ctx, app);
}

// Turns a character column into an x offset from the line's left edge, using the first laid-out
// line of the text. It needs a finished layout: without lines the result is 0. A column past the
// end is cut to char_count, so column 9 of a 5-character line gives the x after its last
// character.
float EditorLine::x_at(std::size_t column) const {
  const auto& lines = text_->frame().lines;
  if (column == 0 || lines.empty()) return 0;
  return lines.front().x_for_index(std::min(column, look_.char_count));
}

// The order of the steps is the stacking order: selection, chips and marked range go under the
// text, underlines and cursor over it.
void EditorLine::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  if (look_.selection) {
    const float x0 = x_at(look_.selection->first);
    // A selection that runs on past this line is filled up to the wrap width instead of stopping
    // at its last character.
    const float x1 = look_.selection_continues ? look_.wrap_width : x_at(look_.selection->second);
    // The minimum width of 1 keeps a range visible when both its ends fall on the same x, as on an
    // empty line.
    fill_rect(ctx, rect_at(origin, x0, 0, std::max(x1 - x0, 1.0f), look_.pitch),
              look_.selection_color);
  }
  for (auto [from, to] : look_.chips) {
    const float x0 = x_at(from);
    fill_rect(ctx, rect_at(origin, x0, 0, std::max(x_at(to) - x0, 1.0f), look_.pitch),
              look_.chip_color, 4);
  }
  if (look_.marked) {
    const float x0 = x_at(look_.marked->first);
    fill_rect(ctx,
              rect_at(origin, x0, 0, std::max(x_at(look_.marked->second) - x0, 1.0f), look_.pitch),
              look_.marked_color, 2);
  }
  text_->paint(origin, ctx, app);
  // Taken from the text and not from the line's size, which the accept chip can make taller;
  // underlines and cursor have to follow the characters.
  const float text_height = text_->size().value_or(Vector2F{}).y;
  for (auto [from, to] : look_.underlines) {
    const float x0 = x_at(from);
    fill_rect(ctx, rect_at(origin, x0, text_height - 2, std::max(x_at(to) - x0, 1.0f), 2),
              look_.underline_color);
  }
  if (look_.cursor_column) {
    // Centres the cursor on the text: a text height of 20 and a font size of 14 give (20 - 16) / 2
    // = 2.
    const float top = (text_height - (look_.cursor.font_size + 2)) / 2;
    paint_cursor(ctx, {origin.x + x_at(*look_.cursor_column), origin.y + top}, look_.cursor);
  }
  if (chip_) {
    const Vector2F chip = chip_->size().value_or(Vector2F{});
    const float x = text_->size().value_or(Vector2F{}).x + 25;
    const float y = (size.y - chip.y - 4) / 2;
    fill_rect(ctx, rect_at(origin, x, y, chip.x + 20, chip.y + 4), chip_look_->background, 8);
    chip_->paint({origin.x + x + 10, origin.y + y + 2}, ctx, app);
  }
}

// Gives the rectangle paint fills behind the icon, in the coordinates mouse events use. It is
// empty when there is no chip, or before layout and paint have supplied the sizes and the origin.
std::optional<RectF> EditorLine::accept_chip_bounds() const {
  if (!chip_ || !origin_ || !text_->size() || !chip_->size()) return std::nullopt;
  const Vector2F chip = *chip_->size();
  const float x = origin_->position.x + text_->size()->x + 25;
  const float y = origin_->position.y + (size_->y - chip.y - 4) / 2;
  return RectF::from_origin_size({x, y}, {chip.x + 20, chip.y + 4});
}

// --- rows of a multi-line editor ---------------------------------------------------

void RowColumn::add_row(std::size_t row, std::unique_ptr<el::Element> element) {
  // `row` is the row's place in the whole text, not in rows_, so that a caller can add just some
  // of the rows.
  rows_.emplace_back(row, std::move(element));
}

// The height comes from row_count_, not from the rows added, so the scroll range stays right when
// few are built. With 100 rows at a pitch of 20 and the last one not built, it is 99 * 20 + 16 =
// 1996. The width, in contrast, is that of the widest row present.
Vector2F RowColumn::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) {
  float width = 0;
  // Rows not built are as tall as an empty one: the text line without the spacing below.
  float last_height = pitch_ - 4;
  for (auto& [row, element] : rows_) {
    const Vector2F s = element->layout({0, 0}, {max.x, kInf}, ctx, app);
    width = std::max(width, s.x);
    if (row + 1 == row_count_) last_height = s.y;
  }
  // With no rows the height is 0, and the check keeps row_count_ - 1 from being computed.
  const float above_last = row_count_ > 0 ? static_cast<float>(row_count_ - 1) * pitch_ : 0;
  size_ = Vector2F{width, row_count_ > 0 ? above_last + last_height : 0};
  // An infinite minimum is ignored here, as it would otherwise become the element's size.
  if (std::isfinite(min.x)) size_->x = std::max(size_->x, min.x);
  if (std::isfinite(min.y)) size_->y = std::max(size_->y, min.y);
  return *size_;
}

void RowColumn::after_layout(el::AfterLayoutContext& ctx, AppContext& app) {
  for (auto& [row, element] : rows_) element->after_layout(ctx, app);
}

void RowColumn::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  size_for_paint();
  record_origin(origin, ctx);
  for (auto& [row, element] : rows_) {
    // Placed by row number and pitch, whatever height the row measured: row 3 at a pitch of 20
    // starts 60 down, even if rows 0 to 2 were not built.
    element->paint({origin.x, origin.y + static_cast<float>(row) * pitch_}, ctx, app);
  }
}

bool RowColumn::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  bool handled = false;
  // The call stands left of ||, so each row gets the event even after another has handled it;
  // swapped around, the first success would cut off the rest.
  for (auto& [row, element] : rows_) handled = element->dispatch_event(event, cx, app) || handled;
  return handled;
}

// --- scrolling viewport -----------------------------------------------------------

ScrollViewport::ScrollViewport(el::Axis axis, std::unique_ptr<el::Element> child,
                               std::shared_ptr<float> offset, std::shared_ptr<float> extent,
                               float limit, float end_room)
    : axis_(axis),
      child_(std::move(child)),
      offset_(std::move(offset)),
      extent_(std::move(extent)),
      limit_(limit),
      end_room_(end_room) {}

// The child is measured without limit along the scrolling axis, and the viewport then takes the
// part it can show. That visible length also goes into *extent_ on each layout, for whoever shares
// the pointer.
Vector2F ScrollViewport::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx,
                                AppContext& app) {
  // When the bounds conflict, the lower one wins: fit(50, 80, 60) is 80. std::clamp is undefined
  // for such bounds.
  auto fit = [](float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); };
  if (axis_ == el::Axis::Vertical) {
    child_size_ = child_->layout({min.x, 0}, {max.x, kInf}, ctx, app);
    const float width = std::isfinite(max.x) ? max.x : child_size_.x;
    // limit_ caps the height before the parent's bounds apply: a child 500 tall with a limit of
    // 200 gets 200, or 150 if the parent allows no more than that.
    size_ = Vector2F{width, fit(std::min(child_size_.y, limit_), min.y, max.y)};
    *extent_ = size_->y;
  } else {
    child_size_ = child_->layout({0, min.y}, {kInf, max.y}, ctx, app);
    // With no width offered, the viewport is as wide as its child plus end_room_, so nothing needs
    // to scroll.
    const float width = std::isfinite(max.x) ? max.x : child_size_.x + end_room_;
    size_ = Vector2F{std::max(width, min.x), fit(child_size_.y, min.y, max.y)};
    *extent_ = size_->x;
  }
  return *size_;
}

void ScrollViewport::after_layout(el::AfterLayoutContext& ctx, AppContext& app) {
  child_->after_layout(ctx, app);
}

void ScrollViewport::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  const bool vertical = axis_ == el::Axis::Vertical;
  // The offset is clamped in paint because both lengths are known only after layout, and the
  // result is written back to the shared value. Content of 500 in a view of 200 turns an offset of
  // 350 into 300; content that fits turns any offset into 0. Horizontally, end_room_ lets the view
  // scroll a little past the last character.
  const float content = vertical ? child_size_.y : child_size_.x + end_room_;
  const float visible = vertical ? size.y : std::max(size.x, 1.0f);
  // An offset past the useful range shows only up to the end of the content.
  *offset_ = std::clamp(*offset_, 0.0f, std::max(content - visible, 0.0f));
  // The clip covers what is pushed until pop_layer, so the child has to be painted between the two
  // calls.
  ctx.scene().push_layer(
      pembraui_core::scene::ClipBounds::within_parent(RectF::from_origin_size(origin, size)));
  const Vector2F shifted =
      vertical ? Vector2F{origin.x, origin.y - *offset_} : Vector2F{origin.x - *offset_, origin.y};
  child_->paint(shifted, ctx, app);
  ctx.scene().pop_layer();
}

bool ScrollViewport::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  // Event positions need no correction for scrolling: the child was painted at a shifted origin,
  // and that is the one it recorded.
  return child_->dispatch_event(event, cx, app);
}

// --- mention menu -----------------------------------------------------------------

MentionMenu::MentionMenu(std::vector<MenuRow> rows, MenuLook look)
    : rows_(std::move(rows)), look_(look) {}

namespace {
constexpr float kMenuWidth = 240;
constexpr float kMenuBorder = 1.5f;
// Limits the rows alone; the border comes on top, so the menu is at most 203 tall.
constexpr float kMenuMaxHeight = 200;
constexpr float kIconSize = 13;
}  // namespace

// Ignores the offered bounds: the width is fixed and the height follows the rows. The labels,
// icons and heights built here share their indexes with rows_, and paint relies on that.
Vector2F MentionMenu::layout(Vector2F, Vector2F, el::LayoutContext& ctx, AppContext& app) {
  // Layout can run more than once on the same menu; without clearing, old entries would shift the
  // indexes.
  labels_.clear();
  icons_.clear();
  row_heights_.clear();
  float total = 0;
  for (const auto& row : rows_) {
    auto label = std::make_unique<RunText>(std::string(), look_.family, look_.font_size);
    label->push_run(row.label, look_.label);
    label->set_soft_wrap(false);
    const Vector2F s = label->layout({0, 0}, {kInf, kInf}, ctx, app);
    // 6 of space above and below the taller of label and icon: a label 17 high makes a row of 29.
    const float h = std::max(s.y, kIconSize) + 12;
    row_heights_.push_back(h);
    total += h;
    labels_.push_back(std::move(label));
    auto icon = el::Icon::of(row.is_directory ? el::IconKind::Folder : el::IconKind::Terminal,
                             look_.icon, kIconSize);
    icon->layout({0, 0}, {kInf, kInf}, ctx, app);
    icons_.push_back(std::move(icon));
  }
  size_ = Vector2F{kMenuWidth, std::min(total, kMenuMaxHeight) + 2 * kMenuBorder};
  return *size_;
}

void MentionMenu::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  const RectF box = RectF::from_origin_size(origin, size);
  scene::Rect& frame = ctx.scene().push_hit_tested_rect(box);
  frame.background = scene::Fill::solid(look_.background);
  frame.border.fill = scene::Fill::solid(look_.border);
  frame.border.width = kMenuBorder;
  frame.border.sides = scene::kAllSides;
  frame.corner_radius = scene::uniform_corner_radii(8);
  const RectF inner{{box.min.x + kMenuBorder, box.min.y + kMenuBorder},
                    {box.max.x - kMenuBorder, box.max.y - kMenuBorder}};
  ctx.scene().push_layer(scene::ClipBounds::within_parent(inner));
  // Rebuilt with each paint, so that row_at tests a click against the rows as last drawn.
  row_bounds_.clear();
  float y = inner.min.y;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const RectF row = RectF::from_origin_size({inner.min.x, y}, {inner.size().x, row_heights_[i]});
    row_bounds_.push_back(row);
    if (rows_[i].selected) fill_rect(ctx, row, look_.selected);
    icons_[i]->paint({inner.min.x + 10, y + (row_heights_[i] - kIconSize) / 2}, ctx, app);
    const float label_h = labels_[i]->size().value_or(Vector2F{}).y;
    labels_[i]->paint({inner.min.x + 10 + kIconSize + 8, y + (row_heights_[i] - label_h) / 2}, ctx,
                      app);
    y += row_heights_[i];
  }
  ctx.scene().pop_layer();
}

std::optional<std::size_t> MentionMenu::row_at(Vector2F point) const {
  // The outer box is tested first because rows cut off by the clip still have bounds, lying below
  // the visible menu. A point on the border is in no row and gives an empty result.
  if (!origin_ || !contains(RectF::from_origin_size(origin_->position, *size_), point)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < row_bounds_.size(); ++i) {
    if (contains(row_bounds_[i], point)) return i;
  }
  return std::nullopt;
}

// --- key routing ------------------------------------------------------------------

std::optional<action::KeyDown> route_key(const KeyRouting& r, const Keystroke& key) {
  // An empty result means the editor does not take the key. A null key_gate holds nothing back.
  if ((r.key_gate && *r.key_gate) || !r.focused) return std::nullopt;
  const std::string& k = key.key;
  // Shift is left out on purpose of this test, so shift+enter still counts as a key for the open
  // mention menu.
  const bool modified = key.cmd || key.ctrl || key.alt || key.meta;
  // Must come before the rules below, which give up enter, escape and the arrows in some modes;
  // the open menu needs them first.
  if (r.mention_open && !modified && (k == "up" || k == "down" || k == "enter" || k == "escape")) {
    Keystroke kept;
    kept.key = k;
    kept.shift = key.shift;
    kept.caps_lock = key.caps_lock;
    return action::KeyDown{kept, r.masked};
  }
  if (key.cmd || key.ctrl) {
    // The length is tested before k[0] is read, so named keys such as "left", and an empty name,
    // are turned away here.
    if (k.size() != 1 || k[0] < 'a' || k[0] > 'z') return std::nullopt;
    switch (k[0]) {
      case 'a':
      case 'v':
      case 'x':
      case 'y':
      case 'z':
        return action::KeyDown{key, r.masked};
      case 'c':
        // Copy is taken with cmd alone, outside terminal input and with something selected. In the
        // other cases the key is passed on, ctrl+c among them.
        if (key.cmd && !key.ctrl && !r.terminal_input && r.has_selection) {
          return action::KeyDown{key, r.masked};
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
  const bool first_line = r.cursor_line == 0;
  // Also true for a line count of 0. In a text of one line both flags hold, so up and down each
  // leave a multi-line editor.
  const bool last_line = r.cursor_line + 1 >= r.line_count;
  if (r.plain && (k == "enter" || k == "escape")) return std::nullopt;
  if (r.multiline &&
      (k == "tab" || k == "escape" || (k == "up" && first_line) || (k == "down" && last_line))) {
    return std::nullopt;
  }
  // In vim's normal mode none of these keys is given up. Otherwise shift+enter stays with the
  // editor, right is passed on only at the end of the text, and escape only when vim is off.
  if (r.terminal_input && !r.vim_normal &&
      (k == "tab" || (k == "enter" && !key.shift) || (k == "right" && r.cursor_at_end) ||
       (k == "escape" && !r.vim_on) || (k == "up" && first_line) || (k == "down" && last_line))) {
    return std::nullopt;
  }
  Keystroke cleared = key;
  cleared.ctrl = false;
  cleared.cmd = false;
  return action::KeyDown{cleared, r.masked};
}

// --- frame ------------------------------------------------------------------------

EditorFrame::EditorFrame(std::unique_ptr<el::Element> content, std::string element_id,
                         KeyRouting routing, bool pressed)
    : content_(std::move(content)),
      element_id_(std::move(element_id)),
      routing_(std::move(routing)),
      pressed_(pressed) {}

// Call this before layout, which measures the composition; the anchor is relative to the frame's
// origin, which paint adds.
void EditorFrame::set_composition(std::unique_ptr<RunText> text, Vector2F anchor,
                                  CompositionLook look) {
  composition_ = std::move(text);
  composition_anchor_ = anchor;
  composition_look_ = look;
}

void EditorFrame::set_hint(std::unique_ptr<RunText> text, HintLook look) {
  hint_ = std::move(text);
  hint_look_ = look;
}

// The anchor is relative to the frame, and `pitch` moves the menu one line down, so that it opens
// below the anchored line.
void EditorFrame::set_menu(std::unique_ptr<MentionMenu> menu, Vector2F anchor, float pitch) {
  menu_ = std::move(menu);
  menu_anchor_ = anchor;
  pitch_ = pitch;
}

Vector2F EditorFrame::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) {
  // The text area takes the whole width it is offered.
  const Vector2F fill_min{std::isfinite(max.x) ? max.x : min.x, min.y};
  size_ = content_->layout(fill_min, max, ctx, app);
  // The layers drawn over the content are measured without limits and their sizes are not added to
  // size_, so opening the menu does not push the layout around.
  if (menu_) menu_->layout({0, 0}, {kInf, kInf}, ctx, app);
  if (composition_) composition_->layout({0, 0}, {kInf, kInf}, ctx, app);
  if (hint_) hint_->layout({0, 0}, {kInf, kInf}, ctx, app);
  return *size_;
}

void EditorFrame::after_layout(el::AfterLayoutContext& ctx, AppContext& app) {
  content_->after_layout(ctx, app);
  if (menu_) menu_->after_layout(ctx, app);
}

void EditorFrame::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  content_->paint(origin, ctx, app);
  if (composition_) paint_composition(origin, ctx, app);
  ctx.save_position(element_id_, RectF::from_origin_size(origin, size));
  if (hint_ && hint_->size()) {
    const Vector2F text = *hint_->size();
    const Vector2F chip{text.x + 12, text.y + 4};
    // Right-aligned at the top: in a frame 300 wide, a hint text of 60 makes a chip of 72 that
    // starts at 228. A chip wider than the frame starts at its left edge.
    const Vector2F at{origin.x + std::max(size.x - chip.x, 0.0f), origin.y};
    ctx.scene().push_overlay_layer(scene::ClipBounds::unclipped());
    scene::Rect& box = fill_rect(ctx, RectF::from_origin_size(at, chip), hint_look_.background, 4);
    box.border.fill = scene::Fill::solid(hint_look_.border);
    box.border.width = 1;
    box.border.sides = scene::kAllSides;
    hint_->paint({at.x + 6, at.y + 2}, ctx, app);
    ctx.scene().pop_layer();
  }
  if (menu_) {
    // An unclipped overlay layer lets the menu reach outside the editor's own bounds.
    ctx.scene().push_overlay_layer(scene::ClipBounds::unclipped());
    menu_->paint({origin.x + menu_anchor_.x, origin.y + menu_anchor_.y + pitch_}, ctx, app);
    ctx.scene().pop_layer();
  }
}

void EditorFrame::paint_composition(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  const Vector2F at{origin.x + composition_anchor_.x, origin.y + composition_anchor_.y};
  const Vector2F size = composition_->size().value_or(Vector2F{});
  const auto& lines = composition_->frame().lines;
  const std::size_t n = composition_->char_count();
  // Same mapping as EditorLine::x_at, for characters of the composition: index 0 or a text without
  // lines gives 0, and an index past the end counts as the end.
  auto x_at = [&](std::size_t i) {
    return lines.empty() || i == 0 ? 0.0f : lines.front().x_for_index(std::min(i, n));
  };
  // Opaque, so that the text after the caret does not show through.
  fill_rect(ctx, RectF::from_origin_size(at, size), composition_look_.background);
  composition_->paint(at, ctx, app);
  fill_rect(ctx, rect_at(at, 0, size.y - 1, std::max(size.x, 1.0f), 1),
            composition_look_.underline);
  const auto [from, to] = composition_look_.selected;
  // An empty range is just a caret, and gets no thicker line.
  if (to > from) {
    const float x0 = x_at(from);
    fill_rect(ctx, rect_at(at, x0, size.y - 2, std::max(x_at(to) - x0, 1.0f), 2),
              composition_look_.underline);
  }
  if (composition_look_.cursor) {
    const float top = (size.y - (composition_look_.cursor->font_size + 2)) / 2;
    paint_cursor(ctx, {at.x + x_at(from), at.y + top}, *composition_look_.cursor);
  }
}

// False as long as the frame has no bounds.
bool EditorFrame::inside(Vector2F p) const {
  auto b = bounds();
  return b && contains(*b, p);
}

// Asks the app which view holds the focus in this view's window, and falls back to the value the
// frame was built with when the view has no window.
bool EditorFrame::focused_now(const EventContext& cx, const AppContext& app) const {
  const pembraui_core::core::EntityId view = cx.current_view();
  const auto window = app.window_of_view(view);
  return window ? app.focused_view(*window) == std::optional<pembraui_core::core::EntityId>(view)
                : routing_.focused;
}

bool EditorFrame::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  if (const auto* down = std::get_if<pembraui_core::core::LeftMouseDown>(&event)) {
    // The menu is asked before inside(), since it is drawn below its line and can lie outside the
    // frame. A press that hits no row goes on to the chip and the text.
    if (menu_) {
      if (auto row = menu_->row_at(down->position)) {
        dispatch(cx, action::ClickMentionEntry{*row});
        return true;
      }
    }
    if (chip_line_) {
      if (auto chip = chip_line_->accept_chip_bounds(); chip && contains(*chip, down->position)) {
        dispatch(cx, action::AcceptGhost{});
        return true;
      }
    }
    if (!inside(down->position)) return false;
    // A count of 3 or more is a triple click, so a fourth quick press still acts as one; whatever
    // is below 2 is a plain click.
    if (down->click_count == 2) {
      dispatch(cx, action::DoubleClickAt{down->position});
    } else if (down->click_count >= 3) {
      dispatch(cx, action::TripleClickAt{down->position});
    } else {
      dispatch(cx, action::ClickAt{down->position});
    }
    return true;
  }
  // A drag or release belongs to the editor that took the press, wherever it ends.
  if (const auto* dragged = std::get_if<pembraui_core::core::LeftMouseDragged>(&event)) {
    if (!pressed_ && !inside(dragged->position)) return false;
    dispatch(cx, action::DragAt{dragged->position});
    return true;
  }
  if (const auto* up = std::get_if<pembraui_core::core::LeftMouseUp>(&event)) {
    if (!pressed_ && !inside(up->position)) return false;
    dispatch(cx, action::ReleaseAt{up->position});
    return true;
  }
  if (const auto* key = std::get_if<pembraui_core::core::KeyDown>(&event)) {
    // Focus read now, not at the last frame: the keyboard can move to the editor between
    // two keys of one burst, before a frame is drawn.
    KeyRouting routing = routing_;
    // Set on a copy, so the routing stored with the frame keeps its own value as the fallback for
    // focused_now.
    routing.focused = focused_now(cx, app);
    auto routed = route_key(routing, key->keystroke);
    if (!routed) return false;
    dispatch(cx, std::move(*routed));
    return true;
  }
  // Input-method text reaches only the focused editor whose keys are not held back.
  const bool takes_text = focused_now(cx, app) && !(routing_.key_gate && *routing_.key_gate);
  if (const auto* marked = std::get_if<pembraui_core::core::SetMarkedText>(&event)) {
    if (!takes_text) return false;
    dispatch(cx, action::SetComposition{marked->marked_text, marked->selected_range});
    return true;
  }
  if (std::holds_alternative<pembraui_core::core::ClearMarkedText>(event)) {
    if (!takes_text) return false;
    dispatch(cx, action::ClearComposition{});
    return true;
  }
  if (const auto* typed = std::get_if<pembraui_core::core::TypedCharacters>(&event)) {
    if (!takes_text) return false;
    std::string text = printable_text(typed->chars);
    // Enter, tab or escape arriving as text end up empty here and are reported as not handled, so
    // no empty commit is sent.
    if (text.empty()) return false;
    dispatch(cx, action::CommitText{std::move(text)});
    return true;
  }
  return false;
}

}  // namespace kelmora::console::input_editor::detail
