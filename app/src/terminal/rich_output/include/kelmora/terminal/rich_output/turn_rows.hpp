#pragma once

// The hover-reactive pieces of the agent conversation's rows: each builds its body from
// the hover flag of its element's mouse state and returns the `Hoverable`, to which the
// row attaches its cursor and click.

#include <optional>
#include <string>

#include "kelmora/terminal/rich_output/look.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/shimmer.hpp"

namespace kelmora::terminal::rich_output {

// A diagram card's zoom control: its label, filled lightly while hovered.
pembraui_core::elements::Hoverable diagram_zoom_button(
    pembraui_core::elements::MouseStateHandle state, std::string label, const RichLook& look);
// The offer under a long edit diff to show the rest, or to show less.
pembraui_core::elements::Hoverable diff_toggle_row(pembraui_core::elements::MouseStateHandle state,
                                                   std::string label, const RichLook& look);
// A tool step's title row, tinted while hovered.
pembraui_core::elements::Hoverable tool_step_header_hover(
    pembraui_core::elements::MouseStateHandle state, pembraui_core::elements::ElementPtr row,
    const RichLook& look);
// The approval buttons.
pembraui_core::elements::Hoverable approve_button(pembraui_core::elements::MouseStateHandle state,
                                                  std::string label, const RichLook& look);
pembraui_core::elements::Hoverable allow_always_button(
    pembraui_core::elements::MouseStateHandle state, const RichLook& look);
pembraui_core::elements::Hoverable reject_button(pembraui_core::elements::MouseStateHandle state,
                                                 const RichLook& look);
// "Send" beside a question's typed answer: outlined, text and frame in the accent while
// hovered.
pembraui_core::elements::Hoverable question_send_button(
    pembraui_core::elements::MouseStateHandle state, const RichLook& look);
// The dot before the title of a row still at work: "●" swept by the row's shimmer state.
pembraui_core::elements::ElementPtr running_dot(pembraui_core::elements::ShimmerStateHandle state,
                                                float size, pembraui_core::scene::ColorU color,
                                                const RichLook& look);
// The header of a turn or activity group, tinted while hovered, with the running dot
// while `spinner` is given.
pembraui_core::elements::Hoverable group_header_row(
    pembraui_core::elements::MouseStateHandle mouse, std::string label,
    pembraui_core::scene::ColorU color,
    std::optional<pembraui_core::elements::ShimmerStateHandle> spinner, const RichLook& look);
// A running command's cancel button: an x in a 20 × 20 frame, red while hovered.
pembraui_core::elements::Hoverable tool_cancel_button(
    pembraui_core::elements::MouseStateHandle state, const RichLook& look);
// A message's copy icon, brighter while hovered.
pembraui_core::elements::Hoverable copy_icon_button_body(
    pembraui_core::elements::MouseStateHandle state, const RichLook& look);
// The offer on a request to go back to the files as they were before it.
pembraui_core::elements::Hoverable restore_checkpoint_button_body(
    pembraui_core::elements::MouseStateHandle state, const RichLook& look);

}  // namespace kelmora::terminal::rich_output
