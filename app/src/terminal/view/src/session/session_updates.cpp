// The terminal view's background follow-up of its session: the git status model and the
// repository watcher, the working-directory follow-up, the self-heal analysis of failed
// blocks, the input-mode detection and the drain-fence fallback.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "console/command_intel.hpp"
#include "console/command_specs.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/agent/input_classifier/input_classifier.hpp"
#include "kelmora/git_status/watcher.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/popups/close_confirmation.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "settings/app_settings.hpp"

#include "pane/pane_support.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
namespace ic = agent::input_classifier;
using kelmora_common::log_debug;
using kelmora_common::log_info;
using kelmora_common::log_warn;

namespace {

std::filesystem::path session_cwd(const model::SessionHandle& session) {
  std::lock_guard lock(session->mutex);
  return session->state.cwd;
}

}  // namespace

void TerminalView::start_background_models(const std::filesystem::path& cwd,
                                           const std::string& shell_program, Context& cx) {
  // The git status: loads on the background executor, completions back on this thread.
  auto [done_tx, done_rx] = kelmora_common::make_channel<ChannelTaskSpawner::Completion>();
  git_status_.spawner =
      std::make_unique<ChannelTaskSpawner>(cx.app().background_executor(), std::move(done_tx));
  git_status_.model = std::make_unique<git_status::GitRepoStatusModel>(
      cwd, *git_status_.spawner,
      git_loader_ ? git_loader_
                  : git_status::GitRepoStatusModel::Loader(git_status::load_repo_status));
  cx.spawn_stream_local(
      std::move(done_rx),
      [](TerminalView& view, ChannelTaskSpawner::Completion complete, Context& cx) {
        auto& git = *view.git_status_.model;
        const std::uint64_t taken = git.loads_taken();
        complete();
        // A load set aside (it read across a git operation) leaves the ticks as they are.
        if (git.loads_taken() != taken) view.staged_paths = git.staged_path_set();
        // A refresh asked for while a load ran reloads the directory of that load; the
        // status follows the session's directory, so a move made meanwhile is loaded now.
        if (const auto cwd = session_cwd(view.session_handle_);
            !git.loading() && !same_directory(git.git_repo_root(), cwd)) {
          git.refresh(cwd);
        }
        cx.notify();
      },
      [](TerminalView&, Context&) {});

  auto [watch_tx, watch_rx] = kelmora_common::make_channel<git_status::GitChangeSignal>();
  git_watch_tx_ = std::move(watch_tx);
  cx.spawn_stream_local(
      std::move(watch_rx),
      [](TerminalView& view, git_status::GitChangeSignal, Context&) {
        log_info(kViewLogTarget, "[git-watch] file change \u2192 refreshing git status");
        view.refresh_git_status(session_cwd(view.session_handle_));
      },
      [](TerminalView&, Context&) {});

  path_picker_ =
      cx.app().add_model<console::PathPicker>([](auto&) { return console::PathPicker(); });
  cx.observe_model(path_picker_, [](TerminalView&, const auto&, Context& cx) { cx.notify(); });

  // The agent and the fix agent start with the directory and its project root.
  const agent::context::ProjectScan scan =
      agent::context::project_context::scan_project(cwd, nullptr, "");
  const auto paths = candidate_search_paths(cwd, scan.root);
  agent_roots = agent_roots_for_directory(agent_roots, cwd, scan.root);
  if (agent_) agent_->set_search_roots(agent_roots);
  if (self_heal_) self_heal_->set_search_paths(paths);

  // The shell is asked for its aliases off this thread: its start-up files may be slow.
  cx.spawn_local([shell = shell_program] { return console::load_shell_aliases({shell}); },
                 [](TerminalView& view, std::optional<console::ShellAliases> aliases, Context&) {
                   if (aliases) view.shell_aliases = std::move(*aliases);
                 });
  // The same for the words the shell runs itself; until they come, the programs on PATH
  // and the built-in tables tell commands.
  cx.spawn_local([shell = shell_program] { return console::load_shell_words({shell}); },
                 [](TerminalView& view, std::optional<console::ShellWords> words, Context&) {
                   if (!words) return;
                   view.shell_words =
                       std::make_shared<const console::ShellWords>(std::move(*words));
                 });
  automation_port = claim_automation_port();
}

void TerminalView::stop_git_watcher() {
  if (git_watcher_stop_) git_watcher_stop_->request();
  git_watcher_stop_.reset();
}

void TerminalView::refresh_git_status(const std::filesystem::path& dir) {
  if (git_status_.model) git_status_.model->refresh(dir);
}

void TerminalView::on_cwd_changed(Context& cx) {
  cx.notify();
  const std::filesystem::path dir = session_cwd(session_handle_);
  suggest_engine_.refresh(dir);
  if (!watched_dir || !same_directory(*watched_dir, dir)) {
    stop_git_watcher();
    git_watcher_stop_ = git_status::spawn_repo_watcher(dir.string(), git_watch_tx_);
    watched_dir = dir;
  }
  refresh_git_status(dir);
  cx.spawn_timer(std::chrono::milliseconds(500),
                 [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   view.on_directory_settled(cx);
                 });
}

void TerminalView::on_directory_settled(Context&) {
  const std::filesystem::path dir = session_cwd(session_handle_);
  const auto git =
      git_snapshot_of(git_status_.model ? git_status_.model->git_status_snapshot() : std::nullopt);
  const agent::context::ProjectScan scan =
      agent::context::project_context::scan_project(dir, git ? &*git : nullptr, "");
  const auto paths = candidate_search_paths(dir, scan.root);
  agent_roots = agent_roots_for_directory(agent_roots, dir, scan.root);
  log_debug(kViewLogTarget, "[agent] roots in {}: {}", dir.string(),
            agent_roots.empty() ? std::string() : agent_roots.front().string());
  if (agent_) agent_->set_search_roots(agent_roots);
  if (self_heal_) self_heal_->set_search_paths(paths);
  if (project_.ensure_index_root) {
    kelmora_common::spawn_thread("index-root", [services = project_, dir] {
      std::optional<std::filesystem::path> git_root;
      if (services.find_git_root) git_root = services.find_git_root(dir);
      const auto root = code_index_root(dir, git_root, pane_support::env_text("HOME"));
      if (root) services.ensure_index_root(*root, kIndexRootMaxFiles);
    }).detach();
  }
  if (project_.prebuild_static_context) project_.prebuild_static_context(dir);
}

std::optional<BlockAnalysisRequest> TerminalView::block_analysis_request(model::BlockId block) {
  std::shared_ptr<const model::BlockContextSnapshot> context;
  {
    std::lock_guard lock(session_handle_->mutex);
    context = block_analysis_context(session_handle_->state, block);
  }
  if (!context || !self_heal_) return std::nullopt;
  BlockAnalysisRequest request;
  request.block = block;
  request.context = *context;
  if (git_status_.model) {
    request.git = git_status_.model->git_status_snapshot();
    request.git_dir = git_status_.model->git_repo_root();
  }
  if (request.git_dir.empty()) request.git_dir = context->cwd;
  const auto git = git_snapshot_of(request.git);
  request.project = agent::context::project_context::scan_project(
      request.git_dir, git ? &*git : nullptr, context->output_text);
  return request;
}

void TerminalView::request_block_analysis(model::BlockId block, Context& cx) {
  auto request = block_analysis_request(block);
  if (!request) return;
  self_heal_->request_analysis(std::move(*request));
  poll_self_heal(cx);
}

void TerminalView::poll_self_heal(Context& cx) {
  if (self_heal_polling_ || !self_heal_) return;
  if (!self_heal_->poll()) {
    // The store went idle: its last answers are drawn.
    cx.notify();
    return;
  }
  self_heal_polling_ = true;
  cx.spawn_timer(std::chrono::milliseconds(20),
                 [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   view.self_heal_polling_ = false;
                   view.poll_self_heal(cx);
                 });
}

void TerminalView::start_service_drains(TerminalViewParts& parts, Context& cx) {
  if (parts.self_heal_events) {
    cx.spawn_stream_local(
        std::move(*parts.self_heal_events),
        [rotated = std::move(parts.on_tokens_rotated)](TerminalView& view, SelfHealNotice notice,
                                                       Context& cx) {
          if (auto* tokens = std::get_if<self_heal_event::TokensRotated>(&notice)) {
            // The session moved on: the sign-in manager keeps the new tokens. No redraw.
            if (rotated) {
              rotated(std::move(tokens->refresh_token), std::move(tokens->access_token),
                      tokens->expires_in);
            } else {
              log_warn(kViewLogTarget, "[self-heal] rotated tokens with no sign-in manager");
            }
            return;
          }
          if (kelmora_common::log_enabled(kelmora_common::LogLevel::Info, kViewLogTarget)) {
            view.log_self_heal_states();
          }
          // Analysis and fix cards change the heights of their blocks.
          view.rebuild_block_heights(cx);
          // An answered fix step sets the store working again: its answers are collected.
          view.poll_self_heal(cx);
          cx.notify();
        },
        [](TerminalView&, Context&) {});
  }
  if (parts.on_account_change) {
    auto [changed_tx, changed_rx] = kelmora_common::make_channel<std::monostate>();
    // A send after the pane is gone finds no receiver and is dropped.
    parts.on_account_change([tx = std::move(changed_tx)]() mutable { tx.send({}); });
    cx.spawn_stream_local(
        std::move(changed_rx), [](TerminalView&, std::monostate, Context& cx) { cx.notify(); },
        [](TerminalView&, Context&) {});
  }
}

SelfHealState TerminalView::displayed_self_heal(const SelfHealEntries& entries,
                                                model::BlockId block) const {
  const auto it = std::ranges::find(entries, block, &SelfHealEntries::value_type::first);
  if (it == entries.end()) return {};
  return clone_self_heal_entry(it->second,
                               settings::AppSettings::current()->agent.auto_fix_on_failure,
                               analyzing_blocks.contains(block), revealed_fixes.contains(block));
}

void TerminalView::log_self_heal_states() const {
  if (!self_heal_) return;
  const SelfHealEntries entries = self_heal_->entries();
  const bool auto_fix = settings::AppSettings::current()->agent.auto_fix_on_failure;
  for (const auto& [block, stored] : entries) {
    log_info(kViewLogTarget, "[self-heal] block {}: store={} display={} (auto_fix={})", block,
             self_heal_kind_name(stored.kind),
             self_heal_kind_name(displayed_self_heal(entries, block).kind), auto_fix);
  }
}

void TerminalView::follow_up_finished_block(const model::BlockContextSnapshot& snapshot,
                                            bool agent_command, Context& cx) {
  const bool scanning = settings::AppSettings::current()->agent.proactive_error_scanning;
  const auto entry = self_heal_ ? self_heal_->entry_kind(snapshot.block_id) : std::nullopt;
  if (!proactive_scan_wanted(
          {agent_command, snapshot.failed, snapshot.exit_code, scanning, entry})) {
    return;
  }
  // The line names the command: debug only.
  if (kelmora_common::log_enabled(kelmora_common::LogLevel::Debug, kViewLogTarget)) {
    log_debug(kViewLogTarget, "{}", proactive_scan_log_line(snapshot));
  }
  analyzing_blocks.insert(snapshot.block_id);
  revealed_fixes.erase(snapshot.block_id);
  request_block_analysis(snapshot.block_id, cx);
}

void TerminalView::follow_cwd_after_command() {
  const std::filesystem::path dir = session_cwd(session_handle_);
  suggest_engine_.refresh(dir);
  refresh_git_status(dir);
}

namespace {

// The words that open a loop or a condition in every shell we run. The shell's own list
// arrives in the background; a loop typed before it must not read as a sentence.
bool starts_compound_command(std::string_view word) {
  static constexpr std::array<std::string_view, 8> kWords = {"for",  "while",  "until", "if",
                                                             "case", "switch", "begin", "function"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// What detection knows of the pane: its history, its last submission and the words its
// shell runs (the programs on PATH, then the shell's own list once it answered).
ic::ClassifierContext input_classifier_context(const TerminalView& view) {
  ic::ClassifierContext context;
  context.history = view.session_history;
  context.agent_conversation_active = view.last_submit_to_agent;
  context.current_mode = view.agent_mode ? ic::kAgent : ic::kShell;
  context.is_builtin_command = [](std::string_view word) {
    return console::is_shell_builtin(word);
  };
  context.is_known_command = [](std::string_view word) {
    return console::resolve_command_spec({std::string(word)}) != nullptr;
  };
  context.is_shell_command = [words = view.shell_words](std::string_view word) {
    return console::is_path_command(word) || (words && words->contains(word)) ||
           starts_compound_command(word);
  };
  return context;
}

// Switches the input mode to the detected one; false when nothing changed.
bool take_detected_input_mode(TerminalView& view, int mode) {
  if (mode == ic::kUndecided || mode == (view.agent_mode ? ic::kAgent : ic::kShell)) return false;
  view.agent_mode = mode == ic::kAgent;
  view.set_input_placeholder();
  return true;
}

}  // namespace

void TerminalView::schedule_input_classification(std::string_view text, Context& cx) {
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return;
  // A paste this large keeps the mode it went into; judging it would cost the window a
  // pass over all of it after every key.
  if (text.size() > console::input_editor::kMaxCommandTextBytes) return;
  const std::uint64_t generation = ++input_generation;
  bool failed = false;
  {
    std::lock_guard lock(session_handle_->mutex);
    failed = newest_finished_block_failed(session_handle_->state);
  }
  (void)failed;  // the classifier decides from the text, the history and the last submission
  // The history and the last submission as they were at this edit; the mode and the
  // shell's words (which may have arrived since) as they are when the timer fires.
  cx.spawn_timer(std::chrono::milliseconds(60),
                 [generation, text = std::string(text), history = session_history,
                  after_agent = last_submit_to_agent](
                     TerminalView& view, std::optional<core::Instant>, Context& cx) mutable {
                   if (view.input_generation != generation || view.input_type_locked) return;
                   ic::ClassifierContext context = input_classifier_context(view);
                   context.history = std::move(history);
                   context.agent_conversation_active = after_agent;
                   const int mode = ic::classify_input(text, context);
                   if (take_detected_input_mode(view, mode)) cx.notify();
                 });
}

void TerminalView::classify_submitted_input(std::string_view text, Context& cx) {
  ++input_generation;
  if (!editor_settings.input_autodetection_enabled || input_type_locked) return;
  const int mode = ic::classify_input(text, input_classifier_context(*this));
  if (take_detected_input_mode(*this, mode)) cx.notify();
}

void TerminalView::start_activity_ticker(Context& cx) {
  if (tick_timer_started) return;
  tick_timer_started = true;
  cx.spawn_timer(
      std::chrono::seconds(1), [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
        // Elapsed times and spinners are redrawn each second while a command, the agent's run
        // or one of its background tasks runs; the tasks outlive the run, and nothing else
        // redraws the pane for them.
        view.tick_timer_started = false;
        const bool tasks = view.agent_ && !view.agent_->running_background_tasks().empty();
        const bool run = view.agent_ && view.agent_->turn_counts().run_active;
        // The close-window question waits on running work; once none is left, the next close
        // of the window needs no answer to a question about work that has ended. The agent
        // requests it counts are the window's; each pane says when its own has ended.
        bool asking = close_confirmation::pending(cx.window_id());
        if (asking && !run) close_confirmation::turn_ended(cx.window_id(), view.pane_id);
        if (asking && running_commands().empty() &&
            !(view.agent_ && view.agent_->background_tasks_anywhere()) &&
            close_confirmation::agent_turns(cx.window_id()) == 0) {
          close_confirmation::forget(cx.window_id());
          asking = false;
          // The question may be on show in another pane of the window.
          cx.app().invalidate_window_views(cx.window_id());
        }
        if (!view.command_active() && !run && !tasks && !asking) {
          // One last frame after the work ended: whatever showed a time or a spinner for it
          // (the strip's last task, a block's clock) is drawn as it is now.
          cx.notify();
          return;
        }
        cx.notify();
        view.start_activity_ticker(cx);
      });
}

void TerminalView::arm_drain_fallback(Context& cx) {
  cx.spawn_timer(std::chrono::milliseconds(160),
                 [](TerminalView& view, std::optional<core::Instant> fired, Context& cx) {
                   // A timer that never fired (its task was dropped) finishes nothing.
                   if (!fired) return;
                   log_debug(kViewLogTarget, "[drain] fallback timer fired");
                   cx.app().update_model(view.session_, [&](TerminalSessionModel& model,
                                                            TerminalSessionModel::Context& mcx) {
                     model.drain_fallback(mcx, view.colors);
                   });
                 });
}

}  // namespace kelmora::terminal::view
