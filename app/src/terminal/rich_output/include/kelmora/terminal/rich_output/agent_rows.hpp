#pragma once

// The agent conversation's folding rows and small pieces: a decision's status badge, the
// shimmering placeholder while the agent works, the model's reasoning as a thinking step,
// a run of steps folded into an activity group, the questions the agent asks the user
// with their answer options, and a proposed plan with Implement and Refine.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/rich_output/look.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

// A short word in a small rounded tag: the text in `color` (its alpha kept), the tag's
// fill and border in the colour at alpha 30 and 60.
pembraui_core::elements::ElementPtr agent_status_badge(std::string text, theme::Rgba color,
                                                       const RichLook& look);

// The message shimmering at a fixed size of 13 below a separator line; its sweep keeps
// its phase under "loading-" and the block id.
pembraui_core::elements::ElementPtr agent_loading_row(std::string message, std::uint64_t block_id,
                                                      RichContext& context);

// The one-line preview of a reasoning text: its first meaningful line without heading,
// list or quote markers, white space collapsed, at most 72 characters and "…"; "…" when
// nothing is left.
std::string thinking_summary_line(std::string_view text);

struct ThinkingRow {
  std::uint64_t block_id = 0;
  std::string content;
  bool complete = false;
  bool expanded = false;
};
// "✳ Thinking" with a spinner while it streams, "✳ Thought" after; folded, the preview
// beside the title; unfolded, the whole text as markdown below. A click on the title
// folds it.
std::string thinking_title(const ThinkingRow& row);
pembraui_core::elements::ElementPtr render_thinking_step(const ThinkingRow& row,
                                                         RichContext& context, RowClick toggle);

// What an activity group folds: its tool steps as files, searches and other tools, and
// its thinking steps.
struct ActivityCounts {
  std::size_t files = 0;
  std::size_t searches = 0;
  std::size_t tools = 0;
  std::size_t thinking = 0;
};
// "3 files, 1 search, 2 tools"; "Thinking..." for thinking alone; else "Agent Activity".
std::string activity_group_summary(const ActivityCounts& counts);
struct ActivityGroupHeader {
  std::uint64_t block_id = 0;
  bool expanded = false;
  // A member step still runs.
  bool running = false;
  ActivityCounts counts;
};
// "▸ Explored 3 files" ("Exploring" while running).
std::string activity_group_title(const ActivityGroupHeader& header);
// The header and, unfolded, `members` indented below it; a click on the header folds it.
pembraui_core::elements::ElementPtr render_activity_group(
    const ActivityGroupHeader& header, std::vector<pembraui_core::elements::ElementPtr> members,
    RichContext& context, RowClick toggle);
// An approval inside an unfolded group: "Action: " and its command in its visible form
// (`visible_command_text`), and its status badge.
pembraui_core::elements::ElementPtr activity_approval_row(std::string command, std::string badge,
                                                          theme::Rgba color, const RichLook& look);

// The questions of the agent's ask-user tool.
struct QuestionBlock {
  enum class State : std::uint8_t { Pending, Answered, Dismissed };
  struct Option {
    std::string label;
    std::string description;
  };
  struct Item {
    std::string header;
    std::string question;
    std::vector<Option> options;
    bool multi_select = false;
  };
  std::uint64_t block_id = 0;
  std::vector<Item> questions;
  // The question shown while pending.
  std::uint64_t current = 0;
  // Per question, the labels or texts chosen so far (empty: none).
  std::vector<std::vector<std::string>> answers;
  State state = State::Pending;
  // The pane's editor of the user's own answer, shown with Send while pending.
  std::optional<pembraui_core::core::EntityId> answer_editor;
};
// What a click on an option row answers: the option's label.
using OptionPick = std::function<void(pembraui_core::core::EventContext&, const std::string&)>;
// Pending: the progress line and dots when there are several questions, the header tag,
// the question, one row per option and per typed answer ("Your answer"), and for a
// multiple-choice question "Continue" (or "Done" on the last), live only once an answer
// is chosen; with the answer editor, the editor and Send, whose click asks `send`.
// Answered or dismissed: the badge and every question with its answers.
pembraui_core::elements::ElementPtr render_question_block(const QuestionBlock& block,
                                                          RichContext& context, OptionPick pick,
                                                          RowClick confirm, RowClick send = {});
// "Question 2 of 3"; empty for a single question.
std::string question_progress_text(std::uint64_t current, std::size_t count);
// A summary line's answer: the answers joined by ", ", "—" for none.
std::string question_answer_text(const QuestionBlock& block, std::size_t question);

// A plan the agent proposes: the plan and, while it waits, Implement and Refine; once
// decided, its badge.
struct PlanReviewCard {
  enum class State : std::uint8_t { Pending, Implementing, Refining };
  std::uint64_t block_id = 0;
  std::string content;
  State state = State::Pending;
};
pembraui_core::elements::ElementPtr render_plan_review(const PlanReviewCard& card,
                                                       RichContext& context, RowClick implement,
                                                       RowClick refine);

// A note of the system: "System" over its text; more than 8 lines show the first 4, how
// many are left out, and the last 3.
std::string system_note_text(std::string_view text);
pembraui_core::elements::ElementPtr render_system_note(std::string_view text, const RichLook& look);

// A request typed while a run was at work: on one line, at most 140 characters and "…".
std::string queued_message_text(std::string_view text);
// "Queued" over its badge, the text and the icon that takes it back.
pembraui_core::elements::ElementPtr render_queued_message(std::uint64_t block_id,
                                                          std::string_view text,
                                                          RichContext& context, RowClick cancel);

}  // namespace kelmora::terminal::rich_output
