#pragma once

// The self-heal card under a failed block's output: the full card (what went wrong, the
// suggested command and what to do with it), the collapsed bar of a fix found in the
// background, the error card of a failed analysis, and the question the fix agent asks
// before it changes files or runs a command. Built every frame from the block's state;
// it keeps nothing of its own but the mouse states of its buttons.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora/terminal/rich_output/rich_context.hpp"

namespace kelmora::terminal::rich_output {

// What a button of the card asks of the view.
enum class FixCardAction : std::uint8_t {
  RunBlockFix,      // put the suggested command into the input
  AutoFixBlock,     // let the fix agent work on the block
  OpenInAgent,      // hand the failure to the agent conversation
  DismissBlockFix,  // close the card
  RevealBlockFix,   // open a collapsed fix
  ApproveFixStep,   // let the fix agent's waiting step run
  DeclineFixStep,   // refuse it; the agent goes on without it
};

// The action of a card button, by its label (byte for byte). An unknown label dismisses,
// so a button never does more than close the card.
FixCardAction fix_card_action(std::string_view label);

using FixCardClick =
    std::function<void(pembraui_core::core::EventContext&, FixCardAction, std::uint64_t block_id)>;

struct FixCard {
  enum class Form : std::uint8_t { Full, Collapsed, Error, Approval };
  Form form = Form::Full;
  std::uint64_t block_id = 0;
  std::string explanation;                       // Full
  std::optional<std::string> suggested_command;  // Full: shown when not blank
  std::string error;                             // Error: the message
  std::string approval;  // Approval: the step the agent waits on, shown in its visible form
  FixCardClick on_click;
};

// A card button with the id "fix-<block>-<label>"; its click asks `fix_card_action(label)`.
pembraui_core::elements::ElementPtr fix_card_button(const std::string& label, bool primary,
                                                    std::uint64_t block_id, RichContext& context,
                                                    FixCardClick on_click);

// The title band: a dot and "Fix · Kelmora" in `mark`, the mark's bar on the left edge and
// a hairline above in `base` mixed 16 % toward `target`.
pembraui_core::elements::ElementPtr fix_card_header(pembraui_core::scene::ColorU mark,
                                                    theme::Rgba base, theme::Rgba target,
                                                    const RichLook& look);

pembraui_core::elements::ElementPtr render_fix_card(FixCard card, RichContext& context);

}  // namespace kelmora::terminal::rich_output
