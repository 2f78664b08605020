// What the session reports: output, finished commands, screen clears, the shell's end.

#include "kelmora/terminal/view/pane/terminal_view.hpp"

#include "kelmora/terminal/view/input/shell_input.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "settings/app_settings.hpp"
#include "settings/ui_settings.hpp"

#include "pane/pane_support.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
using kelmora_common::log_error;

// --- session events -------------------------------------------------------------------------

std::chrono::nanoseconds relayout_delay(core::Instant last_relayout, core::Instant now) {
  const auto since = now - last_relayout;
  if (since >= kRelayoutInterval) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(kRelayoutInterval - since);
}

void TerminalView::schedule_follow_bottom(Context& cx, bool last) {
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [last](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   if (!view.full_screen_use() && (last || view.stick_to_bottom)) {
                     view.scroll_block_list_to_bottom(cx);
                   }
                 });
}

void TerminalView::on_session_update(const model::SessionEvent& event, Context& cx) {
  namespace ev = model::session_event;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::ContentChanged>) {
          if (relayout_scheduled) return;
          relayout_scheduled = true;
          cx.spawn_timer(relayout_delay(last_relayout, cx.app().clock().now()),
                         [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                           view.relayout_scheduled = false;
                           view.last_relayout = cx.app().clock().now();
                           view.rebuild_block_heights(cx);
                           cx.notify();
                           if (view.stick_to_bottom) view.schedule_follow_bottom(cx);
                         });
        } else if constexpr (std::is_same_v<E, ev::BlocksChanged> ||
                             std::is_same_v<E, ev::Resized>) {
          if constexpr (std::is_same_v<E, ev::BlocksChanged>) {
            update_running_command();
            start_activity_ticker(cx);
            hand_keys_to_running_command(cx);
          }
          bind_agent_commands();
          rebuild_block_heights(cx);
          cx.notify();
          if (stick_to_bottom) schedule_follow_bottom(cx);
        } else if constexpr (std::is_same_v<E, ev::BlockFinished>) {
          on_command_finished(e, cx);
        } else if constexpr (std::is_same_v<E, ev::FullScreenEntered>) {
          on_full_screen_entered(cx);
        } else if constexpr (std::is_same_v<E, ev::FullScreenLeft>) {
          on_full_screen_left(cx);
        } else if constexpr (std::is_same_v<E, ev::SessionInfoChanged>) {
          // The session tells a new directory only through this event.
          const std::filesystem::path cwd =
              cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
          if (last_seen_cwd != cwd) {
            last_seen_cwd = cwd;
            on_cwd_changed(cx);
          } else {
            cx.notify();
          }
        } else if constexpr (std::is_same_v<E, ev::CommandFinished>) {
          // The block's output now drains up to its fence; should the fence be lost, the
          // fallback finishes the block.
          arm_drain_fallback(cx);
        } else if constexpr (std::is_same_v<E, ev::Typeahead>) {
          take_typed_ahead(e.text, cx);
        } else if constexpr (std::is_same_v<E, ev::ClearScreen>) {
          const float height = output_viewport_height(cx);
          if (height <= 1.0f) {
            // Not laid out (a hidden pane): the clear waits for the first real layout
            // instead of retrying every loop turn.
            clear_waiting_for_layout = true;
          } else {
            apply_screen_clear(height, cx);
          }
          rebuild_block_heights(cx);
          stick_to_bottom = true;
          scroll_block_list_to_bottom(cx);
        }
      },
      event);
}

void TerminalView::hand_keys_to_running_command(Context& cx) {
  // The input goes with its header once the command's output owns the terminal; what the
  // user types from then on is the program's.
  const auto editor_view = editor().view_id();
  if (!editor_view || cx.app().focused_view(cx.window_id()) != *editor_view) return;
  bool output_active = false;
  {
    std::lock_guard lock(session_handle_->mutex);
    output_active = command_output_active(session_handle_->state);
  }
  if (output_active) focus_input_target(cx);
}

void TerminalView::note_keys_to_program(std::string_view bytes) {
  bool to_shell_line = false;
  {
    std::lock_guard lock(session_handle_->mutex);
    const model::TerminalSessionState& state = session_handle_->state;
    // A full-screen program reads every key itself; nothing is left for the shell.
    to_shell_line = foreground_block_running(state) && !alternate_screen_in_front(state);
  }
  if (to_shell_line) typed_ahead_ = unfinished_line(std::move(typed_ahead_), bytes);
}

void TerminalView::ask_for_typed_ahead() {
  // Asked after the keys, so the shell has read them all into its line when it answers.
  const bool typed = !std::exchange(typed_ahead_, std::string()).empty();
  if (!typed || !kelmora_shell_hooks::takes_line_keys(shell_kind())) return;
  bool hooked = false;
  {
    std::lock_guard lock(session_handle_->mutex);
    hooked = session_handle_->state.hooks_seen;
  }
  // Without our hooks the shell has no binding for the keys: they would land in its line.
  if (hooked) write_to_shell(kelmora_shell_hooks::kTakeLineKeys);
}

void TerminalView::take_typed_ahead(const std::string& text, Context& cx) {
  if (text.empty()) return;
  editor().set_text(text + editor().text());
  cx.notify();
}

void TerminalView::apply_screen_clear(float height, Context& cx) {
  clear_waiting_for_layout = false;
  viewport_height = height;
  // The room a clear leaves is one screen of the pane at its prompt. A clear measured while
  // the running command held the input's rows (the clear command itself, drawn once before
  // its clear arrived) would leave room those rows taller, a band of nothing between the
  // blocks before it and after it for as long as the room lasts.
  const float room = header_lent ? std::max(height - input_area_height_, 1.0f) : height;
  pane_support::with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) { s.apply_clear(room); });
  });
}

void TerminalView::on_command_finished(const model::session_event::BlockFinished& finished,
                                       Context& cx) {
  if (finished.context) {
    const model::BlockContextSnapshot& snapshot = *finished.context;
    // The result of an agent command is the block that command opened, whatever else
    // finished meanwhile.
    bool agent_command = false;
    if (auto it = agent_commands_.find(snapshot.block_id); it != agent_commands_.end()) {
      if (agent_)
        agent_->agent_command_finished(it->second.task_id, it->second.tool_call_id, snapshot,
                                       !it->second.stopped);
      agent_commands_.erase(it);
      agent_command = true;
    }
    if (agent_) agent_->block_finished(snapshot);
    follow_up_finished_block(snapshot, agent_command, cx);
    // A command the shell ended with gets no correction: the shell that would run it is gone.
    if (snapshot.failed && !shell_ended) {
      request_correction(snapshot, cx);
    } else {
      correction.reset();
    }
  }
  rebuild_block_heights(cx);
  cx.notify();
  // A finished command ends the following, after one last follow to its end.
  if (stick_to_bottom) schedule_follow_bottom(cx, /*last=*/true);
  stick_to_bottom = false;
  follow_cwd_after_command();
  update_running_command();
  const bool still_running = command_active();
  command_running->store(still_running);
  if (still_running) return;
  ask_for_typed_ahead();
  // Keys went to the program while it ran; the input takes them again, unless the user
  // has since put the keyboard somewhere outside the pane (a search field, another pane).
  if (!full_screen_use() && has_focus) editor().focus();
  if (foreground_command) {
    const auto kind = model::foreground_ai_cli(*foreground_command);
    if (kind == model::AiCliKind::Codex || kind == model::AiCliKind::Ollama) {
      set_rich_input_open(false);
      grid_size_valid = false;
      foreground_command.reset();
      return;
    }
  }
  foreground_command.reset();
  // What was typed while the command ran may now read as a request or a command.
  const std::string typed = editor().text();
  if (!typed.empty() && editor_settings.input_autodetection_enabled && !input_type_locked) {
    schedule_input_classification(typed, cx);
  }
}

void TerminalView::on_pty_exit(const kelmora_pty::PtyEvent& event, Context& cx) {
  ProcessState state;
  if (const auto* exited = std::get_if<kelmora_pty::event::Exited>(&event)) {
    state = {ProcessState::Status::Exited, static_cast<std::int32_t>(exited->code)};
  } else {
    const auto& error = std::get<kelmora_pty::event::Error>(event);
    // A resize failure leaves the session running.
    if (error.message.starts_with("resize error")) {
      log_error(kViewLogTarget, "PTY error: {}", error.message);
      return;
    }
    log_error(kViewLogTarget, "PTY error: {}", error.message);
    state = {ProcessState::Status::Failed, 0};
  }
  pane_support::with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) {
      // A full-screen program that went down with the shell leaves its screen behind.
      if (s.alternate_screen_active()) s.feed(std::string_view("\x1b[?1049l"), colors);
      s.on_shell_exit(state.code, colors);
    });
    model.update_mode_and_drain(mcx, state);
  });
  // Its loop has ended: keys, pastes and sizes have nowhere to go until a new shell runs.
  shell_.reset();
  // A correction is a line for the shell that failed it; the next shell never gets it.
  ++shells_ended;
  correction.reset();
  shell_ended = state.status == ProcessState::Status::Exited
                    ? fmt::format("The shell exited with code {}. Press Enter to start a new one.",
                                  state.code)
                    : std::string("The shell stopped. Press Enter to start a new one.");
  update_running_command();
  command_running->store(false);
  focus_input_target(cx);
  cx.notify();
}

void TerminalView::load_restored_session(
    const std::vector<kelmora_persistence::PersistedBlock>& blocks, float clear_gap_height,
    std::optional<model::BlockId> gap_before, bool gap_after_all, Context& cx) {
  pane_support::with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) {
      if (!blocks.empty()) load_blocks(s, blocks, pane_support::unix_ms_now());
      restore_clear_gap(s, clear_gap_height, gap_before, gap_after_all);
    });
  });
  rebuild_block_heights(cx);
}

}  // namespace kelmora::terminal::view
