#pragma once

// The modal dialog a pane shows over its whole area while one of its actions waits for the
// user's confirmation (discarding git changes, switching branch with changes): the title,
// the body, and the Cancel and confirm buttons, on a dimmed backdrop that keeps clicks from
// reaching the pane below. Builders only: a button pushes one terminal action.

#include <cstdint>
#include <string>

#include "kelmora/terminal/view/actions.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::view {

class TerminalView;

// `pane` with the waiting confirmation over it; `pane` itself when nothing waits.
pembraui_core::elements::ElementPtr with_confirm_overlay(TerminalView& view,
                                                         pembraui_core::elements::ElementPtr pane);

}  // namespace kelmora::terminal::view
