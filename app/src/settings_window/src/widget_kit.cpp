/*
 * Builds the elements from which the settings pages are drawn, from text and boxes up to cards,
 * buttons, dropdowns and slider rows. Each call makes a new element tree from a `SettingsLook`,
 * which supplies the colours, the text scale and the view to notify. A control draws its face in a
 * hover callback, and `settings_clickable` then adds a click that dispatches a `SettingsAction` to
 * that view. No widget changes a setting itself: the checked, selected or open state it shows is
 * passed in by the caller, who must render again with the new value.
 */
#include "settings_window/widget_kit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/elements/wrap.hpp"
#include "pembraui_core/ui_components/builders.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "pembraui_core/ui_components/switch.hpp"
#include "settings_window/mcp_config.hpp"

namespace kelmora::settings_window {

// The element builders return themselves by rvalue reference, so `x = std::move(x).with_child(c)`
// would move-assign `x` from itself and lose its children: such results go through a
// temporary, `x = decltype(x)(std::move(x).with_child(c))`.
namespace {

namespace pe = pembraui_core::elements;
namespace scene = pembraui_core::scene;
using pe::CrossAxisAlignment;
using pe::EdgeInsets;
using pe::Flex;
using pe::MainAxisAlignment;
using pe::MouseState;
using pembraui_core::core::Vector2F;
using IconKind = pe::IconKind;

// Used as an upper size limit, infinity means that the box puts no limit of its own on the child.
constexpr float kUnboundedSize = std::numeric_limits<float>::infinity();
// A real fill with zero alpha, unlike `std::nullopt`, which leaves the background of a decoration
// unset.
constexpr ColorU kTransparent{0, 0, 0, 0};

}  // namespace

// Each part is set only when asked for, and the rest keeps the defaults of `Decoration`. A radius
// of 0 or less leaves the corners alone, and `sides` has no effect without a border colour. An
// outline is 1 px wide wherever it is used.
pe::Decoration settings_decoration(std::optional<ColorU> fill, float radius,
                                   std::optional<ColorU> border, scene::BorderSides sides) {
  pe::Decoration d;
  if (fill) d.background = scene::Fill::solid(*fill);
  if (radius > 0) d.corner_radius = scene::uniform_corner_radii(radius);
  if (border) {
    d.border_fill = scene::Fill::solid(*border);
    d.border_width = 1;
    d.border_sides = sides;
  }
  return d;
}

// The decoration is drawn around the padding, so a hover fill or an outline made here covers more
// than the child; room that must stay outside it goes into `margin`.
ElementPtr settings_boxed(ElementPtr child, EdgeInsets padding, pe::Decoration d,
                          EdgeInsets margin) {
  return pe::boxed(
      pe::Container(std::move(child)).with_padding(padding).with_decoration(d).with_margin(margin));
}

namespace {

// Takes the unscaled size and applies `look.scaled` itself. A size that has already been scaled
// belongs in `settings_text`, or it would be scaled twice.
ElementPtr kit_scaled_text(const SettingsLook& look, std::string text, float base, ColorU color) {
  return settings_text(look, std::move(text), look.scaled(base), color);
}

Flex kit_column(float spacing, CrossAxisAlignment cross = CrossAxisAlignment::Start) {
  return Flex::column().with_spacing(spacing).with_cross_axis_alignment(cross);
}
Flex kit_row(float spacing, CrossAxisAlignment cross = CrossAxisAlignment::Center) {
  return Flex::row().with_spacing(spacing).with_cross_axis_alignment(cross);
}

// Sets a lower limit only: content wider than `width` still gets the room it needs.
ElementPtr kit_min_width(float width, ElementPtr child) {
  return pe::boxed(
      pe::ConstrainedBox(std::move(child), {width, 0}, {kUnboundedSize, kUnboundedSize}));
}
// Equal lower and upper limits keep the width the same whatever the content, while the height
// stays free.
ElementPtr kit_exact_width(float width, ElementPtr child) {
  return pe::boxed(pe::ConstrainedBox(std::move(child), {width, 0}, {width, kUnboundedSize}));
}

// Without a description the column holds the title alone, and no gap is left under it. With one,
// the 3 px between the two come from the padding of the description's box, as the column has no
// spacing.
ElementPtr kit_label_column(const SettingsLook& look, std::string title, float title_size,
                            std::optional<std::string> description) {
  auto column =
      kit_column(0).with_child(kit_scaled_text(look, std::move(title), title_size, look.strong()));
  if (description) {
    column = decltype(column)(std::move(column).with_child(settings_boxed(
        kit_scaled_text(look, std::move(*description), 12, look.muted()), {3, 0, 0, 0})));
  }
  return pe::boxed(std::move(column));
}

// The sums are made in `int`, so a channel cannot wrap before it is capped: 250 raised by 15 gives
// 265 and is stored as 255. Only the upper end is capped, so `by` must not be negative. The alpha
// is kept.
ColorU kit_raised(theme::Rgba c, int by) {
  return {static_cast<std::uint8_t>(std::min(255, c.r + by)),
          static_cast<std::uint8_t>(std::min(255, c.g + by)),
          static_cast<std::uint8_t>(std::min(255, c.b + by)), c.a};
}

// Mixes channel by channel: from 20 to 220 at t = 0.05 gives 20 + 200 * 0.05 = 30. The result is
// opaque whatever the alphas of the two colours, so what lies beneath does not show through.
ColorU kit_moved_toward(theme::Rgba from, theme::Rgba to, float t) {
  const auto channel = [t](std::uint8_t a, std::uint8_t b) {
    // The difference is taken in `double`, so it may be negative when the target is darker: from
    // 220 to 20 at 0.15 gives 190. The clamp below keeps the cast in range if `t` lies outside 0
    // to 1.
    const double v = std::round(a + (static_cast<double>(b) - a) * t);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return {channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), 255};
}

// The box a 1-px rule is drawn in: a border lies inside its box, so an empty box of no
// height would draw no line at all.
ElementPtr kit_rule_box() {
  return pe::boxed(pembraui_core::ui_components::SizedBox({0, 1}, {}));
}

// The face of a button with a fill, an optional outline and a label.
ElementPtr kit_button_face(const SettingsLook& look, std::string label, ColorU text_color,
                           std::optional<ColorU> fill, std::optional<ColorU> border) {
  return settings_boxed(kit_scaled_text(look, std::move(label), 13, text_color), {9, 16, 9, 16},
                        settings_decoration(fill, 8, border));
}

}  // namespace

// Keeps the palette colour's own alpha; `with_alpha` is the one to use when the alpha must be a
// given value.
ColorU color_of(theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

// The colour's own alpha is replaced, not multiplied: 30 gives a wash of about 12 % and 127 about
// half, even if the palette colour was already translucent.
ColorU with_alpha(theme::Rgba c, std::uint8_t alpha) {
  return {c.r, c.g, c.b, alpha};
}

// Steps from the background toward the foreground, so one percentage gives a lighter shade on a
// dark palette and a darker one on a light palette. The result is opaque, so tints of nested boxes
// do not add up: `tint(10)` inside a `tint(5)` card is the same colour as on the bare page.
ColorU SettingsLook::tint(float percent) const {
  return kit_moved_toward(palette.background, palette.foreground, percent / 100.0f);
}

ColorU SettingsLook::fg_alpha(std::uint8_t alpha) const {
  // Text of the settings pages: raised where it would not read on the page or its fills.
  return color_of(theme::ui_text(palette, palette.foreground, alpha));
}

// `size` is the final font size, with no scaling applied here. Soft wrapping is on, so a long text
// in a narrow place takes more lines, and the boxes around it must be free to grow in height.
ElementPtr settings_text(const SettingsLook& look, std::string text, float size, ColorU color) {
  pembraui_core::text_layout::LineStyle style;
  style.font_size = size;
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.family = look.font;
  return pe::boxed(pe::Text(std::move(text), style, color).with_soft_wrap(true));
}

ElementPtr settings_empty() {
  return pe::boxed(pembraui_core::ui_components::SizedBox({0, 0}, {}));
}

// --- layout widgets -------------------------------------------------------------------------

ElementPtr settings_page_header(const SettingsLook& look, std::string title, std::string subtitle) {
  // The column itself has no spacing; the 6 px under the title and the 32 px under the subtitle
  // are padding, so the gap to the page's content is part of the header.
  return pe::boxed(
      kit_column(0)
          .with_child(settings_boxed(kit_scaled_text(look, std::move(title), 20, look.strong()),
                                     {0, 0, 6, 0}))
          .with_child(settings_boxed(kit_scaled_text(look, std::move(subtitle), 13, look.muted()),
                                     {0, 0, 32, 0})));
}

ElementPtr settings_section_title(const SettingsLook& look, std::string title) {
  return settings_boxed(kit_scaled_text(look, unicode_upper(title), 10.5f, look.faint()),
                        {20, 0, 8, 0});
}

// Uses a `Wrap` instead of a plain row, so that the control can move to a line of its own when it
// does not fit beside the label. The run spacing of 12 counts only then; side by side, the 16
// applies.
ElementPtr settings_row(const SettingsLook& look, std::string title,
                        std::optional<std::string> description, ElementPtr control) {
  auto label = pe::WrapItem::fill(
      200, kit_label_column(look, std::move(title), 13.5f, std::move(description)));
  auto wrap = pe::Wrap::row()
                  .with_spacing(16)
                  .with_run_spacing(12)
                  .with_main_axis_size_max(true)
                  .with_cross_axis_alignment(CrossAxisAlignment::Center)
                  .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                  .with_child(std::move(label))
                  .with_child(std::move(control));
  return settings_boxed(pe::boxed(std::move(wrap)), {13, 16, 13, 16});
}

// Three rows give two lines, as each row after the first brings its own border side. The group
// adds no padding, so the lines reach its edges; the rows must bring their own, as `settings_row`
// does with 13 and 16 px. An empty vector still gives a framed box.
ElementPtr settings_row_group(const SettingsLook& look, std::vector<ElementPtr> rows) {
  auto column = kit_column(0, CrossAxisAlignment::Stretch);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first row goes in bare: the outline of the group already marks its edge, and a second
    // line there would double it.
    if (i == 0) {
      column = decltype(column)(std::move(column).with_child(std::move(rows[i])));
    } else {
      column = decltype(column)(std::move(column).with_child(settings_boxed(
          std::move(rows[i]), {},
          settings_decoration(std::nullopt, 0, look.tint(16), {true, false, false, false}))));
    }
  }
  return settings_boxed(pe::boxed(std::move(column)), {},
                        settings_decoration(look.tint(5), 12, look.tint(16)));
}

// Has the same fill, radius and outline as `settings_row_group`, so that the two look alike on a
// page, but pads its child by 14 px.
ElementPtr settings_card_body(const SettingsLook& look, ElementPtr child) {
  return settings_boxed(std::move(child), EdgeInsets::uniform(14),
                        settings_decoration(look.tint(5), 12, look.tint(16)));
}

// The title stands outside the framed body. Here the lines between rows are children of their own,
// with margins that keep them off the card's edges, whereas `settings_row_group` draws them as
// borders of the rows.
ElementPtr settings_card(const SettingsLook& look, std::string title,
                         std::vector<ElementPtr> rows) {
  auto column = kit_column(4, CrossAxisAlignment::Stretch);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Added before each row but the first, so there is no line above the first row or below the
    // last: three rows make five children.
    if (i > 0) {
      column = decltype(column)(std::move(column).with_child(settings_boxed(
          kit_rule_box(), {},
          settings_decoration(std::nullopt, 0, look.tint(16), {false, false, true, false}),
          {8, 12, 8, 12})));
    }
    column = decltype(column)(std::move(column).with_child(std::move(rows[i])));
  }
  // The empty last child makes the gap under the card: its 16 px of padding and the column's
  // spacing of 8 leave 24 px before whatever follows, so pages need not add room between cards.
  return pe::boxed(
      kit_column(8, CrossAxisAlignment::Stretch)
          .with_child(settings_boxed(kit_scaled_text(look, std::move(title), 13, look.strong()),
                                     {0, 4, 0, 0}))
          .with_child(settings_card_body(look, pe::boxed(std::move(column))))
          .with_child(settings_boxed(settings_empty(), {0, 0, 16, 0})));
}

// The editor is named by its id only, so it must exist already and stay alive while the field is
// on screen. This adds the frame and the label, and handles no input.
ElementPtr settings_form_field(const SettingsLook& look, std::string label,
                               pembraui_core::core::EntityId editor) {
  return pe::boxed(
      kit_column(4, CrossAxisAlignment::Stretch)
          .with_child(kit_scaled_text(look, std::move(label), 12, look.muted()))
          .with_child(settings_boxed(std::make_unique<pe::ChildView>(editor), {7, 10, 7, 10},
                                     settings_decoration(look.tint(10), 6, look.tint(26)))));
}

// The two kinds differ in shape as well as in colour: an error has coloured text on a neutral
// fill, while a plain notice has normal text beside an accent stripe.
ElementPtr settings_notice(const SettingsLook& look, std::string text, bool error) {
  if (error) {
    return settings_boxed(
        kit_scaled_text(look, std::move(text), 12.5f, color_of(look.palette.normal[1])),
        {10, 12, 10, 12},
        settings_decoration(look.tint(10), 8, with_alpha(look.palette.normal[1], 127)));
  }
  const auto accent = look.palette.accent;
  auto stripe = pe::boxed(
      pembraui_core::ui_components::SizedBox({3, 14}, settings_decoration(color_of(accent), 2)));
  // The tight flexible part gives the text all the width that the stripe leaves, so a long notice
  // wraps beside the stripe.
  auto row = kit_row(10)
                 .with_child(std::move(stripe))
                 .with_child(pe::Flexible::tight(
                     1, kit_scaled_text(look, std::move(text), 12, look.strong())));
  // One accent at two strengths, about 12 % for the fill and 35 % for the outline, so the notice
  // follows the theme without a colour of its own.
  return settings_boxed(pe::boxed(std::move(row)), EdgeInsets::uniform(12),
                        settings_decoration(with_alpha(accent, 30), 8, with_alpha(accent, 89)));
}

// --- interactive widgets --------------------------------------------------------------------

namespace {

// Draws its child unchanged and, on each paint, records under an id the rectangle the child takes,
// so that other code can look up by name where the control is.
class ElementAt final : public pe::SingleChildElement {
 public:
  ElementAt(std::string id, ElementPtr child)
      : SingleChildElement(std::move(child)), id_(std::move(id)) {}
  void paint(Vector2F origin, pe::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override {
    // The child has a size only once it has been laid out. Without one nothing is recorded, but
    // the child is still painted.
    if (const auto size = child_->size())
      ctx.save_position(id_, scene::RectF::from_origin_size(origin, *size), true);
    // Painted after the position is saved, so the entry for this frame is already there while the
    // child paints.
    child_->paint(origin, ctx, app);
  }

 private:
  std::string id_;
};

}  // namespace

// Wrap the finished control, after its click handler and padding are in place, so that the
// recorded rectangle covers the whole area a user can hit.
ElementPtr settings_element_at(std::string id, ElementPtr control) {
  return std::make_unique<ElementAt>(std::move(id), std::move(control));
}

// The handler keeps its own copies of the view handle and the action, because it runs long after
// `look` may have gone. The action is not moved out when it is dispatched, so the same element can
// be clicked more than once. The hoverable is used up; set its cursor before passing it in.
ElementPtr settings_clickable(pe::Hoverable hoverable, const SettingsLook& look,
                              SettingsAction action) {
  return pe::boxed(std::move(hoverable).on_click(
      [view = look.view, action = std::move(action)](pembraui_core::core::EventContext& cx,
                                                     pembraui_core::core::AppContext&, Vector2F) {
        cx.dispatch_typed_action(view, action);
      }));
}

// Draws the state it is given and does nothing on a click; `settings_toggle_row` supplies the
// handler around it.
ElementPtr settings_switch(const SettingsLook& look, bool checked) {
  namespace ui = pembraui_core::ui_components;
  ui::SwitchStyles styles;
  styles.base.track_fill = scene::Fill::solid(look.tint(15));
  styles.base.thumb_fill = scene::Fill::solid(color_of(look.palette.foreground));
  // `checked` is an optional set of overrides, so it must be created before a field can be set.
  // Only the track colour is given here for the on state.
  styles.checked.emplace().track_fill = scene::Fill::solid(color_of(look.palette.accent));
  // A state made afresh at each render: nothing of the switch's own hover outlives it.
  return pe::boxed(ui::Switch(std::move(styles)).checked(checked).render(MouseStateHandle{}));
}

// The face callback captures by reference and moves the title and description out, so it relies on
// `Hoverable` running it once, during construction. The same holds for the other hover callbacks
// in this file that move their label. The action is dispatched as given and does not carry the new
// value unless the caller put it there.
ElementPtr settings_toggle_row(const SettingsLook& look, MouseStateHandle state, std::string title,
                               std::optional<std::string> description, bool checked,
                               SettingsAction action) {
  // The switch has no click handler of its own, so a click on it reaches the row's handler
  // alone and changes the setting once.
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    auto row = kit_row(0)
                   .with_main_axis_size_max(true)
                   .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                   .with_child(pe::Flexible::loose(
                       1, kit_label_column(look, std::move(title), 14, std::move(description))))
                   .with_child(settings_switch(look, checked));
    // The fill sits on the whole row, so hovering over the label or the switch lights up
    // everything that a click will act on.
    return settings_boxed(pe::boxed(std::move(row)), {12, 8, 12, 8},
                          settings_decoration(s.is_hovered ? look.tint(10) : kTransparent, 6));
  });
  // The toggle's own padding is 8 px at its sides, the other rows of a group 16: inset by
  // the difference, its title and switch line up with theirs on every page.
  return settings_boxed(settings_clickable(std::move(hoverable), look, std::move(action)),
                        {0, 8, 0, 8});
}

ElementPtr settings_link_button(const SettingsLook& look, MouseStateHandle state, std::string label,
                                SettingsAction action) {
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    // On hover only the text turns to the accent; the fill behind it stays a faint wash of the
    // link colour.
    const auto link = look.palette.bright[4];
    return settings_boxed(
        kit_scaled_text(look, std::move(label), 13,
                        s.is_hovered ? color_of(look.palette.accent) : color_of(link)),
        {6, 10, 6, 10}, settings_decoration(s.is_hovered ? with_alpha(link, 45) : kTransparent, 6));
  });
  return settings_clickable(std::move(hoverable), look, std::move(action));
}

// A click dispatches the action at once. Nothing here asks for confirmation, so a step that needs
// one must have it in the handler of the action.
ElementPtr settings_destructive_button(const SettingsLook& look, MouseStateHandle state,
                                       std::string label, SettingsAction action) {
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    const auto red = look.palette.normal[1];
    // The text is red at rest too; hovering adds the faint fill and turns the neutral outline red,
    // so the size does not change.
    return settings_boxed(kit_scaled_text(look, std::move(label), 13, color_of(red)),
                          {8, 14, 8, 14},
                          settings_decoration(s.is_hovered ? with_alpha(red, 22) : kTransparent, 8,
                                              s.is_hovered ? color_of(red) : look.tint(16)));
  });
  return settings_clickable(std::move(hoverable), look, std::move(action));
}

ElementPtr settings_primary_button(const SettingsLook& look, MouseStateHandle state,
                                   std::string label, SettingsAction action) {
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    // The hover colour is the accent raised by 15 per channel. An accent that is already at 255 in
    // every channel looks the same in both states.
    const ColorU fill =
        s.is_hovered ? kit_raised(look.palette.accent, 15) : color_of(look.palette.accent);
    return kit_button_face(look, std::move(label), color_of(look.palette.foreground), fill,
                           std::nullopt);
  });
  return settings_clickable(std::move(hoverable).with_cursor(pe::Cursor::PointingHand), look,
                            std::move(action));
}

ElementPtr settings_secondary_button(const SettingsLook& look, MouseStateHandle state,
                                     std::string label, SettingsAction action) {
  // Hovering changes text, fill and outline together. The outline is there at rest as well, so the
  // label does not shift.
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    return kit_button_face(look, std::move(label), s.is_hovered ? look.strong() : look.muted(),
                           s.is_hovered ? look.tint(10) : kTransparent,
                           s.is_hovered ? color_of(look.palette.accent) : look.tint(16));
  });
  return settings_clickable(std::move(hoverable).with_cursor(pe::Cursor::PointingHand), look,
                            std::move(action));
}

// Whether a segment is selected comes from the caller, and nothing here checks that exactly one
// is. The options are taken by value because their mouse states and actions are moved into the
// elements.
ElementPtr settings_segmented_control(const SettingsLook& look,
                                      std::vector<SegmentOption> options) {
  auto row = kit_row(2);
  for (auto& option : options) {
    auto hoverable = pe::Hoverable(std::move(option.mouse_state), [&](const MouseState& s) {
      // Selection wins over hover. The chosen segment has `tint(5)`, the fill of cards, on a
      // `tint(10)` strip, so it stands out by being nearer to the page colour than its neighbours.
      const ColorU fill = option.selected ? look.tint(5)
                          : s.is_hovered  ? look.tint(10)
                                          : kTransparent;
      return settings_boxed(kit_scaled_text(look, option.label, 12.5f,
                                            option.selected ? look.strong() : look.muted()),
                            {5, 13, 5, 13}, settings_decoration(fill, 6));
    });
    // The selected segment is clickable too, so its action can arrive when the value is already
    // set; the handler has to accept that.
    auto choice = settings_clickable(std::move(hoverable), look, std::move(option.action));
    // An empty id means that no position is recorded for this segment.
    if (!option.id.empty()) choice = settings_element_at(option.id, std::move(choice));
    row = decltype(row)(std::move(row).with_child(std::move(choice)));
  }
  return settings_boxed(pe::boxed(std::move(row)), EdgeInsets::uniform(3),
                        settings_decoration(look.tint(10), 8, look.tint(16)));
}

// Gives the button alone while closed, and a stack of button and floating list while open. `open`
// belongs to the caller: a click on the button only dispatches `toggle`, and a click on an option
// only its own action, so the handlers must also see to closing the list.
ElementPtr settings_dropdown(const SettingsLook& look, MouseStateHandle button, std::string label,
                             float width, bool open, SettingsAction toggle,
                             std::vector<DropdownOption> options) {
  auto face = pe::Hoverable(std::move(button), [&](const MouseState& s) {
    auto content =
        kit_row(8)
            .with_main_axis_size_max(true)
            .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
            .with_child(
                pe::Flexible::loose(1, kit_scaled_text(look, std::move(label), 13, look.strong())))
            .with_child(kit_scaled_text(look, open ? "\u25B4" : "\u25BE", 10, look.muted()));
    // The fixed width keeps the button from changing size as labels of different lengths are
    // chosen; the label gives way first, being the flexible part beside the arrow.
    return kit_exact_width(
        width,
        settings_boxed(pe::boxed(std::move(content)), {8, 12, 8, 10},
                       settings_decoration(s.is_hovered ? look.tint(10) : look.tint(5), 8,
                                           open ? color_of(look.palette.accent) : look.tint(16))));
  });
  auto button_element = settings_clickable(std::move(face).with_cursor(pe::Cursor::PointingHand),
                                           look, std::move(toggle));
  // With no options there is no list to float, even if `open` is set; the button alone is
  // returned, drawn in its open colours.
  if (!open || options.empty()) return button_element;

  auto list = kit_column(2, CrossAxisAlignment::Stretch);
  for (auto& option : options) {
    // Copied out because both the hover callback and the choice of wrapper below depend on it.
    const bool enabled = option.enabled;
    auto row = pe::Hoverable(std::move(option.mouse_state), [&](const MouseState& s) {
      // Being disabled outranks being selected for the text: a selected option that is disabled is
      // faint, though it keeps its accent fill and its tick.
      const ColorU text_color = option.selected
                                    ? (enabled ? color_of(look.palette.accent) : look.faint())
                                    : (enabled ? look.strong() : look.faint());
      // Three cases in order: a selected option is washed with the accent whether or not it is
      // hovered, an enabled one is tinted under the pointer, and the rest have no fill. A disabled
      // option thus gives no sign that it could be clicked.
      const std::optional<ColorU> fill = option.selected
                                             ? std::optional(with_alpha(look.palette.accent, 30))
                                         : (enabled && s.is_hovered) ? std::optional(look.tint(10))
                                                                     : std::nullopt;
      auto content =
          kit_row(0)
              .with_main_axis_size_max(true)
              .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
              .with_child(
                  pe::Flexible::loose(1, kit_scaled_text(look, option.label, 13, text_color)))
              .with_child(option.selected
                              ? pe::Icon::of(IconKind::Check, color_of(look.palette.accent), 12)
                              : settings_empty());
      return settings_boxed(pe::boxed(std::move(content)), {7, 8, 7, 8},
                            settings_decoration(fill, 6));
    });
    // A disabled option is put in the list without a click handler, so clicking it dispatches
    // nothing. It still keeps its mouse state and its id.
    auto choice = enabled ? settings_clickable(std::move(row), look, std::move(option.action))
                          : pe::boxed(std::move(row));
    if (!option.id.empty()) choice = settings_element_at(option.id, std::move(choice));
    list = decltype(list)(std::move(list).with_child(std::move(choice)));
  }
  // The list is at least as wide as the button and may grow to 220 px for longer labels: a button
  // of 160 gives a list of 160 to 220, one of 300 a list of exactly 300. Taking the larger value
  // also keeps the upper limit from falling below the lower.
  auto box = pe::boxed(
      pe::ConstrainedBox(settings_boxed(pe::boxed(std::move(list)), EdgeInsets::uniform(6),
                                        settings_decoration(look.tint(5), 10, look.tint(16))),
                         {width, 0}, {std::max(width, 220.0f), kUnboundedSize}));
  // The list opens below the button, over what follows it: kept inside the window only,
  // not inside the button's own bounds, and painted unclipped above the page.
  pe::PositionSpec x;
  x.policy = 2;
  pe::PositionSpec y;
  // Measured from the far end of the button on the vertical axis, so the 4 px offset is the gap
  // between button and list.
  y.anchor_alignment = pe::AnchorPoint::End;
  y.offset = 4;
  y.policy = 2;
  // The button is the ordinary child and the list is positioned against it. Events are offered to
  // the topmost child first, because the open list lies over other content.
  return pe::boxed(
      pe::Stack()
          .with_child(std::move(button_element))
          .with_positioned_child(pe::boxed(pe::Overlay(std::move(box))), pe::ChildPositioning(x, y))
          .with_dispatch_top_first(true));
}

// Makes one segment per mode and marks the one that equals the stored setting. The ids come from
// the labels, "approval_Manual" for instance, so changing a label also changes the id that its
// mouse state and position are kept under.
std::vector<SegmentOption> approval_mode_options(const settings::AgentAutonomySettings& agent,
                                                 const MouseStateFor& states) {
  std::vector<SegmentOption> out;
  const std::pair<settings::ApprovalMode, std::string_view> modes[] = {
      {settings::ApprovalMode::Manual, "Manual"},
      {settings::ApprovalMode::Suggest, "Suggest"},
      {settings::ApprovalMode::Auto, "Auto"}};
  for (const auto& [mode, label] : modes) {
    std::string id = "approval_" + std::string(label);
    // Items in braces are evaluated from left to right, so `states(id)` reads the id before the
    // last item moves it away. Keep the move last; the two builders below depend on the same
    // order.
    out.push_back({std::string(label), settings_action::SelectApprovalMode{mode}, states(id),
                   agent.approval_mode == mode, std::move(id)});
  }
  return out;
}

// Ids here use a separate name, so "Git-tracked only" has the id "ctx_scope_GitTracked" and its
// label can be reworded without touching the id.
std::vector<DropdownOption> context_scope_options(const settings::AgentAutonomySettings& agent,
                                                  const MouseStateFor& states) {
  std::vector<DropdownOption> out;
  const std::tuple<settings::ContextScope, std::string_view, std::string_view> scopes[] = {
      {settings::ContextScope::CurrentDir, "Current directory", "CurrentDir"},
      {settings::ContextScope::Workspace, "Workspace", "Workspace"},
      {settings::ContextScope::GitTracked, "Git-tracked only", "GitTracked"}};
  for (const auto& [scope, label, name] : scopes) {
    std::string id = "ctx_scope_" + std::string(name);
    // The `true` after the comparison is the enabled flag: each scope can be chosen at any time.
    out.push_back({std::string(label), settings_action::SelectContextScope{scope}, states(id),
                   agent.context_scope == scope, true, std::move(id)});
  }
  return out;
}

// Keeps the order of `steps`. If `current` is not among them, as 15 is not in 10 and 20, no option
// is marked. The values should differ, because the id is made from the number and equal numbers
// would share one mouse state.
std::vector<DropdownOption> max_steps_options(const std::vector<std::uint32_t>& steps,
                                              std::uint32_t current, const MouseStateFor& states) {
  std::vector<DropdownOption> out;
  for (std::uint32_t n : steps) {
    std::string id = "max_steps_" + std::to_string(n);
    out.push_back({std::to_string(n), settings_action::SelectMaxAgentSteps{n}, states(id),
                   n == current, true, std::move(id)});
  }
  return out;
}

// --- navigation -----------------------------------------------------------------------------

IconKind nav_icon_for_name(std::string_view name) {
  // Names are compared exactly, including case, and need not match the icon's own name: "Account"
  // gives `User`.
  const std::pair<std::string_view, IconKind> icons[] = {
      {"Account", IconKind::User},     {"Sliders", IconKind::Sliders},
      {"Key", IconKind::Key},          {"Server", IconKind::Server},
      {"Palette", IconKind::Palette},  {"Terminal", IconKind::Terminal},
      {"Code", IconKind::Code},        {"Keyboard", IconKind::Keyboard},
      {"Eye", IconKind::Eye},          {"Info", IconKind::Info},
      {"Settings", IconKind::Settings}};
  for (const auto& [n, icon] : icons) {
    if (n == name) return icon;
  }
  // A name that is unknown or empty gets this icon, so a navigation entry never lacks one.
  return IconKind::Sliders;
}

ElementPtr settings_nav_entry(const SettingsLook& look, MouseStateHandle state, std::string label,
                              std::string_view icon_name, SettingsSection section, bool selected) {
  const IconKind icon = nav_icon_for_name(icon_name);
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    // Hover is ignored on the selected entry, so its accent look does not change under the
    // pointer.
    const bool hovered = !selected && s.is_hovered;
    // The selected fill is the page background moved 18 % toward the accent: a channel of 20 with
    // an accent of 120 becomes 38. It is opaque, unlike the accent washes made with `with_alpha`.
    const ColorU fill = selected
                            ? kit_moved_toward(look.palette.background, look.palette.accent, 0.18f)
                        : hovered ? look.tint(7)
                                  : kTransparent;
    const ColorU icon_color = selected  ? color_of(look.palette.accent)
                              : hovered ? look.strong()
                                        : look.muted();
    const ColorU label_color = selected || hovered ? look.strong() : look.muted();
    // The 13 goes directly to `settings_text` as the final size, without `look.scaled`, so that
    // label and icon have fixed sizes side by side.
    auto row = kit_row(10)
                   .with_child(pe::Icon::of(icon, icon_color, 14))
                   .with_child(settings_text(look, std::move(label), 13, label_color));
    return settings_boxed(pe::boxed(std::move(row)), {7, 12, 7, 12}, settings_decoration(fill, 8),
                          {2, 10, 2, 10});
  });
  // The selected entry dispatches its section again when clicked, so selecting the current section
  // must be harmless in the handler.
  return settings_clickable(std::move(hoverable).with_cursor(pe::Cursor::PointingHand), look,
                            settings_action::SelectSection{section});
}

ElementPtr settings_nav_group_header(const SettingsLook& look, std::string_view label) {
  return settings_boxed(kit_scaled_text(look, unicode_upper(label), 10, look.faint()),
                        {14, 20, 6, 12});
}

ElementPtr settings_nav_divider(const SettingsLook& look) {
  // The line is a border side of an otherwise empty box, as between the rows of a card; the
  // margins keep it clear of the sidebar's edges.
  return settings_boxed(
      kit_rule_box(), {},
      settings_decoration(std::nullopt, 0, look.tint(16), {false, false, true, false}),
      {6, 16, 6, 16});
}

// --- account and code-index pieces ----------------------------------------------------------

ElementPtr accent_outline_button(const SettingsLook& look, MouseStateHandle state,
                                 std::string label, SettingsAction action) {
  // Text and outline are the accent in both states, and hovering only adds a faint accent fill, so
  // the button stays lighter than the filled primary one.
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    return settings_boxed(
        kit_scaled_text(look, std::move(label), 13, color_of(look.palette.accent)), {8, 14, 8, 14},
        settings_decoration(s.is_hovered ? with_alpha(look.palette.accent, 30) : kTransparent, 8,
                            color_of(look.palette.accent)));
  });
  return settings_clickable(std::move(hoverable).with_cursor(pe::Cursor::PointingHand), look,
                            std::move(action));
}

// The presence of `click` decides whether the button works. Both forms have the same padding,
// radius and outline, so a pager does not shift when it reaches its first or last page.
ElementPtr index_pager_button(const SettingsLook& look, std::optional<IndexPagerClick> click,
                              std::string label) {
  // With no click there is neither a hoverable nor a handler: a faint label in a frame, which does
  // not react to the pointer.
  if (!click) {
    return settings_boxed(kit_scaled_text(look, std::move(label), 12.5f, look.faint()),
                          {6, 12, 6, 12}, settings_decoration(std::nullopt, 6, look.tint(16)));
  }
  auto hoverable = pe::Hoverable(std::move(click->state), [&](const MouseState& s) {
    return settings_boxed(
        kit_scaled_text(look, std::move(label), 12.5f, look.strong()), {6, 12, 6, 12},
        settings_decoration(s.is_hovered ? look.tint(10) : kTransparent, 6, look.tint(16)));
  });
  return settings_clickable(std::move(hoverable), look, std::move(click->action));
}

// --- slider rows ----------------------------------------------------------------------------

namespace {

// Shared by the slider rows below. They differ only in `action_of`, which turns the slider's float
// into the action to dispatch. The text at the end is made by the caller and is not derived from
// `value`, so the two must be kept in step.
ElementPtr kit_slider_row(const SettingsLook& look, pembraui_core::ui_components::SliderState state,
                          float value, float min, float max, float step, std::string value_text,
                          float width, std::function<SettingsAction(float)> action_of) {
  // Copied before `state` is moved into the slider, because `render` needs the handle afterwards.
  auto hover = state.hover_mouse;
  auto slider =
      pembraui_core::ui_components::Slider(std::move(state))
          .with_value(value)
          .with_range(min, max)
          .with_step(step)
          .with_thumb_size(14)
          .with_track_height(4)
          .with_track_fill(scene::Fill::solid(look.tint(15)))
          .with_thumb_fill(scene::Fill::solid(color_of(look.palette.foreground)))
          .on_change([view = look.view, action_of = std::move(action_of)](
                         pembraui_core::core::EventContext& cx, pembraui_core::core::AppContext&,
                         float v) { cx.dispatch_typed_action(view, action_of(v)); });
  // The slider has an exact width and the value text a minimum of 44 px, so the row stays steady
  // as digits come and go, while a longer text can still grow.
  return pe::boxed(kit_row(12)
                       .with_child(kit_exact_width(width, slider.render(std::move(hover))))
                       .with_child(kit_min_width(
                           44, kit_scaled_text(look, std::move(value_text), 12, look.muted()))));
}

}  // namespace

// Rounds to the nearest whole number, halves away from zero, and limits the result to what 32 bits
// can hold: 119.5 gives 120, and both 0.4 and -3 give 0.
std::uint32_t line_height_of_slider(float value) {
  const double rounded = std::round(static_cast<double>(value));
  // Written as a negated test so that NaN, for which every comparison is false, ends here as 0
  // too.
  if (!(rounded > 0)) return 0;
  // Converting a value beyond the range of the target type is undefined, so large values and
  // infinity stop at the maximum. The comparison is in `double`, which holds 4294967295 exactly; a
  // `float` does not.
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

ElementPtr font_size_slider_row(const SettingsLook& look,
                                pembraui_core::ui_components::SliderState state, float value,
                                float min, float max, float step, std::string value_text,
                                float width) {
  // The size is passed on as the float the slider reports, so fractional steps survive.
  return kit_slider_row(
      look, std::move(state), value, min, max, step, std::move(value_text), width,
      [](float v) { return SettingsAction(settings_action::SetTerminalFontSize{v}); });
}

ElementPtr line_height_slider_row(const SettingsLook& look,
                                  pembraui_core::ui_components::SliderState state, float value,
                                  float min, float max, float step, std::string value_text,
                                  float width) {
  return kit_slider_row(
      look, std::move(state), value, min, max, step, std::move(value_text), width, [](float v) {
        // The rounding happens when the action is made, so the setting receives a whole number
        // whatever step the slider uses.
        return SettingsAction(settings_action::SetTerminalLineHeight{line_height_of_slider(v)});
      });
}

// --- shortcut rows --------------------------------------------------------------------------

ElementPtr shortcut_group_header(const SettingsLook& look, std::string_view title, bool first) {
  // The first group comes directly under the table header, which has a line of its own, so it gets
  // 12 px of padding and no rule; later groups get 18 px and a rule that parts them from the rows
  // before.
  return settings_boxed(
      kit_scaled_text(look, unicode_upper(title), 10, look.faint()),
      {first ? 12.0f : 18.0f, 20, 10, 20},
      first ? pe::Decoration{}
            : settings_decoration(std::nullopt, 0, look.tint(16), {true, false, false, false}));
}

// Splits a binding into alternatives and each of these into chips: "Ctrl+⇧C" gives one alternative
// of "Ctrl+", "⇧" and "C", while "Ctrl+T" stays one chip. No value means that the text is to be
// shown as it is, as for "Enter" or "type “clear”".
std::optional<std::vector<std::vector<std::string>>> shortcut_key_chips(std::string_view keys) {
  static constexpr std::string_view kModifierGlyphs[] = {"\u2303", "\u2318", "\u2325", "\u21E7"};
  // ⌘, ⌃, ⇧ or a leading "Ctrl" calls for chips. ⌥ gets a chip of its own once one of these is
  // present, but does not call for chips by itself.
  const bool chips = keys.find("\u2318") != std::string_view::npos ||
                     keys.find("\u2303") != std::string_view::npos ||
                     keys.find("\u21E7") != std::string_view::npos ||
                     (keys.size() >= 4 && keys.starts_with("Ctrl"));
  if (!chips) return std::nullopt;
  std::vector<std::vector<std::string>> alternatives;
  std::size_t start = 0;
  while (true) {
    // The separator includes its blanks, so a slash that is itself a key, as in "Ctrl+/", is not
    // taken for one.
    const auto sep = keys.find(" / ", start);
    // Unicode white space at the ends; the modifier glyphs are not white space.
    const std::string_view alt = kelmora_common::trim_unicode_white_space(
        keys.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    std::vector<std::string> tokens;
    std::string run;
    // Walks over bytes, not characters. A glyph outside the modifier list is copied to `run` byte
    // by byte and stays whole, because in UTF-8 a modifier can match only at the first byte of a
    // character.
    for (std::size_t i = 0; i < alt.size();) {
      bool glyph = false;
      for (auto g : kModifierGlyphs) {
        if (alt.substr(i).starts_with(g)) {
          // What was gathered before the glyph is stored first, to keep the order of the keys; the
          // exchange leaves `run` empty for the next stretch.
          if (!run.empty()) tokens.push_back(std::exchange(run, {}));
          tokens.emplace_back(g);
          i += g.size();
          glyph = true;
          break;
        }
      }
      if (!glyph) run.push_back(alt[i++]);
    }
    if (!run.empty()) tokens.push_back(std::move(run));
    alternatives.push_back(std::move(tokens));
    if (sep == std::string_view::npos) break;
    // Skips the three bytes of " / ". With "⌘T / Ctrl+T" the separator is at byte 4, as ⌘ takes
    // three, and the next part starts at 7. The new start is at most the length of the text, which
    // `substr` accepts, so a trailing separator just yields an empty alternative.
    start = sep + 3;
  }
  return alternatives;
}

// Draws the keys as chips if `shortcut_key_chips` can split them and otherwise as one plain box.
// The row does not know its neighbours: the caller decides on the stripe and on the divider, which
// it leaves out after the last row of a group.
ElementPtr shortcut_row(const SettingsLook& look, std::string label, std::string_view keys,
                        bool striped, bool divider) {
  ElementPtr keys_element;
  if (auto alternatives = shortcut_key_chips(keys)) {
    auto all = Flex::row().with_spacing(6).with_cross_axis_alignment(CrossAxisAlignment::Start);
    for (std::size_t a = 0; a < alternatives->size(); ++a) {
      if (a > 0)
        all =
            decltype(all)(std::move(all).with_child(kit_scaled_text(look, "/", 11, look.faint())));
      auto chips = Flex::row().with_spacing(3).with_cross_axis_alignment(CrossAxisAlignment::Start);
      for (auto& token : (*alternatives)[a]) {
        std::size_t chars = 0;
        // Counts characters, not bytes, by skipping the UTF-8 continuation bytes of the form
        // 10xxxxxx: "⇧" has three bytes but counts as 1, and "Ctrl+" counts as 5.
        for (unsigned char c : token) chars += (c & 0xC0) != 0x80 ? 1 : 0;
        const float side = chars < 2 ? 6.0f : 8.0f;
        auto chip = settings_boxed(
            kit_scaled_text(look, token, 11, color_of(look.palette.accent)), {5, side, 5, side},
            settings_decoration(look.tint(10), 5, with_alpha(look.palette.accent, 127)));
        // A single character gets a minimum width of 22, so that narrow and wide letters make
        // chips of much the same size; longer tokens are as wide as their text.
        chips = decltype(chips)(std::move(chips).with_child(
            chars < 2 ? kit_min_width(22, std::move(chip)) : std::move(chip)));
      }
      all = decltype(all)(std::move(all).with_child(pe::boxed(std::move(chips))));
    }
    keys_element = pe::boxed(std::move(all));
  } else {
    // The plain form is muted with a neutral outline, which sets words such as "Tab" apart from
    // the accent-coloured chips.
    keys_element =
        settings_boxed(kit_scaled_text(look, std::string(keys), 11, look.muted()), {4, 10, 4, 10},
                       settings_decoration(look.tint(10), 5, look.tint(16)));
  }
  auto row = kit_row(0)
                 .with_main_axis_size_max(true)
                 .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                 .with_child(pe::Flexible::loose(
                     1, kit_scaled_text(look, std::move(label), 13, look.strong())))
                 .with_child(std::move(keys_element));
  // A minimum height of 24 evens out rows whose keys are drawn differently; there is no upper
  // limit, so a label that wraps can make its row taller.
  auto tall = pe::boxed(
      pe::ConstrainedBox(pe::boxed(std::move(row)), {0, 24}, {kUnboundedSize, kUnboundedSize}));
  // An unstriped row has a transparent fill and shows the card behind it. Without a divider no
  // border colour is passed, and the choice of sides has no effect.
  return settings_boxed(std::move(tall), {10, 20, 10, 20},
                        settings_decoration(striped ? look.tint(5) : kTransparent, 0,
                                            divider ? std::optional(look.tint(16)) : std::nullopt,
                                            {false, false, true, false}));
}

}  // namespace kelmora::settings_window
