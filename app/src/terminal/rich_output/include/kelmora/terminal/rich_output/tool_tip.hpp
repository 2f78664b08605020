#pragma once

#include <string>

#include "kelmora/terminal/rich_output/look.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

// The pane's hover tip: `text` at 11 px on a framed card of the theme.
pembraui_core::elements::ElementPtr tip_card(const RichLook& look, const std::string& text);

// `target` with `tip` shown over it: the tip's bottom-right corner 6 px above the target's
// top-right, as the pane's hover tips sit.
pembraui_core::elements::ElementPtr with_tip_above(pembraui_core::elements::ElementPtr target,
                                                   pembraui_core::elements::ElementPtr tip);

}  // namespace kelmora::terminal::rich_output
