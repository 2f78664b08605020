/*
 * Turns agent blocks into what the pane shows and into quick height guesses. For display,
 * agent_block_texts sends each block through block_lines, which picks a builder by the block's
 * kind; each builder returns a line holding a plain title and a callback that draws the card
 * later, from captured copies. For layout, the Estimate visitor works out a height from line
 * counts without drawing anything. Both paths take the set of flipped ids, which reverses the
 * stored fold of a tool or thinking step; activity groups and turns go by their own expanded flag.
 */
#include "kelmora/terminal/view/agent/agent_block_heights.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "kelmora/agent/attachments/attachments.hpp"
#include "kelmora/agent/tools/background.hpp"
#include "kelmora/agent/tools/records.hpp"
#include "kelmora/terminal/rich_output/agent_cards.hpp"
#include "kelmora/terminal/rich_output/agent_rows.hpp"
#include "kelmora/terminal/rich_output/edit_diff_card.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/rich_output/tool_step_row.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::view {
namespace {

namespace ctl = agent::controller;
namespace rich = rich_output;
namespace tools = agent::tools;

// per_line × min(n, cap) + base in integers, n raised to `at_least`.
float lines_height(std::string_view text, std::size_t per_line, std::size_t cap, std::size_t base,
                   std::size_t at_least = 0) {
  // The floor is applied before the cap, so a kind that passes 1 still gets one line's height for
  // an empty text.
  const std::size_t n = std::max(text_line_count(text), at_least);
  return static_cast<float>(per_line * std::min(n, cap) + base);
}

// A step's fold: its block's flag, the other way when the user flipped it.
bool unfolded(std::uint64_t id, bool expanded, const std::set<std::uint64_t>& flipped) {
  return expanded != flipped.contains(id);
}

// Declared ahead because the calls form a circle: a group's height adds up its members through
// estimate, and the visitor behind estimate calls group_height for nested groups.
float estimate(const ctl::AgentBlock& block, const std::set<std::uint64_t>& flipped);

float group_height(const std::vector<ctl::AgentBlock>& members, bool expanded,
                   const std::set<std::uint64_t>& flipped) {
  // The header alone is 32. An expanded group of three folded tool steps comes to 32 + 3 × 44 =
  // 164. The flipped set is handed on for the members and does not affect the group's own fold.
  float height = 32.0f;
  if (!expanded) return height;
  for (const ctl::AgentBlock& member : members) height += estimate(member, flipped);
  return height;
}

float question_height(const ctl::UserQuestion& q) {
  // An answered question shrinks to 22 per question plus 56, so two questions give 100.
  if (q.status == ctl::QuestionStatus::Answered) {
    return static_cast<float>(22 * q.questions.size() + 56);
  }
  // current may point past the last question, so it is checked before indexing. One row beyond the
  // options is counted: three options give 46 × 4 + 128 = 312. A dismissed question is measured
  // this way too.
  if (q.current < q.questions.size()) {
    const std::size_t options = q.questions[q.current].options.size();
    return static_cast<float>(46 * (options + 1) + 128);
  }
  // The same as 46 × 1 + 128, the height of a question without options.
  return 174.0f;
}

// Visitor with one overload per block kind and no catch-all, so a kind added to the variant needs
// its height stated here before the code compiles. It refers to the caller's flipped set instead
// of copying it and should not be kept beyond the visit.
struct Estimate {
  std::uint64_t id;
  const std::set<std::uint64_t>& flipped;

  float operator()(const ctl::UserQuery& q) const {
    return q.attached_blocks.empty() ? 56.0f : 80.0f;
  }
  // Three lines give 18 × 3 + 56 = 110, an empty message 74, and anything from 20 lines up stays
  // at 416.
  float operator()(const ctl::AgentMessage& m) const { return lines_height(m.text, 18, 20, 56, 1); }
  float operator()(const ctl::SystemNote& n) const { return lines_height(n.text, 14, 6, 32, 1); }
  float operator()(const ctl::ApprovalRequest&) const { return 136.0f; }
  float operator()(const ctl::UserQuestion& q) const { return question_height(q); }
  // No floor is passed here, so a command without output takes the bare 80; five or more lines of
  // preview take 160.
  float operator()(const ctl::ActionResult& r) const {
    return lines_height(r.output_preview, 16, 5, 80);
  }
  // A step without a result measures 44 even when unfolded. With one, its lines add 14 each up to
  // 20 of them, for 324 at the most.
  float operator()(const ctl::ToolStep& s) const {
    if (!unfolded(id, s.expanded, flipped) || !s.result_summary) return 44.0f;
    return lines_height(*s.result_summary, 14, 20, 44);
  }
  float operator()(const ctl::ThinkingStep& t) const {
    return unfolded(id, t.expanded, flipped) ? lines_height(t.content, 14, 20, 32) : 32.0f;
  }
  float operator()(const ctl::PlanReview& p) const { return lines_height(p.content, 16, 30, 120); }
  float operator()(const ctl::QueuedMessage&) const { return 56.0f; }
  float operator()(const ctl::Loading&) const { return 32.0f; }
  float operator()(const ctl::ErrorBlock& e) const { return lines_height(e.message, 18, 8, 56, 1); }
  float operator()(const ctl::Empty&) const { return 0.0f; }
  float operator()(const ctl::ActivityGroup& g) const {
    return group_height(g.blocks, g.expanded, flipped);
  }
  float operator()(const ctl::TurnGroup& g) const {
    return group_height(g.children, g.expanded, flipped);
  }
};

// Each block is visited with its own id, so a step nested in a group is looked up in the flipped
// set under its own id and not the group's.
float estimate(const ctl::AgentBlock& block, const std::set<std::uint64_t>& flipped) {
  return std::visit(Estimate{block.id, flipped}, block.kind);
}

using Tone = AgentBlockText::Tone;

// Pairs the plain title with the drawing callback. The callback is stored and not run here, so
// what it captures must stay valid until the line is drawn; the builders below therefore capture
// copies.
AgentBlockText::Line card_line(std::string title, AgentBlockText::Tone tone,
                               decltype(AgentBlockText::Line::card) card) {
  AgentBlockText::Line line{std::move(title), tone};
  line.card = std::move(card);
  return line;
}

// Gathers all that the row renderer needs into one value, so that drawing does not have to reach
// back to the agent's block.
rich::ToolStepRow tool_step_row(std::uint64_t block_id, const ctl::ToolStep& step, bool expanded) {
  rich::ToolStepRow row;
  row.block_id = block_id;
  row.tool_id = step.tool_id;
  const tools::ToolStepPresentation shown =
      tools::tool_step_presentation(step.name, step.args_summary);
  row.label = shown.title;
  row.icon = std::string(shown.icon);
  row.detail = shown.detail;
  // Any status other than Done or Error is shown as running.
  row.status = step.status == ctl::ToolStepStatus::Done    ? rich::ToolStepRow::Status::Done
               : step.status == ctl::ToolStepStatus::Error ? rich::ToolStepRow::Status::Error
                                                           : rich::ToolStepRow::Status::Running;
  // The short summary is made for finished steps only. A failed step still hands its whole text
  // over in row.result, which appears once the step is unfolded, provided there is no diff.
  if (step.status == ctl::ToolStepStatus::Done && step.result_summary) {
    row.result_summary = tools::tool_result_summary(step.name, *step.result_summary);
  }
  row.result = step.result_summary;
  if (step.duration_ms) row.duration = tools::format_duration_ms(*step.duration_ms);
  row.expanded = expanded;
  // A step keeps its own diff; a live one finds it recorded under its tool call.
  row.diff = step.diff ? step.diff : tools::edit_diff::get_diff(step.tool_id);
  // A running step's command may run on as a task of its own: a fresh look every frame.
  if (step.status == ctl::ToolStepStatus::Running) {
    for (const tools::BackgroundItem& item : tools::background_items(std::nullopt)) {
      // Matched by the tool call's id. With no match row.task stays empty, and the progress line
      // with its cancel button is not drawn.
      if (item.id == step.tool_id)
        row.task = rich::ToolStepRow::Task{item.elapsed_secs, item.backgrounded};
    }
  }
  return row;
}

// A click that hands `action` to the pane.
rich::RowClick dispatching(TerminalAction action) {
  // The handler owns its action and dispatches from that copy without using it up, so the same
  // button can be clicked more than once.
  return [action = std::move(action)](AgentCardHooks::Event& ecx) {
    ecx.dispatch_typed_action_to_top_view(action);
  };
}

AgentBlockText::Line tool_step_line(std::uint64_t block_id, const ctl::ToolStep& step,
                                    const std::set<std::uint64_t>& flipped) {
  // The step's fold is settled here, when the line is built, while the diff's fold is looked up
  // each time the card is drawn.
  rich::ToolStepRow row = tool_step_row(block_id, step, unfolded(block_id, step.expanded, flipped));
  // The title is taken in a statement of its own before row is moved into the callback. Inside one
  // call the order of evaluating arguments is not fixed, so the title could be read from an
  // emptied row. The other builders that move their card keep to the same order.
  std::string title = rich::tool_step_title(row);
  return card_line(std::move(title), Tone::Note, [row = std::move(row)](AgentCardContext& cx) {
    // Diff folds are kept under the tool call's id, unlike step folds, which go by block id.
    const bool diff_expanded = cx.expanded_diffs.contains(row.tool_id);
    const AgentCardHooks& hooks = cx.hooks;
    return rich::render_tool_step_row(
        row, diff_expanded, cx.rich,
        [toggle = hooks.toggle_step, id = row.block_id](AgentCardHooks::Event& ecx) {
          // A hook may be unset, and calling an empty one would throw, so the click then does
          // nothing. The handler holds its own copy of the hook and the id, since it can run after
          // the drawing context is gone.
          if (toggle) toggle(ecx, id);
        },
        [toggle = hooks.toggle_diff, id = row.tool_id](AgentCardHooks::Event& ecx) {
          if (toggle) toggle(ecx, id);
        },
        dispatching(actions::CancelAgentCommand{row.tool_id}));
  });
}

// Unlike a tool step, whose fold goes through a hook, a click here sends a typed action with the
// block's id to the pane.
AgentBlockText::Line thinking_line(std::uint64_t block_id, const ctl::ThinkingStep& step,
                                   const std::set<std::uint64_t>& flipped) {
  rich::ThinkingRow row{block_id, step.content, step.complete,
                        unfolded(block_id, step.expanded, flipped)};
  std::string title = rich::thinking_title(row);
  return card_line(std::move(title), Tone::Note, [row = std::move(row)](AgentCardContext& cx) {
    return rich::render_thinking_step(row, cx.rich,
                                      dispatching(actions::ToggleAgentThinking{row.block_id}));
  });
}

AgentBlockText::Line loading_line(std::uint64_t block_id, const ctl::Loading& loading) {
  return card_line(loading.message, Tone::Note,
                   [message = loading.message, block_id](AgentCardContext& cx) {
                     return rich::agent_loading_row(message, block_id, cx.rich);
                   });
}

// Copies the whole question, all its items and options included, into the renderer's own type, so
// the card can be redrawn without the agent's block.
AgentBlockText::Line question_line(std::uint64_t block_id, const ctl::UserQuestion& question) {
  rich::QuestionBlock block;
  block.block_id = block_id;
  for (const ctl::QuestionItem& item : question.questions) {
    rich::QuestionBlock::Item shown{item.header, item.question, {}, item.multi_select};
    for (const ctl::QuestionOption& option : item.options) {
      shown.options.push_back({option.label, option.description});
    }
    block.questions.push_back(std::move(shown));
  }
  block.current = question.current;
  block.answers = question.answers;
  // Any status other than Answered or Dismissed counts as pending.
  block.state =
      question.status == ctl::QuestionStatus::Answered    ? rich::QuestionBlock::State::Answered
      : question.status == ctl::QuestionStatus::Dismissed ? rich::QuestionBlock::State::Dismissed
                                                          : rich::QuestionBlock::State::Pending;
  // The title is the question now being asked. Once current has moved past the last one there is
  // none to quote, so a fixed title is used.
  std::string title = block.current < block.questions.size()
                          ? block.questions[block.current].question
                          : std::string("Agent \u00b7 Question");
  return card_line(std::move(title), Tone::Note,
                   [block = std::move(block), action = question.action_id](AgentCardContext& cx) {
                     // Each draw works on a fresh copy, because the captured block is const and
                     // the editor belongs to this frame only. The editor is attached just to the
                     // question it was opened for, so other questions in view do not show it.
                     rich::QuestionBlock shown = block;
                     if (cx.answer_for == action) shown.answer_editor = cx.answer_editor;
                     return rich::render_question_block(
                         shown, cx.rich,
                         [action](AgentCardHooks::Event& ecx, const std::string& label) {
                           // The chosen option is sent as its label together with the action id,
                           // not as an index.
                           ecx.dispatch_typed_action_to_top_view(
                               TerminalAction{actions::PickAgentQuestionOption{action, label}});
                         },
                         dispatching(actions::ConfirmAgentQuestion{action}),
                         dispatching(actions::SubmitAgentQuestionText{action}));
                   });
}

// A plan starts as pending and leaves that state only for Approved, shown as implementing, or for
// Refining. Both buttons send the plan's id; the block id travels in the card.
AgentBlockText::Line plan_line(std::uint64_t block_id, const ctl::PlanReview& plan) {
  rich::PlanReviewCard card{block_id, plan.content, rich::PlanReviewCard::State::Pending};
  if (plan.status == ctl::PlanStatus::Approved)
    card.state = rich::PlanReviewCard::State::Implementing;
  if (plan.status == ctl::PlanStatus::Refining) card.state = rich::PlanReviewCard::State::Refining;
  return card_line("Agent \u00b7 Plan", Tone::Note,
                   [card = std::move(card), id = plan.plan_id](AgentCardContext& cx) {
                     return rich::render_plan_review(card, cx.rich,
                                                     dispatching(actions::ApprovePlan{id}),
                                                     dispatching(actions::RefinePlan{id}));
                   });
}

// The card starts as pending and each known outcome overrides that, so a status not listed here is
// shown as still waiting for an answer.
AgentBlockText::Line approval_line(std::uint64_t block_id, const ctl::ApprovalRequest& request) {
  rich::ApprovalCard card{block_id, request.command, request.reason,
                          rich::ApprovalCard::State::Pending};
  if (request.status == ctl::ApprovalStatus::Approved)
    card.state = rich::ApprovalCard::State::Approved;
  if (request.status == ctl::ApprovalStatus::ApprovedAlways) {
    card.state = rich::ApprovalCard::State::AlwaysAllowed;
  }
  if (request.status == ctl::ApprovalStatus::Rejected)
    card.state = rich::ApprovalCard::State::Rejected;
  std::string title = rich::approval_command_text(request.command);
  return card_line(
      std::move(title), Tone::Note,
      [card = std::move(card), action = request.action_id](AgentCardContext& cx) {
        // Makes the click handler for one of the three answers. Each handler carries its own hook,
        // action id and answer, so the three differ only in the answer they report.
        const auto answer = [hook = cx.hooks.answer, action](AgentCardHooks::Answer a) {
          return [hook, action, a](AgentCardHooks::Event& ecx) {
            if (hook) hook(ecx, action, a);
          };
        };
        rich::ApprovalCard shown = card;
        // The feedback editor goes only to the request it was opened for. It is set on a copy,
        // which leaves the captured card without an editor for the next draw.
        if (cx.feedback_for == action) shown.feedback_editor = cx.feedback_editor;
        // The copy icon copies the command as the agent gave it, not its shown form.
        return rich::render_approval_card(
            shown, cx.rich, answer(AgentCardHooks::Answer::Approve),
            answer(AgentCardHooks::Answer::AllowAlways), answer(AgentCardHooks::Answer::Reject),
            [copy = cx.hooks.copy_text, command = card.command](AgentCardHooks::Event& ecx) {
              if (copy) copy(ecx, command);
            });
      });
}

// The whole result is captured by value, since the callback needs its command, exit code and
// preview each time it draws.
AgentBlockText::Line result_line(const ctl::ActionResult& result) {
  return card_line("$ " + result.command, Tone::Note, [result](AgentCardContext& cx) {
    return rich::render_agent_result_block(result.command, result.exit_code, result.output_preview,
                                           cx.rich.look);
  });
}

AgentBlockText::Line request_line(std::uint64_t block_id, const ctl::UserQuery& query,
                                  bool restorable) {
  rich::UserMessageCard card;
  card.block_id = block_id;
  // The request carries its text files inside fenced blocks; the card shows what was typed
  // and a chip for each of those files, as for the other attachments.
  agent::attachments::FoldedRequest folded =
      agent::attachments::split_inline_text_attachments(query.text);
  // Only the typed prompt reaches the card, while the line's title and the copy button below keep
  // the full query text, inlined files included.
  card.text = std::move(folded.prompt);
  for (auto& name : folded.names)
    card.attachments.push_back({std::move(name), false, std::nullopt});
  // Chips for inlined files come first, with no path and not marked as images; real attachments
  // follow with whatever path they have.
  for (const auto& a : query.attachments) {
    card.attachments.push_back(
        {a.name, a.is_image, a.path ? std::optional<std::string>(a.path->string()) : std::nullopt});
  }
  for (const auto& b : query.attached_blocks) card.attached_blocks.push_back(b.block_id);
  // Both conditions are needed: the caller lists the block as restorable, and the query itself has
  // a checkpoint to go back to.
  card.restorable = restorable && query.checkpoint.has_value();
  return card_line(
      "\u203a " + query.text, Tone::Request,
      [card = std::move(card), full = query.text](AgentCardContext& cx) {
        const AgentCardHooks& hooks = cx.hooks;
        return rich::render_user_message_card(
            card, cx.rich,
            [copy = hooks.copy_text, text = full](AgentCardHooks::Event& ecx) {
              if (copy) copy(ecx, text);
            },
            [toggle = hooks.toggle_checkpoint, id = card.block_id](AgentCardHooks::Event& ecx) {
              if (toggle) toggle(ecx, id);
            });
      });
}

AgentBlockText::Line message_line(std::uint64_t block_id, const ctl::AgentMessage& message) {
  auto line = card_line(
      message.text, Tone::Reply,
      [block_id, text = message.text, streaming = message.is_streaming](AgentCardContext& cx) {
        return rich::render_agent_message(block_id, text, streaming, cx.rich);
      });
  // Marks the text as complete once streaming has stopped; until then the line stays unfinished.
  line.finished = !message.is_streaming;
  return line;
}

AgentBlockText::Line error_line(std::uint64_t block_id, const ctl::ErrorBlock& error) {
  // The card is made once, when the line is built. The continue action is passed for every kind of
  // error; whether a retry makes sense is recorded in the card's retryable flag.
  return card_line(
      error.message, Tone::Error, [card = error_card(block_id, error)](AgentCardContext& cx) {
        return rich::render_error_card(card, cx.rich, dispatching(actions::ContinueAgent{}));
      });
}

// Adds one block to the turn's totals. Blocks that are not tool steps leave the tally as it was,
// and a step that is still running counts like a finished one.
void tally_step(const ctl::AgentBlock& block, rich::TurnTally& tally) {
  // A step that failed or was refused changed nothing and ran nothing to count.
  if (const auto* step = std::get_if<ctl::ToolStep>(&block.kind);
      step && step->status != ctl::ToolStepStatus::Error) {
    rich::tally_turn_tool_activity(step->name, step->tool_id, step->diff, tally);
  }
}

AgentBlockText::Line turn_header_line(std::uint64_t block_id, const ctl::TurnGroup& turn) {
  rich::TurnHeader header{block_id, turn.expanded, std::nullopt, turn.status_note};
  // The summary is worked out only once the turn has a duration. The tally covers every child
  // whether or not the turn is unfolded, so folding does not change the figures.
  if (turn.duration_ms) {
    // Tool steps inside the turn's activity groups count as the turn's own.
    rich::TurnTally tally;
    for (const ctl::AgentBlock& child : turn.children) {
      tally_step(child, tally);
      // The search goes one level down: steps directly in the turn and steps in its activity
      // groups.
      if (const auto* group = std::get_if<ctl::ActivityGroup>(&child.kind)) {
        for (const ctl::AgentBlock& member : group->blocks) tally_step(member, tally);
      }
    }
    header.summary =
        tools::turn_summary_text(tally.changed_files.size(), tally.added, tally.removed,
                                 tally.commands, tally.reads, turn.duration_ms);
  }
  std::string title = rich::turn_header_text(header);
  return card_line(
      std::move(title), Tone::Note, [header = std::move(header)](AgentCardContext& cx) {
        return rich::render_turn_header(
            header, cx.rich,
            [toggle = cx.hooks.toggle_group, id = header.block_id](AgentCardHooks::Event& ecx) {
              if (toggle) toggle(ecx, id);
            });
      });
}

// Only tool and thinking steps can be running here. An approval still waiting for its answer does
// not make its group count as running.
bool is_running(const ctl::AgentBlock& block) {
  if (const auto* step = std::get_if<ctl::ToolStep>(&block.kind)) {
    return step->status == ctl::ToolStepStatus::Running;
  }
  if (const auto* thinking = std::get_if<ctl::ThinkingStep>(&block.kind))
    return !thinking->complete;
  return false;
}

// Sorts each tool step into exactly one of files, searches or tools by its exact name; a name not
// listed lands in tools. One thinking step, two "Read File" and one "Grep" add 1 to thinking, 2 to
// files and 1 to searches. Approvals and results are not counted.
rich::ActivityCounts activity_counts(const std::vector<ctl::AgentBlock>& members) {
  rich::ActivityCounts counts;
  for (const ctl::AgentBlock& member : members) {
    if (std::holds_alternative<ctl::ThinkingStep>(member.kind)) ++counts.thinking;
    const auto* step = std::get_if<ctl::ToolStep>(&member.kind);
    if (!step) continue;
    const std::string_view name = step->name;
    if (name == "Read File" || name == "Edit File" || name == "Write File" ||
        name == "Batch Edit" || name == "Apply Patch") {
      ++counts.files;
    } else if (name == "Grep" || name == "Find" || name == "Search Codebase") {
      ++counts.searches;
    } else {
      ++counts.tools;
    }
  }
  return counts;
}

// The compact form of an approval inside a group: it shows the command and a badge but is given no
// answer handlers, unlike the full card from approval_line.
AgentBlockText::Line group_approval_line(const ctl::ApprovalRequest& request) {
  return card_line(
      rich::approval_command_text(request.command), Tone::Note, [request](AgentCardContext& cx) {
        const auto& colors = cx.rich.look.colors;
        const char* badge = "Pending";
        if (request.status == ctl::ApprovalStatus::Approved) badge = "Approved";
        if (request.status == ctl::ApprovalStatus::ApprovedAlways) badge = "Always allowed";
        const bool rejected = request.status == ctl::ApprovalStatus::Rejected;
        if (rejected) badge = "Rejected";
        // Only a rejection uses the other colour; a pending request shares its colour with the
        // approved ones. Colours are read from the context at draw time, so they follow the look
        // in use then.
        return rich::activity_approval_row(
            request.command, badge, rejected ? colors.normal[1] : colors.normal[2], cx.rich.look);
      });
}

// A run of steps folded into one header line; unfolded, its steps, approvals and results
// below it, each drawn by its own builder.
AgentBlockText::Line activity_group_line(std::uint64_t block_id, const ctl::ActivityGroup& group,
                                         const std::set<std::uint64_t>& flipped) {
  rich::ActivityGroupHeader header{block_id, group.expanded,
                                   std::ranges::any_of(group.blocks, is_running),
                                   activity_counts(group.blocks)};
  std::vector<AgentBlockText::Line> members;
  // Member lines are built only for an unfolded group. The header above has its counts and running
  // state either way, so a folded group still reports them.
  if (group.expanded) {
    for (const ctl::AgentBlock& member : group.blocks) {
      if (const auto* step = std::get_if<ctl::ToolStep>(&member.kind)) {
        members.push_back(tool_step_line(member.id, *step, flipped));
      } else if (const auto* thinking = std::get_if<ctl::ThinkingStep>(&member.kind)) {
        members.push_back(thinking_line(member.id, *thinking, flipped));
      } else if (const auto* request = std::get_if<ctl::ApprovalRequest>(&member.kind)) {
        members.push_back(group_approval_line(*request));
      } else if (const auto* result = std::get_if<ctl::ActionResult>(&member.kind)) {
        members.push_back(result_line(*result));
      }
    }
  }
  std::string title = rich::activity_group_title(header);
  return card_line(std::move(title), Tone::Note,
                   [header, members = std::move(members)](AgentCardContext& cx) {
                     std::vector<pembraui_core::elements::ElementPtr> drawn;
                     for (const AgentBlockText::Line& member : members) {
                       // Members are drawn with the same context as the group, so their hooks,
                       // diff folds and hover states work as they would outside it.
                       drawn.push_back(member.card(cx));
                     }
                     return rich::render_activity_group(
                         header, std::move(drawn), cx.rich,
                         dispatching(actions::ToggleBlockExpansion{header.block_id}));
                   });
}

// A turn is one framed section: its header and rows stand 16 px in from the left, 13 px
// from the right and 2 px apart, each row a further 16 px in, and the frame closes 8 px
// under its last line. The rows are lines of their own, so each carries its share.
AgentBlockText::Line indented(AgentBlockText::Line line) {
  // The old callback is moved into the new one, which draws it and then pads the result. It is
  // called without a check, so the line must come with a card, as every line from card_line does
  // here.
  line.card = [card = std::move(line.card)](AgentCardContext& cx) {
    return pembraui_core::elements::boxed(
        pembraui_core::elements::Container(card(cx)).with_padding({2, 32, 0, 13}));
  };
  return line;
}

AgentBlockText::Line closing_turn_frame(AgentBlockText::Line line) {
  // A line without a card has nothing to pad and is returned as it came; wrapping it would make
  // the new callback call an empty one.
  if (!line.card) return line;
  line.card = [card = std::move(line.card)](AgentCardContext& cx) {
    return pembraui_core::elements::boxed(
        pembraui_core::elements::Container(card(cx)).with_padding({0, 0, 8, 0}));
  };
  return line;
}

// A reply inside a turn: its markdown on the turn's indent, with a little room above and
// below it like the turn's other rows.
AgentBlockText::Line turn_message_line(std::uint64_t block_id, const ctl::AgentMessage& message) {
  // The markdown renderer takes "finished", while render_agent_message takes "streaming", its
  // opposite. Swapping the two would treat a live reply as complete.
  const bool finished = !message.is_streaming;
  auto line = card_line(message.text, Tone::Reply,
                        [block_id, text = message.text, finished](AgentCardContext& cx) {
                          return pembraui_core::elements::boxed(
                              pembraui_core::elements::Container(
                                  rich::render_markdown_message(text, block_id, cx.rich, finished))
                                  .with_padding({4, 0, 4, 0}));
                        });
  line.finished = finished;
  return indented(std::move(line));
}

// The rows of an unfolded turn: its messages, steps, groups and placeholder; what else a
// turn might hold is not part of its work and takes no room.
void turn_lines(const ctl::TurnGroup& turn, const std::set<std::uint64_t>& flipped,
                std::vector<AgentBlockText::Line>& lines) {
  // A folded turn adds no rows, which leaves its header as the last line, and the closing space
  // then goes under that.
  if (!turn.expanded) return;
  for (const ctl::AgentBlock& child : turn.children) {
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, ctl::AgentMessage>) {
            // A blank reply, such as one that has only just begun to stream, is skipped so that it
            // does not leave an empty padded row. Messages outside a turn are not filtered this
            // way.
            if (!kelmora_common::trim_unicode_white_space(kind.text).empty()) {
              lines.push_back(turn_message_line(child.id, kind));
            }
          } else if constexpr (std::is_same_v<K, ctl::ToolStep>) {
            lines.push_back(indented(tool_step_line(child.id, kind, flipped)));
          } else if constexpr (std::is_same_v<K, ctl::ThinkingStep>) {
            lines.push_back(indented(thinking_line(child.id, kind, flipped)));
          } else if constexpr (std::is_same_v<K, ctl::Loading>) {
            lines.push_back(indented(loading_line(child.id, kind)));
          } else if constexpr (std::is_same_v<K, ctl::ActivityGroup>) {
            lines.push_back(indented(activity_group_line(child.id, kind, flipped)));
          }
        },
        child.kind);
  }
}

// Appends the lines of one block, choosing the builder at compile time from the block's kind. Most
// kinds add one line; a turn adds its header and then its rows, and Empty adds none, since no
// branch takes it.
void block_lines(const ctl::AgentBlock& block, const std::set<std::uint64_t>& restorable,
                 const std::set<std::uint64_t>& flipped, std::vector<AgentBlockText::Line>& lines) {
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ctl::UserQuery>) {
          lines.push_back(request_line(block.id, kind, restorable.contains(block.id)));
        } else if constexpr (std::is_same_v<K, ctl::AgentMessage>) {
          lines.push_back(message_line(block.id, kind));
        } else if constexpr (std::is_same_v<K, ctl::SystemNote>) {
          lines.push_back(
              card_line(kind.text, Tone::Note, [text = kind.text](AgentCardContext& cx) {
                return rich::render_system_note(text, cx.rich.look);
              }));
        } else if constexpr (std::is_same_v<K, ctl::QueuedMessage>) {
          lines.push_back(card_line(
              kind.text, Tone::Note,
              [id = block.id, text = kind.text, queue = kind.queue_id](AgentCardContext& cx) {
                return rich::render_queued_message(
                    id, text, cx.rich, dispatching(actions::CancelQueuedMessage{queue}));
              }));
        } else if constexpr (std::is_same_v<K, ctl::Loading>) {
          lines.push_back(loading_line(block.id, kind));
        } else if constexpr (std::is_same_v<K, ctl::ThinkingStep>) {
          lines.push_back(thinking_line(block.id, kind, flipped));
        } else if constexpr (std::is_same_v<K, ctl::UserQuestion>) {
          lines.push_back(question_line(block.id, kind));
        } else if constexpr (std::is_same_v<K, ctl::PlanReview>) {
          lines.push_back(plan_line(block.id, kind));
        } else if constexpr (std::is_same_v<K, ctl::ToolStep>) {
          lines.push_back(tool_step_line(block.id, kind, flipped));
        } else if constexpr (std::is_same_v<K, ctl::ApprovalRequest>) {
          lines.push_back(approval_line(block.id, kind));
        } else if constexpr (std::is_same_v<K, ctl::ActionResult>) {
          lines.push_back(result_line(kind));
        } else if constexpr (std::is_same_v<K, ctl::ErrorBlock>) {
          lines.push_back(error_line(block.id, kind));
        } else if constexpr (std::is_same_v<K, ctl::ActivityGroup>) {
          lines.push_back(activity_group_line(block.id, kind, flipped));
        } else if constexpr (std::is_same_v<K, ctl::TurnGroup>) {
          lines.push_back(turn_header_line(block.id, kind));
          turn_lines(kind, flipped, lines);
          // The header was just added, so there is a last line to take even when the turn has no
          // rows. This has to follow turn_lines, or the space would end up under the header
          // instead of the last row.
          lines.back() = closing_turn_frame(std::move(lines.back()));
        }
      },
      block.kind);
}

}  // namespace

// Returns one entry per block in the same order, so positions match the input; an Empty block gets
// an entry without lines. Both sets hold block ids.
std::vector<AgentBlockText> agent_block_texts(std::span<const ctl::AgentBlock> blocks,
                                              const std::set<std::uint64_t>& restorable,
                                              const std::set<std::uint64_t>& flipped_steps) {
  std::vector<AgentBlockText> texts;
  texts.reserve(blocks.size());
  for (const ctl::AgentBlock& block : blocks) {
    AgentBlockText text{block.id, {}};
    block_lines(block, restorable, flipped_steps, text.lines);
    // The plain text is asked for with the block alone, so neither the flipped folds nor the
    // restorable set reaches it.
    text.plain = agent_block_plain_lines(block);
    texts.push_back(std::move(text));
  }
  return texts;
}

rich_output::ErrorCard error_card(std::uint64_t block_id, const ctl::ErrorBlock& error) {
  // Errors start out as retryable, and only the two kinds that another try cannot cure, missing
  // sign-in and used-up credits, turn that off. The switch has no default, so a kind without a
  // case would leave the title empty.
  rich::ErrorCard card{block_id, {}, error.message, true};
  switch (error.kind) {
    case ctl::ErrorKind::Auth:
      card.title = "Agent \u00b7 Sign in Required";
      card.retryable = false;
      break;
    case ctl::ErrorKind::InsufficientCredits:
      card.title = "Agent \u00b7 Credits Exhausted";
      card.retryable = false;
      break;
    case ctl::ErrorKind::Network:
      card.title = "Agent \u00b7 Network Error";
      break;
    case ctl::ErrorKind::Busy:
      card.title = "Agent \u00b7 Busy";
      break;
    case ctl::ErrorKind::Internal:
      card.title = "Agent \u00b7 Error";
      break;
  }
  return card;
}

// Counts lines, not line breaks: a trailing newline ends the last line and does not start another.
// So "a\nb" and "a\nb\n" both give 2, a lone "\n" gives 1 and an empty text 0.
std::size_t text_line_count(std::string_view text) {
  // Must come first, because back() may not be called on an empty view.
  if (text.empty()) return 0;
  const auto breaks = static_cast<std::size_t>(std::ranges::count(text, '\n'));
  return text.back() == '\n' ? breaks : breaks + 1;
}

// Gives other code the same figure that agent_block_height_list uses, so a single block can be
// measured again without redoing the list.
float agent_block_height_estimate(const ctl::AgentBlock& block,
                                  const std::set<std::uint64_t>& flipped_steps) {
  return estimate(block, flipped_steps);
}

std::vector<HeightEntry> agent_block_height_list(std::span<const ctl::AgentBlock> blocks,
                                                 const std::set<std::uint64_t>& flipped_steps) {
  std::vector<HeightEntry> entries;
  if (blocks.empty()) return entries;
  entries.reserve(blocks.size());
  // Every block gets an entry, in order, including an Empty one with height 0, so the list lines
  // up with the blocks and with the result of agent_block_texts.
  for (const ctl::AgentBlock& block : blocks) {
    entries.push_back({true, estimate(block, flipped_steps), block.id, block.created_instant});
  }
  return entries;
}

}  // namespace kelmora::terminal::view
