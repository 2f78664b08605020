/*
 * Builds the panes of a split tab and the targets for dropping a dragged tab on them. While a tab
 * is dragged, pane_with_drop_zones puts a DropZoneOverlay over the pane with one target per
 * accepted side, and drop_zone_rect supplies the geometry for both layout and painting.
 * split_member_element stacks a header on the pane's content and wraps both so that a press
 * selects the tab.
 */
#include "workspace/window/split_panes.hpp"

#include <vector>

#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/draggable.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "workspace/window/hover_buttons.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;
using pe::Container;
using pe::ElementPtr;
using pe::Flex;
using pembraui_core::scene::RectF;
using Kind = WindowCommandKind;

bool AcceptedSides::accepts(DropSide side) const {
  switch (side) {
    case DropSide::Left:
      return left;
    case DropSide::Right:
      return right;
    case DropSide::Top:
      return top;
    case DropSide::Bottom:
      return bottom;
  }
  // Reached only for a value outside the four enumerators, which is accepted nowhere.
  return false;
}

// With 0 or 1 members there is no orientation yet, so all four sides are open. The initialisers
// follow the field order left, right, top, bottom: a side-by-side split takes left and right, a
// stacked one top and bottom.
AcceptedSides accepted_drop_sides(std::size_t split_members, bool side_by_side) {
  if (split_members < 2) return {true, true, true, true};
  // A drop always extends the split's own orientation.
  return side_by_side ? AcceptedSides{true, true, false, false}
                      : AcceptedSides{false, false, true, true};
}

// Top and bottom span the full width and a quarter of the height; left and right fill the middle
// half of the height, a quarter of the width each. For a 400 by 200 pane at the origin, top is 400
// by 50, bottom starts at y 150, left is 100 by 100 at (0, 50) and right starts at (300, 50). The
// zones do not overlap, and the central 200 by 100 belongs to none of them.
RectF drop_zone_rect(RectF pane, DropSide side) {
  const float w = pane.size().x;
  const float h = pane.size().y;
  switch (side) {
    case DropSide::Top:
      return RectF::from_origin_size(pane.min, {w, h / 4});
    case DropSide::Bottom:
      return RectF::from_origin_size({pane.min.x, pane.min.y + h * 3 / 4}, {w, h / 4});
    case DropSide::Left:
      return RectF::from_origin_size({pane.min.x, pane.min.y + h / 4}, {w / 4, h / 2});
    case DropSide::Right:
      return RectF::from_origin_size({pane.min.x + w * 3 / 4, pane.min.y + h / 4}, {w / 4, h / 2});
  }
  return {};
}

namespace {

// The shared PaneDropZone tells whoever handles the drop which tab's pane was hit and on which
// side. The look is a translucent accent fill with a stronger accent border.
ElementPtr drop_zone(std::uint64_t tab_id, DropSide side, const WindowPalette& palette) {
  pe::Decoration look =
      parts::outlined(at_alpha(palette.accent, 40), at_alpha(palette.accent, 150), 6);
  look.border_width = 1.5f;
  return pe::boxed(pe::DropTarget(std::make_shared<PaneDropZone>(tab_id, side),
                                  pe::boxed(Container(parts::empty()).with_decoration(look))));
}

// The accepting zones over a pane, each laid out in its `drop_zone_rect`.
class DropZoneOverlay : public pe::ElementBase {
 public:
  void add(DropSide side, ElementPtr zone) { zones_.push_back({side, std::move(zone)}); }

  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max, pe::LayoutContext& ctx,
                                       pembraui_core::core::AppContext& app) override {
    // The size must be stored before the loop, because rect_of derives every zone from it.
    size_ = parts::largest_size(min, max);
    for (auto& [side, zone] : zones_) {
      const auto extent = rect_of(side).size();
      // Minimum and maximum are the same, so the zone gets exactly its rectangle.
      zone->layout(extent, extent, ctx, app);
    }
    return *size_;
  }
  void after_layout(pe::AfterLayoutContext& ctx, pembraui_core::core::AppContext& app) override {
    for (auto& entry : zones_) entry.zone->after_layout(ctx, app);
  }
  void paint(pembraui_core::core::Vector2F origin, pe::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override {
    record_origin(origin, ctx);
    for (auto& [side, zone] : zones_) {
      const RectF r = rect_of(side);
      // rect_of works in the overlay's own coordinates, so the paint origin is added to place the
      // zone in the window.
      zone->paint({origin.x + r.min.x, origin.y + r.min.y}, ctx, app);
    }
  }
  bool dispatch_event(const pembraui_core::core::Event& event,
                      pembraui_core::core::EventContext& cx,
                      pembraui_core::core::AppContext& app) override {
    bool handled = false;
    // The zone is called before the || with the earlier result. The other way round,
    // short-circuiting would hide the event from the zones after the first one that handled it.
    for (auto& entry : zones_) handled = entry.zone->dispatch_event(event, cx, app) || handled;
    return handled;
  }

 private:
  struct Zone {
    DropSide side;
    ElementPtr zone;
  };
  // Until layout has run the size counts as zero, which makes every zone an empty rectangle.
  RectF rect_of(DropSide side) const {
    return drop_zone_rect(
        RectF::from_origin_size({0, 0}, size_.value_or(pembraui_core::core::Vector2F{})), side);
  }
  std::vector<Zone> zones_;
};

}  // namespace

// Without a drag the pane comes back unwrapped, so the stack and its targets exist only while a
// tab is being dragged.
ElementPtr pane_with_drop_zones(ElementPtr pane, std::uint64_t tab_id, bool tab_drag_active,
                                AcceptedSides accepted, const WindowPalette& palette) {
  if (!tab_drag_active) return pane;
  auto overlay = std::make_unique<DropZoneOverlay>();
  for (DropSide side : {DropSide::Top, DropSide::Left, DropSide::Right, DropSide::Bottom}) {
    if (accepted.accepts(side)) overlay->add(side, drop_zone(tab_id, side, palette));
  }
  return pe::boxed(pe::Stack().with_child(std::move(pane)).with_child(std::move(overlay)));
}

// A custom label wins outright, even an empty one, which the header then shows as "New session".
// Otherwise the home prefix is shortened: with home "/home/me", "/home/me/src" becomes "~/src" and
// the home directory itself becomes "~".
std::string split_member_label(const std::optional<std::string>& custom_label,
                               const std::string& directory,
                               const std::optional<std::string>& home) {
  if (custom_label) return *custom_label;
  // The check for an empty home matters because every string starts with an empty one, and each
  // directory would then get a "~" in front.
  if (home && !home->empty() && directory.starts_with(*home)) {
    return "~" + directory.substr(home->size());
  }
  return directory;
}

// The focused member's title uses the stronger text shade. The sink is taken by value and copied
// into both header buttons.
ElementPtr render_split_member_header(const SplitMemberInput& input, CommandSink sink) {
  const WindowPalette& p = input.palette;
  const ColorU ink = p.text(input.focused ? 0xe5 : 0x99);
  auto title = Flex::row()
                   .with_spacing(8)
                   .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                   .with_child(pe::Icon::of(IconKind::Terminal, ink, 16))
                   .with_child(pe::Flexible::loose(
                       1, parts::cut_text(input.label.empty() ? "New session" : input.label,
                                          input.font, 12, ink)));
  // Both buttons name this member's tab in their command, so they act on it whether or not it is
  // the focused one. Their hover states come with the input instead of being looked up by id.
  auto button = [&](IconKind icon, const MouseStateHandle& state, Kind kind) {
    return pe::boxed(
        on_click_command(split_header_button(p, icon, state).with_cursor(pe::Cursor::PointingHand),
                         sink, {kind, input.tab_id}));
  };
  auto buttons =
      Flex::row()
          .with_spacing(4)
          .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
          .with_child(button(IconKind::LayoutLeft, input.leave_state, Kind::RemoveTabFromSplit))
          .with_child(button(IconKind::XClose, input.close_state, Kind::CloseTab));
  // The tight flexible title takes all the width the buttons leave over, so a long label is cut
  // with an ellipsis and the buttons keep their size.
  auto row = Flex::row()
                 .with_main_axis_size_max(true)
                 .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                 .with_main_axis_alignment(pe::MainAxisAlignment::SpaceBetween)
                 .with_child(pe::Flexible::tight(1, pe::boxed(std::move(title))))
                 .with_child(pe::boxed(std::move(buttons)));
  auto padded = pe::boxed(Container(pe::boxed(std::move(row))).with_padding({6, 10, 6, 8}));
  auto frame =
      pe::boxed(Container(std::move(padded))
                    .with_decoration(parts::bottom_rule(mix(p.background, p.foreground, 0.05f),
                                                        mix(p.background, p.foreground, 0.16f))));
  // A member narrower than its header cuts the header at its edge, not over its neighbour.
  return parts::fixed_height(34, std::move(frame), true);
}

// Takes ownership of the pane and sends SelectTab for it on a left press, then reports the press
// as handled.
ElementPtr selecting_on_press(ElementPtr pane, std::uint64_t tab_id, CommandSink sink) {
  // Also when the pane's own content takes the press: the selection gives the pane the
  // keyboard after the window's blur.
  return pe::boxed(
      pe::EventHandler(std::move(pane))
          .handle_after_child(true)
          .on_left_mouse_down([sink = std::move(sink), tab_id](
                                  pembraui_core::core::EventContext& cx,
                                  pembraui_core::core::AppContext&, pembraui_core::core::Vector2F) {
            sink(cx, {Kind::SelectTab, tab_id});
            return true;
          }));
}

// The header keeps its fixed height and the content fills the rest. The handler wraps the whole
// column, so a press on the header selects the tab too.
ElementPtr split_member_element(const SplitMemberInput& input, ElementPtr content,
                                CommandSink sink) {
  auto column = Flex::column()
                    .with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch)
                    .with_child(render_split_member_header(input, sink))
                    .with_child(pe::Flexible::tight(1, std::move(content)));
  // The sink is moved here, so this must stay after the header has been given its copy.
  return selecting_on_press(pe::boxed(std::move(column)), input.tab_id, std::move(sink));
}

}  // namespace kelmora::workspace::window
