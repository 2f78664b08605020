/*
 * Draws the rich input over an agent and picks colors that suit the screen behind it. The sampler
 * weighs the background colors of the visible rows, takes the heaviest as dominant and derives two
 * tints and a translucent rule color from it. The renderer takes that palette with a plain struct
 * of inputs and builds a toolbar, to which the open state adds an editor row and a hint. It reads
 * no terminal state itself, and its buttons act only by dispatching typed actions to the pane.
 */
#include "kelmora/terminal/view/rich_input/rich_input_overlay.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "kelmora/terminal/view/input/key_routing.hpp"
#include "kelmora/terminal/view/rendering/grid_lines.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/elements/wrap.hpp"

#include "input/header_kit.hpp"

namespace kelmora::terminal::view {
namespace {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace scene = pembraui_core::scene;
using model::Rgba;

// Leaves out the control ranges 0 to 31 and 127 to 159. A space is 32 and counts, so a colored run
// of spaces weighs as much as text of the same length.
bool printable(char32_t cp) {
  return cp >= 32 && !(cp >= 127 && cp <= 159);
}

// Printable characters of a UTF-8 span (code points, not bytes).
std::size_t printable_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence, and the shifted mask keeps its payload bits:
    // 0x1F for two bytes, 0x0F for three, 0x07 for four. For the bytes C3 A9, C3 leaves 3, and 3
    // shifted by 6 with 0x29 added is 0xE9, one printable character.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = lead;
    // A sequence cut off by the end of the span is not decoded, so nothing is read past the text.
    // The lead byte then stands in as the code point.
    if (len > 1 && i + len <= text.size()) {
      cp = lead & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
    }
    n += printable(cp);
    i += len;
  }
  return n;
}

// Packs a color as 0xRRGGBB. Alpha is dropped, so colors that differ only in alpha share one
// total.
std::uint32_t palette_key(Rgba c) {
  return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// Moves a channel the fraction f of the way to the grey. With c 30, grey 240 and f 0.1, the step
// is 21 and the result 51.
std::uint8_t tint_channel(std::uint8_t c, std::uint8_t grey, double f) {
  const double v = std::round(c + (static_cast<double>(grey) - c) * f);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

Rgba from_theme(theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

Rgba with_alpha(Rgba c, std::uint8_t alpha) {
  return {c.r, c.g, c.b, alpha};
}

el::Decoration box(Rgba background, float radius = 0) {
  el::Decoration d;
  d.background = scene::Fill::solid(color_u(background));
  if (radius > 0) d.corner_radius = scene::uniform_corner_radii(radius);
  return d;
}

// Soft wrap is off, so a label doesn't break into further lines when its container is narrow.
el::ElementPtr label(std::string text, float size, Rgba color, std::uint64_t font) {
  pembraui_core::text_layout::LineStyle style;
  style.font_size = size;
  style.family = font;
  return el::boxed(el::Text(std::move(text), style, color_u(color)).with_soft_wrap(false));
}

// The action and pane are captured by value, because the handler runs on a later press, when the
// caller's locals are gone.
el::ElementPtr pushes(el::ElementPtr child, TerminalAction action, core::EntityId pane) {
  return el::boxed(el::EventHandler(std::move(child))
                       .on_left_mouse_down([action, pane](core::EventContext& ecx,
                                                          core::AppContext&, core::Vector2F) {
                         ecx.dispatch_typed_action(pane, action);
                         return true;
                       }));
}

const el::EdgeInsets kChipPadding{2, 6, 2, 6};

// The rounded badge of an icon and, when the label is not empty, its label 4 px after it.
el::ElementPtr rich_input_badge(el::IconKind icon, std::string label_text, Rgba icon_color,
                                Rgba label_color, Rgba background, std::uint64_t font,
                                float scale) {
  auto row = el::Flex::row()
                 .with_spacing(label_text.empty() ? 0 : 4)
                 .with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(el::Icon::of(icon, color_u(icon_color), 12));
  if (!label_text.empty()) {
    row.add_child(label(std::move(label_text), 11 * scale, label_color, font));
  }
  return el::boxed(el::Container(el::boxed(std::move(row)))
                       .with_padding({2, 4, 2, 4})
                       .with_decoration(box(background, 4)));
}

el::ElementPtr chip_button(el::IconKind icon, std::string text, TerminalAction action,
                           bool selected, Rgba unselected_bg, Rgba selected_bg,
                           const theme::ThemeColors& theme, float text_size, std::uint64_t font,
                           core::EntityId pane) {
  // Alpha 153 of 255 is 60%, so an unselected chip is dimmer than a selected one, which takes the
  // full accent. Icon and label share the color.
  const Rgba color =
      selected ? from_theme(theme.accent) : with_alpha(from_theme(theme.foreground), 153);
  auto row = el::Flex::row()
                 .with_spacing(text.empty() ? 0 : 4)
                 .with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(el::Icon::of(icon, color_u(color), 12));
  if (!text.empty()) row.add_child(label(std::move(text), text_size, color, font));
  return pushes(el::boxed(el::Container(el::boxed(std::move(row)))
                              .with_padding(kChipPadding)
                              .with_decoration(box(selected ? selected_bg : unselected_bg, 4))),
                action, pane);
}

el::IconKind agent_icon(model::AiCliKind kind) {
  switch (kind) {
    case model::AiCliKind::Claude:
      return el::IconKind::ClaudeLogo;
    case model::AiCliKind::Codex:
      return el::IconKind::ChatgptLogo;
    case model::AiCliKind::Ollama:
      return el::IconKind::OllamaLogo;
    // An agent without a logo of its own here gets the generic terminal icon.
    default:
      return el::IconKind::Terminal;
  }
}

}  // namespace

// Finds the background that dominates what the user is looking at, by weighted character counts,
// and builds the palette from it. The caller must keep the terminal from changing meanwhile;
// render_rich_input_bar holds the session lock for this.
ScreenPalette sample_screen_palette(const kelmora_terminal::Terminal& terminal,
                                    const model::ColorTable& table,
                                    const theme::ThemeColors& theme) {
  const kelmora_terminal::Grid& screen = terminal.active();
  const std::vector<kelmora_terminal::StyledLine> rows = screen.visible_lines();
  const std::size_t cursor = screen.cursor_row();
  const std::size_t count = rows.size();
  // The recent rows are the last quarter of a screen of 16 rows or more, else the last 3. With 40
  // rows that is 10, so rows 30 to 39 are recent. With 2 rows the start is held at 0 rather than
  // wrapping below it.
  const std::size_t recent = count >= 16 ? count / 4 : 3;
  const std::size_t first_recent = count > recent ? count - recent : 0;
  std::unordered_map<std::uint32_t, std::uint64_t> totals;
  std::vector<std::uint32_t> order;  // first met first, so later ties win as met later
  const auto weigh = [&](const kelmora_terminal::StyledLine& row, std::uint64_t weight) {
    for (const auto& span : row.spans) {
      // The default background, and a color that can't be resolved, both count as the table's
      // background, so they add to one total.
      const Rgba bg =
          span.bg.is_default()
              ? table.background()
              : model::resolve_terminal_color(span.bg, table).value_or(table.background());
      const std::uint32_t key = palette_key(bg);
      auto [it, fresh] = totals.try_emplace(key, 0);
      if (fresh) order.push_back(key);
      // A span without printable characters still counts as one, so its color is not lost. A span
      // of 20 characters on the cursor row adds 80, and on a recent row 60.
      it->second += weight * std::max<std::size_t>(printable_count(span.text), 1);
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    // The cursor row is tested first, so it weighs 4 even when it is also recent. Older rows weigh
    // 1 and are skipped when blank, which keeps a mostly empty screen from outvoting its content.
    if (i == cursor) {
      weigh(rows[i], 4);
    } else if (i >= first_recent) {
      weigh(rows[i], 3);
    } else if (!rows[i].is_blank()) {
      weigh(rows[i], 1);
    }
  }
  if (totals.empty()) {
    for (std::size_t i = first_recent; i < count; ++i) weigh(rows[i], 1);
    if (cursor < first_recent && cursor < count) weigh(rows[cursor], 1);
  }
  // Stays the theme's background when no span was met at all.
  Rgba dominant = from_theme(theme.background);
  std::uint64_t best = 0;
  // Goes through the recorded order because the map's own iteration order is unspecified, and
  // equal totals could then give different colors.
  for (const std::uint32_t key : order) {
    if (totals[key] >= best) {
      best = totals[key];
      dominant = {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                  static_cast<std::uint8_t>(key), 255};
    }
  }
  // Integer brightness scaled by 1000, since the three weights add up to 1000; the limit is thus
  // 141 on a scale of 255. A dominant color of 30, 30, 30 gives 30000 and a light grey of 240,
  // while white gives 255000 and a dark grey of 20.
  const long luma = 299L * dominant.r + 587L * dominant.g + 114L * dominant.b;
  const std::uint8_t grey = luma < 141000 ? 240 : 20;
  const auto tint = [&](double f) {
    return Rgba{tint_channel(dominant.r, grey, f), tint_channel(dominant.g, grey, f),
                tint_channel(dominant.b, grey, f), 255};
  };
  // Entry 1 backs badges and idle chips, entry 2 the selected chip, and entry 3 colors the rule by
  // the toolbar. The renderer addresses them by index, so their order matters.
  ScreenPalette palette{dominant, tint(0.1), tint(0.18), Rgba{grey, grey, grey, 35}};
  // With a translucent theme the first entry becomes fully transparent, while the tints stay
  // opaque.
  if (theme.background.a != 255) palette[0] = Rgba{0, 0, 0, 0};
  return palette;
}

el::ElementPtr render_rich_input_overlay(const RichInputOverlayInputs& in,
                                         const theme::ThemeColors& theme,
                                         const ScreenPalette& palette, core::EntityId pane) {
  // Sizes are designed for a 14 px terminal font: at 21 the scale is 1.5 and an 11 px label
  // becomes 16.5. A size of zero or less falls back to 1. Icons and paddings don't scale.
  const float scale = in.font_size > 0 ? in.font_size / 14.0f : 1.0f;
  const Rgba accent = from_theme(theme.accent);
  const Rgba foreground = from_theme(theme.foreground);
  // A theme that is not fully opaque gets no fill here, so what lies behind the bar shows through.
  const Rgba background =
      theme.background.a == 255 ? from_theme(theme.background) : Rgba{0, 0, 0, 0};
  const std::string agent_name(model::ai_cli_display_name(in.agent));

  auto toolbar = el::Wrap::row().with_spacing(6).with_run_spacing(6);
  toolbar.add_child(rich_input_badge(agent_icon(in.agent), agent_name, accent, accent, palette[1],
                                     in.font, scale));
  // Opening the picker is a one-time act with no state to show, so this chip is never drawn as
  // selected.
  toolbar.add_child(chip_button(el::IconKind::Plus, "", actions::OpenFilePicker{}, false,
                                palette[1], palette[2], theme, 11 * scale, in.font, pane));
  toolbar.add_child(chip_button(el::IconKind::MessageSquare, "Rich Input  ^G",
                                actions::ToggleRichInput{}, in.open, palette[1], palette[2], theme,
                                11 * scale, in.font, pane));
  {
    // Idle is the dimmed foreground and starting is the accent; every other voice state takes the
    // theme's color. The border below uses the same color, but is drawn only when the state is not
    // idle.
    const Rgba mic = in.voice == VoiceState::Idle       ? with_alpha(foreground, 153)
                     : in.voice == VoiceState::Starting ? accent
                                                        : from_theme(theme.normal[1]);
    el::Decoration d = box(palette[1], 4);
    if (in.voice != VoiceState::Idle) {
      d.border_fill = scene::Fill::solid(color_u(mic));
      d.border_width = 1;
      d.border_sides = scene::kAllSides;
    }
    // While the engine starts, the spinner turns in the microphone's place.
    el::ElementPtr icon = in.voice == VoiceState::Starting
                              ? kit::spinner_icon(in.spinner_frame, color_u(mic), 12)
                              : el::Icon::of(el::IconKind::Microphone, color_u(mic), 12);
    // The pane id is part of the saved name, so the buttons of two panes don't overwrite each
    // other's position.
    toolbar.add_child(std::make_unique<SavePosition>(
        "rich_input_voice_" + in.pane_id,
        pushes(
            el::boxed(el::Container(std::move(icon)).with_padding(kChipPadding).with_decoration(d)),
            actions::ToggleVoiceInput{}, pane)));
  }
  if (in.branch) {
    toolbar.add_child(rich_input_badge(el::IconKind::GitBranch, *in.branch, accent, accent,
                                       palette[1], in.font, scale));
  }
  auto head = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  head.add_child(el::boxed(std::move(toolbar)));
  if (in.notice) {
    head.add_child(
        el::boxed(el::Container(label(*in.notice, 12 * scale, with_alpha(foreground, 153), in.font))
                      .with_padding({6, 0, 0, 0})));
  }
  // One decoration serves both states; each branch below only chooses which single side carries
  // the rule.
  el::Decoration top_rule = box(background);
  top_rule.border_fill = scene::Fill::solid(color_u(palette[3]));
  top_rule.border_width = 1;

  el::ElementPtr body;
  if (!in.open) {
    top_rule.border_sides = {true, false, false, false};
    body = el::boxed(el::Container(el::boxed(std::move(head)))
                         .with_padding({10, 12, 10, 12})
                         .with_decoration(top_rule));
  } else {
    top_rule.border_sides = {false, false, true, false};
    auto editor_row = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
    editor_row.add_child(
        el::boxed(el::Container(el::Icon::of(el::IconKind::ChevronRight, color_u(accent), 14))
                      .with_padding({0, 0, 0, 8})));
    // Without an editor view the row holds just the chevron. The tight flexible gives the editor
    // the width that is left beside it.
    if (in.editor) {
      editor_row.add_child(el::Flexible::tight(1.0f, std::make_unique<el::ChildView>(*in.editor)));
    }
    // Direct typing replaces the key help, since those keys describe the editor and the text is
    // then in the agent's own prompt.
    const std::string hint =
        in.direct_typing
            ? "Typing directly in " + agent_name + "'s own prompt \u2014 Esc to cancel"
            : "Shift+Enter for newline \u00b7 Enter to send \u00b7 !cmd runs a shell command "
              "\u00b7 Esc to close input and interact directly with the terminal";
    auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
    column.add_child(el::boxed(el::Container(el::boxed(std::move(head)))
                                   .with_padding({8, 12, 8, 12})
                                   .with_decoration(top_rule)));
    // The editor area grows with its text up to 200 px and no further; its width has no limit of
    // its own.
    column.add_child(
        el::boxed(el::Container(std::make_unique<el::ConstrainedBox>(
                                    el::boxed(std::move(editor_row)), core::Vector2F{0, 0},
                                    core::Vector2F{std::numeric_limits<float>::infinity(), 200}))
                      .with_padding(el::EdgeInsets::uniform(12))
                      .with_decoration(box(background))));
    column.add_child(el::boxed(
        el::Container(el::boxed(el::Container(label(hint, 10, with_alpha(foreground, 102), in.font))
                                    .with_padding({4, 0, 0, 0})))
            .with_padding({0, 12, 12, 12})
            .with_decoration(box(background))));
    body = el::boxed(el::Container(el::boxed(std::move(column))));
  }
  return el::boxed(el::Container(std::move(body)).with_margin({0, 0, 8, 0}));
}

}  // namespace kelmora::terminal::view
