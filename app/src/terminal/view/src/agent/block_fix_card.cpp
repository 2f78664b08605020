// The self-heal card under a failed command block: which form the block's displayed
// state asks for, and where its buttons send the user's answer.

#include <memory>

#include "kelmora/terminal/rich_output/fix_card.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
using rich_output::FixCard;
using rich_output::FixCardAction;

namespace {

std::optional<FixCard::Form> card_form(const SelfHealState& shown) {
  switch (shown.kind) {
    case SelfHealKind::Ready:
      return FixCard::Form::Full;
    case SelfHealKind::ReadyCollapsed:
      return FixCard::Form::Collapsed;
    case SelfHealKind::Error:
      return FixCard::Form::Error;
    case SelfHealKind::AgentRunning:
      // A working fix agent shows nothing unless it waits for the user.
      if (!shown.approval.empty()) return FixCard::Form::Approval;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

TerminalAction pane_action(FixCardAction action, std::uint64_t block) {
  switch (action) {
    case FixCardAction::RunBlockFix:
      return actions::RunBlockFix{block};
    case FixCardAction::AutoFixBlock:
      return actions::AutoFixBlock{block};
    case FixCardAction::OpenInAgent:
      return actions::OpenInAgent{block};
    case FixCardAction::RevealBlockFix:
      return actions::RevealBlockFix{block};
    default:
      return actions::DismissBlockFix{block};
  }
}

}  // namespace

el::ElementPtr TerminalView::render_fix_card(model::BlockId block, const SelfHealEntries& entries,
                                             rich_output::RichContext& context) const {
  SelfHealState shown = displayed_self_heal(entries, block);
  const auto form = card_form(shown);
  if (!form) return nullptr;
  FixCard card;
  card.form = *form;
  card.block_id = block;
  card.explanation = std::move(shown.explanation);
  card.suggested_command = std::move(shown.suggested_command);
  card.error = std::move(shown.error);
  card.approval = std::move(shown.approval);
  // The fix agent's waiting step is answered straight to the store, which then works on
  // and tells the pane; everything else is one of the pane's actions.
  card.on_click = [port = std::weak_ptr<SelfHealPort>(self_heal_)](
                      core::EventContext& ecx, FixCardAction action, std::uint64_t id) {
    if (action == FixCardAction::ApproveFixStep || action == FixCardAction::DeclineFixStep) {
      if (auto store = port.lock()) {
        store->resolve_fix_step(id, action == FixCardAction::ApproveFixStep);
      }
      return;
    }
    ecx.dispatch_typed_action_to_top_view(pane_action(action, id));
  };
  return rich_output::render_fix_card(std::move(card), context);
}

}  // namespace kelmora::terminal::view
