/*
 * Builds a tool tip: a text label in a container whose colours, border, padding and margin come
 * from a style of optional fields, with plain defaults for what is unset and a fatal stop when the
 * font family is missing.
 */
#include "pembraui_core/ui_components/tool_tip.hpp"

#include "kelmora_common/error.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/text.hpp"

namespace pembraui_core::ui_components {

elements::ElementPtr render_tool_tip(const ComponentStyle& style, std::string text) {
  if (!style.font_family) kelmora_common::fatal("a tool tip style needs a font family");
  text_layout::LineStyle line;
  line.family = *style.font_family;
  line.font_size = style.font_size.value_or(0);
  // Read at call time, so a later change of the ratio reaches only tool tips built after it.
  line.line_height_ratio = line_height_ratio();
  auto label = std::make_unique<elements::Text>(std::move(text), line,
                                                style.text_color.value_or(ColorU{}));

  elements::Decoration decoration;
  if (style.background) decoration.background = *style.background;
  if (style.border) decoration.border_fill = *style.border;
  decoration.border_width = style.border_width.value_or(0);
  // A zero or unset width leaves the border sides as they were, even if a border fill was given.
  if (decoration.border_width > 0) decoration.border_sides = scene::kAllSides;
  if (style.corner_radii) decoration.corner_radius = *style.corner_radii;
  return elements::boxed(elements::Container(std::move(label))
                             .with_decoration(std::move(decoration))
                             .with_padding(style.padding.value_or(elements::EdgeInsets{}))
                             .with_margin(style.margin.value_or(elements::EdgeInsets{})));
}

}  // namespace pembraui_core::ui_components
