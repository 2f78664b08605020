/*
 * Backs the editor that can stand over a program's own prompt. Text typed there leaves in one of
 * two ways: text that starts with "!" runs in the side shell, and other text is pasted to the
 * foreground program, with a Return sent after a delay. Keys can also bypass the editor and go
 * straight to the program, and a count of them picks the hint the bar shows. Free functions hold
 * the rules for quoting, prefixes and history rows, while the view methods apply them to the
 * shared open flag, count and history fields.
 */
#include "kelmora/terminal/view/rich_input/rich_input.hpp"

#include <algorithm>
#include <limits>

#include "kelmora/terminal/model/ai_cli.hpp"
#include "kelmora/terminal/view/input/shell_input.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/rich_input/rich_input_overlay.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_shell_hooks/quoting.hpp"
#include "pembraui_core/elements/positions.hpp"

namespace kelmora::terminal::view {

// Caps the count at half the signed 64-bit maximum before adding, so the sum with any 32-bit delta
// can't overflow. A result below zero becomes 0: count 2 with delta -5 gives 0, not a huge
// unsigned number.
std::uint64_t next_proxy_count(std::uint64_t count, std::int32_t delta) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2);
  const std::int64_t next = static_cast<std::int64_t>(std::min(count, kMax)) + delta;
  return next < 0 ? 0 : static_cast<std::uint64_t>(next);
}

std::vector<std::string> quoted_paths(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    out.push_back(kelmora_shell_hooks::quote_posix(kelmora_common::utf8_lossy(path.native())));
  }
  return out;
}

// Each path is quoted on its own and then joined with one space, so a space inside a name stays
// within its quotes. An empty list gives an empty string.
std::string rich_input_paths(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const std::string& quoted : quoted_paths(paths)) {
    if (!out.empty()) out += ' ';
    out += quoted;
  }
  return out;
}

// How long submit_rich_input waits between the pasted text and the Return that submits it. The
// kind is None when no agent is recognized, and that case takes the longer wait too.
std::chrono::milliseconds rich_submit_return_delay(model::AiCliKind kind) {
  if (kind == model::AiCliKind::Codex || kind == model::AiCliKind::Ollama) {
    return std::chrono::milliseconds(20);
  }
  return std::chrono::milliseconds(160);
}

// Tells "not a command" from "an empty command": "ls" gives nullopt, "! ls " gives "ls", and a
// lone "!" gives an empty string that still counts as a command.
std::optional<std::string> side_shell_command(std::string_view text) {
  text = trim(text);
  if (!text.starts_with('!')) return std::nullopt;
  return std::string(trim(text.substr(1)));
}

// Unlike side_shell_command, text without "!" is kept as a prefix: "! git st" and "git st" both
// give "git st". A lone "!" gives an empty prefix, which matches every history row.
std::string rich_history_prefix(std::string_view rich_text) {
  std::string_view prefix = trim(rich_text);
  if (prefix.starts_with('!')) prefix = trim(prefix.substr(1));
  return std::string(prefix);
}

std::vector<std::string> rich_history_candidates(const std::vector<std::string>& history,
                                                 std::string_view rich_text) {
  const std::string prefix = rich_history_prefix(rich_text);
  std::vector<std::string> rows;
  // Walks from the newest command back, so when a command was run several times its latest use
  // sets its place. With history "ls", "git log", "ls" and no prefix, the rows are "ls", "git
  // log".
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const std::string_view command = trim(*it);
    if (command.empty() || command == "clear" || command == "cls") continue;
    if (!prefix.empty() && !command.starts_with(prefix)) continue;
    if (std::ranges::find(rows, command) != rows.end()) continue;
    rows.emplace_back(command);
  }
  return rows;
}

// --- the view's rich input -------------------------------------------------------------

void TerminalView::toggle_rich_input(Context& cx) {
  set_rich_input_open(!ai_cli_input_active);
  if (ai_cli_input_active) {
    rich_editor().focus();
  } else {
    cx.focus_self();
  }
  cx.notify();
}

void TerminalView::submit_rich_input(Context& cx) {
  // Done before the text is read, so what is sent is whatever the editor holds once the list is
  // closed.
  if (cmd_history_open) close_cmd_history(false, cx);
  proxy_typed_count = 0;
  // An owned copy, because the editor is emptied further down while the text is still being used.
  const std::string text(trim(rich_editor().text()));
  const model::AiCliKind kind =
      foreground_command ? model::foreground_ai_cli(*foreground_command) : model::AiCliKind::None;
  if (!text.empty()) {
    if (auto command = side_shell_command(text)) {
      run_in_side_shell(*command, cx);
    } else {
      paste_to_shell(text);
      // The Return is a write of its own after the paste, not part of the pasted text. The
      // callback works on the view it is handed and captures nothing.
      cx.spawn_timer(rich_submit_return_delay(kind),
                     [](TerminalView& view, std::optional<pembraui_core::core::Instant>, Context&) {
                       view.write_to_shell("\r");
                     });
    }
  }
  // Reached for blank text as well: nothing is sent then, but leftover spaces are cleared and the
  // editor takes the focus.
  rich_editor().set_text("");
  // A dictation into the emptied editor starts over from it.
  if (dictation.handle) dictation.reanchor = true;
  rich_editor().focus();
  cx.notify();
}

// Gives nullptr when there is no known agent and the input is closed. For a known agent there is a
// bar even when closed, since the overlay then draws its toolbar alone.
pembraui_core::elements::ElementPtr TerminalView::render_rich_input_bar(
    pembraui_core::core::EntityId pane, bool alternate) {
  // An agent that runs full screen is an ordinary program until it takes the screen: its
  // own prompt is then the input, with no bar over it.
  const model::AiCliKind kind = model::foreground_ai_cli_for_pane(
      foreground_command ? std::optional<std::string_view>(*foreground_command) : std::nullopt,
      alternate);
  if (kind == model::AiCliKind::None) {
    // Opened over a program that is not a known agent: the editor alone.
    const auto rich_view = rich_editor().view_id();
    if (!ai_cli_input_active || !rich_view) return nullptr;
    return std::make_unique<pembraui_core::elements::ChildView>(*rich_view);
  }
  RichInputOverlayInputs inputs;
  inputs.agent = kind;
  inputs.open = ai_cli_input_active;
  inputs.direct_typing = proxy_typed_count > 0;
  inputs.voice = dictation.voice;
  inputs.spinner_frame = dictation.spinner_frame;
  if (git_status_.model && git_status_.model->git_status_snapshot()) {
    inputs.branch = git_status_.model->git_status_snapshot()->branch;
  }
  inputs.notice = input_notice;
  inputs.editor = rich_editor().view_id();
  inputs.font_size = terminal_font_size();
  const GridLinesStyle style = grid_style();
  inputs.font = style.font;
  inputs.pane_id = pane_id;
  ScreenPalette palette;
  {
    // The lock covers only the sampling, which reads the live screen. The elements are built after
    // it is released, from the copied palette.
    std::lock_guard lock(session_handle_->mutex);
    palette =
        sample_screen_palette(terminal_in_front(session_handle_->state), style.palette, theme);
  }
  return render_rich_input_overlay(inputs, theme, palette, pane);
}

// A positive delta adds to the count and a negative one takes back. While the count is above 0,
// the bar's hint says that typing goes to the agent's own prompt.
void TerminalView::forward_rich_input_proxy_key(std::string_view bytes, std::int32_t delta,
                                                Context& cx) {
  write_to_shell(bytes);
  proxy_typed_count = next_proxy_count(proxy_typed_count, delta);
  cx.notify();
}

void TerminalView::paste_into_second_editor(std::string_view text, Context& cx) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    // Line breaks reach the editor as "\n" alone: "a\r\nb" is inserted as "a\nb".
    if (c != '\r') kept += c;
  }
  rich_editor().insert_at_cursor(kept);
  rich_editor().focus();
  cx.notify();
}

void TerminalView::open_rich_input_history(Context& cx) {
  const std::string text = rich_editor().text();
  // The rich input's "!" commands run in the scratch shell: its own history is offered.
  std::vector<std::string> rows = rich_history_candidates(side_shell_history, text);
  if (rows.empty()) return;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  cmd_history_entries.clear();
  // The candidates carry no times, so every row gets the same current time.
  for (auto& row : rows) cmd_history_entries.push_back({std::move(row), now});
  // The saved input keeps the text exactly as typed, "!" included, while the prefix below is
  // trimmed and has lost it. Both are set before the preview runs.
  cmd_history_saved_input = text;
  cmd_history_prefix = rich_history_prefix(text);
  cmd_history_selected = 0;
  cmd_history_open = true;
  cmd_history_for_second_editor = true;
  preview_cmd_history();
  cx.notify();
}

void TerminalView::attach_to_rich_input(const std::vector<std::filesystem::path>& paths,
                                        Context& cx) {
  if (paths.empty()) return;
  set_rich_input_open(true);
  rich_editor().append_text(rich_input_paths(paths));
  cx.notify();
}

void TerminalView::on_second_editor_event(const InputEditorEvent& event, Context& cx) {
  if (const auto* edited = std::get_if<editor_event::Edited>(&event)) {
    const std::string_view text = edited->text;
    // A suggestion needs something after the "!" and a closed history list. In every other case
    // the ghost is cleared, so a stale suggestion can't outlive the text it was made for.
    if (text.starts_with('!') && !trim(text.substr(1)).empty() && !cmd_history_open) {
      const std::filesystem::path cwd =
          cx.app().read_model(session_model()).read([](const auto& s) { return s.cwd; });
      suggest_engine_.refresh(cwd);
      // The side shell's commands come first, followed by the session's. The engine is given the
      // text without its "!", so it can match plain commands from either list.
      std::vector<std::string> history = side_shell_history;
      history.insert(history.end(), session_history.begin(), session_history.end());
      rich_editor().set_ghost(suggest_engine_.suggest(text.substr(1), history, cwd));
    } else {
      rich_editor().set_ghost(std::nullopt);
    }
  } else if (std::holds_alternative<editor_event::GhostAcceptRequested>(event)) {
    rich_editor().accept_ghost();
    cx.notify();
  }
}

}  // namespace kelmora::terminal::view
