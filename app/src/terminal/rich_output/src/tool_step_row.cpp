/*
 * Builds the visible row for one tool step of an agent: a header line, then whatever body its
 * state calls for. The small text helpers work out the title, the shortened detail, the progress
 * text and the diff toggle's label, and render_tool_step_row lays them out in a column. It keeps
 * nothing itself: hover state comes from the context under string ids, the folds arrive as
 * arguments, and clicks leave through the three callbacks.
 */
#include "kelmora/terminal/rich_output/tool_step_row.hpp"

#include <utility>

#include "kelmora/terminal/rich_output/edit_diff_card.hpp"
#include "kelmora/terminal/rich_output/turn_rows.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using el::ElementPtr;

namespace {

// Counted in characters, not bytes, and without the ellipsis that a cut adds.
constexpr std::size_t kDetailChars = 52;

}  // namespace

// A finished step gets no suffix; a running one ends in an ellipsis and a failed one in a cross,
// so a folded running step reads "▸ icon label …".
std::string tool_step_title(const ToolStepRow& row) {
  std::string title = row.expanded ? "\u25be " : "\u25b8 ";
  title += row.icon + " " + row.label;
  if (row.status == ToolStepRow::Status::Running) title += " \u2026";
  if (row.status == ToolStepRow::Status::Error) title += " \u2717";
  return title;
}

std::string tool_step_detail(std::string_view detail) {
  // Trimming comes before counting, so surrounding blanks neither use up the limit nor cause a
  // cut. A detail of 53 characters comes back as its first 52 plus the ellipsis.
  detail = trim_unicode_space(detail);
  if (utf8_char_count(detail) <= kDetailChars) return std::string(detail);
  // The limit is turned into a byte offset first; cutting at byte 52 could split a multi-byte
  // character.
  return std::string(detail.substr(0, utf8_byte_offset(detail, kDetailChars))) + "\u2026";
}

std::string running_task_text(const ToolStepRow::Task& task) {
  static constexpr const char* kFrames[] = {"\u280b", "\u2819", "\u2839", "\u2838",
                                            "\u283c", "\u2834", "\u2826", "\u2827"};
  // The spinner is driven by whole elapsed seconds, so it moves one frame a second and starts over
  // after eight: 10 s shows the frame at index 2.
  std::string text = kFrames[task.elapsed_secs % 8];
  text += " running \u2014 " + std::to_string(task.elapsed_secs) + "s";
  if (task.background) text += " \u00b7 background";
  return text;
}

std::optional<std::string> diff_toggle_label(std::size_t total, bool expanded) {
  // This test must stay ahead of the subtraction below, which would wrap around for a total under
  // the budget. It also means a short diff gets no toggle, even when marked expanded. One line
  // over the budget gives "+1 more line", two give "+2 more lines".
  if (total <= kDiffLineBudget) return std::nullopt;
  if (expanded) return "\u25be  Show less";
  const std::size_t hidden = total - kDiffLineBudget;
  return "\u25b8  +" + std::to_string(hidden) + " more line" + (hidden == 1 ? "" : "s") +
         " \u2014 show all";
}

ElementPtr render_tool_step_row(const ToolStepRow& row, bool diff_expanded, RichContext& context,
                                RowClick toggle_step, RowClick toggle_diff, RowClick cancel_task) {
  const RichLook& look = context.look;
  theme::Rgba title_color = look.colors.accent;
  if (row.status == ToolStepRow::Status::Done) title_color = look.colors.normal[2];
  if (row.status == ToolStepRow::Status::Error) title_color = look.colors.normal[1];

  auto line =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  line.add_child(
      plain_text(tool_step_title(row), 13.5f, kWeightMedium, to_color(title_color), look, false));
  if (std::string detail = tool_step_detail(row.detail); !detail.empty()) {
    line.add_child(plain_text(std::move(detail), 13, kWeightRegular, text_colour(look.colors, 229),
                              look, false));
  }
  if (row.status == ToolStepRow::Status::Done && !row.result_summary.empty()) {
    line.add_child(plain_text(row.result_summary, 12, kWeightRegular, text_colour(look.colors, 153),
                              look, false));
  }
  // The stretching empty element takes up the free width and so pushes the duration to the right
  // edge.
  if (row.duration) {
    line.add_child(el::Flexible::tight(1.0f, empty_line()));
    line.add_child(plain_text(*row.duration, 11.5f, kWeightRegular, text_colour(look.colors, 102),
                              look, false));
  }

  auto column =
      el::Flex::column().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // The hover id must be the same on each rebuild of the row, or the mouse state kept under it
  // would be lost between frames.
  const std::string step_id = "tool-step-" + std::to_string(row.block_id);
  column.add_child(
      el::boxed(clickable(tool_step_header_hover(context.state.mouse_state_for(step_id),
                                                 el::boxed(std::move(line)), look),
                          std::move(toggle_step))));
  if (row.status == ToolStepRow::Status::Running && row.task) {
    auto running =
        el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    running.add_child(plain_text(running_task_text(*row.task), 12, kWeightRegular,
                                 to_color(look.colors.accent), look, false));
    running.add_child(el::Flexible::tight(1.0f, empty_line()));
    running.add_child(el::boxed(clickable(
        tool_cancel_button(context.state.mouse_state_for("tool-cancel-" + row.tool_id), look),
        std::move(cancel_task))));
    column.add_child(
        el::boxed(el::Container(el::boxed(std::move(running))).with_padding({0, 12, 0, 0})));
  }
  // A diff takes the place of the result text and is drawn even while the step is folded; the
  // plain result needs an unfolded step and some text.
  if (row.diff) {
    column.add_child(el::boxed(el::Container(render_edit_diff(*row.diff, diff_expanded, look))
                                   .with_padding({0, 12, 0, 0})));
    if (auto label = diff_toggle_label(diff_line_total(*row.diff), diff_expanded)) {
      const std::string toggle_id = "diff-expand-" + row.tool_id;
      column.add_child(el::boxed(clickable(
          diff_toggle_row(context.state.mouse_state_for(toggle_id), std::move(*label), look),
          std::move(toggle_diff))));
    }
  } else if (row.expanded && row.result && !row.result->empty()) {
    el::Decoration box = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
    box.background = sc::Fill::solid(tint(look.colors, 10));
    column.add_child(el::boxed(el::Container(plain_text(*row.result, 12.5f, kWeightRegular,
                                                        text_colour(look.colors, 102), look))
                                   .with_padding({6, 12, 6, 12})
                                   .with_decoration(std::move(box))));
  }
  return el::boxed(el::Container(el::boxed(std::move(column)))
                       .with_padding({8, 16, 8, 13})
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

}  // namespace kelmora::terminal::rich_output
