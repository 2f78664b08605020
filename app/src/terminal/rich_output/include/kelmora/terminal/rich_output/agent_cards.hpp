#pragma once

// The agent conversation's cards: the header line (dot and title over a coloured left
// bar), the frame that joins it to a body with a faint bar, and the card of a command the
// agent ran ("Agent · Result").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora/terminal/rich_output/look.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

pembraui_core::elements::ElementPtr render_agent_result_header(std::string title, theme::Rgba color,
                                                               const RichLook& look);
pembraui_core::elements::ElementPtr render_agent_result_body(
    pembraui_core::elements::ElementPtr header, pembraui_core::elements::ElementPtr body,
    theme::Rgba color);
pembraui_core::elements::ElementPtr render_agent_result_block(std::string_view command,
                                                              std::optional<std::int32_t> exit_code,
                                                              std::string_view output_preview,
                                                              const RichLook& look);

// "done" without a code, else "exit " and the code.
std::string result_status_label(std::optional<std::int32_t> exit_code);
// The first 20 lines of a preview (carriage returns before line feeds dropped) and
// whether there were more.
std::pair<std::string, bool> result_preview_lines(std::string_view preview);

}  // namespace kelmora::terminal::rich_output
