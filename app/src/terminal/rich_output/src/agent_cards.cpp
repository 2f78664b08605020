/*
 * Builds the cards of the agent conversation (command results, messages, errors, approvals, turn
 * headers) as element trees made afresh from plain data on each call. Most cards join a coloured
 * header and a body through render_agent_result_body, so that one colour runs down the left edge
 * of both. What must outlast a rebuild, such as hover and shimmer state, is fetched from
 * context.state under string keys holding the block id, so a key has to stay the same between
 * renders and differ between elements. Clicks come in as RowClick values and are attached by
 * clickable. The text helpers decide what a card says and touch no elements.
 */
#include "kelmora/terminal/rich_output/agent_cards.hpp"

#include <utf8proc.h>

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kelmora/terminal/rich_output/agent_rows.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/rich_output/turn_rows.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/shimmer.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/elements/wrap.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
namespace tl = pembraui_core::text_layout;
using el::ElementPtr;

namespace {

// Limit on the output lines a result card shows; result_preview_lines reports whether lines were
// left out beyond it, and the card then adds its truncation note.
constexpr std::size_t kPreviewLines = 20;

}  // namespace

// The left bar and the top separator differ in colour and width, so each sits on a container of
// its own, the separator on the outer one. The 3-px bar is continued by render_agent_result_body;
// a change of its width here has to be made there too.
ElementPtr render_agent_result_header(std::string title, theme::Rgba color, const RichLook& look) {
  auto row = el::Flex::row()
                 .with_spacing(8)
                 .with_cross_axis_alignment(el::CrossAxisAlignment::Center)
                 .with_main_axis_alignment(el::MainAxisAlignment::Start);
  // A radius of 3 on a 6 × 6 box is half its side, which turns the square into a round dot.
  el::Decoration dot;
  dot.background = sc::Fill::solid(to_color(color));
  dot.corner_radius = sc::uniform_corner_radii(3);
  row.add_child(el::boxed(el::Container(el::ConstrainedBox::exactly({6, 6}, el::boxed(el::Rect())))
                              .with_decoration(dot)));
  row.add_child(plain_text(std::move(title), 14, kWeightSemibold, to_color(color), look));
  auto bar = el::Container(el::boxed(std::move(row)))
                 .with_padding({12, 10, 12, 13})
                 .with_decoration(border_decoration(to_color(color), 3, kLeftSide));
  return el::boxed(el::Container(el::boxed(std::move(bar)))
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

// Stacks header and body without spacing, so that the body's 3-px left bar meets the header's and
// reads as one line. The bar takes the red, green and blue of `color` but a fixed alpha of 50,
// whatever alpha the caller's colour has: the user's card passes 102 and still gets 50 here.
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

// A missing code gives "done" rather than a number, since nothing is known of the outcome; a code
// of 0 is still written out, as "exit 0".
std::string result_status_label(std::optional<std::int32_t> exit_code) {
  if (!exit_code) return "done";
  return "exit " + std::to_string(*exit_code);
}

// The lines are views into `text`, so they are valid only as long as its buffer is. A newline ends
// a line rather than starting one: "a\r\nb\n" gives "a" and "b" with no empty third line, "\n\n"
// gives two empty lines, and an empty text gives none.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A '\r' is dropped only as part of "\r\n". When `end` equals the size, no newline was found,
    // and a '\r' at the very end of the text stays.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without a closing newline this steps one past the size, which ends the loop.
    start = end + 1;
  }
  return lines;
}

// Returns at most kPreviewLines lines, copied out of the views, and whether more followed: 20
// lines give all of them and false, 21 give the first 20 and true. The lines are joined with '\n'
// alone, so "\r\n" endings are evened out.
std::pair<std::string, bool> result_preview_lines(std::string_view preview) {
  const std::vector<std::string_view> lines = text_lines(preview);
  std::string shown;
  for (std::size_t i = 0; i < lines.size() && i < kPreviewLines; ++i) {
    // Tests the index and not whether `shown` is empty, so that a leading empty line keeps its
    // newline.
    if (i > 0) shown += '\n';
    shown += lines[i];
  }
  return {std::move(shown), lines.size() > kPreviewLines};
}

// Shows the command with its status at the right, and below it a box with the start of the output.
// Only a known, nonzero exit code colours the card with normal[1]; a missing code is coloured like
// success, matching the "done" of result_status_label. The same colour serves the header, the
// status and the side bar.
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
                                   text_colour(look.colors, 229), look));
  // The empty flexible child takes up the width left over, pushing the status label to the right
  // end of the row.
  command_row.add_child(el::Flexible::tight(1.0f, empty_line()));
  command_row.add_child(
      plain_text(result_status_label(exit_code), 12, kWeightSemibold, to_color(color), look));
  auto body = el::Flex::column()
                  .with_spacing(6)
                  .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                  .with_main_axis_alignment(el::MainAxisAlignment::Start);
  body.add_child(el::boxed(std::move(command_row)));
  // Without output the box is left out altogether, as an empty one would still draw its frame and
  // padding.
  if (!output_preview.empty()) {
    auto [shown, more] = result_preview_lines(output_preview);
    auto output = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
    output.add_child(
        plain_text(std::move(shown), 12.5f, kWeightRegular, text_colour(look.colors, 153), look));
    if (more) {
      output.add_child(plain_text("\u2026 output truncated", 11.5f, kWeightRegular,
                                  text_colour(look.colors, 102), look));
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

// Takes over `hoverable` and gives it the hand cursor and the click. The handler owns `click`,
// because it runs long after this call has returned.
el::Hoverable clickable(el::Hoverable hoverable, RowClick click) {
  return std::move(hoverable)
      .with_cursor(el::Cursor::PointingHand)
      .on_click([click = std::move(click)](pembraui_core::core::EventContext& ecx,
                                           pembraui_core::core::AppContext&,
                                           pembraui_core::core::Vector2F) {
        // A caller may pass an empty RowClick; calling an empty std::function would throw, so the
        // press then does nothing.
        if (click) click(ecx);
      });
}

// For a body that looks the same hovered or not. The builder moves `finished` out of a
// by-reference capture, so this relies on Hoverable running it once, while it is being
// constructed; a later or second run would find the element gone.
ElementPtr plain_clickable(el::MouseStateHandle state, ElementPtr finished, RowClick click) {
  auto hover = el::Hoverable(
      std::move(state), [&](const el::MouseState&) -> ElementPtr { return std::move(finished); });
  return el::boxed(clickable(std::move(hover), std::move(click)));
}

// Lays the message out as markdown and, while it streams, adds a shimmering block cursor as the
// last child of the column, so the cursor stands below the text and not at the end of its last
// line.
ElementPtr render_agent_message(std::uint64_t block_id, std::string_view text, bool streaming,
                                RichContext& context) {
  const RichLook& look = context.look;
  auto column =
      el::Flex::column().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  // The last argument says that the text is complete. While it streams, diagrams stay as source,
  // as in render_thinking_step, because half a diagram must not reach the renderer.
  column.add_child(render_markdown_message(text, block_id, context, !streaming));
  if (streaming) {
    // A fixed size: the cursor is a mark, not text that follows the font size setting.
    column.add_child(el::boxed(
        el::ShimmeringText(
            "\u258a", context.state.shimmer_state_for("msg-stream-" + std::to_string(block_id)),
            look.font, 14, text_colour(look.colors, 153), text_colour(look.colors, 229))
            .with_period(std::chrono::milliseconds(800))));
  }
  auto body = el::boxed(el::Container(el::boxed(std::move(column))).with_padding({6, 16, 10, 13}));
  return render_agent_result_body(render_agent_result_header("Agent", look.colors.accent, look),
                                  std::move(body), look.colors.accent);
}

// Draws header, side bar and button in the theme's normal[1]. The Continue button exists only for
// a retryable error; for others `continue_run` is dropped unused, so callers can pass it in either
// case.
ElementPtr render_error_card(const ErrorCard& card, RichContext& context, RowClick continue_run) {
  const RichLook& look = context.look;
  const theme::Rgba red = look.colors.normal[1];
  auto column =
      el::Flex::column().with_spacing(10).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  column.add_child(render_markdown_plain(card.message, look));
  if (card.retryable) {
    el::Decoration d = border_decoration(to_color(red), 1, sc::kAllSides, 5);
    d.background = sc::Fill::solid(tint(look.colors, 15));
    auto button = el::boxed(
        el::Container(plain_text("Continue", 13, kWeightMedium, to_color(red), look, false))
            .with_padding({5, 14, 5, 14})
            .with_decoration(std::move(d)));
    // plain_clickable suits this button because its look doesn't depend on hovering. The key
    // carries the block id, which keeps the buttons of several error cards apart.
    column.add_child(plain_clickable(
        context.state.mouse_state_for("error-continue-" + std::to_string(card.block_id)),
        std::move(button), std::move(continue_run)));
  }
  auto body = el::boxed(el::Container(el::boxed(std::move(column))).with_padding({6, 16, 12, 13}));
  return render_agent_result_body(render_agent_result_header(card.title, red, look),
                                  std::move(body), red);
}

namespace {

// A text at `size` whatever the font size setting.
ElementPtr fixed_size_text(std::string text, float size, sc::ColorU color, const RichLook& look) {
  // Sets the size in a line style of its own instead of going through plain_text, and switches
  // soft wrapping off, so the text stays on one line.
  tl::LineStyle line;
  line.font_size = size;
  line.family = look.font;
  return el::boxed(el::Text(std::move(text), line, color).with_soft_wrap(false));
}

// Repeats the bar and separator of render_agent_result_header, since that one has no room for
// buttons at the right end. A change to the look of the shared header has to be made here as well
// to keep the cards alike.
ElementPtr user_message_header(const UserMessageCard& card, RichContext& context, RowClick copy,
                               RowClick restore) {
  const RichLook& look = context.look;
  // The foreground at alpha 102, which is 40 % of 255. render_user_message_card builds the same
  // colour for the body; the two have to agree for the bar to look continuous.
  const theme::Rgba color = {look.colors.foreground.r, look.colors.foreground.g,
                             look.colors.foreground.b, 102};
  const std::string id = std::to_string(card.block_id);
  auto buttons =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  // `restore` is used only when the message can be restored. The SavePosition around this button
  // is named with the block id, so that the names of several messages don't clash.
  if (card.restorable) {
    buttons.add_child(std::make_unique<el::SavePosition>(
        "checkpoint_btn_" + id,
        el::boxed(clickable(restore_checkpoint_button_body(
                                context.state.mouse_state_for("restore-msg-" + id), look),
                            std::move(restore)))));
  }
  buttons.add_child(el::boxed(
      clickable(copy_icon_button_body(context.state.mouse_state_for("copy-msg-" + id), look),
                std::move(copy))));

  auto title =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  el::Decoration dot;
  dot.background = sc::Fill::solid(to_color(color));
  dot.corner_radius = sc::uniform_corner_radii(3);
  title.add_child(
      el::boxed(el::Container(el::ConstrainedBox::exactly({6, 6}, el::boxed(el::Rect())))
                    .with_decoration(dot)));
  title.add_child(plain_text("You", 14, kWeightSemibold, to_color(color), look, false));

  auto row = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  // The title takes all the width the buttons leave, which keeps the buttons at the right end.
  row.add_child(el::Flexible::tight(1.0f, el::boxed(std::move(title))));
  row.add_child(el::boxed(std::move(buttons)));
  auto bar = el::Container(el::boxed(std::move(row)))
                 .with_padding({12, 10, 12, 13})
                 .with_decoration(border_decoration(to_color(color), 3, kLeftSide));
  return el::boxed(el::Container(el::boxed(std::move(bar)))
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

// Shows an image as a 46 × 46 thumbnail and everything else as a small chip with its name. The
// file is looked up each time the chip is built, so an image deleted in the meantime turns into a
// name chip at the next render.
ElementPtr attachment_chip(const UserMessageCard::Attachment& attachment, const RichLook& look) {
  std::error_code ec;
  // A thumbnail only while its file is there; otherwise the name stands in for it.
  if (attachment.is_image && attachment.path && std::filesystem::exists(*attachment.path, ec)) {
    el::Decoration frame = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 6);
    frame.background = sc::Fill::solid(tint(look.colors, 10));
    return el::boxed(
        el::Container(
            el::ConstrainedBox::exactly(
                {46, 46}, el::boxed(el::Image(
                              pembraui_core::assets::AssetSource::local_file(*attachment.path)))))
            .with_decoration(std::move(frame)));
  }
  el::Decoration frame = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
  frame.background = sc::Fill::solid(tint(look.colors, 10));
  return el::boxed(el::Container(plain_text("\u2261 " + attachment.name, 12, kWeightRegular,
                                            text_colour(look.colors, 153), look, false))
                       .with_padding({2, 6, 2, 6})
                       .with_decoration(std::move(frame)));
}

// Icon and label both have fixed sizes, 12 and 13, so the chip keeps its proportions when the font
// size setting changes. It has a fill and rounded corners but no border, unlike attachment_chip.
ElementPtr attached_block_chip(std::uint64_t block_id, const RichLook& look) {
  const sc::ColorU color = text_colour(look.colors, 153);
  auto row =
      el::Flex::row().with_spacing(4).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(el::Icon::of(el::IconKind::Terminal, color, 12));
  row.add_child(fixed_size_text("Block #" + std::to_string(block_id), 13, color, look));
  el::Decoration d;
  d.background = sc::Fill::solid(tint(look.colors, 10));
  d.corner_radius = sc::uniform_corner_radii(4);
  return el::boxed(
      el::Container(el::boxed(std::move(row))).with_padding({2, 6, 2, 6}).with_decoration(d));
}

}  // namespace

// Stacks the text, the attachments and the attached blocks, then puts user_message_header on top.
// The chips sit in Wrap rows, so many of them run on to further lines instead of overflowing the
// card.
ElementPtr render_user_message_card(const UserMessageCard& card, RichContext& context,
                                    RowClick copy, RowClick restore) {
  const RichLook& look = context.look;
  const theme::Rgba color = {look.colors.foreground.r, look.colors.foreground.g,
                             look.colors.foreground.b, 102};
  auto body =
      el::Flex::column().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  body.add_child(plain_text(card.text, 14, kWeightRegular, to_color(color), look));
  // An empty list adds no child at all, because the column would put its spacing of 6 around an
  // empty row too.
  if (!card.attachments.empty()) {
    auto chips = el::Wrap::row().with_spacing(6).with_run_spacing(6);
    for (const auto& attachment : card.attachments)
      chips.add_child(attachment_chip(attachment, look));
    body.add_child(el::boxed(std::move(chips)));
  }
  if (!card.attached_blocks.empty()) {
    auto chips = el::Wrap::row().with_spacing(6).with_run_spacing(6);
    for (const std::uint64_t block : card.attached_blocks) {
      chips.add_child(attached_block_chip(block, look));
    }
    body.add_child(
        el::boxed(el::Container(el::boxed(std::move(chips))).with_padding({4, 0, 0, 0})));
  }
  auto padded = el::boxed(el::Container(el::boxed(std::move(body))).with_padding({6, 16, 10, 13}));
  return render_agent_result_body(
      user_message_header(card, context, std::move(copy), std::move(restore)), std::move(padded),
      color);
}

// Writes out characters that would be invisible or would change how the text is laid out, so that
// the reader sees what the string really holds. "ls\r" becomes "ls<U+000D>", and a byte that isn't
// valid UTF-8 becomes its hex value: the bytes 'a', 0xFF, 'b' give "a<0xFF>b".
std::string visible_command_text(std::string_view command) {
  std::string out;
  out.reserve(command.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(command.data());
  std::size_t at = 0;
  while (at < command.size()) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(command.size() - at), &cp);
    // On a decoding failure just one byte is consumed, so the loop always advances and valid text
    // after the bad byte is still read correctly.
    if (n <= 0) {
      out += fmt::format("<0x{:02X}>", static_cast<unsigned char>(command[at]));
      ++at;
      continue;
    }
    const auto category = utf8proc_category(cp);
    // Newline and tab are kept, as they lay out the command. Category CF takes in the direction
    // overrides such as U+202E and the zero-width characters; ZL and ZP are the line and paragraph
    // separators U+2028 and U+2029. An emoji sequence joined by U+200D is therefore shown with its
    // joiner written out.
    const bool hidden = (category == UTF8PROC_CATEGORY_CC && cp != '\n' && cp != '\t') ||
                        category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_ZL ||
                        category == UTF8PROC_CATEGORY_ZP;
    if (hidden) {
      // Pads to at least four digits; larger code points take as many as they need, such as
      // <U+E0001>.
      out += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(cp));
    } else {
      out.append(command.substr(at, static_cast<std::size_t>(n)));
    }
    at += static_cast<std::size_t>(n);
  }
  return out;
}

// Commands that start with one of these words are descriptions of an operation and not shell
// lines, so they get no prompt: "move a b" stays as it is, while "mv a b" becomes "$ mv a b". The
// match is case-sensitive and made on the raw text, before visible_command_text can change it.
std::string approval_command_text(std::string_view command) {
  for (const std::string_view file_operation :
       {"write ", "edit ", "batch edit", "patch ", "apply_patch", "move ", "delete ",
        "create directory ", "call "}) {
    if (command.starts_with(file_operation)) return visible_command_text(command);
  }
  return "$ " + visible_command_text(command);
}

// The command box with its copy button is built first, as both forms of the card show it. A
// pending card puts the reason above it and the editor and buttons below; a decided one replaces
// these with a badge and drops the three decision callbacks unused.
ElementPtr render_approval_card(const ApprovalCard& card, RichContext& context, RowClick approve,
                                RowClick allow_always, RowClick reject, RowClick copy) {
  const RichLook& look = context.look;
  const std::string id = std::to_string(card.block_id);
  el::Decoration command_box = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
  command_box.background = sc::Fill::solid(tint(look.colors, 15));
  auto command_row =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  command_row.add_child(
      el::Flexible::tight(1.0f, plain_text(approval_command_text(card.command), 13.5f,
                                           kWeightMedium, text_colour(look.colors, 229), look)));
  command_row.add_child(el::boxed(
      clickable(copy_icon_button_body(context.state.mouse_state_for("copy-cmd-" + id), look),
                std::move(copy))));
  auto command = el::boxed(el::Container(el::boxed(std::move(command_row)))
                               .with_padding({6, 10, 6, 10})
                               .with_decoration(std::move(command_box)));

  auto content =
      el::Flex::column().with_spacing(10).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  if (card.state == ApprovalCard::State::Pending) {
    // The reason may quote a backend's own summary: written out like the command. An empty
    // reason still takes its line.
    content.add_child(plain_text(visible_command_text(card.reason), 13.5f, kWeightRegular,
                                 text_colour(look.colors, 102), look));
    content.add_child(std::move(command));
    // The editor is a view owned elsewhere and only hosted here, so what the user typed survives
    // the rebuilding of the card.
    if (card.feedback_editor) {
      el::Decoration field = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
      field.background = sc::Fill::solid(tint(look.colors, 10));
      content.add_child(
          el::boxed(el::Container(std::make_unique<el::ChildView>(*card.feedback_editor))
                        .with_padding({4, 8, 4, 8})
                        .with_decoration(std::move(field))));
    }
    const std::string agent = "agent-" + id;
    auto buttons = el::Flex::row().with_spacing(8);
    buttons.add_child(el::boxed(clickable(
        approve_button(context.state.mouse_state_for(agent + "-Approve"), "Approve", look),
        std::move(approve))));
    buttons.add_child(el::boxed(
        clickable(allow_always_button(context.state.mouse_state_for(agent + "-allow-always"), look),
                  std::move(allow_always))));
    buttons.add_child(el::boxed(clickable(
        reject_button(context.state.mouse_state_for(agent + "-Reject"), look), std::move(reject))));
    content.add_child(el::boxed(std::move(buttons)));
  } else {
    content.add_child(std::move(command));
    const bool rejected = card.state == ApprovalCard::State::Rejected;
    // Every state that is neither pending, rejected nor always allowed ends up as "Approved"; a
    // new state in the enum would need a branch of its own here.
    const char* badge = rejected                                           ? "Rejected"
                        : card.state == ApprovalCard::State::AlwaysAllowed ? "Always allowed"
                                                                           : "Approved";
    content.add_child(
        agent_status_badge(badge, rejected ? look.colors.normal[1] : look.colors.normal[2], look));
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

// A missing summary means that the turn is still running: the result is "▸ Working…", and a status
// note is ignored. With the summary "2 files" and the note "Failed", an unfolded turn gives "▾
// Failed · 2 files".
std::string turn_header_text(const TurnHeader& header) {
  std::string text = header.expanded ? "\u25be" : "\u25b8";
  if (!header.summary) return text + " Working\u2026";
  text += ' ';
  if (header.status_note) text += *header.status_note + " \u00b7 ";
  return text + *header.summary;
}

// Colours the title by state: accent while running, normal[1] after a failure, muted otherwise.
// The failure is recognised by the exact text "Failed" of the note, so whoever sets the note and
// this test must change together; an absent note compares unequal.
ElementPtr render_turn_header(const TurnHeader& header, RichContext& context, RowClick toggle) {
  const RichLook& look = context.look;
  sc::ColorU color = text_colour(look.colors, 153);
  if (!header.summary) color = to_color(look.colors.accent);
  if (header.summary && header.status_note == "Failed") color = to_color(look.colors.normal[1]);
  const std::string id = std::to_string(header.block_id);
  // Only a running turn sweeps its dot.
  std::optional<el::ShimmerStateHandle> spinner;
  if (!header.summary) spinner = context.state.shimmer_state_for("turn-group-" + id);
  auto hover = group_header_row(context.state.mouse_state_for("turn-group-hdr-" + id),
                                turn_header_text(header), color, std::move(spinner), look);
  return el::boxed(el::Container(el::boxed(clickable(std::move(hover), std::move(toggle))))
                       .with_padding({8, 16, 0, 13})
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

}  // namespace kelmora::terminal::rich_output
