#pragma once

// A tool call of the agent in the conversation: its title line (tinted while hovered, a
// click folds it), while its command runs the running line with its cancel button, what it
// changed as edit-diff cards with the offer to show the rest,
// and, unfolded and without a diff, its whole result.

#include <cstdint>
#include <optional>
#include <string>

#include "kelmora/agent/tools/edit_diff.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

struct ToolStepRow {
  enum class Status : std::uint8_t { Running, Done, Error };
  std::uint64_t block_id = 0;
  std::string tool_id;
  // The step's verb and its icon ("Read", "◇"), and the detail taken from its arguments.
  std::string label;
  std::string icon;
  std::string detail;
  Status status = Status::Running;
  // The few words of a finished step's result; empty for none.
  std::string result_summary;
  // The whole result, shown while unfolded when the step changed no file.
  std::optional<std::string> result;
  // "450ms", "1.5s".
  std::optional<std::string> duration;
  bool expanded = false;
  std::optional<agent::tools::EditDiff> diff;
  // The step's command still at work as a task of its own (a running step only).
  struct Task {
    std::uint64_t elapsed_secs = 0;
    bool background = false;
  };
  std::optional<Task> task;
};

// "⠹ running — 12s · background": the spinner frame advances once a second of run time.
std::string running_task_text(const ToolStepRow::Task& task);

// The chevron, icon, label and status glyph of the title: "▸ ◇ Read …".
std::string tool_step_title(const ToolStepRow& row);
// The detail cut to 52 characters and "…".
std::string tool_step_detail(std::string_view detail);
// The offer under a diff of `total` lines: none up to 22 lines; "▾  Show less" while
// unfolded; "▸  +N more line(s) — show all" while folded.
std::optional<std::string> diff_toggle_label(std::size_t total, bool expanded);

pembraui_core::elements::ElementPtr render_tool_step_row(const ToolStepRow& row, bool diff_expanded,
                                                         RichContext& context, RowClick toggle_step,
                                                         RowClick toggle_diff,
                                                         RowClick cancel_task = {});

}  // namespace kelmora::terminal::rich_output
