#pragma once

// The small callbacks the terminal pane's elements carry: each builds one terminal action
// from what it captured at render and from the event, and pushes it to the view whose tree
// handles the event. The view's action handler does the work afterwards.

#include <memory>
#include <string>

#include "kelmora/terminal/render/block_list_element.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/hoverable.hpp"

namespace kelmora::terminal::view {

// The pointer over the grid a program draws, the full screen or the block list while its
// running command reads the mouse: a left press (preceded by FocusInput unless
// `keep_focus`), its drags and release, the right and middle buttons' presses and
// releases, the wheel (a vertical movement no bigger than a float's epsilon pushes nothing)
// and the modifier keys.
pembraui_core::elements::ElementPtr terminal_pointer_area(pembraui_core::elements::ElementPtr child,
                                                          bool keep_focus);

// A right press over a block opens its menu at the click, measured from the saved position
// `position_id` (nothing when that position was never saved).
pembraui_core::elements::ElementPtr block_menu_on_right_click(
    pembraui_core::elements::ElementPtr child, std::string position_id);

// A left press on the block list gives the keyboard to the pane's output.
pembraui_core::elements::ElementPtr output_focus_area(pembraui_core::elements::ElementPtr child);

// A left release over the block list drops its hints and tells of the user's scrolling,
// except the release of a press that has just set a hint (`hover` records that). When
// `list_takes_wheel`, a wheel movement the list scrolled by (one no bigger than a float's
// epsilon pushes nothing) tells whether the list still follows its end.
pembraui_core::elements::ElementPtr block_list_gesture_area(
    pembraui_core::elements::ElementPtr child, std::shared_ptr<render::BlockListHover> hover,
    bool list_takes_wheel);

}  // namespace kelmora::terminal::view
