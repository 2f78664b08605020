#pragma once

// The card of a mermaid diagram in an agent message: a toolbar (label, zoom out,
// percentage, zoom in, reset) over the source while the message streams, then the
// waiting text, the error with the source, or the picture sized to the width and zoom.

#include <cstdint>
#include <string>
#include <string_view>

#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

class RichContext;

enum class ZoomAction : std::uint8_t { In = 0, Out = 1, Reset = 2 };

float clamp_zoom(float zoom);
// The zoom after `action`: ×1.2 or ÷1.2 within 0.4 to 4, or back to 1.
float apply_zoom(float zoom, ZoomAction action);

// "diagram:<block id>:<event index>".
std::string diagram_element_id(std::uint64_t block_id, std::size_t index);

struct DiagramSize {
  float width = 0;
  float height = 0;
};
// The drawn size of a picture of intrinsic size w × h in `available` width at `zoom`.
DiagramSize diagram_display_size(float w, float h, float available, float zoom);

pembraui_core::elements::ElementPtr render_mermaid_block(RichContext& context,
                                                         std::string_view source,
                                                         std::uint64_t block_id, std::size_t index,
                                                         bool finished);

}  // namespace kelmora::terminal::rich_output
