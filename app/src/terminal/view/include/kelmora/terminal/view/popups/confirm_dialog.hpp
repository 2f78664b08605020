#pragma once

// The modal dialog a pane shows over its whole area while the user is asked something: in
// the focused pane, whether to close the window (or quit) with work still running; else a
// confirmation one of its actions waits for (discarding git changes, switching branch with
// changes). The title, the body, and the Cancel and confirm buttons, on a dimmed backdrop
// that keeps clicks from reaching the pane below. Builders only: a button pushes one
// terminal action.

#include <cstddef>
#include <optional>
#include <string>

#include "kelmora/terminal/view/actions/actions.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::view {

class TerminalView;

// `pane` with the question on show in `window` over it; `pane` itself when nothing is asked.
pembraui_core::elements::ElementPtr with_confirm_overlay(TerminalView& view,
                                                         pembraui_core::elements::ElementPtr pane,
                                                         pembraui_core::core::WindowId window);

// The two answers of the dialog `view` shows in `window`; none while it shows none.
struct ConfirmAnswers {
  TerminalAction confirm;
  TerminalAction cancel;
};
std::optional<ConfirmAnswers> confirm_dialog_answers(const TerminalView& view,
                                                     pembraui_core::core::WindowId window);

// What the close-window question says of `running` processes.
std::string close_window_body(std::size_t running);

}  // namespace kelmora::terminal::view
