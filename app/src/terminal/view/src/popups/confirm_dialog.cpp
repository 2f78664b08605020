#include "kelmora/terminal/view/popups/confirm_dialog.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "input/header_kit.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/popups/close_confirmation.hpp"
#include "kelmora/terminal/view/popups/pane_menus.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/stack.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;
using rich_output::RichLook;
using rich_output::text_colour;
using rich_output::tint;
using rich_output::to_color;
using rich_output::with_alpha;

namespace {

el::ElementPtr confirm_button(TerminalView& view, const RichLook& look, std::string label,
                              sc::ColorU color, sc::ColorU border, const std::string& id,
                              TerminalAction action, bool keyboard) {
  el::MouseStateHandle state = view.element_states.mouse_state_for("confirm-" + id);
  const bool hovered = state.get().is_hovered;
  el::Decoration frame = kit::framed(std::nullopt, border, 8);
  if (hovered) frame.background = sc::Fill::solid({color.r, color.g, color.b, 28});
  // The button Enter presses wears a ring of the accent, a pixel wider than a border; the
  // padding gives the pixel back so that the button keeps its size.
  float pad = 7;
  if (keyboard) {
    frame.border_fill = sc::Fill::solid(to_color(look.colors.accent));
    frame.border_width = 2;
    pad = 6;
  }
  el::ElementPtr content =
      el::boxed(el::Container(kit::text(std::move(label), look.scaled(13), color, look))
                    .with_padding({pad, pad + 7, pad, pad + 7})
                    .with_decoration(frame));
  return el::boxed(
      el::Hoverable(std::move(state), [&](const el::MouseState&) { return std::move(content); })
          .with_cursor(el::Cursor::PointingHand)
          .on_click(push_on_click(std::move(action))));
}

struct DialogText {
  std::string title;
  std::string body;
  std::string confirm_label;
  bool destructive = false;
};

el::ElementPtr render_confirm_dialog(TerminalView& view, DialogText dialog,
                                     TerminalAction confirm_action, TerminalAction cancel_action) {
  const RichLook look{view.theme, view.font_family_id, terminal_font_size()};
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU strong = to_color(dialog.destructive ? c.normal[1] : c.accent);
  auto buttons = el::Flex::row()
                     .with_spacing(10)
                     .with_main_axis_size_max(true)
                     .with_main_axis_alignment(el::MainAxisAlignment::End)
                     .with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  const bool on_confirm = view.popups.confirm_button_focused;
  buttons.add_child(confirm_button(view, look, "Cancel", text_colour(c, 153), tint(c, 16), "cancel",
                                   std::move(cancel_action), !on_confirm));
  buttons.add_child(confirm_button(view, look, std::move(dialog.confirm_label), strong, strong,
                                   "ok", std::move(confirm_action), on_confirm));
  auto column = el::Flex::column().with_spacing(12).with_cross_axis_alignment(
      el::CrossAxisAlignment::Stretch);
  column.add_child(
      kit::text(std::move(dialog.title), look.scaled(15), text_colour(c, 229), look, true));
  column.add_child(
      kit::text(std::move(dialog.body), look.scaled(13), text_colour(c, 153), look, true));
  column.add_child(
      el::boxed(el::Container(el::boxed(std::move(buttons))).with_padding({4, 0, 0, 0})));
  auto box = std::make_unique<el::ConstrainedBox>(el::ConstrainedBox(
      el::boxed(el::Container(el::boxed(std::move(column)))
                    .with_padding({20, 20, 20, 20})
                    .with_decoration(kit::framed(tint(c, 5), tint(c, 26), 12))),
      core::Vector2F{0, 0}, core::Vector2F{440, std::numeric_limits<float>::infinity()}));
  el::Decoration backdrop;
  backdrop.background = sc::Fill::solid({0, 0, 0, 150});
  // Drawn above the pane, the backdrop covers it: nothing behind the dialog takes a click.
  return el::boxed(el::Container(std::make_unique<el::Align>(core::Vector2F{0, 0}, std::move(box)))
                       .with_decoration(backdrop));
}

// The question goes to the pane named for it, so that it stays on show wherever the
// keyboard goes; a question asked without one goes to the pane the user is at.
bool asks_about_closing(const TerminalView& view, core::WindowId window) {
  if (!close_confirmation::pending(window)) return false;
  // The pane named to draw it draws it, wherever the keyboard went since the question was
  // asked; without one, the pane that has the keyboard.
  if (close_confirmation::has_stand_in(window)) {
    return close_confirmation::stands_in(window, view.pane_id);
  }
  return view.has_focus;
}

// Every running command of the program, every background task of its agents, and the
// agent requests of the window that were at work when the question was asked.
std::size_t running_work(const TerminalView& view, core::WindowId window) {
  const AgentPort* agent = view.agent_port();
  return running_commands().size() + (agent ? agent->background_task_count_anywhere() : 0) +
         close_confirmation::agent_turns(window);
}

}  // namespace

std::string close_window_body(std::size_t running) {
  const bool one = running == 1;
  return fmt::format(
      "{} process{} still running (agent tasks or terminal commands like a dev server). Closing "
      "now will terminate {}. Terminate and close, or keep working?",
      running, one ? " is" : "es are", one ? "it" : "them");
}

std::optional<ConfirmAnswers> confirm_dialog_answers(const TerminalView& view,
                                                     core::WindowId window) {
  if (asks_about_closing(view, window)) {
    return ConfirmAnswers{actions::ConfirmCloseWindow{}, actions::CancelCloseWindow{}};
  }
  const auto& confirm = view.popups.pending_confirm;
  if (!confirm) return std::nullopt;
  // Without a stored action the confirm button only closes the dialog.
  TerminalAction confirm_action = actions::DismissConfirm{};
  if (confirm->action) {
    confirm_action = actions::ResolveConfirm{true, actions::box_action(*confirm->action)};
  }
  return ConfirmAnswers{std::move(confirm_action), actions::DismissConfirm{}};
}

el::ElementPtr with_confirm_overlay(TerminalView& view, el::ElementPtr pane,
                                    core::WindowId window) {
  auto answers = confirm_dialog_answers(view, window);
  if (!answers) return pane;
  el::ElementPtr dialog;
  if (asks_about_closing(view, window)) {
    dialog = render_confirm_dialog(view,
                                   {"Close Kelmora?", close_window_body(running_work(view, window)),
                                    "Terminate & Close", true},
                                   std::move(answers->confirm), std::move(answers->cancel));
  } else {
    const PendingConfirm& confirm = *view.popups.pending_confirm;
    dialog = render_confirm_dialog(
        view, {confirm.title, confirm.body, confirm.confirm_label, confirm.destructive},
        std::move(answers->confirm), std::move(answers->cancel));
  }
  return el::boxed(el::Stack()
                       .with_dispatch_top_first(true)
                       .with_child(std::move(pane))
                       .with_child(std::move(dialog)));
}

}  // namespace kelmora::terminal::view
