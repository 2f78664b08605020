#pragma once

#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

// `target` with `tip` shown over it: the tip's bottom-right corner 6 px above the target's
// top-right, as the pane's hover tips sit.
pembraui_core::elements::ElementPtr with_tip_above(pembraui_core::elements::ElementPtr target,
                                                   pembraui_core::elements::ElementPtr tip);

}  // namespace kelmora::terminal::rich_output
