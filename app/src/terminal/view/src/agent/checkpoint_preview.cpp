// The checkpoint preview of a request, laid over the pane's block list.

#include <memory>
#include <string>
#include <utility>

#include "kelmora/terminal/rich_output/checkpoint_preview.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/input/slash_commands.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "pembraui_core/elements/stack.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace rich = rich_output;

// Returns the area untouched when no preview is open, there is no agent or the agent has no
// changes for the block. Otherwise the area is wrapped in a stack with the panel on top.
el::ElementPtr TerminalView::with_checkpoint_preview(el::ElementPtr area) {
  const auto block = popups.checkpoint_preview;
  if (!block || !agent_) return area;
  const auto changes = agent_->checkpoint_changed_files(*block);
  if (!changes) return area;
  rich::CheckpointPreview preview;
  for (const auto& file : changes->files) {
    preview.files.push_back({file.path, file.added, file.removed});
  }
  const auto [reverted, kept] = checkpoint_revert_counts(*changes);
  preview.confirm_lines = checkpoint_restore_confirm_text(reverted, changes->later_messages, kept);
  preview.owner = pane_id;
  // Builds a click handler that owns its action. Each click sends a copy, so the handler still
  // works if it is called again.
  const auto dispatch = [](TerminalAction action) {
    return [action = std::move(action)](core::EventContext& ecx) {
      ecx.dispatch_typed_action_to_top_view(action);
    };
  };
  // Cancel and a click anywhere else close the preview; Restore is the confirmation.
  rich::CheckpointPreviewClicks clicks{
      dispatch(TerminalAction{actions::CloseCheckpointPreview{}}),
      dispatch(TerminalAction{actions::RestoreToMessageConfirmed{*block}}),
      dispatch(TerminalAction{actions::CloseCheckpointPreview{}})};
  if (!rich_state_) rich_state_ = std::make_shared<rich::RichRenderState>();
  rich::RichContext context(rich::RichLook{theme, font_family_id, terminal_font_size()},
                            *rich_state_, {});
  // Must match the name under which the request's button saves its position; block 12 gives
  // "checkpoint_btn_12". With another name the panel would stay hidden without any message,
  // because missing anchors are silenced below.
  const std::string anchor = "checkpoint_btn_" + std::to_string(*block);
  auto x = el::PositionSpec::anchored(anchor, el::AnchorPoint::Start, el::AnchorPoint::Start);
  auto y = el::PositionSpec::anchored(anchor, el::AnchorPoint::End, el::AnchorPoint::Start, 4);
  // Scrolled out of view the button saves no place: the panel waits for it.
  x.silent_if_missing = y.silent_if_missing = true;
  auto stack = std::make_unique<el::Stack>();
  // The area goes in first so that the panel added after it lies over it. The move also empties
  // `area`, so the early returns have to come before this point.
  stack->add_child(std::move(area));
  stack->add_positioned_child(rich::render_checkpoint_preview(
                                  preview, context, scrolls.checkpoint_preview, std::move(clicks)),
                              el::ChildPositioning{std::move(x), std::move(y)});
  return stack;
}

}  // namespace kelmora::terminal::view
