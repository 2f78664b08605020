#pragma once

// The plain-text lines of an agent block as the block list keeps them for selection.

#include <span>

#include "kelmora/terminal/render/block_list_element.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "kelmora/theme/colors.hpp"

namespace kelmora::terminal::view {

// One span a line, without a background: bright, muted and dim in the palette's
// foreground at alpha 229, 153 and 102; red in the palette's red with its own alpha.
render::Lines agent_text_lines(std::span<const AgentBlockText::PlainLine> lines,
                               const theme::ThemeColors& colors);

}  // namespace kelmora::terminal::view
