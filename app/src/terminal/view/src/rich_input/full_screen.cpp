// A full-screen program taking or leaving the terminal: an AI command-line agent gets the
// rich input over it, any other program the keys.

#include "kelmora/terminal/model/ai_cli.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"

namespace kelmora::terminal::view {

void TerminalView::set_rich_input_open(bool open) {
  if (ai_cli_input_active == open) return;
  ai_cli_input_active = open;
  proxy_typed_count = 0;
  // The grid loses or gains the rows the rich input takes: the size goes out again.
  grid_size_valid = false;
}

void TerminalView::on_full_screen_entered(Context& cx) {
  start_cursor_blink(cx);
  const bool alternate = full_screen_use();
  const model::AiCliKind agent = model::foreground_ai_cli_for_pane(
      foreground_command ? std::optional<std::string_view>(*foreground_command) : std::nullopt,
      alternate);
  if (agent != model::AiCliKind::None) {
    set_rich_input_open(true);
    rich_editor().focus();
  } else {
    // Keystrokes go to the full-screen program.
    cx.focus_self();
  }
  cx.notify();
}

void TerminalView::on_full_screen_left(Context& cx) {
  set_rich_input_open(false);
  // A hidden rich input must not keep the keys.
  focus_input_target(cx);
  cx.notify();
}

}  // namespace kelmora::terminal::view
