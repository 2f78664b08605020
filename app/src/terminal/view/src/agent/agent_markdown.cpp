/*
 * Connects the agent's rich replies and cards to the pane. Card clicks become typed actions sent
 * to the top view, while link clicks are handled on the spot, either in the shared render state or
 * by opening the browser. That render state is created on first use and kept by the pane, so a
 * selected link lasts from one render to the next. Each card render builds its context and hooks
 * anew.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace rich = rich_output;

namespace {

constexpr std::string_view kAgentLinkTarget = "kelmora::terminal::view::agent_markdown";

// The link hook holds a share of the state, so a click that comes after the render still has a
// valid state to write to.
rich::RichHooks agent_reply_hooks(std::shared_ptr<rich::RichRenderState> state) {
  rich::RichHooks hooks;
  hooks.on_link = [state](core::EventContext& ecx, core::AppContext& app,
                          const rich::LinkAction& action) {
    switch (action.kind) {
      case rich::LinkAction::Kind::Select:
        state->selected_link = rich::SelectedLink{action.url, action.block_id};
        ecx.notify_current_view();
        break;
      case rich::LinkAction::Kind::Open:
        // A model's text decides these URLs: only web pages go to the browser, never
        // kelmora:// deep links, local files or other handlers.
        if (rich::link_opens_in_browser(action.url)) {
          app.open_url(action.url);
        } else {
          kelmora_common::log_info(kAgentLinkTarget,
                                   "[agent] link not opened: only http and https links open");
        }
        break;
      case rich::LinkAction::Kind::ClearHints:
        break;
    }
  };
  hooks.redraw = [](core::EventContext& ecx) { ecx.notify_current_view(); };
  return hooks;
}

// The reason as typed, none while the editor holds only blanks.
std::optional<std::string> reject_feedback(const std::weak_ptr<const InputEditorPort>& feedback) {
  // The editor is held weakly, and one that is gone counts as no reason given.
  const auto editor = feedback.lock();
  if (!editor) return std::nullopt;
  std::string text = editor->text();
  // No-break and ideographic spaces are blanks too.
  if (kelmora_common::trim_unicode_white_space(text).empty()) return std::nullopt;
  // The trimmed form is only used for the test above; the text goes out with its blanks.
  return text;
}

// The cards' clicks become the pane's actions; a rejection takes the reason typed into
// `feedback` with it.
AgentCardHooks agent_card_hooks(std::weak_ptr<const InputEditorPort> feedback) {
  // Captures nothing, so each hook can keep its own copy beyond this function's return.
  const auto dispatch = [](core::EventContext& ecx, TerminalAction action) {
    ecx.dispatch_typed_action_to_top_view(std::move(action));
  };
  AgentCardHooks hooks;
  hooks.toggle_step = [dispatch](core::EventContext& ecx, std::uint64_t id) {
    dispatch(ecx, actions::ToggleToolStep{id});
  };
  hooks.toggle_group = [dispatch](core::EventContext& ecx, std::uint64_t id) {
    dispatch(ecx, actions::ToggleBlockExpansion{id});
  };
  hooks.toggle_diff = [dispatch](core::EventContext& ecx, const std::string& tool_id) {
    dispatch(ecx, actions::ToggleDiffExpand{tool_id});
  };
  hooks.answer = [dispatch, feedback](core::EventContext& ecx,
                                      const kelmora_persistence::Uuid& action,
                                      AgentCardHooks::Answer answer) {
    switch (answer) {
      case AgentCardHooks::Answer::Approve:
        dispatch(ecx, actions::ApproveAgentAction{action});
        break;
      case AgentCardHooks::Answer::AllowAlways:
        dispatch(ecx, actions::AllowToolAlways{action});
        break;
      case AgentCardHooks::Answer::Reject:
        // The reason is read at the moment of the click, so it includes what was typed after the
        // card was drawn.
        dispatch(ecx, actions::RejectAgentAction{action, reject_feedback(feedback)});
        break;
    }
  };
  hooks.toggle_checkpoint = [dispatch](core::EventContext& ecx, std::uint64_t id) {
    dispatch(ecx, actions::ToggleCheckpointPreview{id});
  };
  hooks.copy_text = [dispatch](core::EventContext& ecx, const std::string& text) {
    dispatch(ecx, actions::CopyText{text});
  };
  return hooks;
}

}  // namespace

rich::RichContext TerminalView::agent_rich_context(const GridLinesStyle& style) {
  if (!rich_state_) rich_state_ = std::make_shared<rich::RichRenderState>();
  const auto diagrams = agent_ ? agent_->diagrams() : nullptr;
  rich::RichLook look{theme, style.font, terminal_font_size()};
  // Tables size their columns by characters: the grid's measured cell is the advance of
  // the same monospaced family, when the reply's text is drawn at the grid's size.
  if (std::fabs(look.scaled(14) - style.font_size) < 0.01f) look.char_advance = cell_size.width;
  // Leaves 32 of the pane's width unused and never goes below 0: a pane 800 wide gives 768, one 20
  // wide gives 0.
  return rich::RichContext(look, *rich_state_, agent_reply_hooks(rich_state_), diagrams.get(),
                           std::max(pane_width - 32.0f, 0.0f));
}

el::ElementPtr TerminalView::render_agent_card(const AgentBlockText::Line& line,
                                               const GridLinesStyle& style) {
  rich::RichContext context = agent_rich_context(style);
  const AgentCardHooks hooks = agent_card_hooks(feedback_editor_);
  AgentCardContext cards{context, expanded_diffs, hooks};
  if (agent_) {
    // An editor goes to the card together with the id it answers for, and only once it has a view
    // id. Without an agent neither editor is offered, as there is no approval or question to tie
    // it to.
    if (feedback_editor_ && feedback_editor_->view_id()) {
      cards.feedback_editor = feedback_editor_->view_id();
      cards.feedback_for = agent_->pending_approval_id();
    }
    if (answer_editor_ && answer_editor_->view_id()) {
      cards.answer_editor = answer_editor_->view_id();
      cards.answer_for = agent_->open_question();
    }
  }
  return line.card(cards);
}

}  // namespace kelmora::terminal::view
