// The side shell card: a grip to drag its height, a header with the title and its buttons,
// and the side shell's recent output, selectable and scrolled. It keeps nothing between
// frames; its controls only push terminal actions.

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "input/header_kit.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/popups/pane_menus.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/side_shell/side_shell.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/resizable.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/elements/selectable.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;
namespace tl = pembraui_core::text_layout;
using kit::blank_box;
using kit::framed;
using rich_output::RichLook;
using rich_output::text_colour;
using rich_output::tint;
using rich_output::to_color;
using rich_output::with_alpha;

namespace {

// The start of the UTF-8 sequence that ends just before `end`.
std::size_t last_char_start(std::string_view text, std::size_t end) {
  // The end must be above 0, since end - 1 would wrap on an unsigned zero; the loop in
  // without_trailing_space checks that first. Bytes of the form 10xxxxxx continue a character, so
  // the walk goes back past them: for 61 C2 A0 with end 3, it skips A0 and stops at index 1, on
  // C2. The at > 0 test ends the walk in text that holds nothing but continuation bytes.
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Decodes the bytes from at up to end as one character. The length comes from the caller's bounds,
// not from the lead byte, and nothing is validated, so the result is only meaningful for bounds
// found by last_char_start.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t end) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = end - at;
  // A lone byte is returned as it stands, even if it is a lead byte whose continuation is absent.
  if (lead < 0x80 || length == 1) return lead;
  // The mask keeps the lead byte's payload bits, then each further byte adds six. E3 80 80 starts
  // as 3, becomes C0 and ends as 3000, the ideographic space.
  char32_t cp = lead & (lead >= 0xF0 ? 0x07 : lead >= 0xE0 ? 0x0F : 0x1F);
  for (std::size_t i = at + 1; i < end; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

// How long `text` is without its trailing Unicode white space.
std::size_t without_trailing_space(std::string_view text) {
  // The result is a byte count, but the loop moves back by whole characters, so a cut at it never
  // splits a multi-byte sequence. "ls" with two spaces after it goes from 4 to 3 to 2; empty or
  // all-blank text gives 0.
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = last_char_start(text, end);
    if (!kelmora_common::is_unicode_white_space(decode_at(text, start, end))) break;
    end = start;
  }
  return end;
}

// White space at the end of a line can spread over several runs. Runs that are blank throughout
// are dropped from the back, then the last one left is cut: "ls ", " " becomes "ls". Blank runs
// between words stay, as they hold the columns apart.
void trim_line_end(SideCardLine& line) {
  while (!line.empty() && without_trailing_space(line.back().text) == 0) line.pop_back();
  // The loop may have emptied the line, and back() on an empty vector is undefined.
  if (!line.empty()) line.back().text.resize(without_trailing_space(line.back().text));
}

bool has_text(const SideCardLine& line) {
  return std::ranges::any_of(line, [](const SideCardRun& run) { return !run.text.empty(); });
}

tl::LineStyle card_text_style(float size, const RichLook& look) {
  tl::LineStyle style;
  style.font_size = size;
  style.family = look.font;
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  return style;
}

el::ElementPtr card_text(std::string content, float size, sc::ColorU color, const RichLook& look) {
  return std::make_unique<el::Text>(
      el::Text(std::move(content), card_text_style(size, look), color));
}

// A square header button: the icon brightens with its border while hovered.
el::ElementPtr side_card_icon_button(const theme::ThemeColors& c, TerminalView& view,
                                     const std::string& id, el::IconKind icon,
                                     TerminalAction action) {
  // The button is rebuilt for each frame, so its hover state is looked up by id. Two controls
  // sharing an id in one pane would light up together. The state has to be read here, before the
  // handle is moved into the Hoverable below.
  el::MouseStateHandle state = view.element_states.mouse_state_for(id);
  const bool hovered = state.get().is_hovered;
  const sc::ColorU ink = hovered ? text_colour(c, 229) : text_colour(c, 153);
  const sc::ColorU border = hovered ? text_colour(c, 229) : tint(c, 16);
  el::ElementPtr content = el::ConstrainedBox::exactly(
      {18, 18}, el::boxed(el::Container(el::boxed(el::Align({0, 0}, el::Icon::of(icon, ink, 10))))
                              .with_decoration(framed(std::nullopt, border, 5))));
  // The builder ignores the state it is given, as the colours were already chosen above. It moves
  // the content out, so it can deliver it only once.
  return el::boxed(
      el::Hoverable(std::move(state), [&](const el::MouseState&) { return std::move(content); })
          .with_cursor(el::Cursor::PointingHand)
          .on_click(push_on_click(std::move(action))));
}

el::ElementPtr stop_chip(TerminalView& view, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  el::MouseStateHandle state = view.element_states.mouse_state_for("side-shell-stop");
  const bool hovered = state.get().is_hovered;
  const sc::ColorU red = to_color(c.normal[1]);
  el::ElementPtr content =
      el::boxed(el::Container(card_text("Stop", look.scaled(10.5f),
                                        hovered ? red : text_colour(c, 153), look))
                    .with_padding({1, 6, 1, 6})
                    .with_decoration(framed(std::nullopt, hovered ? red : tint(c, 16), 5)));
  return el::boxed(
      el::Hoverable(std::move(state), [&](const el::MouseState&) { return std::move(content); })
          .with_cursor(el::Cursor::PointingHand)
          .on_click(push_on_click(actions::CancelSideCommand{})));
}

el::ElementPtr header_row(TerminalView& view, bool stop_shown, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  auto row =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(card_text("Shell", look.scaled(12), text_colour(c, 229), look));
  el::Decoration dot;
  dot.background = sc::Fill::solid(with_alpha(c.accent, 200));
  dot.corner_radius = sc::uniform_corner_radii(3);
  row.add_child(el::boxed(el::Container(blank_box({6, 6})).with_decoration(dot)));
  // An empty stretch that takes the spare width, which pushes the buttons after it to the far end
  // of the row.
  row.add_child(el::Flexible::tight(1, el::boxed(el::Flex::row())));
  // The jump button exists only while the card is not following its output. Its action asks for
  // following again, and a poll tick that finds follow_tail set scrolls to the end.
  if (!view.side_shell.follow_tail) {
    row.add_child(side_card_icon_button(c, view, "side-shell-jump", el::IconKind::ArrowDown,
                                        actions::SideShellFollowTail{true}));
  }
  if (stop_shown) row.add_child(stop_chip(view, look));
  row.add_child(side_card_icon_button(c, view, "side-shell-reset", el::IconKind::Undo2,
                                      actions::ResetSideShell{}));
  row.add_child(side_card_icon_button(c, view, "side-shell-close", el::IconKind::XClose,
                                      actions::CloseSideCommand{}));
  return el::boxed(std::move(row));
}

// Takes no click of its own: a press on it is where the card's drag-resize begins (the
// only place one does).
el::ElementPtr grip(TerminalView& view, const RichLook& look) {
  // The name saved below, with the pane id added, is the handle render_side_shell_card gives to
  // DragResize. The two strings must stay equal or a press on the grip finds no handle; the pane
  // id keeps the grips of several panes apart.
  auto handle =
      kit::resize_grip(view.element_states.mouse_state_for("side-shell-grip"), 4, look.colors);
  // The grip's place on screen, for whatever has to point the mouse at it.
  return std::make_unique<el::SavePosition>("side-shell-grip" + view.pane_id, std::move(handle));
}

el::ElementPtr output_text(const std::vector<SideCardLine>& lines, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const float size = look.scaled(12);
  // Also the case for a shell that has printed only blank lines, since side_card_lines drops those
  // from the end.
  if (lines.empty()) {
    return card_text("Scratch shell \u2014 cd and env persist across `!` commands.", size,
                     text_colour(c, 153), look);
  }
  // All lines go into one string with one list of coloured runs, so the output is a single text
  // element.
  std::string joined;
  std::vector<tl::StyleRun> runs;
  const auto append_run = [&](std::string_view text, sc::ColorU color) {
    tl::StyleRun run;
    // A run covers the bytes from start up to, but not including, end, so start is taken before
    // the text is appended. Lines "ls" and "a", "b" give "ls\nab" with runs 0-2, 2-3, 3-4 and 4-5.
    run.start = joined.size();
    joined += text;
    run.end = joined.size();
    run.family = look.font;
    run.run_style.color = color;
    runs.push_back(run);
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line break goes before each line but the first, so the text gets no empty last line. It
    // needs a run of its own, or the runs would have a gap there.
    if (i > 0) append_run("\n", text_colour(c, 229));
    for (const SideCardRun& run : lines[i]) append_run(run.text, run.color);
  }
  // The default colour is one no run uses: every character is in a run.
  return std::make_unique<el::Text>(el::Text(std::move(joined), card_text_style(size, look),
                                             sc::ColorU{255, 255, 255, 255}, std::move(runs)));
}

el::ElementPtr output_area(TerminalView& view, el::ElementPtr text, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  auto row =
      el::Flex::row().with_spacing(0).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  row.add_child(el::Flexible::tight(1, std::move(text)));
  // Copied out so that the callback holds the id by value and not a reference to the view.
  const core::EntityId own = view.own_view.view;
  auto selectable = el::boxed(el::SelectableArea(
      view.side_shell.card_selection, el::boxed(std::move(row)),
      [own](std::optional<std::string> selected, core::EventContext& ecx, core::AppContext&) {
        if (selected) ecx.dispatch_typed_action(own, TerminalAction{actions::CopyText{*selected}});
      }));
  // A wheel turned up leaves the end, so the tick stops pulling the card back to it; the
  // card scrolls all the same, as the handler answers not handled.
  auto leaves_end =
      el::boxed(el::EventHandler(std::move(selectable))
                    .on_scroll_wheel([](core::EventContext& ecx, core::AppContext&, core::Vector2F,
                                        core::Vector2F delta, core::ModifiersState, bool) {
                      // Only an upward turn ends the following. Turning back down to the end does
                      // not resume it here; the jump button does.
                      if (delta.y > 0) {
                        ecx.dispatch_typed_action_to_top_view(
                            TerminalAction{actions::SideShellFollowTail{false}});
                      }
                      return false;
                    }));
  // This is the same scroll state poll_side_shell moves to the largest float while follow_tail is
  // set.
  auto scrollable = el::boxed(el::Scrollable::vertical(
      view.side_shell.card_scroll, std::move(leaves_end), el::ScrollbarWidth{},
      {sc::Fill::solid(with_alpha(c.foreground, 102)),
       sc::Fill::solid(with_alpha(c.foreground, 229)), sc::Fill::solid(tint(c, 5))}));
  // Equal minimum and maximum heights pin the output area to card_height, so long output scrolls
  // inside it instead of stretching the card. The width stays free, from 0 to infinity.
  const float height = view.side_shell.card_height;
  auto exact =
      el::boxed(el::ConstrainedBox(std::move(scrollable), core::Vector2F{0, height},
                                   core::Vector2F{std::numeric_limits<float>::infinity(), height}));
  return el::boxed(el::EventHandler(std::move(exact)));
}

}  // namespace

// The caller must hold the side terminal's mutex throughout, because the session's thread writes
// to the same grid. The returned lines own their text, so they can be used after the lock is
// released.
std::vector<SideCardLine> side_card_lines(const kelmora_terminal::Terminal& terminal,
                                          const model::ColorTable& colors, sc::ColorU plain) {
  const kelmora_terminal::Grid& screen = terminal.active();
  const std::size_t total = screen.total_lines();
  // The comparison comes first because the counts are unsigned and a short history would wrap.
  // With 20 lines more than the maximum, first is 20 and the oldest 20 are left out.
  const std::size_t first = total >= kSideCardMaxLines ? total - kSideCardMaxLines : 0;
  std::vector<SideCardLine> lines;
  lines.reserve(total - first);
  for (std::size_t i = first; i < total; ++i) {
    const std::optional<kelmora_terminal::Row> row = screen.line_at(i);
    if (!row) continue;
    model::OutputLine styled = model::style_output_lines(row->to_styled_line(), colors);
    SideCardLine line;
    line.reserve(styled.spans.size());
    for (model::ResolvedSpan& span : styled.spans) {
      // A span without a colour of its own takes the plain one.
      const sc::ColorU color =
          span.fg ? sc::ColorU{span.fg->r, span.fg->g, span.fg->b, span.fg->a} : plain;
      line.push_back({std::move(span.text), color});
    }
    // Trimming must come before the has_text check below: a row of spaces would otherwise count as
    // text and keep the blank rows under the prompt.
    trim_line_end(line);
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && !has_text(lines.back())) lines.pop_back();
  // Blank lines between printed ones are kept as empty entries, so the vertical spacing survives.
  // A screen with no text at all gives an empty list.
  return lines;
}

// Returns null when there is nothing to show, which callers must handle. That includes a visible
// card whose shell is absent, as after a reset that could not start a new one.
el::ElementPtr render_side_shell_card(TerminalView& view, core::AppContext& app) {
  if (!view.side_shell.visible || !view.side_shell.shell) return nullptr;
  const RichLook look{view.theme, view.font_family_id, terminal_font_size()};
  const theme::ThemeColors& c = look.colors;
  // The same test ends the polling in poll_side_shell, which asks for a redraw just before it
  // stops, so that last frame is the one drawn without the chip.
  const bool stop_shown = side_stop_chip_shown(view.side_shell.last_activity, app.clock().now());
  std::vector<SideCardLine> lines;
  {
    SideTerminal& side = *view.side_shell.shell->terminal;
    // Held only while the lines are copied out. The session's thread needs this mutex for each
    // chunk of output, so building the elements under it would hold the shell's output back.
    std::lock_guard lock(side.mutex);
    lines = side_card_lines(side.terminal, view.colors, text_colour(c, 229));
  }
  auto column =
      el::Flex::column().with_spacing(4).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(grip(view, look));
  column.add_child(header_row(view, stop_shown, look));
  column.add_child(output_area(view, output_text(lines, look), look));
  el::Decoration frame;
  frame.background = sc::Fill::solid(tint(c, 5));
  frame.border_fill = sc::Fill::solid(tint(c, 16));
  frame.border_width = 1;
  frame.border_sides = {true, false, false, false};
  auto card = el::boxed(el::Container(el::boxed(std::move(column)))
                            .with_padding({2, 12, 8, 12})
                            .with_decoration(frame));
  // Only the grip starts a resize; a press anywhere else on the card does what it does there.
  return el::boxed(el::DragResize(view.side_shell.card_drag, std::move(card),
                                  [](float dy, core::EventContext& ecx, core::AppContext&) {
                                    // The drag changes nothing here: the vertical movement is sent
                                    // on as an action, and output_area reads card_height anew in
                                    // each frame.
                                    ecx.dispatch_typed_action_to_top_view(
                                        TerminalAction{actions::SideCardResizeBy{dy}});
                                  })
                       .with_handle("side-shell-grip" + view.pane_id));
}

}  // namespace kelmora::terminal::view
