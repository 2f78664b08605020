/*
 * Renders the agent's part of a terminal view, either as interactive cards or as markdown replies,
 * and connects what the user does there to the rest of the app. Both render methods build a
 * short-lived RichContext around rich_state_, which is created on first use and then shared, so a
 * selected link outlasts a single render. Card events are dispatched to the top view as typed
 * actions, while link events are handled in place.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/view/actions.hpp"
#include "kelmora/terminal/view/terminal_view.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace rich = rich_output;

namespace {

constexpr std::string_view kAgentLinkTarget = "kelmora::terminal::view::agent_markdown";

// The link hook holds its own shared_ptr to the state, so the state stays alive for as long as a
// rendered element still carries the hook, even past the view.
rich::RichHooks agent_reply_hooks(std::shared_ptr<rich::RichRenderState> state) {
  rich::RichHooks hooks;
  hooks.on_link = [state](core::EventContext& ecx, core::AppContext& app,
                          const rich::LinkAction& action) {
    switch (action.kind) {
      case rich::LinkAction::Kind::Select:
        // The state is written before the view is notified, so the redraw this asks for finds the
        // new selection, with the block id that tells equal links in two blocks apart.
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

// The cards' clicks become the pane's actions.
AgentCardHooks agent_card_hooks() {
  // The lambda captures nothing, so each hook can hold a copy. What a hook needs to know, such as
  // a step id or tool id, comes in with the call.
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
  hooks.answer = [dispatch](core::EventContext& ecx, const kelmora_persistence::Uuid& action,
                            AgentCardHooks::Answer answer) {
    switch (answer) {
      case AgentCardHooks::Answer::Approve:
        dispatch(ecx, actions::ApproveAgentAction{action});
        break;
      case AgentCardHooks::Answer::AllowAlways:
        dispatch(ecx, actions::AllowToolAlways{action});
        break;
      case AgentCardHooks::Answer::Reject:
        dispatch(ecx, actions::RejectAgentAction{action, std::nullopt});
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

el::ElementPtr TerminalView::render_agent_card(const AgentBlockText::Line& line,
                                               const GridLinesStyle& style) {
  if (!rich_state_) rich_state_ = std::make_shared<rich::RichRenderState>();
  // 32 is taken off the pane width for the content; a pane narrower than that gives 0 instead of a
  // negative width.
  rich::RichContext context(rich::RichLook{theme, style.font, terminal_font_size()}, *rich_state_,
                            agent_reply_hooks(rich_state_), nullptr,
                            std::max(pane_width - 32.0f, 0.0f));
  // One set of hooks serves all views, which works because the hooks keep no view or pane state
  // and reach the view through the event context. Capturing a view in them would tie each card to
  // the first view that rendered one.
  static const AgentCardHooks hooks = agent_card_hooks();
  AgentCardContext cards{context, expanded_diffs, hooks};
  return line.card(cards);
}

el::ElementPtr TerminalView::render_agent_markdown(const AgentBlockText::Line& line,
                                                   std::uint64_t block_id,
                                                   const GridLinesStyle& style) {
  if (!rich_state_) rich_state_ = std::make_shared<rich::RichRenderState>();
  // The local keeps its hold on the diagrams until the method returns, because the context gets
  // only a raw pointer. Without an agent that pointer is null.
  const auto diagrams = agent_ ? agent_->diagrams() : nullptr;
  rich::RichLook look{theme, style.font, terminal_font_size()};
  // Tables size their columns by characters: the grid's measured cell is the advance of
  // the same monospaced family, when the reply's text is drawn at the grid's size.
  if (std::fabs(look.scaled(14) - style.font_size) < 0.01f) look.char_advance = cell_size.width;
  rich::RichContext context(look, *rich_state_, agent_reply_hooks(rich_state_), diagrams.get(),
                            std::max(pane_width - 32.0f, 0.0f));
  return rich::render_markdown_message(line.text, block_id, context, line.finished);
}

}  // namespace kelmora::terminal::view
