// Submitting what the input holds: shell commands, agent requests, and the commands the
// agent runs in the pane.

#include "kelmora/terminal/view/pane/terminal_view.hpp"

#include "kelmora/terminal/view/input/slash_commands.hpp"
#include "kelmora/terminal/view/input/view_input_editor.hpp"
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
using kelmora_common::log_info;
using kelmora_common::log_warn;

// --- input ---------------------------------------------------------------------------------

bool TerminalView::full_screen_use() const {
  std::lock_guard lock(session_handle_->mutex);
  return alternate_screen_in_front(session_handle_->state);
}

bool TerminalView::command_active() const {
  std::lock_guard lock(session_handle_->mutex);
  return foreground_block_running(session_handle_->state);
}

void TerminalView::set_input_placeholder() {
  editor().set_placeholder(input_placeholder(agent_mode), agent_mode);
  // Files are mentioned in requests for the agent; in a command "@" is the shell's.
  editor().set_mentions_enabled(agent_mode);
}

void TerminalView::submit_input(Context& cx) {
  if (shell_ended && !agent_mode) {
    // What was typed stays in the input for the new shell.
    restart_shell(cx);
    return;
  }
  if (cmd_history_open) close_cmd_history(false, cx);
  if (path_picker_.valid() && cx.app().read_model(path_picker_).active()) {
    handle_action(actions::AcceptCompletion{}, cx);
    return;
  }
  std::string text =
      pending_workflow ? std::exchange(pending_workflow, std::nullopt)->command : editor().text();
  if (text.empty()) {
    cx.notify();
    return;
  }
  if (auto type = slash_input_switch(text)) {
    agent_mode = type->agent;
    input_type_locked = type->locked;
    editor().set_text("");
    set_input_placeholder();
    cx.notify();
    return;
  }
  editor().select(std::nullopt);
  classify_submitted_input(text, cx);
  if (!agent_mode) {
    run_shell_input(std::move(text), cx);
    return;
  }
  // An agent request never goes to a program that holds the terminal: the controller
  // queues it while it is busy.
  std::optional<std::string> notice = load_attachments(editor().mentioned_files(), "[mention] ");
  submit_agent_query(std::move(text), cx);
  // The hand-over clears the notice line; what this submission refused stays visible.
  if (notice) input_notice = std::move(notice);
  cx.notify();
}

void TerminalView::run_shell_input(std::string text, Context& cx) {
  // A pasted line brings its line break along; sent with it, an empty line would run
  // after the command.
  while (text.ends_with('\n') || text.ends_with('\r')) text.pop_back();
  if (text.empty()) {
    editor().set_text("");
    cx.notify();
    return;
  }
  submit_shell_line(std::move(text), cx);
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   view.focus_input_target(cx);
                   cx.notify();
                 });
}

void TerminalView::run_command_text(std::string_view text, Context& cx) {
  // Scripts of a project file often carry a line break or a non-breaking space at their
  // ends; the shell, the history and the running-command registry get the command itself.
  const std::string_view command = kelmora_common::trim_unicode_white_space(text);
  if (command.empty()) return;
  submit_shell_line(std::string(command), cx);
  // The caller chose where the keyboard goes (it brought this pane forward): no focus move.
  cx.notify();
}

void TerminalView::submit_shell_line(std::string text, Context& cx) {
  last_submit_to_agent = false;
  // A notice answers the submission before this one; a new command makes it stale.
  input_notice.reset();
  if (session_history.empty() || session_history.back() != text) session_history.push_back(text);
  last_shell_command = text;
  // Browsing starts again from the newest entry, this command; the text a history pop-up
  // kept to put back is gone with the input's.
  close_cmd_history(false, cx);
  editor().set_text("");
  editor().clear_ghost();
  track_cd_command(text, cx);
  foreground_command = text;
  pane_support::with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) { note_submitted_command(s, text); });
  });
  bind_agent_commands();
  command_running->store(true);
  write_to_shell(encode_shell_command(text));
  set_running_command(pane_id, text);
  stick_to_bottom = true;
  scroll_block_list_to_bottom(cx);
}

void TerminalView::submit_agent_query(std::string query, Context& cx) {
  log_debug(kViewLogTarget, "[agent] submit_agent_query: {}", utf8_prefix(query, 80));
  // The input empties below: text dictated from now on starts from it, not from what was
  // recognised before.
  if (dictation.handle) dictation.reanchor = true;
  input_notice.reset();
  std::vector<PromptAttachment> texts;
  std::vector<PromptAttachment> others;
  for (auto& attachment : std::exchange(pending_attachments, {})) {
    (attachment.kind == PromptAttachment::Kind::Text ? texts : others)
        .push_back(std::move(attachment));
  }
  const std::string history_text = history_text_of(query, texts);
  const std::string final_query = fold_text_attachments(std::move(query), texts);
  const std::filesystem::path root =
      cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
  if (agent_) {
    agent_->append_prompt_history(history_text, root);
    agent_->set_mode_flags(chat_mode == ChatMode::Plan, chat_mode == ChatMode::Ask,
                           chat_mode == ChatMode::Multitask);
    QueryContext context;
    context.query = final_query;
    context.project_root = root;
    context.os = "linux";
    context.shell = shell_label();
    context.mode_preamble = mode_preamble(chat_mode, agent_->coordinator());
    context.response_style = std::string(response_style_text(agent_->response_style()));
    const std::string model_name =
        choose_agent_model(settings::AppSettings::load().selected_model,
                           pane_support::env_text("KELMORA_AGENT_MODEL"));
    log_info(kViewLogTarget, "[agent] handing off to controller");
    agent_->submit(AgentRequest{final_query, std::move(others), model_name, std::move(context)});
  } else {
    log_warn(kViewLogTarget, "[agent] no agent controller for this pane; request dropped");
  }
  // Blocks attached for this request went to the agent when they were attached; the list
  // only showed them on the input.
  attached_blocks.clear();
  popups.image_viewer.reset();  // it showed one of the attachments just handed over
  last_submit_to_agent = true;
  stick_to_bottom = true;
  scroll_block_list_to_bottom(cx);
  editor().set_text("");
  cx.notify();
}

TerminalKeyRouting TerminalView::key_routing() const {
  TerminalKeyRouting routing;
  routing.pane_focused = has_focus;
  routing.cmd_history_open = cmd_history_open;
  routing.history_search_open = history_search.open;
  routing.workflow_search_open = workflow_search.open;
  routing.correction_shown = correction.has_value();
  routing.workflow_filling = pending_workflow.has_value();
  routing.rich_input_open = ai_cli_input_active;
  if (block_filter) routing.block_filter = block_filter->block;
  routing.proxy_count = static_cast<std::int64_t>(
      std::min<std::uint64_t>(proxy_typed_count, std::numeric_limits<std::int32_t>::max()));
  routing.branch_menu_open = git_panel.branch_menu_open;
  routing.folder_menu_open = git_panel.folder_menu_open;
  routing.block_menu_open = popups.block_menu.has_value();
  routing.model_menu_open = popups.model_menu_open;
  for (const auto* command : slash_command_matches(editor().text())) {
    routing.slash_matches.emplace_back(command->name);
  }
  routing.slash_selection = popups.slash_palette_selected;
  return routing;
}

void TerminalView::run_agent_command(std::string task_id, std::string tool_call_id,
                                     std::string command, Context& cx) {
  unbound_agent_commands_.push_back({std::move(task_id), std::move(tool_call_id), command, false});
  run_shell_input(std::move(command), cx);
}

void TerminalView::bind_agent_commands() {
  if (unbound_agent_commands_.empty()) return;
  std::lock_guard lock(session_handle_->mutex);
  const auto& blocks = session_handle_->state.blocks;
  std::erase_if(unbound_agent_commands_, [&](AgentCommand& pending) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      if (it->status.is_finished() || agent_commands_.contains(it->id)) continue;
      if (it->command != pending.command) continue;
      agent_commands_.emplace(it->id, std::move(pending));
      return true;
    }
    return false;
  });
}

}  // namespace kelmora::terminal::view
