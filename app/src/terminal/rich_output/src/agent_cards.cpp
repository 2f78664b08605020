#include "kelmora/terminal/rich_output/agent_cards.hpp"

#include <utility>
#include <vector>

#include "kelmora/terminal/rich_output/turn_rows.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
namespace tl = pembraui_core::text_layout;
using el::ElementPtr;

namespace {

constexpr std::size_t kPreviewLines = 20;

}  // namespace

ElementPtr render_agent_result_header(std::string title, theme::Rgba color, const RichLook& look) {
  auto row = el::Flex::row()
                 .with_spacing(8)
                 .with_cross_axis_alignment(el::CrossAxisAlignment::Center)
                 .with_main_axis_alignment(el::MainAxisAlignment::Start);
  el::Decoration dot;
  dot.background = sc::Fill::solid(to_color(color));
  dot.corner_radius = radii(3);
  row.add_child(el::boxed(el::Container(el::ConstrainedBox::exactly({6, 6}, el::boxed(el::Rect())))
                              .with_decoration(dot)));
  row.add_child(plain_text(std::move(title), 14, kWeightSemibold, to_color(color), look));
  auto bar = el::Container(el::boxed(std::move(row)))
                 .with_padding({12, 10, 12, 13})
                 .with_decoration(border_decoration(to_color(color), 3, kLeftSide));
  return el::boxed(el::Container(el::boxed(std::move(bar)))
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

ElementPtr render_agent_result_body(ElementPtr header, ElementPtr body, theme::Rgba color) {
  auto column = el::Flex::column()
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                    .with_main_axis_alignment(el::MainAxisAlignment::Start);
  column.add_child(std::move(header));
  column.add_child(el::boxed(
      el::Container(std::move(body))
          .with_decoration(border_decoration({color.r, color.g, color.b, 50}, 3, kLeftSide))));
  return el::boxed(std::move(column));
}

std::string result_status_label(std::optional<std::int32_t> exit_code) {
  if (!exit_code) return "done";
  return "exit " + std::to_string(*exit_code);
}

std::pair<std::string, bool> result_preview_lines(std::string_view preview) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < preview.size()) {
    std::size_t end = preview.find('\n', start);
    if (end == std::string_view::npos) end = preview.size();
    std::string_view line = preview.substr(start, end - start);
    if (end < preview.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::string shown;
  for (std::size_t i = 0; i < lines.size() && i < kPreviewLines; ++i) {
    if (i > 0) shown += '\n';
    shown += lines[i];
  }
  return {std::move(shown), lines.size() > kPreviewLines};
}

ElementPtr render_agent_result_block(std::string_view command,
                                     std::optional<std::int32_t> exit_code,
                                     std::string_view output_preview, const RichLook& look) {
  const theme::Rgba color =
      (exit_code && *exit_code != 0) ? look.colors.normal[1] : look.colors.normal[2];
  auto header = render_agent_result_header("Agent \u00b7 Result", color, look);
  auto command_row = el::Flex::row()
                         .with_spacing(8)
                         .with_cross_axis_alignment(el::CrossAxisAlignment::Center)
                         .with_main_axis_alignment(el::MainAxisAlignment::Start);
  command_row.add_child(plain_text("$ " + std::string(command), 13, kWeightRegular,
                                   with_alpha(look.colors.foreground, 229), look));
  command_row.add_child(el::Flexible::tight(1.0f, empty_line()));
  command_row.add_child(
      plain_text(result_status_label(exit_code), 12, kWeightSemibold, to_color(color), look));
  auto body = el::Flex::column()
                  .with_spacing(6)
                  .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                  .with_main_axis_alignment(el::MainAxisAlignment::Start);
  body.add_child(el::boxed(std::move(command_row)));
  if (!output_preview.empty()) {
    auto [shown, more] = result_preview_lines(output_preview);
    auto output = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
    output.add_child(plain_text(std::move(shown), 12.5f, kWeightRegular,
                                with_alpha(look.colors.foreground, 153), look));
    if (more) {
      output.add_child(plain_text("\u2026 output truncated", 11.5f, kWeightRegular,
                                  with_alpha(look.colors.foreground, 102), look));
    }
    el::Decoration box = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 6);
    box.background = sc::Fill::solid(tint(look.colors, 5));
    body.add_child(el::boxed(el::Container(el::boxed(std::move(output)))
                                 .with_padding({7, 10, 7, 10})
                                 .with_decoration(std::move(box))));
  }
  auto padded = el::boxed(el::Container(el::boxed(std::move(body))).with_padding({8, 16, 10, 13}));
  return render_agent_result_body(std::move(header), std::move(padded), color);
}

el::Hoverable clickable(el::Hoverable hoverable, RowClick click) {
  return std::move(hoverable)
      .with_cursor(el::Cursor::PointingHand)
      .on_click([click = std::move(click)](pembraui_core::core::EventContext& ecx,
                                           pembraui_core::core::AppContext&,
                                           pembraui_core::core::Vector2F) {
        if (click) click(ecx);
      });
}

std::string approval_command_text(std::string_view command) {
  for (const std::string_view file_operation :
       {"write ", "edit ", "batch edit", "patch ", "apply_patch"}) {
    if (command.starts_with(file_operation)) return std::string(command);
  }
  return "$ " + std::string(command);
}

ElementPtr render_approval_card(const ApprovalCard& card, RichContext& context, RowClick approve,
                                RowClick allow_always, RowClick reject) {
  const RichLook& look = context.look;
  el::Decoration command_box = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
  command_box.background = sc::Fill::solid(tint(look.colors, 15));
  auto command =
      el::boxed(el::Container(plain_text(approval_command_text(card.command), 13.5f, kWeightMedium,
                                         with_alpha(look.colors.foreground, 229), look))
                    .with_padding({6, 10, 6, 10})
                    .with_decoration(std::move(command_box)));

  auto content =
      el::Flex::column().with_spacing(10).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  if (card.state == ApprovalCard::State::Pending) {
    if (!card.reason.empty()) {
      content.add_child(plain_text(card.reason, 13.5f, kWeightRegular,
                                   with_alpha(look.colors.foreground, 102), look));
    }
    content.add_child(std::move(command));
    const std::string id = "agent-" + std::to_string(card.block_id);
    auto buttons = el::Flex::row().with_spacing(8);
    buttons.add_child(el::boxed(
        clickable(approve_button(context.state.mouse_state_for(id + "-Approve"), "Approve", look),
                  std::move(approve))));
    buttons.add_child(el::boxed(
        clickable(allow_always_button(context.state.mouse_state_for(id + "-allow-always"), look),
                  std::move(allow_always))));
    buttons.add_child(el::boxed(clickable(
        reject_button(context.state.mouse_state_for(id + "-Reject"), look), std::move(reject))));
    content.add_child(el::boxed(std::move(buttons)));
  } else {
    content.add_child(std::move(command));
    const bool rejected = card.state == ApprovalCard::State::Rejected;
    const char* badge = rejected                                           ? "Rejected"
                        : card.state == ApprovalCard::State::AlwaysAllowed ? "Always allowed"
                                                                           : "Approved";
    content.add_child(plain_text(badge, 12, kWeightSemibold,
                                 to_color(rejected ? look.colors.normal[1] : look.colors.normal[2]),
                                 look));
  }
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(
      render_agent_result_header("Agent \u00b7 Action Required", look.colors.accent, look));
  column.add_child(
      el::boxed(el::Container(el::boxed(std::move(content))).with_padding({8, 16, 12, 13})));
  el::Decoration frame = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 6);
  frame.background = sc::Fill::solid(tint(look.colors, 5));
  return el::boxed(el::Container(el::boxed(std::move(column))).with_decoration(std::move(frame)));
}

std::string turn_header_text(const TurnHeader& header) {
  std::string text = header.expanded ? "\u25be" : "\u25b8";
  if (!header.summary) return text + " Working\u2026";
  text += ' ';
  if (header.status_note) text += *header.status_note + " \u00b7 ";
  return text + *header.summary;
}

ElementPtr render_turn_header(const TurnHeader& header, RichContext& context, RowClick toggle) {
  const RichLook& look = context.look;
  sc::ColorU color = with_alpha(look.colors.foreground, 153);
  if (!header.summary) color = to_color(look.colors.accent);
  if (header.summary && header.status_note == "Failed") color = to_color(look.colors.normal[1]);
  std::string text = turn_header_text(header);
  const std::string id = "turn-group-hdr-" + std::to_string(header.block_id);
  auto hover = el::Hoverable(context.state.mouse_state_for(id), [&](const el::MouseState& mouse) {
    el::Decoration d;
    d.corner_radius = radii(4);
    if (mouse.is_hovered) d.background = sc::Fill::solid(tint(look.colors, 10));
    return el::boxed(el::Container(plain_text(std::move(text), 13.5f, kWeightMedium, color, look))
                         .with_padding({4, 6, 4, 6})
                         .with_decoration(d));
  });
  return el::boxed(el::Container(el::boxed(clickable(std::move(hover), std::move(toggle))))
                       .with_padding({8, 16, 0, 13})
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

}  // namespace kelmora::terminal::rich_output
