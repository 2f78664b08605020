// The pane's actions and what they change in the session, the editor and the popups.

#include "kelmora/terminal/view/pane/terminal_view.hpp"

#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/rendering/grid_lines.hpp"
#include "kelmora/terminal/view/session/block_heights.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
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
using kelmora_common::log_debug;
using kelmora_common::log_error;
using kelmora_common::log_info;
using kelmora_common::log_warn;

// Empty text returns before the clipboard is reached, so a copy of nothing keeps what the user
// copied earlier. Without registered editor services the call does nothing.
void TerminalView::copy_text(std::string text, core::AppContext& app) {
  if (text.empty()) return;
  if (app.has_singleton<console::input_editor::InputEditorServices>()) {
    app.singleton<console::input_editor::InputEditorServices>().clipboard->write_text(
        std::move(text));
  }
}

// Writes to the selection clipboard, which is separate from the one copy_text fills. It does
// nothing when the services are not registered or hold no clipboard.
void publish_selection(std::string text, core::AppContext& app) {
  if (!app.has_singleton<console::input_editor::InputEditorServices>()) return;
  if (const auto& clipboard =
          app.singleton<console::input_editor::InputEditorServices>().clipboard) {
    clipboard->write_selection_text(std::move(text));
  }
}

// Tries three sources in order and takes the first non-empty one: the text selected with the
// pointer, the grid's selection while the alternate screen is in front, then the editor's own
// selection. False means that none had text and no clipboard was written, which interrupt relies
// on to decide whether Ctrl+C goes to the shell.
bool TerminalView::copy_selection(core::AppContext& app, bool also_selection) {
  std::optional<std::string> text = pointer.selected_text.get();
  if (!text || text->empty()) {
    // The lock covers reading the state and cutting the text out of the grid snapshot. It is
    // released before the editor and the clipboard are used.
    std::lock_guard lock(session_handle_->mutex);
    const model::TerminalSessionState& state = session_handle_->state;
    // A grid selection left over from a screen no longer shown is not what the user sees.
    if (alternate_screen_in_front(state)) {
      const GridSnapshot grid = grid_render_snapshot(state);
      text =
          grid.selection ? std::optional(selection_text(grid.rows, *grid.selection)) : std::nullopt;
    }
  }
  if (!text || text->empty()) text = editor().selected_text();
  if (!text || text->empty()) return false;
  // This passes a copy and has to come before the next call, which moves the text away.
  if (also_selection) publish_selection(*text, app);
  copy_text(std::move(*text), app);
  return true;
}

// While a command runs or a full-screen program is shown, Ctrl+C goes to the shell as the byte
// 0x03 even if text is selected. Only an idle pane treats it as a copy key.
void TerminalView::interrupt(Context& cx) {
  if (command_active() || full_screen_use()) {
    write_to_shell("\x03");
    if (shell_) manager::PtyWriter::notify_interrupt(shell_->commands());
    cx.notify();
    return;
  }
  // Nothing runs: Ctrl+C copies a selection when there is one, as a terminal's copy key.
  if (!copy_selection(cx.app())) write_to_shell("\x03");
  cx.notify();
}

void TerminalView::refresh_ghost_suggestion(std::string_view text, Context& cx) {
  // A pop-up that offers its own completions takes the ghost's place.
  const bool picking = path_picker_.valid() && cx.app().read_model(path_picker_).active();
  if (picking || history_search.open || workflow_search.open ||
      text.size() > console::input_editor::kMaxCommandTextBytes) {
    // Text over the size limit also clears the ghost, so an old suggestion does not stay behind
    // text it was not made for.
    editor().set_ghost(std::nullopt);
    return;
  }
  const std::filesystem::path cwd =
      cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
  // The engine is refreshed for the directory before it is asked, and both calls use the same cwd
  // value.
  suggest_engine_.refresh(cwd);
  editor().set_ghost(suggest_engine_.suggest(text, session_history, cwd));
}

// The command's target is worked out against the session's cwd as it stands at this call, so a
// relative path depends on when the method runs. A command that yields no path records nothing.
void TerminalView::track_cd_command(std::string_view command, Context& cx) {
  const std::filesystem::path cwd =
      cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
  if (auto visited = cd_visit_path(command, cwd)) suggest_engine_.record_visit(*visited);
}

// Publishes this pane's state under its pane_id. A command whose name is not known still counts as
// running and goes by "a command"; an idle pane passes nullopt.
void TerminalView::update_running_command() {
  if (command_active()) {
    set_running_command(pane_id, foreground_command.value_or("a command"));
  } else {
    set_running_command(pane_id, std::nullopt);
  }
}

// Runs the lookup in the background and puts its answer in `correction`, where apply_correction
// picks it up. The answer can arrive late, so it is kept only if the same shell is still there and
// the block is still the newest finished one. A lookup set in corrections_ replaces the bridge.
void TerminalView::request_correction(const model::BlockContextSnapshot& snapshot, Context& cx) {
  CorrectionLookup lookup = corrections_;
  if (!lookup) {
    // Looking for the bridge probes interpreters, which can take seconds: it happens in
    // the background task, once per process; a missing bridge is told for every failed
    // command that could not get its correction.
    lookup = [](const command_corrections::CorrectionRequest& request)
        -> std::optional<command_corrections::Correction> {
      auto& bridge = command_corrections::CorrectionBridge::shared();
      if (!bridge.bridge_command()) {
        log_warn(kViewLogTarget,
                 "[corrections] no thefuck bridge found \u2014 install thefuck "
                 "(./scripts/install-deps.sh does)");
        return std::nullopt;
      }
      return bridge.request(request);
    };
  }
  log_debug(kViewLogTarget, "[corrections] fetching suggestion for {}", snapshot.command);
  // The request holds its own copies because the background task outlives this call and the
  // snapshot it was given. A block without an exit code is sent as 1, an ordinary failure.
  command_corrections::CorrectionRequest request{snapshot.command, snapshot.output_text,
                                                 snapshot.cwd, snapshot.exit_code.value_or(1)};
  const model::BlockId block = snapshot.block_id;
  cx.spawn_local(
      [lookup = std::move(lookup), request = std::move(request)] { return lookup(request); },
      [block, shell = shells_ended](
          TerminalView& view, std::optional<std::optional<command_corrections::Correction>> found,
          Context& cx) {
        // There are two levels of optional here: an empty outer one means the task delivered no
        // result and leaves the slot alone, while an empty inner one means the lookup ran and
        // found no correction.
        if (!found) return;
        // The value captured at the start marks the shell the command ran in. If it was 2 then and
        // is 3 now, the answer belongs to a shell that is gone.
        if (view.shells_ended != shell) {
          log_debug(kViewLogTarget, "[corrections] suggestion dropped: its shell has ended");
          return;
        }
        // A newer command that finished meanwhile owns the slot.
        std::optional<model::BlockId> newest;
        {
          std::lock_guard lock(view.session_handle_->mutex);
          // Searches from the newest block back and skips those still running. With blocks 7 and 8
          // finished and 9 running, the result is 8, so an answer for 7 is dropped and one for 8
          // is kept.
          for (auto it = view.session_handle_->state.blocks.rbegin();
               it != view.session_handle_->state.blocks.rend(); ++it) {
            if (it->status.is_finished()) {
              newest = it->id;
              break;
            }
          }
        }
        if (newest != block) return;
        if (*found) {
          log_debug(kViewLogTarget, "[corrections] thefuck suggestion: {}", (*found)->command);
          view.correction = PaneCorrection{block, std::move(**found)};
        } else {
          log_info(kViewLogTarget, "[corrections] no suggestion for this block");
          // This block owns the slot now, so a suggestion left from an earlier block must go too.
          view.correction.reset();
        }
        cx.notify();
      });
}

// The exchange empties the slot while taking its command, so a second call does nothing. The
// command is only placed in the editor; nothing here runs it.
void TerminalView::apply_correction(Context& cx) {
  if (!correction) return;
  editor().set_text(std::exchange(correction, std::nullopt)->correction.command);
  editor().focus();
  cx.notify();
}

// Blinking is a chain of one-shot timers, each starting the next. The armed flag keeps it to one
// chain however often this is called; two chains would toggle the cursor out of step.
void TerminalView::start_cursor_blink(Context& cx) {
  if (cursor_blink_armed) return;
  if (!settings::EditorSettings::current()->terminal.cursor_blink) {
    cursor_blink_on = true;
    return;
  }
  cursor_blink_armed = true;
  cx.spawn_timer(std::chrono::milliseconds(530), [](TerminalView& view,
                                                    std::optional<core::Instant>, Context& cx) {
    // Must be cleared before the call to start_cursor_blink below, which would otherwise return at
    // once and end the blinking after one toggle.
    view.cursor_blink_armed = false;
    if (view.full_screen_use() && settings::EditorSettings::current()->terminal.cursor_blink) {
      view.cursor_blink_on = !view.cursor_blink_on;
      view.start_cursor_blink(cx);
    } else {
      // The chain ends with the cursor visible, since it could otherwise stop in the hidden half
      // of a blink.
      view.cursor_blink_on = true;
    }
    cx.notify();
  });
}

void TerminalView::toggle_input_type_lock(Context& cx) {
  // The `view::` qualifier picks the free function; inside this method the bare name would find
  // the method itself.
  const InputType next = view::toggle_input_type_lock({agent_mode, input_type_locked});
  agent_mode = next.agent;
  input_type_locked = next.locked;
  set_input_placeholder();
  cx.notify();
}

// An AI program in the foreground can block the switch: one that does not run full screen always
// does, one that does only while the full screen is in use. Other foreground programs do not block
// it.
void TerminalView::switch_to_agent_input(Context& cx) {
  const bool alternate = full_screen_use();
  if (foreground_command) {
    const auto kind = model::foreground_ai_cli(*foreground_command);
    if (kind != model::AiCliKind::None) {
      if (!model::ai_cli_runs_full_screen(kind) || alternate) return;
    }
  }
  if (agent_mode && input_type_locked) return;
  agent_mode = true;
  input_type_locked = true;
  set_input_placeholder();
  cx.notify();
}

// Unlike switch_to_agent_input, this does not look at the foreground program, and it locks the
// input type only when autodetection is off.
void TerminalView::open_in_agent_input(Context& cx) {
  input_type_locked = !settings::EditorSettings::current()->input_autodetection_enabled;
  agent_mode = true;
  set_input_placeholder();
  cx.notify();
}

namespace {

// Loads `paths` in order until `room` of them loaded; a path left over after that is
// refused with the limit notice. A file that fails to load takes no place.
std::vector<kelmora_common::Result<PromptAttachment>> load_within_limit(
    const std::vector<std::filesystem::path>& paths, std::size_t room,
    const AttachmentLoader& load) {
  std::vector<kelmora_common::Result<PromptAttachment>> loaded;
  std::size_t taken = 0;
  for (const auto& path : paths) {
    // With room for 2 and paths a, b, c, d where a fails, the result is a's error, b, c, then the
    // limit notice in place of d. Paths after d are not read and get no entry.
    if (taken >= room) {
      loaded.push_back(std::unexpected(kelmora_common::Error(std::string(kAttachmentLimitNotice))));
      break;
    }
    loaded.push_back(load(path));
    if (loaded.back()) ++taken;
  }
  return loaded;
}

}  // namespace

std::size_t TerminalView::attachment_room() const {
  // The min keeps the unsigned subtraction from wrapping to a huge number if the list is ever over
  // the limit; the room is then 0.
  return kMaxPendingAttachments - std::min(pending_attachments.size(), kMaxPendingAttachments);
}

// Loads on the calling thread, where attach_files uses a background task. Nullopt means either
// that nothing went wrong or that no loader is set.
std::optional<std::string> TerminalView::load_attachments(
    const std::vector<std::filesystem::path>& paths, std::string_view log_tag) {
  if (!load_attachment_) return std::nullopt;
  return take_attachments(load_within_limit(paths, attachment_room(), load_attachment_), log_tag);
}

// Adds the loaded files to the pending ones and returns the last problem met, or nullopt. Earlier
// failures appear only in the log.
std::optional<std::string> TerminalView::take_attachments(
    std::vector<kelmora_common::Result<PromptAttachment>> loaded, std::string_view log_tag) {
  std::optional<std::string> notice;
  for (auto& one : loaded) {
    // The limit is checked again because the room was measured before loading, and other files may
    // have been attached while a background load ran.
    if (one && pending_attachments.size() >= kMaxPendingAttachments) {
      notice = std::string(kAttachmentLimitNotice);
      break;
    }
    if (one) {
      pending_attachments.push_back(std::move(*one));
    } else {
      // Reaching the limit is an expected outcome for the user to see, so it is not logged as a
      // failed load.
      if (one.error().message() != kAttachmentLimitNotice) {
        log_warn(kViewLogTarget, "{}{}", log_tag, one.error().message());
      }
      notice = one.error().message();
    }
  }
  return notice;
}

void TerminalView::attach_files(const std::vector<std::filesystem::path>& paths, Context& cx) {
  // An agent program holding the terminal reads files itself: their paths go into the
  // rich input over it.
  if (foreground_command && model::foreground_ai_cli_for_pane(
                                *foreground_command, full_screen_use()) != model::AiCliKind::None) {
    attach_to_rich_input(paths, cx);
    return;
  }
  if (!load_attachment_ || paths.empty()) {
    cx.notify();
    return;
  }
  // Reading a file can take its time (a slow disk, a large image): the window goes on
  // drawing meanwhile.
  cx.spawn_local(
      [paths, room = attachment_room(), load = load_attachment_] {
        return load_within_limit(paths, room, load);
      },
      [](TerminalView& view,
         std::optional<std::vector<kelmora_common::Result<PromptAttachment>>> loaded, Context& cx) {
        if (!loaded) return;
        if (auto notice = view.take_attachments(std::move(*loaded), "[attach] "))
          view.input_notice = std::move(notice);
        // Looks at the whole pending list, so files attached earlier also bring up the agent
        // input, even if all the new ones failed.
        if (!view.pending_attachments.empty()) view.switch_to_agent_input(cx);
        cx.notify();
      });
}

void TerminalView::open_attachment_picker(Context& cx) {
  using Paths = std::vector<std::filesystem::path>;
  if (!attachment_dialog_) {
    // The desktop's file chooser, several files at once; its answer comes back on the
    // main thread, to this pane if it is still open.
    core::FilePickerOptions options;
    options.allow_several = true;
    // The handle is weak so that an open dialog does not keep a closed pane alive; it is upgraded
    // when the answer comes.
    const core::WeakViewHandle<TerminalView> pane(cx.window_id(), cx.view_id());
    cx.app().platform().open_file_picker(
        std::move(options),
        [pane](kelmora_common::Result<std::vector<std::string>> chosen, core::AppContext& app) {
          auto handle = app.upgrade(pane);
          if (!chosen) {
            log_error(kViewLogTarget, "[attach] file dialog failed: {}", chosen.error().message());
            // The reason shows by the input whose "+" asked for the dialog.
            if (handle) {
              app.update_view(*handle, [&](TerminalView& view, Context& vcx) {
                view.input_notice = chosen.error().message();
                vcx.notify();
              });
            }
            return;
          }
          // An empty choice attaches nothing and shows no notice.
          if (!handle || chosen->empty()) return;
          const Paths paths(chosen->begin(), chosen->end());
          app.update_view(*handle,
                          [&](TerminalView& view, Context& vcx) { view.attach_files(paths, vcx); });
        });
    return;
  }
  // Used when attachment_dialog_ is set: that call blocks, so it runs on its own thread and sends
  // its single answer, paths or error, through a channel of capacity 1 to the pane.
  auto [chosen_tx, chosen_rx] = kelmora_common::make_channel<kelmora_common::Result<Paths>>(1);
  cx.spawn_stream_local(
      std::move(chosen_rx),
      [](TerminalView& view, kelmora_common::Result<Paths> chosen, Context& cx) {
        if (chosen) {
          view.attach_files(*chosen, cx);
          return;
        }
        view.input_notice = chosen.error().message();
        cx.notify();
      },
      [](TerminalView&, Context&) {});
  // The dialog blocks until the user answers.
  kelmora_common::spawn_thread("attach-picker", [dialog = attachment_dialog_,
                                                 tx = std::move(chosen_tx)]() mutable {
    auto chosen = dialog();
    if (!chosen) {
      // Logged before the send, which moves the result away.
      log_error(kViewLogTarget, "[attach] file dialog failed: {}", chosen.error().message());
    }
    tx.send(std::move(chosen));
  }).detach();
}

}  // namespace kelmora::terminal::view
