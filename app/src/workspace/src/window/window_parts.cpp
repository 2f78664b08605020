/*
 * Holds the small building blocks the other window files share: an element that draws nothing,
 * text with and without truncation, decorations, fixed-height frames and the press handlers behind
 * popups. The functions keep no state and return new elements or decorations. The decoration
 * helpers build on filled, and callers adjust the returned value where they need a different
 * border width or corner.
 */
#include "workspace/window/window_parts.hpp"

#include <cmath>
#include <limits>

#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::workspace::window::parts {

namespace pe = pembraui_core::elements;
using pembraui_core::core::Vector2F;

// Works per axis: a finite maximum wins, then a finite minimum, then 0. Limits of 0 to 300 across
// and 0 to infinity down give 300 by 0, so an infinite size is never returned.
Vector2F largest_size(Vector2F min, Vector2F max) {
  auto pick = [](float lo, float hi) {
    if (std::isfinite(hi)) return hi;
    return std::isfinite(lo) ? lo : 0.0f;
  };
  return {pick(min.x, max.x), pick(min.y, max.y)};
}

// Fills whatever bounded space it is offered, which is why it can serve as a spacer or a full
// cover. On an unbounded axis it falls back to the minimum.
Vector2F Empty::layout(Vector2F min, Vector2F max, pe::LayoutContext&,
                       pembraui_core::core::AppContext&) {
  size_ = largest_size(min, max);
  return *size_;
}

// Draws nothing, but still records where it was placed.
void Empty::paint(Vector2F origin, pe::PaintContext& ctx, pembraui_core::core::AppContext&) {
  record_origin(origin, ctx);
}

ElementPtr empty() {
  return std::make_unique<Empty>();
}

pembraui_core::text_layout::LineStyle line_style(pembraui_core::fonts::FamilyId family,
                                                 float size) {
  pembraui_core::text_layout::LineStyle style;
  style.font_size = size;
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.family = family;
  return style;
}

// The size is used exactly as given; text and cut_text scale theirs by the font's global size
// first.
ElementPtr text_at(std::string content, pembraui_core::fonts::FamilyId family, float size,
                   ColorU color) {
  return pe::boxed(pe::Text(std::move(content), line_style(family, size), color));
}

ElementPtr text(std::string content, const WindowFont& font, float base, ColorU color) {
  return text_at(std::move(content), font.family, scaled_font_size(base, font.global_size), color);
}

// Wrapping must be off for the cut to happen on a single line; text that does not fit then ends in
// an ellipsis. The element shortens only if its parent limits the width, hence the Flexible
// wrappers at the call sites.
ElementPtr cut_text(std::string content, const WindowFont& font, float base, ColorU color) {
  return pe::boxed(
      pe::Text(std::move(content),
               line_style(font.family, scaled_font_size(base, font.global_size)), color)
          .with_soft_wrap(false)
          .with_line_options(
              {.truncation = pembraui_core::text_layout::Truncation::AtEnd, .use_ellipsis = true}));
}

pe::Decoration filled(ColorU color, float radius) {
  pe::Decoration d;
  d.background = pembraui_core::scene::Fill::solid(color);
  // A radius of 0 leaves the decoration's default corners alone.
  if (radius > 0) d.corner_radius = pembraui_core::scene::uniform_corner_radii(radius);
  return d;
}

// The border starts at 1 px on all sides. Callers that want a heavier one raise border_width on
// the returned copy.
pe::Decoration outlined(ColorU fill, ColorU border, float radius) {
  pe::Decoration d = filled(fill, radius);
  d.border_fill = pembraui_core::scene::Fill::solid(border);
  d.border_width = 1;
  d.border_sides = pembraui_core::scene::kAllSides;
  return d;
}

pe::Decoration bottom_rule(ColorU fill, ColorU border) {
  pe::Decoration d = filled(fill);
  d.border_fill = pembraui_core::scene::Fill::solid(border);
  d.border_width = 1;
  // The order is top, left, bottom, right, so only the bottom edge is drawn.
  d.border_sides = {false, false, true, false};
  return d;
}

// Minimum and maximum height are equal, which fixes the height, while the width may be anything
// from 0 up to what the parent allows. With clip set, a child that is too large is cut at the
// frame.
ElementPtr fixed_height(float height, ElementPtr child, bool clip) {
  return pe::boxed(pe::ConstrainedBox(std::move(child), {0, height},
                                      {std::numeric_limits<float>::infinity(), height})
                       .with_clip(clip));
}

ElementPtr backdrop(CommandSink sink, WindowCommand command) {
  // The aligned empty element makes the cover spread over the space it is given, and the fill with
  // zero alpha keeps it invisible.
  auto cover = pe::boxed(
      pe::Container(pe::boxed(pe::Align({0, 0}, empty()))).with_decoration(filled({0, 0, 0, 0})));
  return pe::boxed(
      pe::EventHandler(std::move(cover))
          .on_left_mouse_down([sink = std::move(sink), command = std::move(command)](
                                  pembraui_core::core::EventContext& cx,
                                  pembraui_core::core::AppContext&, pembraui_core::core::Vector2F) {
            // The command is passed without being moved, so the backdrop can send it again on a
            // later press. Returning true marks the press as handled.
            sink(cx, command);
            return true;
          }));
}

// Wraps a popup so that a left press on it counts as handled even where it holds no control. No
// command is sent.
ElementPtr swallowing_press(ElementPtr child) {
  return pe::boxed(pe::EventHandler(std::move(child))
                       .on_left_mouse_down([](pembraui_core::core::EventContext&,
                                              pembraui_core::core::AppContext&,
                                              pembraui_core::core::Vector2F) { return true; }));
}

}  // namespace kelmora::workspace::window::parts
