/*
 * Draws the card that offers a fix for a command block, in one of four forms: a collapsed bar, an
 * error, a step that waits for approval, or the full suggestion. Most buttons go through
 * fix_card_button, where the label's text decides the action; a click hands that action and the
 * block's id to the card's handler. The handler may be empty, and a click then does nothing.
 * Labels and fix_card_action therefore have to change together.
 */
#include "kelmora/terminal/rich_output/fix_card.hpp"

#include <utility>
#include <vector>

#include "header_band.hpp"
#include "kelmora/terminal/rich_output/agent_cards.hpp"
#include "kelmora_common/ascii.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using el::ElementPtr;
using pembraui_core::core::AppContext;
using pembraui_core::core::EventContext;
using pembraui_core::core::Vector2F;

namespace {

constexpr std::uint8_t kTextAlpha = 229;

// A framed line of code: the suggested command, or the step the agent waits on.
ElementPtr code_box(std::string text, const RichLook& look) {
  el::Decoration d = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
  d.background = sc::Fill::solid(tint(look.colors, 15));
  return el::boxed(el::Container(plain_text(std::move(text), 12, kWeightMedium,
                                            text_colour(look.colors, kTextAlpha), look))
                       .with_padding({4, 8, 4, 8})
                       .with_decoration(d));
}

// Each pair holds a label and whether the button is the primary one, drawn in the accent colour.
// The buttons appear in the order given, and each gets its own copy of the click handler.
ElementPtr button_row(const std::vector<std::pair<std::string, bool>>& buttons,
                      std::uint64_t block_id, RichContext& context, const FixCardClick& click) {
  auto row =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  for (const auto& [label, primary] : buttons) {
    row.add_child(fix_card_button(label, primary, block_id, context, click));
  }
  return el::boxed(std::move(row));
}

// Title band over the body column, the red bar going on down its left edge.
ElementPtr titled_card(std::vector<ElementPtr> body, const RichLook& look) {
  auto column =
      el::Flex::column().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  for (auto& child : body) column.add_child(std::move(child));
  const theme::Rgba red = look.colors.normal[1];
  // The bar beside the body has an alpha of 0x32, 50 out of 255, so it looks like a faded run of
  // the full-strength bar in the header. The padding of 13 beside it and its width of 3 add up to
  // the 16 on the other side.
  auto framed =
      el::Container(
          el::boxed(el::Container(el::boxed(std::move(column))).with_padding({8, 16, 10, 13})))
          .with_decoration(border_decoration(with_alpha(red, 0x32), 3, kLeftSide));
  auto card = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  card.add_child(
      fix_card_header(to_color(red), look.colors.background, look.colors.foreground, look));
  card.add_child(el::boxed(std::move(framed)));
  return el::boxed(std::move(card));
}

// The short form has no title band and uses yellow where the opened card uses red.
ElementPtr collapsed_bar(const FixCard& card, RichContext& context) {
  const RichLook& look = context.look;
  const theme::Rgba yellow = look.colors.normal[3];
  auto row =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(status_dot(to_color(yellow)));
  row.add_child(
      plain_text("Fix available", 12, kWeightRegular, text_colour(look.colors, kTextAlpha), look));
  el::Decoration chip = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
  chip.background = sc::Fill::solid(to_color(look.colors.accent));
  // The chip looks the same with or without the pointer, so it is built once, outside the hover
  // builder.
  ElementPtr chip_body = el::boxed(
      el::Container(plain_text("View fix", 11.5f, kWeightMedium, {255, 255, 255, 255}, look))
          .with_padding({3, 10, 3, 10})
          .with_decoration(chip));
  const std::uint64_t block = card.block_id;
  // This chip is wired by hand because "View fix" is not a label fix_card_action knows: through
  // fix_card_button it would dismiss the fix. The builder moves the chip out, so it can deliver it
  // a single time; a second run would return an empty pointer.
  row.add_child(el::boxed(
      el::Hoverable(context.state.mouse_state_for("fix-available-view-" + std::to_string(block)),
                    [&chip_body](const el::MouseState&) { return std::move(chip_body); })
          .with_cursor(el::Cursor::PointingHand)
          .on_click([click = card.on_click, block](EventContext& ecx, AppContext&, Vector2F) {
            if (click) click(ecx, FixCardAction::RevealBlockFix, block);
          })));
  row.add_child(fix_card_button("Dismiss", false, block, context, card.on_click));
  return el::boxed(
      el::Container(
          el::boxed(el::Container(el::boxed(std::move(row))).with_padding({8, 16, 8, 13})))
          .with_decoration(border_decoration(with_alpha(yellow, 0x32), 3, kLeftSide)));
}

}  // namespace

// Matches the exact text of the button. A label not listed here, "Dismiss" among them, falls
// through to dismissing the fix, so a reworded button turns into a dismiss button until its new
// text is added.
FixCardAction fix_card_action(std::string_view label) {
  if (label == "Rerun command") return FixCardAction::RunBlockFix;
  if (label == "Fix with agent" || label == "Fix automatically") return FixCardAction::AutoFixBlock;
  if (label == "Open in Agent") return FixCardAction::OpenInAgent;
  if (label == "Approve") return FixCardAction::ApproveFixStep;
  if (label == "Decline") return FixCardAction::DeclineFixStep;
  return FixCardAction::DismissBlockFix;
}

// The label does three jobs: it is the text shown, the source of the action, and part of the hover
// key. For block 7, "Approve" has the key "fix-7-Approve", so the same label must not appear twice
// in one block's card.
ElementPtr fix_card_button(const std::string& label, bool primary, std::uint64_t block_id,
                           RichContext& context, FixCardClick on_click) {
  const RichLook& look = context.look;
  el::Decoration d = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
  d.background = sc::Fill::solid(primary ? to_color(look.colors.accent) : tint(look.colors, 15));
  const sc::ColorU text =
      primary ? sc::ColorU{255, 255, 255, 255} : text_colour(look.colors, kTextAlpha);
  // Built before the Hoverable and moved out by its builder, which can therefore deliver it only
  // once.
  ElementPtr body = el::boxed(el::Container(plain_text(label, 11.5f, kWeightMedium, text, look))
                                  .with_padding({4, 10, 4, 10})
                                  .with_decoration(d));
  // The look stays the same under the pointer.
  return el::boxed(
      el::Hoverable(context.state.mouse_state_for("fix-" + std::to_string(block_id) + "-" + label),
                    [&body](const el::MouseState&) { return std::move(body); })
          .with_cursor(el::Cursor::PointingHand)
          .on_click([click = std::move(on_click), action = fix_card_action(label), block_id](
                        EventContext& ecx, AppContext&, Vector2F) {
            if (click) click(ecx, action, block_id);
          }));
}

// `mark` colours the dot, the title and the left bar; `base` and `target` are blended for the thin
// rule on top. titled_card passes red with the theme's background and foreground.
ElementPtr fix_card_header(sc::ColorU mark, theme::Rgba base, theme::Rgba target,
                           const RichLook& look) {
  auto title =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  title.add_child(status_dot(mark));
  title.add_child(plain_text("Fix \u00b7 Kelmora", 12, kWeightSemibold, mark, look));
  auto barred = el::Container(el::boxed(std::move(title)))
                    .with_padding({10, 10, 10, 13})
                    .with_decoration(border_decoration(mark, 3, kLeftSide));
  // A second container carries the top rule, because a border decoration takes one colour and one
  // width: 3 in `mark` on the left, 1 in the blend on top.
  return el::boxed(el::Container(el::boxed(std::move(barred)))
                       .with_decoration(border_decoration(to_color(theme::mix(base, target, 0.16f)),
                                                          1, kTopSide)));
}

// Takes the card by value, so that its texts can be moved into the elements instead of copied. The
// collapsed form returns at once; the other three fill `body` and share the titled frame at the
// end.
ElementPtr render_fix_card(FixCard card, RichContext& context) {
  const RichLook& look = context.look;
  const sc::ColorU text = text_colour(look.colors, kTextAlpha);
  std::vector<ElementPtr> body;
  switch (card.form) {
    case FixCard::Form::Collapsed:
      return collapsed_bar(card, context);
    case FixCard::Form::Error:
      body.push_back(plain_text(std::move(card.error), 12, kWeightRegular, text, look));
      // An error leaves nothing to run, so dismissing is the one choice.
      body.push_back(button_row({{"Dismiss", false}}, card.block_id, context, card.on_click));
      break;
    case FixCard::Form::Approval:
      body.push_back(
          plain_text("The fix agent asks before it goes on:", 12, kWeightRegular, text, look));
      // The waiting step is shown without the "$ " that marks a suggested command below.
      body.push_back(code_box(visible_command_text(card.approval), look));
      body.push_back(button_row({{"Approve", true}, {"Decline", false}, {"Dismiss", false}},
                                card.block_id, context, card.on_click));
      break;
    case FixCard::Form::Full: {
      body.push_back(plain_text(std::move(card.explanation), 12, kWeightRegular, text, look));
      // Trimming comes before the test, so a suggestion of nothing but blanks counts as none. "
      // git push " is shown as "$ git push". `command` views the text inside `card`, which
      // therefore must not be moved away before the box is built.
      const std::string_view command = card.suggested_command
                                           ? kelmora_common::ascii_trim(*card.suggested_command)
                                           : std::string_view{};
      if (!command.empty()) {
        body.push_back(code_box("$ " + std::string(command), look));
        // With a command at hand, rerunning it is the primary choice and the agent is second.
        // Without one, the agent becomes the primary choice under another label, "Fix
        // automatically", which maps to the same action as "Fix with agent".
        body.push_back(button_row({{"Rerun command", true},
                                   {"Fix with agent", false},
                                   {"Open in Agent", false},
                                   {"Dismiss", false}},
                                  card.block_id, context, card.on_click));
      } else {
        body.push_back(button_row({{"Fix automatically", true}, {"Dismiss", false}}, card.block_id,
                                  context, card.on_click));
      }
      break;
    }
  }
  // `look` belongs to the context and not to the card, so it is unaffected by the texts moved out
  // above.
  return titled_card(std::move(body), look);
}

}  // namespace kelmora::terminal::rich_output
