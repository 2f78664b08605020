#pragma once

// A tool tip: a styled box around one run of text.

#include <string>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace pembraui_core::ui_components {

// The text in the style's font (which must be set), size (0 unset) and colour (all
// zero unset) at the process-wide line-height ratio, inside a container with the
// style's background, border, corner radii, padding and margin.
elements::ElementPtr render_tool_tip(const ComponentStyle& style, std::string text);

}  // namespace pembraui_core::ui_components
