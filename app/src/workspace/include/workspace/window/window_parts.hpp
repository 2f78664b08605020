#pragma once

// Element helpers of the workspace window's builders (not part of its interface).

#include <string>

#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/text.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window::parts {

using pembraui_core::elements::ElementPtr;

// The largest size a constraint allows on each axis, its minimum on an unbounded one.
pembraui_core::core::Vector2F largest_size(pembraui_core::core::Vector2F min,
                                           pembraui_core::core::Vector2F max);

// Takes the largest size it may along each axis (the smallest along an unbounded one)
// and draws nothing: the filler inside fills, gaps and backdrops.
class Empty : public pembraui_core::elements::ElementBase {
 public:
  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext& ctx,
                                       pembraui_core::core::AppContext& app) override;
  void after_layout(pembraui_core::elements::AfterLayoutContext&,
                    pembraui_core::core::AppContext&) override {}
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override;
};
ElementPtr empty();

// A single text in `family` at `size`; `text` scales a base size first.
ElementPtr text_at(std::string content, pembraui_core::fonts::FamilyId family, float size,
                   ColorU color);
ElementPtr text(std::string content, const WindowFont& font, float base, ColorU color);
// One line of text that ends in an ellipsis where its bounds cut it.
ElementPtr cut_text(std::string content, const WindowFont& font, float base, ColorU color);
pembraui_core::text_layout::LineStyle line_style(pembraui_core::fonts::FamilyId family, float size);

pembraui_core::elements::Decoration filled(ColorU color, float radius = 0);
// A fill with a 1 px border on all sides.
pembraui_core::elements::Decoration outlined(ColorU fill, ColorU border, float radius);
// A 1 px border on the bottom side only.
pembraui_core::elements::Decoration bottom_rule(ColorU fill, ColorU border);

// A box exactly `height` high and free in width around `child`; `clip`: nothing of the
// child is drawn outside it.
ElementPtr fixed_height(float height, ElementPtr child, bool clip = false);

// A transparent layer over the whole stack that sends `command` on a left press.
ElementPtr backdrop(CommandSink sink, WindowCommand command);
// `child`, taking left presses so that nothing below a popup hears them.
ElementPtr swallowing_press(ElementPtr child);

}  // namespace kelmora::workspace::window::parts
