// The input bar's actions: focus, submitting, the rich input, passthrough to the program
// in the terminal (keys, pastes, mouse, wheel), the modifier flags and the attachments.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "actions/terminal_action_arms.hpp"
#include "console/path_picker.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/manager/pty_writer.hpp"
#include "kelmora/terminal/view/input/paste_guard.hpp"
#include "kelmora/terminal/view/input/shell_input.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/log.hpp"
#include "pane/pane_support.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
using Arms = TerminalActionArms;
using Context = TerminalActionArms::Context;

namespace {

bool input_editor_has_focus(const InputEditorPort& editor, Context& cx) {
  const auto id = editor.view_id();
  return id && cx.app().focused_view(cx.window_id()) == *id;
}

// The modes of the emulator the foreground program writes to: a running command's own
// (the shell's bracketed paste at its prompt is not the program's), else the session's.
std::uint32_t terminal_modes(const TerminalView& v) {
  std::lock_guard lock(v.session()->mutex);
  return program_terminal(v.session()->state).modes().bits;
}

}  // namespace

// --- focus

void Arms::run(TerminalView& v, const actions::FocusOutput&, Context& cx) {
  if (v.ai_cli_input_active) {
    v.rich_editor().focus();
  } else {
    v.has_focus = true;
    cx.focus_self();
  }
  cx.emit(TerminalFocusEvent{});
}

void Arms::run(TerminalView& v, const actions::FocusInput&, Context& cx) {
  v.has_focus = true;
  v.handle_action(actions::ClearBlockHints{}, cx);
  if (v.path_picker_.valid()) {
    v.change_path_picker([](console::PathPicker& p) { p.dismiss(); }, cx);
  }
  v.restore_input_text(true, cx);
  v.focus_input_target(cx);
  cx.emit(TerminalFocusEvent{});
}

// --- submitting

void Arms::run(TerminalView& v, const actions::Submit&, Context& cx) {
  if (v.agent_ && input_editor_has_focus(v.answer_editor(), cx)) {
    const std::string text = pane_support::trimmed(v.answer_editor().text());
    if (auto question = v.agent_->open_question(); question && !text.empty()) {
      v.agent_->submit_question_text(*question, text);
      v.answer_editor_->set_text("");
    }
  } else if (v.agent_ && input_editor_has_focus(*v.feedback_editor_, cx)) {
    std::string text = pane_support::trimmed(v.feedback_editor_->text());
    if (auto pending = v.agent_->pending_approval_id()) {
      v.agent_->reject_action(*pending,
                              text.empty() ? std::nullopt : std::optional(std::move(text)));
    }
    v.feedback_editor_->set_text("");
    v.focus_input_target(cx);
  } else {
    v.submit_input(cx);
    v.stick_to_bottom = true;
    v.scroll_block_list_to_bottom(cx);
  }
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::InsertNewline&, Context& cx) {
  v.editor().insert_at_cursor("\n");
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::AcceptGhost&, Context& cx) {
  v.editor().accept_ghost();
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ClearInputEditorSelection&, Context&) {
  v.editor().select(std::nullopt);
}

// --- the rich input

void Arms::run(TerminalView& v, const actions::ToggleRichInput&, Context& cx) {
  v.toggle_rich_input(cx);
}

void Arms::run(TerminalView& v, const actions::SubmitRichInput&, Context& cx) {
  v.submit_rich_input(cx);
}

void Arms::run(TerminalView& v, const actions::ForwardRichInputProxyKey& a, Context& cx) {
  v.forward_rich_input_proxy_key(a.bytes, a.delta, cx);
}

// --- passthrough

void Arms::run(TerminalView& v, const actions::SendPty& a, Context&) {
  v.note_keys_to_program(a.value);
  v.write_to_shell(a.value);
}

void Arms::run(TerminalView& v, const actions::Interrupt&, Context& cx) {
  // Interrupting the command the agent runs in this pane stops the agent's run with it,
  // so the agent does not go on from a result the user cut short.
  if (v.runs_agent_command() && v.command_active()) {
    run(v, actions::StopAgentStream{}, cx);
    return;
  }
  v.interrupt(cx);
}

void Arms::run(TerminalView& v, const actions::Copy&, Context& cx) {
  if (v.copy_selection(cx.app())) cx.notify();
}

void Arms::run(TerminalView& v, const actions::Paste& a, Context& cx) {
  if (!cx.app().has_singleton<console::input_editor::InputEditorServices>()) return;
  auto& services = cx.app().singleton<console::input_editor::InputEditorServices>();
  if (!services.clipboard) return;
  v.paste(a.selection ? services.clipboard->read_selection_text() : services.clipboard->read_text(),
          cx);
}

void Arms::run(TerminalView& v, const actions::ShiftHeld& a, Context&) {
  v.pointer.shift_held = a.value;
}
void Arms::run(TerminalView& v, const actions::CtrlHeld& a, Context&) {
  v.pointer.ctrl_held = a.value;
}
void Arms::run(TerminalView& v, const actions::AltHeld& a, Context&) {
  v.pointer.alt_held = a.value;
}
void Arms::run(TerminalView& v, const actions::CmdHeld& a, Context&) {
  v.pointer.cmd_held = a.value;
}

void Arms::run(TerminalView& v, const actions::TerminalMouse& a, Context& cx) {
  v.on_grid_mouse(a.position, a.button, a.kind, cx);
}

void Arms::run(TerminalView& v, const actions::TerminalWheel& a, Context& cx) {
  v.on_grid_wheel(a.position, a.delta_y, a.in_lines, cx);
}

// --- attachments and voice

void Arms::run(TerminalView& v, const actions::AttachDroppedFiles& a, Context& cx) {
  v.attach_files(a.paths, cx);
}

void Arms::run(TerminalView& v, const actions::OpenFilePicker&, Context& cx) {
  v.open_attachment_picker(cx);
}

void Arms::run(TerminalView& v, const actions::RemovePendingAttachment& a, Context& cx) {
  if (remove_pending_attachment(v.pending_attachments, v.popups.image_viewer, a.index)) {
    cx.notify();
  }
}

void Arms::run(TerminalView& v, const actions::OpenImageViewer& a, Context& cx) {
  v.popups.image_viewer = a.index;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CloseImageViewer&, Context& cx) {
  v.popups.image_viewer.reset();
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ImageViewerNav& a, Context& cx) {
  const auto images = std::ranges::count_if(v.pending_attachments, [](const auto& attachment) {
    return attachment.kind == PromptAttachment::Kind::Image;
  });
  if (images == 0 || !v.popups.image_viewer) return;
  const std::int64_t n = images;
  const std::int64_t moved = (static_cast<std::int64_t>(*v.popups.image_viewer) + a.delta) % n;
  v.popups.image_viewer = static_cast<std::size_t>(moved < 0 ? moved + n : moved);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ToggleVoiceInput&, Context& cx) {
  v.toggle_voice_input(cx);
}

// --- pastes and the mouse, on the view

void TerminalView::paste(std::string text, Context& cx) {
  if (text.empty()) return;
  if (ai_cli_input_active && foreground_command &&
      model::foreground_ai_cli(*foreground_command) != model::AiCliKind::None) {
    paste_into_second_editor(text, cx);
    return;
  }
  if (!full_screen_use() && !command_active()) {
    editor().insert_at_cursor(text);
  } else {
    const std::uint32_t modes = terminal_modes(*this);
    std::string bytes = encode_paste(text, modes);
    if (paste_needs_confirmation(text, modes)) {
      // Without bracketed paste every line break would run a line: the user sees how many
      // first; confirming sends the same filtered bytes.
      const auto lines = 1 + std::ranges::count(bytes, '\r') - (bytes.ends_with('\r') ? 1 : 0);
      popups.pending_confirm = PendingConfirm{
          std::string(kPasteConfirmTitle),
          fmt::format("The program in this terminal cannot tell a paste from typing: each of "
                      "the {} lines runs as if Enter were pressed after it.",
                      lines),
          std::string(kPasteConfirmLabel), TerminalAction{actions::SendPty{std::move(bytes)}},
          true};
    } else {
      write_to_shell(bytes);
    }
  }
  cx.notify();
}

namespace {

// What the mouse meets on the grid in front: its screen and whether its program asked for
// mouse reports.
struct GridScreen {
  bool alternate = false;
  bool tracking = false;
  bool app_cursor = false;
};

GridScreen grid_screen(const model::TerminalSessionState& state) {
  // A program on the primary screen reads the mouse too, through its block's emulator.
  const kelmora_terminal::Terminal& terminal = terminal_in_front(state);
  return {alternate_screen_in_front(state), program_tracks_mouse(state),
          terminal.modes().has(kelmora_terminal::TermModes::APP_CURSOR_KEYS)};
}

// A left press turns into a selection drag once the pointer is further than this from it.
constexpr float kDragThresholdPx = 3.0f;

bool beyond_drag_threshold(core::Vector2F from, core::Vector2F to) {
  const float dx = to.x - from.x;
  const float dy = to.y - from.y;
  return std::sqrt(dx * dx + dy * dy) > kDragThresholdPx;
}

constexpr std::uint8_t kReportPress = 0;
constexpr std::uint8_t kReportRelease = 1;
constexpr std::uint8_t kReportMotion = 2;

}  // namespace

bool TerminalView::report_mouse(std::uint8_t button, std::uint8_t kind, GridCell at) {
  const kelmora_terminal::MouseEvent event{
      at.column, at.row, button, kind, pointer.shift_held, pointer.alt_held, pointer.ctrl_held};
  std::optional<std::string> bytes;
  {
    std::lock_guard lock(session_handle_->mutex);
    bytes = mouse_report(session_handle_->state, event);
  }
  if (bytes) write_to_shell(*bytes);
  return bytes.has_value();
}

void TerminalView::on_grid_mouse(core::Vector2F position, actions::MouseButton button,
                                 actions::MouseEventKind kind, Context& cx) {
  pointer.mouse_position = position;
  const auto placement = program_grid_placement(cx);
  if (!placement) return;
  const GridCell cell = cell_at(*placement, position);
  GridScreen screen;
  {
    std::lock_guard lock(session_handle_->mutex);
    screen = grid_screen(session_handle_->state);
  }
  // Alt held keeps the mouse for the pane even when the program tracks it.
  const bool reportable = screen.tracking && !pointer.alt_held;
  const auto code = static_cast<std::uint8_t>(button);
  if (button != actions::MouseButton::Left || !screen.alternate) {
    switch (kind) {
      case actions::MouseEventKind::Press:
        // A press whose release never came (the pointer left the grid) is released first.
        release_forwarded_press();
        if (reportable && report_mouse(code, kReportPress, cell)) {
          // Wheel "presses" have no release.
          if (code < static_cast<std::uint8_t>(actions::MouseButton::WheelUp)) {
            forwarded_press = ForwardedPress{code, cell};
          }
        }
        break;
      case actions::MouseEventKind::Release:
        // Only a press the program heard of is released, even when Alt went down since.
        if (forwarded_press && forwarded_press->button == code) {
          forwarded_press.reset();
          report_mouse(code, kReportRelease, cell);
        }
        break;
      case actions::MouseEventKind::Motion:
        if (reportable) report_mouse(code, kReportMotion, cell);
        break;
    }
    return;
  }
  const auto change_selection = [&](auto&& change) {
    std::lock_guard lock(session_handle_->mutex);
    change(session_handle_->state);
  };
  switch (kind) {
    case actions::MouseEventKind::Press:
      release_forwarded_press();
      // Nothing is reported yet: the release tells a click from the start of a selection.
      pointer.grid_press = GridPress{cell.row, cell.column, position};
      pointer.drag_selecting = false;
      change_selection([](auto& state) { clear_selection(state); });
      cx.notify();
      break;
    case actions::MouseEventKind::Release:
      if (pointer.drag_selecting) {
        pointer.drag_selecting = false;
        pointer.grid_press.reset();
        copy_selection(cx.app(), /*also_selection=*/true);
      } else if (const auto press = std::exchange(pointer.grid_press, std::nullopt);
                 press && reportable) {
        // A click passes through to the program, at the cell it was pressed on.
        const GridCell at{press->column, press->row};
        report_mouse(code, kReportPress, at);
        report_mouse(code, kReportRelease, at);
      }
      cx.notify();
      break;
    case actions::MouseEventKind::Motion:
      if (!pointer.grid_press) break;
      if (!pointer.drag_selecting) {
        if (!beyond_drag_threshold(pointer.grid_press->position, position)) break;
        pointer.drag_selecting = true;
        change_selection([&](auto& state) {
          start_selection(state, pointer.grid_press->row, pointer.grid_press->column);
        });
      }
      change_selection([&](auto& state) { extend_selection(state, cell.row, cell.column); });
      cx.notify();
      break;
  }
}

void TerminalView::release_forwarded_press() {
  if (!forwarded_press) return;
  const ForwardedPress press = *std::exchange(forwarded_press, std::nullopt);
  report_mouse(press.button, kReportRelease, press.cell);
}

void TerminalView::on_grid_wheel(core::Vector2F position, float delta_y, bool in_lines,
                                 Context& cx) {
  if (!(std::abs(delta_y) > std::numeric_limits<float>::epsilon())) return;
  pointer.mouse_position = position;
  if (!pointer.drag_selecting) {
    pointer.grid_press.reset();
    std::lock_guard lock(session_handle_->mutex);
    clear_selection(session_handle_->state);
  }
  GridScreen screen;
  bool scrollable = false;
  {
    std::lock_guard lock(session_handle_->mutex);
    const model::TerminalSessionState& state = session_handle_->state;
    screen = grid_screen(state);
    scrollable = state.running_block || state.draining_block || !state.blocks.empty() ||
                 !terminal_in_front(state).active().scrollback().empty();
  }
  if (!screen.tracking && !screen.alternate && scrollable) {
    wheel_lines.reset();
    handle_action(actions::BlockScroll{delta_y}, cx);
    return;
  }
  // A mouse wheel's notches are lines, each partial one counting whole; a touchpad's
  // pixels become lines here and nowhere else, the rest waiting for the next event.
  std::int32_t lines = 0;
  if (in_lines) {
    const float whole = std::min(std::ceil(std::abs(delta_y)), 1000.0f);
    lines = std::max<std::int32_t>(1, static_cast<std::int32_t>(whole)) * (delta_y > 0 ? 1 : -1);
  } else {
    const auto placement = program_grid_placement(cx);
    lines = wheel_lines.take(delta_y, placement ? placement->cell_height : cell_size.height);
  }
  if (lines == 0) return;
  const auto count = static_cast<std::size_t>(std::abs(lines));
  if (screen.tracking) {
    const auto button = lines > 0 ? actions::MouseButton::WheelUp : actions::MouseButton::WheelDown;
    for (std::size_t i = 0; i < count; ++i) {
      on_grid_mouse(pointer.mouse_position, button, actions::MouseEventKind::Press, cx);
    }
    return;
  }
  // A program on its own screen without mouse reports reads the wheel as arrow keys.
  const char* key = lines > 0 ? (screen.app_cursor ? "\x1bOA" : "\x1b[A")
                              : (screen.app_cursor ? "\x1bOB" : "\x1b[B");
  std::string bytes;
  bytes.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) bytes += key;
  write_to_shell(bytes);
}

std::optional<GridPlacement> TerminalView::program_grid_placement(Context& cx) const {
  // The grid a program reads the mouse on: the full-screen one, else the running block's.
  auto bounds = cx.element_position(
      pane_support::viewport_position_id("terminal_alt_viewport_", cx.view_id()));
  if (!bounds)
    bounds = cx.element_position(
        pane_support::viewport_position_id("terminal_block_viewport_", cx.view_id()));
  if (!bounds) return std::nullopt;
  GridPlacement placement;
  placement.origin = bounds->origin;
  placement.padding_left = grid_style().padding_x;
  placement.padding_top = kGridPaddingTop;
  placement.cell_width = cell_size.width;
  placement.cell_height = cell_size.height;
  placement.cols = grid_size.cols;
  placement.rows = grid_size.rows;
  return placement;
}

}  // namespace kelmora::terminal::view
