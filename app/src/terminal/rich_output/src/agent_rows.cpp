/*
 * Builds the rows of the agent conversation that fold, ask or wait: reasoning, activity groups,
 * questions, plan reviews, system notes and queued messages. Text helpers first reduce the raw
 * strings to titles and previews, then the render functions put these into element trees,
 * borrowing the header, body and click helpers of the agent cards. Nothing is remembered here
 * between calls: folding, answers and progress arrive in the row structs, while hover and shimmer
 * state comes from context.state under keys made from the block id. A click only calls back to the
 * caller, and its effect shows once the row is built again from changed data.
 */
#include "kelmora/terminal/rich_output/agent_rows.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "header_band.hpp"
#include "kelmora/terminal/rich_output/agent_cards.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/rich_output/turn_rows.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/shimmer.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using el::ElementPtr;

// A 6 × 6 box with a radius of 3, half its side, comes out as a circle.
ElementPtr status_dot(sc::ColorU color) {
  el::Decoration d;
  d.background = sc::Fill::solid(color);
  d.corner_radius = sc::uniform_corner_radii(3);
  return el::boxed(
      el::Container(el::ConstrainedBox::exactly({6, 6}, el::boxed(el::Rect()))).with_decoration(d));
}

namespace {

// Counted in code points, not bytes, so a preview in a script with multi-byte characters gets the
// same length as one in ASCII.
constexpr std::size_t kPreviewChars = 72;

// The code point at `i` and its length in bytes (a stray byte counts as one).
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  // `i` must be below the size, as the byte is read without a check.
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 110 starts two bytes, 1110 three, 11110 four.
  // A continuation byte in first place matches none of them and counts as one.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below never
  // reads past the end and callers still advance.
  if (i + len > s.size()) len = 1;
  if (len == 1) return {b, 1};
  // The mask keeps the payload bits of the first byte, and each further byte adds six. For 0xC3
  // 0xA9: 0xC3 & 0x1F is 3, shifted by six it is 0xC0, and with 0x29 it becomes 0xE9, "é".
  char32_t c = b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return {c, len};
}

// These are the code points with Unicode's White_Space property, including the no-break space
// 0xA0. The zero-width space 0x200B doesn't have that property and so counts as text.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Alpha runs from 0 to 255. The steps used below are 229 (about 90 %) for main text, 153 (60 %)
// for secondary text and 102 (40 %) for dimmed text.
sc::ColorU fg(const RichLook& look, std::uint8_t alpha) {
  return text_colour(look.colors, alpha);
}

// The body is built by a lambda that captures the parameters by reference and moves `title` and
// `preview` out of them, so it depends on running once, during the construction of the Hoverable.
el::Hoverable thinking_header_body(el::MouseStateHandle mouse, std::string title, sc::ColorU color,
                                   std::optional<std::string> preview,
                                   std::optional<el::ShimmerStateHandle> spinner,
                                   const RichLook& look) {
  return el::Hoverable(mouse, [&](const el::MouseState& m) -> ElementPtr {
    auto row =
        el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    if (spinner) row.add_child(running_dot(*spinner, 12, to_color(look.colors.accent), look));
    row.add_child(plain_text(std::move(title), 13, kWeightMedium, color, look, false));
    // The preview takes the rest of the width and, like the title, is laid out without wrapping,
    // so a folded row stays one line high.
    if (preview) {
      row.add_child(el::Flexible::tight(1.0f, plain_text(std::move(*preview), 12.5f, kWeightRegular,
                                                         fg(look, 153), look, false)));
    }
    el::Decoration d;
    d.background =
        sc::Fill::solid(m.is_hovered ? tint(look.colors, 10) : to_color(look.colors.background));
    return el::boxed(
        el::Container(el::boxed(std::move(row))).with_padding({8, 16, 8, 13}).with_decoration(d));
  });
}

// A row below a 1-px separator line in tint 16 %, padded 8, 16, 8, 13.
ElementPtr separated_band(ElementPtr child, const RichLook& look) {
  return el::boxed(el::Container(std::move(child))
                       .with_padding({8, 16, 8, 13})
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

// The tag is put into a row because the column of question_pending_body stretches its children;
// inside the row it keeps the width of its text instead of filling the card.
ElementPtr small_tag(std::string text, float size, const RichLook& look) {
  el::Decoration d;
  d.background = sc::Fill::solid(with_alpha(look.colors.accent, 28));
  d.corner_radius = sc::uniform_corner_radii(3);
  auto row = el::Flex::row();
  row.add_child(el::boxed(el::Container(plain_text(std::move(text), size, kWeightSemibold,
                                                   to_color(look.colors.accent), look, false))
                              .with_padding({2, 6, 2, 6})
                              .with_decoration(d)));
  return el::boxed(std::move(row));
}

// One answer option: a circle (one answer) or rounded square (several) that fills with the
// accent and a check when picked, the label and its description.
el::Hoverable question_option_row_body(el::MouseStateHandle mouse, const std::string& label,
                                       const std::string& description, bool multi, bool picked,
                                       const RichLook& look) {
  return el::Hoverable(mouse, [&](const el::MouseState& m) -> ElementPtr {
    const sc::ColorU accent = to_color(look.colors.accent);
    // On the 14 × 14 mark a radius of 7 gives the circle and 3 the rounded square, which tells the
    // reader whether one answer or several can be picked.
    el::Decoration mark =
        border_decoration(picked ? accent : tint(look.colors, 16), 1, sc::kAllSides, multi ? 3 : 7);
    mark.background = sc::Fill::solid(picked ? accent : tint(look.colors, 5));
    ElementPtr inside = picked ? el::Icon::of(el::IconKind::Check, {255, 255, 255, 255}, 12)
                               : el::boxed(el::Rect());
    auto indicator =
        el::boxed(el::Container(el::ConstrainedBox::exactly(
                                    {14, 14}, el::boxed(el::Align({0, 0}, std::move(inside)))))
                      .with_decoration(std::move(mark)));
    auto text =
        el::Flex::column().with_spacing(2).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
    text.add_child(plain_text(label, 13.5f, kWeightMedium, fg(look, 229), look));
    if (!description.empty()) {
      text.add_child(plain_text(description, 12, kWeightRegular, fg(look, 153), look));
    }
    auto row =
        el::Flex::row().with_spacing(10).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    row.add_child(std::move(indicator));
    row.add_child(el::Flexible::tight(1.0f, el::boxed(std::move(text))));
    // Hovering lights only the border in the accent. The fill keeps picked and hovered apart:
    // accent for a picked option, even while hovered, and just a stronger tint for a hovered one.
    const bool lit = picked || m.is_hovered;
    el::Decoration card =
        border_decoration(lit ? accent : tint(look.colors, 16), 1, sc::kAllSides, 5);
    card.background = sc::Fill::solid(picked         ? with_alpha(look.colors.accent, 30)
                                      : m.is_hovered ? tint(look.colors, 15)
                                                     : tint(look.colors, 10));
    return el::boxed(el::Container(el::boxed(std::move(row)))
                         .with_padding({8, 10, 8, 10})
                         .with_decoration(std::move(card)));
  });
}

// "Continue" or "Done": accent-filled while it answers, dimmed before.
el::Hoverable question_button_body(el::MouseStateHandle mouse, std::string label, bool enabled,
                                   const RichLook& look) {
  return el::Hoverable(mouse, [&](const el::MouseState& m) -> ElementPtr {
    const theme::Rgba a = look.colors.accent;
    // The sum is an int, so it can be capped before the cast: 240 gives 270 and is held at 255,
    // where plain 8-bit arithmetic would wrap round to 14 and darken the button on hover.
    const auto raise = [](std::uint8_t c) {
      return static_cast<std::uint8_t>(std::min(255, c + 30));
    };
    const sc::ColorU accent = to_color(a);
    el::Decoration d =
        border_decoration(enabled ? accent : tint(look.colors, 16), 1, sc::kAllSides, 5);
    // `enabled` is tested first, so a button that can't be used doesn't react to hovering.
    d.background =
        sc::Fill::solid(!enabled       ? tint(look.colors, 10)
                        : m.is_hovered ? sc::ColorU{raise(a.r), raise(a.g), raise(a.b), a.a}
                                       : accent);
    auto button =
        el::boxed(el::Container(plain_text(std::move(label), 13, kWeightSemibold,
                                           enabled ? sc::ColorU{255, 255, 255, 255} : fg(look, 102),
                                           look, false))
                      .with_padding({5, 14, 5, 14})
                      .with_decoration(std::move(d)));
    // The row keeps the button at its own width inside the stretching column, as in small_tag.
    auto row = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    row.add_child(std::move(button));
    return el::boxed(std::move(row));
  });
}

// Shows one question at a time, the one at block.current: progress, tag and question, then the
// options, the typed answers, the answer editor and, for several answers, the confirm button.
// Selection isn't kept here; it is read from block.answers, and each click is handed to the
// caller.
ElementPtr question_pending_body(const QuestionBlock& block, RichContext& context,
                                 const OptionPick& pick, RowClick confirm, RowClick send) {
  const RichLook& look = context.look;
  // Covers a block without questions as well as an index past the last one; the reference taken
  // next needs a valid index.
  if (block.current >= block.questions.size()) return empty_element();
  const QuestionBlock::Item& item = block.questions[block.current];
  // `answers` may be shorter than `questions`. The static empty list gives the reference something
  // to bind to that outlives the statement, and spares a copy of the answers.
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& chosen =
      block.current < block.answers.size() ? block.answers[block.current] : kNone;
  // The question's index is part of the keys, so the hover state of an option isn't carried over
  // to the option in the same place of the next question. For block 7 and its second question, the
  // first option gets "q-7-1-0".
  const std::string keys = std::to_string(block.block_id) + "-" + std::to_string(block.current);

  auto column = el::Flex::column().with_spacing(10).with_cross_axis_alignment(
      el::CrossAxisAlignment::Stretch);
  if (block.questions.size() > 1) {
    auto progress =
        el::Flex::row().with_spacing(5).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    progress.add_child(plain_text(question_progress_text(block.current, block.questions.size()),
                                  11.5f, kWeightRegular, fg(look, 153), look, false));
    // One dot for each question: normal[2] for those already passed, accent for the current one, a
    // faint tint for those to come.
    for (std::size_t k = 0; k < block.questions.size(); ++k) {
      progress.add_child(status_dot(k < block.current    ? to_color(look.colors.normal[2])
                                    : k == block.current ? to_color(look.colors.accent)
                                                         : tint(look.colors, 16)));
    }
    column.add_child(el::boxed(std::move(progress)));
  }
  if (!item.header.empty()) column.add_child(small_tag(item.header, 10, look));
  column.add_child(plain_text(item.question, 14.5f, kWeightMedium, fg(look, 229), look));

  // Adds one clickable row for an option or a typed answer. `index` makes the key unique within
  // the question, so two rows must not share it.
  const auto option_row = [&](const std::string& label, const std::string& description, bool multi,
                              bool picked, std::size_t index) {
    const std::string id = "q-" + keys + "-" + std::to_string(index);
    column.add_child(
        el::boxed(clickable(question_option_row_body(context.state.mouse_state_for(id), label,
                                                     description, multi, picked, look),
                            [pick, label](pembraui_core::core::EventContext& ecx) {
                              // `pick` and `label` are captured by copy because the click comes
                              // after this function has returned and its locals are gone.
                              if (pick) pick(ecx, label);
                            })));
  };
  for (std::size_t i = 0; i < item.options.size(); ++i) {
    const auto& option = item.options[i];
    // Answers are kept as label texts, so an option is picked when its label is among them; two
    // options with the same label would show as picked together.
    const bool picked = std::ranges::find(chosen, option.label) != chosen.end();
    option_row(option.label, option.description, item.multi_select, picked, i);
  }
  // What the user typed in place of an option shows as an option of its own.
  std::size_t typed = 0;
  // An answer that matches no option label must have been typed by the user.
  for (const std::string& answer : chosen) {
    const bool is_option = std::ranges::any_of(
        item.options, [&](const QuestionBlock::Option& o) { return o.label == answer; });
    if (is_option) continue;
    // Numbering goes on after the options, which keeps the keys distinct: with three options the
    // first typed answer gets index 3. These rows show as picked with the square mark, even where
    // the question allows one answer only, and clicking one hands its text to `pick`.
    option_row(answer, "Your answer", true, true, item.options.size() + typed++);
  }
  // The user's own answer: typed into the pane's answer editor, sent by Send.
  if (block.answer_editor) {
    el::Decoration field = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 5);
    field.background = sc::Fill::solid(tint(look.colors, 10));
    auto row =
        el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    row.add_child(el::Flexible::tight(
        1.0f, el::boxed(el::Container(std::make_unique<el::ChildView>(*block.answer_editor))
                            .with_padding({6, 10, 6, 8})
                            .with_decoration(std::move(field)))));
    row.add_child(el::boxed(
        clickable(question_send_button(context.state.mouse_state_for("q-send-" + keys), look),
                  std::move(send))));
    column.add_child(el::boxed(std::move(row)));
  }
  // Only a question with several answers needs confirming, since a single pick doesn't tell that
  // the user has finished. For a single-choice question `confirm` is left unused.
  if (item.multi_select) {
    const bool enabled = !chosen.empty();
    // With two questions, the first says "Continue" (0 + 1 < 2) and the second says "Done".
    const std::string label = block.current + 1 < block.questions.size() ? "Continue" : "Done";
    auto button = question_button_body(context.state.mouse_state_for("q-continue-" + keys), label,
                                       enabled, look);
    // Without an answer the button neither points nor answers.
    column.add_child(enabled ? el::boxed(clickable(std::move(button), std::move(confirm)))
                             : el::boxed(std::move(button)));
  }
  return el::boxed(std::move(column));
}

// The form of a block that is no longer pending: a badge, then each question with its answers,
// nothing clickable. Any state but Answered is shown as "Dismissed"; questions without an answer
// still appear, with the dash of question_answer_text.
ElementPtr question_summary_body(const QuestionBlock& block, const RichLook& look) {
  auto column =
      el::Flex::column().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  const bool answered = block.state == QuestionBlock::State::Answered;
  const theme::Rgba dim = {look.colors.foreground.r, look.colors.foreground.g,
                           look.colors.foreground.b, 153};
  column.add_child(agent_status_badge(answered ? "Answered" : "Dismissed",
                                      answered ? look.colors.normal[2] : dim, look));
  for (std::size_t k = 0; k < block.questions.size(); ++k) {
    auto pair =
        el::Flex::column().with_spacing(2).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
    pair.add_child(
        plain_text(block.questions[k].question, 12.5f, kWeightRegular, fg(look, 153), look));
    pair.add_child(
        plain_text(question_answer_text(block, k), 12.5f, kWeightMedium, fg(look, 229), look));
    column.add_child(el::boxed(std::move(pair)));
  }
  return el::boxed(std::move(column));
}

// The highlighted box of approvals and questions: header over the padded body.
ElementPtr boxed_card(ElementPtr header, ElementPtr body, el::EdgeInsets padding,
                      const RichLook& look) {
  // The frame runs round header and body together, so unlike render_agent_result_body this adds no
  // coloured bar beside the body.
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(std::move(header));
  column.add_child(el::boxed(el::Container(std::move(body)).with_padding(padding)));
  el::Decoration frame = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 6);
  frame.background = sc::Fill::solid(tint(look.colors, 5));
  return el::boxed(el::Container(el::boxed(std::move(column))).with_decoration(std::move(frame)));
}

// Just 1 takes the singular; 0 gives the plural, as in "0 files".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Scans forwards, because decode can only start at the first byte of a character, and notes the
// end of the last one that isn't white space. "ab  " leaves `end` at 2; a text of white space
// alone leaves it at 0 and gives an empty view. The result points into `text`.
std::string_view trim_unicode_space_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = decode(text, i);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  return text.substr(0, end);
}

// Skips white space at the front, then leaves the back to trim_unicode_space_end. It returns a
// view into `text` without copying, so the caller has to keep that buffer alive.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto [c, len] = decode(text, start);
    if (!is_unicode_space(c)) break;
    start += len;
  }
  return trim_unicode_space_end(text.substr(start));
}

// Turns each run of white space into one space and drops it at both ends: "  a \t b " becomes "a
// b". A space is held back in `pending` and written only when another character follows, which is
// why trailing white space never gets out.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = decode(text, i);
    if (is_unicode_space(c)) {
      // With nothing written yet the run is at the front, so no space is owed for it.
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Text, border and fill share one colour, with the border and fill weakened by alpha. The badge
// has no row around it as small_tag has, so it belongs in a row or in a column that aligns to the
// start; a stretching column would draw it across the whole width.
ElementPtr agent_status_badge(std::string text, theme::Rgba color, const RichLook& look) {
  el::Decoration d = border_decoration(with_alpha(color, 60), 1, sc::kAllSides, 3);
  d.background = sc::Fill::solid(with_alpha(color, 30));
  return el::boxed(
      el::Container(plain_text(std::move(text), 12, kWeightSemibold, to_color(color), look, false))
          .with_padding({2, 6, 2, 6})
          .with_decoration(std::move(d)));
}

// Sweeps the message from the muted text colour to the accent every 1.5 seconds. The sweep's state
// is looked up by block id, so rebuilding the row needn't start it again.
ElementPtr agent_loading_row(std::string message, std::uint64_t block_id, RichContext& context) {
  const RichLook& look = context.look;
  auto text =
      el::ShimmeringText(std::move(message),
                         context.state.shimmer_state_for("loading-" + std::to_string(block_id)),
                         look.font, 13, fg(look, 153), to_color(look.colors.accent))
          .with_band_width(4)
          .with_band_padding(6)
          .with_period(std::chrono::milliseconds(1500));
  return el::boxed(el::Container(el::boxed(std::move(text)))
                       .with_padding({6, 16, 6, 13})
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

// Makes a one-line preview from the first line that isn't blank, without its leading markdown
// marks. "\n## Plan the\tfix" gives "Plan the fix". The result is never empty: a lone "…" stands
// for nothing to show, and render_thinking_step tests for just that value.
std::string thinking_summary_line(std::string_view text) {
  std::string_view line;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (const std::string_view piece = trim_unicode_space(text.substr(start, end - start));
        !piece.empty()) {
      line = piece;
      break;
    }
    // Past the last line this exceeds the size and ends the loop, even when no line had any text.
    start = end + 1;
  }
  // Strips heading, list, emphasis and quote marks at the front only; marks inside the line stay.
  // A line made of nothing else, such as "---", finds no position, and substr would throw on npos,
  // hence the empty view. Later lines aren't tried in its place.
  const auto body = line.find_first_not_of(" #*->");
  line = body == std::string_view::npos ? std::string_view{} : line.substr(body);
  std::string summary = collapse_white_space(line);
  if (summary.empty()) return "\u2026";
  if (utf8_char_count(summary) <= kPreviewChars) return summary;
  // The limit is turned into a byte offset first, so the cut falls between characters and not
  // inside one. The "…" comes on top of the 72.
  return summary.substr(0, utf8_byte_offset(summary, kPreviewChars)) + "\u2026";
}

std::string thinking_title(const ThinkingRow& row) {
  return std::string(row.expanded ? "\u25be" : "\u25b8") +
         (row.complete ? " \u2733 Thought" : " \u2733 Thinking");
}

// The header shows the state, dimmed once complete and in the accent with a running dot before
// that; the full reasoning appears below it only when unfolded. Folded, the first line of the text
// takes its place as a preview.
ElementPtr render_thinking_step(const ThinkingRow& row, RichContext& context, RowClick toggle) {
  const RichLook& look = context.look;
  const std::string id = std::to_string(row.block_id);
  const sc::ColorU color = row.complete ? fg(look, 102) : to_color(look.colors.accent);
  std::optional<el::ShimmerStateHandle> spinner;
  if (!row.complete) spinner = context.state.shimmer_state_for("thinking-spinner-" + id);
  std::optional<std::string> preview;
  if (!row.expanded) {
    // A lone "…" means that there is no usable line, and the title then stands alone. A shortened
    // preview also ends in "…" but doesn't equal it, so it is still shown.
    if (std::string line = thinking_summary_line(row.content); line != "\u2026") {
      preview = std::move(line);
    }
  }
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(el::boxed(
      clickable(thinking_header_body(context.state.mouse_state_for("thinking-toggle-" + id),
                                     thinking_title(row), color, std::move(preview),
                                     std::move(spinner), look),
                std::move(toggle))));
  if (row.expanded) {
    // A diagram in reasoning that still streams shows its source: a partial source is
    // never sent to the renderer.
    el::Decoration panel;
    panel.background = sc::Fill::solid(tint(look.colors, 5));
    panel.corner_radius = sc::uniform_corner_radii(6);
    auto text = el::boxed(
        el::Container(render_markdown_message(row.content, row.block_id, context, row.complete))
            .with_padding({8, 12, 8, 12})
            .with_decoration(panel));
    // Three containers are nested on purpose: the tinted panel inside, the 2-px accent bar at its
    // left, and the outer padding that sets both in from the row's edges.
    auto bar = el::boxed(
        el::Container(std::move(text))
            .with_decoration(border_decoration(with_alpha(look.colors.accent, 30), 2, kLeftSide)));
    column.add_child(el::boxed(el::Container(std::move(bar)).with_padding({2, 28, 8, 13})));
  }
  return el::boxed(el::Container(el::boxed(std::move(column)))
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

// Names only the kinds that occurred, in a fixed order: two files and one search give "2 files, 1
// search". Thinking steps are not counted in that list; they matter only when nothing else
// happened, to choose between the two fallback texts.
std::string activity_group_summary(const ActivityCounts& counts) {
  std::string summary;
  const auto part = [&](std::size_t n, const char* one, const char* many) {
    if (n == 0) return;
    // A comma is due only when a part has already been written, so a zero count at the front
    // leaves no stray separator.
    if (!summary.empty()) summary += ", ";
    summary += plural(n, one, many);
  };
  part(counts.files, "file", "files");
  part(counts.searches, "search", "searches");
  part(counts.tools, "tool", "tools");
  if (!summary.empty()) return summary;
  return counts.thinking > 0 ? "Thinking..." : "Agent Activity";
}

std::string activity_group_title(const ActivityGroupHeader& header) {
  return std::string(header.expanded ? "\u25be " : "\u25b8 ") +
         (header.running ? "Exploring " : "Explored ") + activity_group_summary(header.counts);
}

// The members come ready built and are moved into the column only when the group is unfolded;
// while it is folded they are discarded with the vector. The title, its colour and the running dot
// all follow header.running, so they change together when the work ends.
ElementPtr render_activity_group(const ActivityGroupHeader& header, std::vector<ElementPtr> members,
                                 RichContext& context, RowClick toggle) {
  const RichLook& look = context.look;
  const std::string id = std::to_string(header.block_id);
  std::optional<el::ShimmerStateHandle> spinner;
  if (header.running) spinner = context.state.shimmer_state_for("activity-group-spinner-" + id);
  auto column =
      el::Flex::column().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(el::boxed(clickable(
      group_header_row(
          context.state.mouse_state_for("activity-group-" + id), activity_group_title(header),
          header.running ? to_color(look.colors.accent) : fg(look, 153), std::move(spinner), look),
      std::move(toggle))));
  if (header.expanded) {
    for (ElementPtr& member : members) {
      column.add_child(el::boxed(el::Container(std::move(member)).with_padding({0, 16, 0, 0})));
    }
  }
  return separated_band(el::boxed(std::move(column)), look);
}

// Uses visible_command_text directly and not approval_command_text, so hidden characters are
// written out but no "$ " is added. The loose flex lets a short command take only the width it
// needs, with the badge right after it.
ElementPtr activity_approval_row(std::string command, std::string badge, theme::Rgba color,
                                 const RichLook& look) {
  auto row =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  // A command of several lines (an edit's diff) keeps its lines and wraps within the row,
  // so the badge stays beside it inside the band.
  row.add_child(el::Flexible::loose(1, plain_text("Action: " + visible_command_text(command), 13,
                                                  kWeightRegular, fg(look, 153), look, true)));
  row.add_child(agent_status_badge(std::move(badge), color, look));
  return el::boxed(std::move(row));
}

// `current` counts from zero: 0 of 3 gives "Question 1 of 3". A single question needs no progress
// and gives an empty text.
std::string question_progress_text(std::uint64_t current, std::size_t count) {
  if (count <= 1) return {};
  return "Question " + std::to_string(current + 1) + " of " + std::to_string(count);
}

// A missing entry and an empty list of answers both mean unanswered and give the dash, so a caller
// may ask for any index. Several answers are joined, as in "A, B".
std::string question_answer_text(const QuestionBlock& block, std::size_t question) {
  if (question >= block.answers.size() || block.answers[question].empty()) return "\u2014";
  std::string text;
  for (const std::string& answer : block.answers[question]) {
    if (!text.empty()) text += ", ";
    text += answer;
  }
  return text;
}

// Chooses the form by state and puts it in the framed box. `pick` is passed on by reference,
// because every option row takes its own copy; `confirm` and `send` have one button each and are
// moved. Once the block is decided none of the three is used.
ElementPtr render_question_block(const QuestionBlock& block, RichContext& context, OptionPick pick,
                                 RowClick confirm, RowClick send) {
  const RichLook& look = context.look;
  ElementPtr body =
      block.state == QuestionBlock::State::Pending
          ? question_pending_body(block, context, pick, std::move(confirm), std::move(send))
          : question_summary_body(block, look);
  return boxed_card(render_agent_result_header("Agent \u00b7 Question", look.colors.accent, look),
                    std::move(body), {10, 16, 12, 13}, look);
}

// Shows the plan as markdown, followed by the two buttons while it is pending or by a badge once
// decided. The callbacks are used only in the pending form.
ElementPtr render_plan_review(const PlanReviewCard& card, RichContext& context, RowClick implement,
                              RowClick refine) {
  const RichLook& look = context.look;
  const std::string id = "plan-" + std::to_string(card.block_id);
  // The buttons stand a little further from the plan than a decision's badge.
  const bool pending = card.state == PlanReviewCard::State::Pending;
  auto content = el::Flex::column()
                     .with_spacing(pending ? 10.0f : 8.0f)
                     .with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  content.add_child(render_markdown_plain(card.content, look));
  if (pending) {
    // Both buttons share shape and size and differ only in colours: Implement is filled with the
    // accent as the main choice, Refine stays in quiet tints. `key` is appended to the card's id,
    // so each button has its own mouse state.
    const auto button = [&](std::string label, sc::ColorU text, sc::ColorU fill, sc::ColorU border,
                            const std::string& key, RowClick click) {
      el::Decoration d = border_decoration(border, 1, sc::kAllSides, 4);
      d.background = sc::Fill::solid(fill);
      auto box = el::boxed(
          el::Container(plain_text(std::move(label), 13.5f, kWeightMedium, text, look, false))
              .with_padding({5, 12, 5, 12})
              .with_decoration(std::move(d)));
      return plain_clickable(context.state.mouse_state_for(id + key), std::move(box),
                             std::move(click));
    };
    auto buttons = el::Flex::row().with_spacing(8);
    const sc::ColorU accent = to_color(look.colors.accent);
    buttons.add_child(button("Implement", {255, 255, 255, 255}, accent, accent, "-implement",
                             std::move(implement)));
    buttons.add_child(button("Refine", fg(look, 229), tint(look.colors, 15), tint(look.colors, 16),
                             "-refine", std::move(refine)));
    content.add_child(el::boxed(std::move(buttons)));
  } else {
    // Any decided state other than Implementing is shown as refining, so a further state would
    // need its own text here.
    const bool implementing = card.state == PlanReviewCard::State::Implementing;
    content.add_child(agent_status_badge(
        implementing ? "Implementing\u2026" : "Refining \u2014 type your changes below",
        implementing ? look.colors.normal[2] : look.colors.accent, look));
  }
  auto body = el::boxed(el::Container(el::boxed(std::move(content))).with_padding({8, 16, 12, 13}));
  return render_agent_result_body(
      render_agent_result_header("Agent \u00b7 Plan", look.colors.accent, look), std::move(body),
      look.colors.accent);
}

// Shortens a long note to its first four and last three lines with a count between them. Up to
// eight lines come back unchanged, including their line endings. Nine lines give 4 + 1 + 3 = 8
// rows, so a shortened note is never taller than the longest one shown whole.
std::string system_note_text(std::string_view text) {
  const std::vector<std::string_view> lines = text_lines(text);
  if (lines.size() <= 8) return std::string(text);
  const auto joined = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out += '\n';
      out += lines[i];
    }
    return out;
  };
  // The 7 is the four lines before the gap and the three after it, and has to change with those
  // numbers. The gap holds at least 9 - 7 = 2 lines, so the plural "lines" is always right.
  return joined(0, 4) + "\n\u2026 (" + std::to_string(lines.size() - 7) + " more lines) \u2026\n" +
         joined(lines.size() - 3, lines.size());
}

// Header, text and side bar all use the foreground at alpha 102, which sets notes back behind the
// agent's own cards in the accent.
ElementPtr render_system_note(std::string_view text, const RichLook& look) {
  const theme::Rgba dim = {look.colors.foreground.r, look.colors.foreground.g,
                           look.colors.foreground.b, 102};
  auto body = el::boxed(
      el::Container(plain_text(system_note_text(text), 12.5f, kWeightRegular, to_color(dim), look))
          .with_padding({6, 16, 10, 13}));
  return render_agent_result_body(render_agent_result_header("System", dim, look), std::move(body),
                                  dim);
}

// Newlines become spaces first, so that a message of several lines fits on one; other white space
// and repeated spaces stay. A text of 140 code points is shown whole, while one of 141 loses its
// last and gets "…" instead, cut at a character boundary.
std::string queued_message_text(std::string_view text) {
  std::string line(text);
  std::ranges::replace(line, '\n', ' ');
  if (utf8_char_count(line) <= 140) return line;
  return line.substr(0, utf8_byte_offset(line, 140)) + "\u2026";
}

// Shows the waiting message on one line with a tag before it and an x that calls `cancel`. The
// text takes the spare width, so the x stays at the right end however short the message is.
ElementPtr render_queued_message(std::uint64_t block_id, std::string_view text,
                                 RichContext& context, RowClick cancel) {
  const RichLook& look = context.look;
  const theme::Rgba dim = {look.colors.foreground.r, look.colors.foreground.g,
                           look.colors.foreground.b, 153};
  auto row =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(small_tag("QUEUED", 9.5f, look));
  row.add_child(el::Flexible::tight(1.0f, plain_text(queued_message_text(text), 13.5f,
                                                     kWeightRegular, fg(look, 102), look, false)));
  // The builder returns the icon alone and changes just its colour on hover; the cursor and the
  // click are added by clickable afterwards.
  auto icon = el::Hoverable(
      context.state.mouse_state_for("queued-x-" + std::to_string(block_id)),
      [&](const el::MouseState& m) -> ElementPtr {
        return el::Icon::of(el::IconKind::XClose,
                            m.is_hovered ? to_color(look.colors.normal[1]) : fg(look, 153), 12);
      });
  row.add_child(el::boxed(clickable(std::move(icon), std::move(cancel))));
  auto body = el::boxed(el::Container(el::boxed(std::move(row))).with_padding({8, 16, 8, 13}));
  return render_agent_result_body(render_agent_result_header("Queued", dim, look), std::move(body),
                                  dim);
}

}  // namespace kelmora::terminal::rich_output
