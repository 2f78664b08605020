#include "kelmora/terminal/view/pane/terminal_view.hpp"

#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/memory.hpp"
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
using kelmora_common::log_info;

namespace {

// Giving freed memory back walks every heap of the process and holds each one's lock a
// while; it waits this long after the output that freed it, so that the frame showing
// that output, which allocates all along, is not kept waiting on those locks.
constexpr std::chrono::milliseconds kMemoryReleaseDelay{250};

std::uint16_t saturate_u16(float value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(value);
}

model::ColorTable color_table_for(const theme::ThemeColors& theme) {
  model::ColorTable table;
  for (std::size_t i = 0; i < 8; ++i) {
    table.colors[i] = pane_support::to_rgba(theme.normal[i]);
    table.colors[i + 8] = pane_support::to_rgba(theme.bright[i]);
  }
  table.colors[model::ColorTable::kBackground] = pane_support::to_rgba(theme.background);
  table.colors[model::ColorTable::kForeground] = pane_support::to_rgba(theme.foreground);
  return table;
}

}  // namespace

GridSize grid_size_for(CellSize cell, float pane_width, float viewport_height) {
  const float width = pane_support::at_least_one(cell.width);
  const float height = pane_support::at_least_one(cell.height);
  const float cols = std::floor(std::max(pane_width - 32.0f, 0.0f) / width);
  const float rows = std::floor(std::max(viewport_height - 12.0f, 0.0f) / height);
  return {std::max<std::uint16_t>(2, saturate_u16(cols)),
          std::max<std::uint16_t>(1, saturate_u16(rows))};
}

// --- construction -------------------------------------------------------------------------

TerminalView::TerminalView(std::filesystem::path cwd, std::optional<std::string> shell,
                           TerminalViewParts parts, Context& cx)
    : input_editor_(std::move(parts.input_editor)),
      agent_(std::move(parts.agent)),
      load_attachment_(std::move(parts.load_attachment)),
      attachment_dialog_(std::move(parts.attachment_dialog)),
      recognizer_(parts.recognizer ? std::move(parts.recognizer)
                                   : voice::system_recognizer_factory()),
      fonts_(std::move(parts.fonts)),
      recent_commands_(std::move(parts.recent_commands)),
      word_at_(std::move(parts.word_at)),
      corrections_(std::move(parts.corrections)),
      commit_messages_(std::move(parts.commit_messages)),
      start_git_worker_(std::move(parts.start_git_worker)),
      context_windows_(std::move(parts.context_windows)),
      account_models_(std::move(parts.account_models)),
      refresh_account_(std::move(parts.refresh_account)),
      fetch_account_(std::move(parts.fetch_account)),
      sign_out_(std::move(parts.sign_out)),
      mention_roots_(std::move(parts.mention_roots)),
      suggest_engine_(parts.clock != nullptr ? *parts.clock : kelmora_common::real_clock()),
      self_heal_(std::move(parts.self_heal)),
      project_(std::move(parts.project).value_or(ProjectServices::real())),
      git_loader_(std::move(parts.git_loader)),
      ring_bell_(parts.ring_bell) {
  if (!fonts_) {
    auto& app = cx.app();
    fonts_ =
        std::make_shared<TerminalFonts>(app.has_singleton<pembraui_core::fonts::FontCache>()
                                            ? app.singleton<pembraui_core::fonts::FontCache>().store
                                            : nullptr);
  }
  theme = theme::theme_colors_for_id(settings::UiSettings::load().theme_id);
  colors = color_table_for(theme);
  const auto snapshot = settings::EditorSettings::current();
  font_family_id = fonts_->resolve_family(snapshot->terminal.font_family).value_or(0);
  cell_size = fonts_->cell_size(font_family_id, effective_font_size(), global_line_height_ratio());
  log_info(kViewLogTarget, "[fonts] session cell metrics: {:.3f}x{:.3f} px (family id {})",
           cell_size.width, cell_size.height, font_family_id);
  if (!mention_roots_) {
    mention_roots_ = [](const std::filesystem::path& dir) {
      return kelmora_index::index_manager().root_status(dir);
    };
  }
  std::optional<std::string> shell_text = std::move(shell);
  if (!shell_text) shell_text = snapshot->terminal.default_shell;
  if (!shell_text) shell_text = pane_support::env_text("SHELL");
  const std::string program = kelmora_pty::resolve_shell(shell_text);

  model::SessionConfig config;
  config.cwd = cwd;
  config.cell_width = pane_support::at_least_one(cell_size.width);
  config.cell_height = pane_support::at_least_one(cell_size.height);
  config.shell_kind = kelmora_shell_hooks::shell_kind_from_path(program);
  config.hook_token = kelmora_shell_hooks::make_session_token();
  config.clock = parts.clock;
  config.ring_bell = parts.ring_bell;
  // A pane's shell may still print while the program ends: without a main thread or a
  // pool there is no release.
  config.release_memory = [dispatcher = std::weak_ptr(cx.app().shared_dispatcher()),
                           executor = std::weak_ptr(cx.app().shared_background_executor())] {
    const auto main = dispatcher.lock();
    if (!main) return;
    (void)main->dispatch_at(main->clock().now() + kMemoryReleaseDelay, [executor] {
      if (auto pool = executor.lock(); pool && !pool->is_shut_down()) {
        (void)pool->spawn([] { kelmora_common::release_free_memory(); });
      }
    });
  };
  const std::string token = config.hook_token;
  session_handle_ = std::make_shared<model::SharedSession>(std::move(config));
  session_ = cx.app().add_model<TerminalSessionModel>(
      [&](auto&) { return TerminalSessionModel(session_handle_); });

  wake_ = std::make_shared<manager::WakeSignal>();
  auto [layout_tx, layout_rx] = kelmora_common::make_channel<core::Vector2F>();
  layout_tx_ = std::move(layout_tx);
  layout_rx_.emplace(std::move(layout_rx));
  auto [relayout_tx, relayout_rx] = kelmora_common::make_channel<std::monostate>();
  relayout_tx_ = std::move(relayout_tx);
  relayout_rx_.emplace(std::move(relayout_rx));
  heights_measured = std::make_shared<HeightsMeasuredNotifier>(relayout_tx_);
  auto [side_printed_tx, side_printed_rx] = kelmora_common::make_channel<std::monostate>(1);
  side_printed_tx_ = std::move(side_printed_tx);
  side_printed_rx_.emplace(std::move(side_printed_rx));
  manager::PaneShellConfig shell_config;
  {
    std::lock_guard lock(session_handle_->mutex);
    shell_config = pane_shell_config(session_handle_->state, program, cwd, token);
  }
  auto spawned = manager::PaneShell::spawn(shell_config, session_handle_, colors, wake_);
  if (!spawned) {
    log_error(kViewLogTarget, "Failed to spawn shell: {}", spawned.error().message());
    // The default shell in the temporary folder, wired like the first: a pane that only
    // looks alive would swallow everything typed into it.
    shell_config.program.reset();
    std::error_code ec;
    shell_config.cwd = std::filesystem::temp_directory_path(ec);
    spawned = manager::PaneShell::spawn(shell_config, session_handle_, colors, wake_);
  }
  if (spawned) {
    shell_ = std::move(*spawned);
    shell_config_ = shell_config;
  } else {
    spawn_error = "Failed to spawn shell: " + spawned.error().message();
    log_error(kViewLogTarget, "{}", *spawn_error);
  }

  if (parts.rich_input_editor) second_editor_ = std::move(parts.rich_input_editor);
  create_editors(cx);
  set_input_placeholder();
  editor().set_font(font_family_id, effective_font_size());
  rich_editor().set_font(font_family_id, effective_font_size());
  editor_settings = settings::EditorSettings::load();
  input_type_locked = !editor_settings.input_autodetection_enabled;
  pane_support::with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.update_mode_and_drain(
        mcx, {shell_ ? ProcessState::Status::Running : ProcessState::Status::Failed, 0});
  });
  if (editor_settings.vim_mode_enabled) editor().set_vim_mode(true);
  start_background_models(cwd, program, cx);
  start_drains(cx);
  start_service_drains(parts, cx);
  workflows = console::load_workflows(std::optional<std::filesystem::path>(cwd));
  // No activity yet: the Stop chip counts from the pane's start, never from a time to come.
  side_shell.last_activity = cx.app().clock().now();
  own_view = {cx.window_id(), cx.view_id()};
  pane_id = kelmora_persistence::Uuid::new_v4().to_string();
  rebuild_block_heights(cx);
}

TerminalView::~TerminalView() {
  // A closed pane's dictation ends with it; its thread stops at its next look at the flag.
  if (dictation.handle) (*dictation.handle)->store(true);
  stop_git_watcher();
  set_running_command(pane_id, std::nullopt);
}

void TerminalView::start_drains(Context& cx) {
  cx.subscribe_to_model(
      session_, [](TerminalView& view, const auto&, const model::SessionEvent& event, Context& cx) {
        if (const auto* reply = std::get_if<model::session_event::PtyReply>(&event)) {
          view.write_reply_to_shell(reply->bytes);
        }
        view.on_session_update(event, cx);
      });
  cx.spawn_stream_local(
      wake_->take_receiver(),
      [](TerminalView& view, manager::WakeNotice, Context& cx) {
        view.wake_->lower();
        pane_support::with_session(
            cx.app(), view.session_,
            [](TerminalSessionModel& model, auto& mcx) { model.emit_pending(mcx); });
      },
      [](TerminalView&, Context&) {});
  watch_shell(cx);
  cx.spawn_stream_local(
      std::move(*layout_rx_),
      [](TerminalView& view, core::Vector2F size, Context& cx) { view.on_pane_resized(size, cx); },
      [](TerminalView&, Context&) {});
  layout_rx_.reset();
  cx.spawn_stream_local(
      std::move(*relayout_rx_),
      [](TerminalView& view, std::monostate, Context& cx) { view.on_relayout_requested(cx); },
      [](TerminalView&, Context&) {});
  relayout_rx_.reset();
  cx.spawn_stream_local(
      std::move(*side_printed_rx_),
      [](TerminalView& view, std::monostate, Context& cx) { view.wake_side_shell_poll(cx); },
      [](TerminalView&, Context&) {});
  side_printed_rx_.reset();
  // A new pane's input takes the keyboard only where the pane is the one in front: panes
  // built behind it (the other tabs of a restored session) leave the focus alone.
  cx.spawn_timer(std::chrono::nanoseconds(0), [](TerminalView& view, std::optional<core::Instant>,
                                                 Context& cx) {
    const auto focused = cx.app().focused_view(cx.window_id());
    if (focused && *focused != cx.view_id() && focused != cx.app().root_view_id(cx.window_id())) {
      return;
    }
    view.focus_input_target(cx);
  });
}

void TerminalView::watch_shell(Context& cx) {
  if (!shell_) return;
  if (auto events = shell_->take_events()) {
    cx.spawn_stream_local(
        std::move(*events),
        [](TerminalView& view, kelmora_pty::PtyEvent event, Context& cx) {
          view.on_pty_exit(event, cx);
        },
        [](TerminalView&, Context&) {});
  }
  // Shells whose hooks never report fall back to a plain terminal after a while even when
  // they print nothing more.
  cx.spawn_timer(model::kHookFallbackDelay + std::chrono::milliseconds(50),
                 [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   pane_support::with_session(
                       cx.app(), view.session_, [](TerminalSessionModel& model, auto& mcx) {
                         model.mutate(mcx, [](model::TerminalSessionState& s) {
                           (void)s.check_hook_fallback();
                         });
                       });
                 });
}

void TerminalView::restart_shell(Context& cx) {
  manager::PaneShellConfig config = shell_config_;
  {
    std::lock_guard lock(session_handle_->mutex);
    config.rows = session_handle_->state.rows;
    config.cols = session_handle_->state.cols;
    config.cwd = session_handle_->state.cwd;
  }
  auto spawned = manager::PaneShell::spawn(config, session_handle_, colors, wake_);
  if (!spawned) {
    shell_ended = "Failed to spawn shell: " + spawned.error().message();
    log_error(kViewLogTarget, "{}", *shell_ended);
    cx.notify();
    return;
  }
  log_info(kViewLogTarget, "[pty] new shell started after the last one ended");
  shell_ = std::move(*spawned);
  shell_ended.reset();
  watch_shell(cx);
  pane_support::with_session(cx.app(), session_, [](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [](model::TerminalSessionState& s) { s.on_shell_start(); });
    model.update_mode_and_drain(mcx, {ProcessState::Status::Running, 0});
  });
  cx.notify();
}

// Focus moving inside the pane (the pane to its editor) tells the pane blur then focus, so
// the flag ends true; focus leaving the pane ends with a blur.
void TerminalView::on_focus(std::optional<core::EntityId> descendant, core::ViewContextBase& base) {
  has_focus = true;
  if (!focus_reported_in) {
    send_focus_report(true);
    focus_reported_in = true;
  }
  Context cx(base.app(), base.window_id(), base.view_id());
  if (!descendant) {
    // The pane itself took the focus: hand it on to the input that should hold it, once
    // this focus change is over, unless an input of the pane took it from the pane since
    // (the filter field of a block pressed on the output).
    cx.spawn_timer(std::chrono::nanoseconds(0),
                   [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                     if (!view.has_focus || cx.app().focused_view(cx.window_id()) != cx.view_id()) {
                       return;
                     }
                     view.focus_input_target(cx);
                   });
  }
  // However the keyboard came to the pane, the workspace learns that it is the active one.
  cx.emit(TerminalFocusEvent{});
  cx.notify();
}

void TerminalView::on_blur(std::optional<core::EntityId>, core::ViewContextBase& base) {
  has_focus = false;
  pointer.drag_selecting = false;
  // A program told of a press hears of its release before it hears the focus went.
  release_forwarded_press();
  // Focus moving between the pane and its own editors blurs one and focuses the other at
  // once: the program hears of a loss only when the pane is still without focus after it.
  Context cx(base.app(), base.window_id(), base.view_id());
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [](TerminalView& view, std::optional<core::Instant>, Context&) {
                   if (view.has_focus || !view.focus_reported_in) return;
                   view.send_focus_report(false);
                   view.focus_reported_in = false;
                 });
  cx.notify();
}

void TerminalView::send_focus_report(bool gained) {
  std::optional<std::string> report;
  {
    std::lock_guard lock(session_handle_->mutex);
    report = focus_report(session_handle_->state, gained);
  }
  if (report) write_to_shell(*report);
}

// --- writing to the shell ------------------------------------------------------------------

void TerminalView::write_to_shell(std::string_view bytes) const {
  if (shell_) manager::PtyWriter::write(shell_->commands(), bytes);
}

void TerminalView::write_reply_to_shell(std::string_view bytes) {
  if (!shell_) return;
  const bool sent = manager::PtyWriter::write_reply(shell_->commands(), bytes);
  if (!sent && !replies_dropped_) {
    kelmora_common::log_warn(kViewLogTarget,
                             "the shell reads none of its input: answers to the program's "
                             "queries are dropped until it does");
  }
  replies_dropped_ = !sent;
}

void TerminalView::paste_to_shell(std::string_view text) {
  std::uint32_t modes = 0;
  {
    std::lock_guard lock(session_handle_->mutex);
    modes = terminal_in_front(session_handle_->state).modes().bits;
  }
  write_to_shell(encode_paste(text, modes));
}

}  // namespace kelmora::terminal::view
