/*
 * Draws a diagram as a framed card: a toolbar with zoom controls above the diagram's content. The
 * content is the plain source, a waiting line, an error with the source below it, or the finished
 * image, depending on what the diagram store reports. The zoom factor lives in the render state
 * under an id built from block and index. A button click changes that shared value and asks for a
 * redraw, and the next render reads it again to size the image or the source text.
 */
#include "kelmora/terminal/rich_output/mermaid_block.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "kelmora/terminal/rich_output/diagrams.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "kelmora/terminal/rich_output/turn_rows.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
namespace tl = pembraui_core::text_layout;
using el::ElementPtr;

// Keeps the zoom between 0.4 and 4. The finite test comes first because std::clamp would let a NaN
// through.
float clamp_zoom(float zoom) {
  if (!std::isfinite(zoom)) return 1.0f;
  return std::clamp(zoom, 0.4f, 4.0f);
}

// Steps multiply or divide by 1.2, so In and then Out returns to about the same zoom unless a
// limit cut in: 1 goes to 1.2, but 3.8 stops at 4 and then goes down to 3.33.
float apply_zoom(float zoom, ZoomAction action) {
  switch (action) {
    case ZoomAction::In:
      return clamp_zoom(zoom * 1.2f);
    case ZoomAction::Out:
      return clamp_zoom(zoom / 1.2f);
    case ZoomAction::Reset:
      return 1.0f;
  }
  // Reached only by a value outside the enumerators.
  return 1.0f;
}

// Block 7 with index 1 gives "diagram:7:1". The same diagram must get the same id on each render,
// or its zoom and hover states start afresh.
std::string diagram_element_id(std::uint64_t block_id, std::size_t index) {
  return "diagram:" + std::to_string(block_id) + ":" + std::to_string(index);
}

// Fits a w by h diagram to the available width, then applies the zoom without passing that width.
// With 600 available, 200 by 100 at zoom 2 becomes 400 by 200, while 800 by 400 is 600 by 300 at
// zoom 1 and at zoom 2 alike.
DiagramSize diagram_display_size(float w, float h, float available, float zoom) {
  const float z = clamp_zoom(zoom);
  // The limit is always above 80, which keeps the lower bound of the width clamp below its upper
  // one.
  const float limit = (std::isfinite(available) && available > 80) ? available : 640.0f;
  const float base = std::max(80.0f, std::min(limit, w));
  const float width = std::clamp(z * base, 80.0f, limit);
  // An unknown or zero width gives ratio 0, and the height then falls to its minimum of 40.
  const float ratio = w > 0 ? h / w : 0.0f;
  const float height = std::clamp(ratio * width, 40.0f, 8000.0f);
  return {width, height};
}

namespace {

ElementPtr card_text(std::string text, float size, sc::ColorU color, const RichLook& look) {
  tl::LineStyle style;
  style.font_size = size;
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.family = look.font;
  return el::boxed(el::Text(std::move(text), style, color));
}

// The source follows the zoom too; the zoom range of 0.4 to 4 maps exactly onto sizes 5 to 50.
ElementPtr source_text(std::string_view source, float zoom, const RichLook& look) {
  return card_text(std::string(source), std::clamp(12.5f * zoom, 5.0f, 50.0f),
                   text_colour(look.colors, 229), look);
}

ElementPtr zoom_button(RichContext& context, const std::string& diagram_id, std::string label,
                       ZoomAction action, std::shared_ptr<float> zoom) {
  // The label is part of the key so that the three buttons of one diagram do not share a hover
  // state.
  auto state = context.state.mouse_state_for("zoom:" + diagram_id + ":" + label);
  auto redraw = context.hooks.redraw;
  // The click runs long after this render, so the handler owns copies of the zoom pointer and the
  // redraw hook instead of referring to the context.
  return el::boxed(diagram_zoom_button(state, std::move(label), context.look)
                       .on_click([zoom, action, redraw](pembraui_core::core::EventContext& ecx,
                                                        pembraui_core::core::AppContext&,
                                                        pembraui_core::core::Vector2F) {
                         *zoom = apply_zoom(*zoom, action);
                         // Without a redraw hook the new zoom is stored all the same and shows at
                         // the next draw.
                         if (redraw) redraw(ecx);
                       }));
}

}  // namespace

ElementPtr render_mermaid_block(RichContext& context, std::string_view source,
                                std::uint64_t block_id, std::size_t index, bool finished) {
  const RichLook& look = context.look;
  const std::string id = diagram_element_id(block_id, index);
  const std::shared_ptr<float> zoom = context.state.diagram_view(id).zoom;
  // Clamped for this draw only; the stored value is not written back.
  const float z = clamp_zoom(*zoom);

  auto toolbar = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  toolbar.add_child(card_text("diagram", look.scaled(10.5f), text_colour(look.colors, 153), look));
  // The flexible blank takes the spare width and pushes the zoom controls to the far end.
  toolbar.add_child(el::Flexible::tight(1.0f, empty_line()));
  toolbar.add_child(zoom_button(context, id, "\u2212", ZoomAction::Out, zoom));
  toolbar.add_child(el::boxed(
      el::Container(card_text(std::to_string(static_cast<int>(std::lround(100.0f * z))) + "%",
                              look.scaled(9.5f), text_colour(look.colors, 102), look))
          .with_padding({0, 5, 0, 5})));
  toolbar.add_child(zoom_button(context, id, "+", ZoomAction::In, zoom));
  toolbar.add_child(el::boxed(el::Container(empty_element()).with_margin({0, 8, 0, 0})));
  toolbar.add_child(zoom_button(context, id, "reset", ZoomAction::Reset, zoom));
  el::Decoration bar = border_decoration(tint(look.colors, 16), 1, kBottomSide);
  bar.background = sc::Fill::solid(tint(look.colors, 15));
  auto toolbar_box = el::boxed(el::Container(el::boxed(std::move(toolbar)))
                                   .with_padding({5, 10, 5, 8})
                                   .with_decoration(std::move(bar)));

  ElementPtr content;
  const auto padded = [](ElementPtr child, el::EdgeInsets padding) {
    return el::boxed(el::Container(std::move(child)).with_padding(padding));
  };
  // A diagram still being written shows its source and is not looked up, so a partial source never
  // reaches the diagram store from here.
  if (!finished || context.diagrams == nullptr) {
    content = padded(source_text(source, z, look), {8, 12, 8, 12});
  } else {
    // Kept in a local because the failure and ready branches refer into it.
    const DiagramRenderState state = context.diagrams->state(source);
    if (std::holds_alternative<DiagramPending>(state)) {
      content = padded(card_text("rendering diagram\u2026", look.scaled(12),
                                 text_colour(look.colors, 153), look),
                       {16, 12, 16, 12});
    } else if (const auto* failed = std::get_if<DiagramFailed>(&state)) {
      auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
      column.add_child(card_text("diagram render failed: " + failed->message, look.scaled(10.5f),
                                 to_color(look.colors.normal[1]), look));
      column.add_child(el::boxed(el::Container(empty_line()).with_margin({0, 0, 6, 0})));
      column.add_child(source_text(source, z, look));
      content = padded(el::boxed(std::move(column)), {8, 12, 8, 12});
    } else {
      // Only the ready alternative is left here; std::get would throw if a further one were added
      // without its own branch.
      const auto& ready = std::get<DiagramReady>(state);
      const DiagramSize size =
          diagram_display_size(ready.width, ready.height, context.content_width, z);
      auto image =
          el::boxed(el::Image(pembraui_core::assets::AssetSource::local_file(ready.path.string())));
      // Equal bounds pin the height, while the width may be anything up to size.width.
      content = padded(el::boxed(el::ConstrainedBox(std::move(image), {0, size.height},
                                                    {size.width, size.height})),
                       el::EdgeInsets::uniform(10));
    }
  }
  auto card = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  card.add_child(std::move(toolbar_box));
  card.add_child(std::move(content));
  el::Decoration frame = border_decoration(to_color(look.colors.accent), 1.5f, sc::kAllSides, 6);
  frame.background = sc::Fill::solid(tint(look.colors, 10));
  return el::boxed(el::Container(el::boxed(std::move(card)))
                       .with_margin({4, 0, 4, 0})
                       .with_decoration(std::move(frame)));
}

}  // namespace kelmora::terminal::rich_output
