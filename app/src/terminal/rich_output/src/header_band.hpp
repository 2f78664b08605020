#pragma once

// The band a command block's header and its pinned copy share.

#include <chrono>
#include <string>

#include "kelmora/terminal/rich_output/sticky_header.hpp"
#include "pembraui_core/elements/image.hpp"

namespace kelmora::terminal::rich_output {

struct HeaderBandStyle {
  float title_size = 14;
  // Prefixes the ids of the copy and menu buttons, so the pinned copy's hover states are
  // its own.
  std::string id_prefix;
  bool show_copy = true;
  // The status dot beside the title's middle, else beside its top.
  bool dot_centered = true;
};

// The band, its status colour's bar on the left edge; the Fix button is moved out of
// `info`.
pembraui_core::elements::ElementPtr header_band(StickyHeaderInfo& info, RichContext& context,
                                                std::chrono::steady_clock::time_point now,
                                                const HeaderBandStyle& style);

// The 6 px round status dot of a card's title line.
pembraui_core::elements::ElementPtr status_dot(pembraui_core::scene::ColorU fill);

// A small framed icon button with the pointing hand; hovered, its icon brightens on a fill.
pembraui_core::elements::ElementPtr header_icon_button(
    RichContext& context, const std::string& id, pembraui_core::elements::IconKind icon,
    pembraui_core::elements::Hoverable::ClickFn click);

}  // namespace kelmora::terminal::rich_output
