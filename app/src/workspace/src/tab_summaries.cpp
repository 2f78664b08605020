/*
 * Builds one TabSummary per tab, in the order given. A tab without a terminal gets fixed Settings
 * texts; the others read their pane through the app context and copy its session state under the
 * session's mutex. The label is chosen last, since it depends on the AI tool detected in the pane.
 */
#include "workspace/tab_summaries.hpp"

#include "kelmora_common/utf8.hpp"

namespace kelmora::workspace {
namespace {

using terminal::model::AiCliKind;
using terminal::model::TerminalSessionState;

// A command is running: the session is busy with its current block, which has not
// finished.
bool session_running(const TerminalSessionState& state) {
  if (!state.running_block) return false;
  // A null result here counts as not running, just like a block that has finished.
  const auto* block = state.find_block(*state.running_block);
  return block != nullptr && !block->status.is_finished();
}

}  // namespace

std::vector<TabSummary> summarize_tabs(std::span<const SummaryTab> tabs,
                                       const pembraui_core::core::AppContext& cx) {
  std::vector<TabSummary> out;
  out.reserve(tabs.size());
  for (const auto& tab : tabs) {
    TabSummary summary;
    summary.title = tab.title;
    summary.id = tab.id;
    summary.color = tab.color;
    if (!tab.terminal) {
      summary.label = "Settings";
      summary.detail = "settings";
      out.push_back(std::move(summary));
      continue;
    }
    if (const auto* pane = cx.read_view(*tab.terminal)) {
      auto& session = *pane->session();
      {
        // Guards only the copies out of session.state; the lock is released before the foreground
        // tool is looked up.
        std::lock_guard lock(session.mutex);
        summary.running = session_running(session.state);
        summary.directory = kelmora_common::utf8_lossy(session.state.cwd.native());
        // The newest block's command, whether it is still running or done.
        if (!session.state.blocks.empty()) summary.detail = session.state.blocks.back().command;
      }
      summary.ai_cli = terminal::model::foreground_ai_cli_for_pane(pane->foreground_command,
                                                                   pane->full_screen_use());
    }
    // A detected AI tool's name wins even over a label the user set; summary.title keeps the tab's
    // own title.
    if (summary.ai_cli != AiCliKind::None) {
      summary.label = std::string(terminal::model::ai_cli_display_name(summary.ai_cli));
    } else {
      summary.label = tab.custom_label.value_or(tab.title);
    }
    out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace kelmora::workspace
