#pragma once

// The small element builders the pane's input header and git panel share: frames, texts
// in the pane's font and a height-bounded scrolling list.

#include <cstdint>
#include <optional>
#include <string>

#include "kelmora/terminal/rich_output/look.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/pane/pane_record.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/hoverable.hpp"

namespace kelmora::terminal::view::kit {

// A background and a 1 px border on all sides, each left out when none.
pembraui_core::elements::Decoration framed(std::optional<pembraui_core::scene::ColorU> background,
                                           std::optional<pembraui_core::scene::ColorU> border,
                                           float radius);

// A run of text in the look's font at `size`.
pembraui_core::elements::ElementPtr text(std::string content, float size,
                                         pembraui_core::scene::ColorU color,
                                         const rich_output::RichLook& look, bool wrap = false);

// A run of text one weight step heavier than the default, never wrapped.
pembraui_core::elements::ElementPtr weighted(std::string content, float size,
                                             pembraui_core::scene::ColorU color,
                                             const rich_output::RichLook& look);

// `column` scrolled by `scroll` once it is taller than `max_height`, with the pane's
// scroll-bar colours.
pembraui_core::elements::ElementPtr scrolling_list(pembraui_core::elements::ElementPtr column,
                                                   const ScrollStateHandle& scroll,
                                                   float max_height,
                                                   const theme::ThemeColors& colors);

// `child` pushing `action` to the view on top at a left press inside it; the press goes
// no further.
pembraui_core::elements::ElementPtr push_on_left_press(pembraui_core::elements::ElementPtr child,
                                                       TerminalAction action);

// `popup` over `chip`: its bottom-left corner 6 px above the chip's top-left, painted on an
// overlay layer of its own.
pembraui_core::elements::ElementPtr anchor_chip_popup(pembraui_core::elements::ElementPtr chip,
                                                      pembraui_core::elements::ElementPtr popup);

// An empty box of exactly `size`.
pembraui_core::elements::ElementPtr blank_box(pembraui_core::core::Vector2F size);

// Frame `frame` of the bundled spinner (twelve frames, turning), in a square of `size`.
inline constexpr std::uint64_t kSpinnerIconFrames = 12;
pembraui_core::elements::ElementPtr spinner_icon(std::uint64_t frame,
                                                 pembraui_core::scene::ColorU color, float size);

// A panel's drag grip: a 36 × 4 bar centred with `padding` px above and below it, showing
// the up-down resize cursor while hovered.
pembraui_core::elements::ElementPtr resize_grip(pembraui_core::elements::MouseStateHandle state,
                                                float padding, const theme::ThemeColors& colors);

}  // namespace kelmora::terminal::view::kit
