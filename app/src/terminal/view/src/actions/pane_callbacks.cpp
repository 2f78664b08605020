#include "kelmora/terminal/view/actions/pane_callbacks.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "kelmora/terminal/view/input/shell_input.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/hoverable.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;

namespace {

std::optional<TerminalAction> held_modifier_action(core::KeyCode key, bool pressed) {
  switch (key) {
    case core::KeyCode::AltLeft:
    case core::KeyCode::AltRight:
      return actions::AltHeld{pressed};
    case core::KeyCode::ControlLeft:
    case core::KeyCode::ControlRight:
      return actions::CtrlHeld{pressed};
    case core::KeyCode::SuperLeft:
    case core::KeyCode::SuperRight:
      return actions::CmdHeld{pressed};
    case core::KeyCode::ShiftLeft:
    case core::KeyCode::ShiftRight:
      return actions::ShiftHeld{pressed};
    default:
      return std::nullopt;
  }
}

TerminalAction pointer_action(core::Vector2F at, actions::MouseButton button,
                              actions::MouseEventKind kind) {
  return actions::TerminalMouse{at, button, kind, {}};
}

// A pointer callback that pushes the button's event where the pointer is.
el::EventHandler::PositionFn push_pointer(actions::MouseButton button,
                                          actions::MouseEventKind kind) {
  return [button, kind](core::EventContext& ecx, core::AppContext&, core::Vector2F at) {
    ecx.dispatch_typed_action_to_top_view(pointer_action(at, button, kind));
    return true;
  };
}

}  // namespace

el::ElementPtr terminal_pointer_area(el::ElementPtr child, bool keep_focus) {
  using MB = actions::MouseButton;
  using MK = actions::MouseEventKind;
  return el::boxed(
      el::EventHandler(std::move(child))
          // Also what the drawn text took for a selection: the program hears the press.
          .handle_after_child(true)
          .on_left_mouse_down(
              [keep_focus](core::EventContext& ecx, core::AppContext&, core::Vector2F at) {
                // Pending actions run last pushed first: the report goes before the focus move.
                if (!keep_focus)
                  ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::FocusInput{}});
                ecx.dispatch_typed_action_to_top_view(pointer_action(at, MB::Left, MK::Press));
                return true;
              })
          .on_left_mouse_up(push_pointer(MB::Left, MK::Release))
          .on_left_mouse_dragged(push_pointer(MB::Left, MK::Motion))
          .on_right_mouse_down(push_pointer(MB::Right, MK::Press))
          .on_right_mouse_up(push_pointer(MB::Right, MK::Release))
          // A middle press pastes the last selection, also over a program that takes mouse
          // reports.
          .on_middle_mouse_down([](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
            ecx.dispatch_typed_action_to_top_view(
                TerminalAction{actions::Paste{.selection = true}});
            return true;
          })
          .on_scroll_wheel([](core::EventContext& ecx, core::AppContext&, core::Vector2F at,
                              core::Vector2F delta, core::ModifiersState modifiers, bool precise) {
            if (std::abs(delta.y) > std::numeric_limits<float>::epsilon()) {
              ecx.dispatch_typed_action_to_top_view(
                  TerminalAction{actions::TerminalWheel{at, delta.y, modifiers, !precise}});
            }
            return true;
          })
          .on_modifier_key_changed([](core::EventContext& ecx, core::AppContext&, core::KeyCode key,
                                      core::KeyState state) {
            if (auto action = held_modifier_action(key, state == core::KeyState::Pressed)) {
              ecx.dispatch_typed_action_to_top_view(std::move(*action));
            }
            return false;
          }));
}

el::ElementPtr block_menu_on_right_click(el::ElementPtr child, std::string position_id) {
  return el::boxed(
      el::EventHandler(std::move(child))
          .on_right_mouse_down([id = std::move(position_id)](core::EventContext& ecx,
                                                             core::AppContext&, core::Vector2F at) {
            if (auto saved = ecx.saved_position(id)) {
              ecx.dispatch_typed_action_to_top_view(TerminalAction{
                  actions::OpenBlockMenuAtClick{at.x - saved->min.x, at.y - saved->min.y}});
            }
            return true;
          }));
}

el::ElementPtr output_focus_area(el::ElementPtr child) {
  return el::boxed(
      el::EventHandler(std::move(child))
          // Also after the list took the press for a selection or one of its buttons: what
          // they push runs after the focus move (last pushed runs first), so an input they
          // focus keeps the keyboard.
          .handle_after_child(true)
          .on_left_mouse_down([](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
            ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::FocusOutput{}});
            return true;
          }));
}

el::ElementPtr block_list_gesture_area(el::ElementPtr child,
                                       std::shared_ptr<render::BlockListHover> hover,
                                       bool list_takes_wheel) {
  auto handler =
      el::EventHandler(std::move(child))
          // Also after the selectable list took the release, and after the list scrolled.
          .handle_after_child(true)
          .on_left_mouse_up([hover = std::move(hover)](core::EventContext& ecx, core::AppContext&,
                                                       core::Vector2F) {
            // The list selects a link or entry on the press, so the release of that same
            // click must not clear the hint it has just shown: the scroll check clears hints
            // too, and that click scrolled nothing.
            if (hover && std::exchange(hover->hint_pressed, false)) return true;
            // Dispatched in the reverse order: the scroll check, then the hints.
            ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::ClearBlockHints{}});
            ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::UserScrollInteraction{}});
            return true;
          });
  if (list_takes_wheel) {
    // The list has scrolled by then; the action reads where it stopped.
    static_cast<void>(std::move(handler).on_scroll_wheel(
        [](core::EventContext& ecx, core::AppContext&, core::Vector2F, core::Vector2F delta,
           core::ModifiersState, bool) {
          if (std::abs(delta.y) > std::numeric_limits<float>::epsilon()) {
            ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::BlockScroll{delta.y}});
          }
          return true;
        }));
  }
  return el::boxed(std::move(handler));
}

}  // namespace kelmora::terminal::view
