/*
 * Builds the one-line bar that shows a tab's label at the left and a hint chip with a dots icon at
 * the right. It is a pure function of its input: it attaches no handlers and keeps no hover state.
 * Two nested levels of flexible rows decide what shrinks when the pane is narrow, and a
 * fixed-height clipped frame holds the result.
 */
#include "workspace/window/tab_hint_bar.hpp"

#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;
using pe::Container;
using pe::Flex;
using pe::IconKind;

pe::ElementPtr render_tab_hint_bar(const TabHintBarInput& input) {
  const WindowPalette& p = input.palette;
  const ColorU bright = p.text(0xe5);

  pe::Decoration dot_fill = parts::filled(p.accent);
  // Only the corner at index 0 is rounded, by 3 px; the other three keep the radius that filled
  // left them with.
  dot_fill.corner_radius[0] =
      pembraui_core::scene::CornerRadius{pembraui_core::scene::CornerRadius::Kind::Pixels, 3};
  // Two containers are needed: the inner one colours exactly 6 by 6 px, and the outer one adds 4
  // px at the right that stays uncoloured. With the row's spacing of 10 the title starts 14 px
  // after the dot.
  auto dot =
      pe::boxed(Container(pe::boxed(Container(pe::ConstrainedBox::exactly({6, 6}, parts::empty()))
                                        .with_decoration(dot_fill)))
                    .with_padding({0, 0, 0, 4}));
  // The label and the hint give way to a narrow pane (the label up to half the room, the
  // hint the rest), each cut with an ellipsis; the dots stay at the right end. Nothing of
  // the bar is drawn beyond it, over the panel beside the pane.
  auto title = Flex::row()
                   .with_spacing(8)
                   .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                   .with_child(pe::Icon::of(IconKind::Terminal, bright, 16))
                   .with_child(pe::Flexible::loose(
                       1, parts::cut_text(input.label.empty() ? "New session" : input.label,
                                          input.font, 12, bright)));
  // The dot is not flexible and keeps its size, so a shortage of width falls on the title. Inside
  // the title the icon likewise stays whole and the label is cut.
  auto left = Flex::row()
                  .with_spacing(10)
                  .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                  .with_child(std::move(dot))
                  .with_child(pe::Flexible::loose(1, pe::boxed(std::move(title))));

  // The fill covers the padding as well, so the chip is 16 px wider and 6 px taller than its text.
  // An empty hint still leaves this padded chip in place.
  auto chip =
      pe::boxed(Container(parts::cut_text(input.hint, input.font, 11, p.text(0x66)))
                    .with_decoration(parts::filled(mix(p.background, p.foreground, 0.05f), 4))
                    .with_padding({3, 8, 3, 8}));
  auto dots = pe::boxed(
      Container(pe::Icon::of(IconKind::DotsVertical, p.text(0x99), 16)).with_padding({4, 6, 4, 6}));

  auto right = Flex::row()
                   .with_spacing(8)
                   .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                   .with_child(pe::Flexible::loose(1, std::move(chip)))
                   .with_child(std::move(dots));

  // Both halves have flex 1 and are loose, so either may be narrower than its share. SpaceBetween
  // then puts the unused width between them.
  auto bar = Flex::row()
                 .with_main_axis_size_max(true)
                 .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                 .with_main_axis_alignment(pe::MainAxisAlignment::SpaceBetween)
                 .with_child(pe::Flexible::loose(1, pe::boxed(std::move(left))))
                 .with_child(pe::Flexible::loose(1, pe::boxed(std::move(right))));
  auto padded = pe::boxed(Container(pe::boxed(std::move(bar))).with_padding({6, 10, 6, 12}));
  auto frame = pe::boxed(Container(std::move(padded))
                             .with_decoration(parts::bottom_rule(
                                 p.background, mix(p.background, p.foreground, 0.26f))));
  // The height is fixed at 36 px, and the true turns on clipping at the frame's edges.
  return parts::fixed_height(36, std::move(frame), true);
}

}  // namespace kelmora::workspace::window
