#pragma once

// The header of a command block in the list: status dot, prompt glyph and the command on
// the left; copy button, run time, status badge (or a ring while it runs), the Fix button
// and the block menu on the right; the status colour down its left edge and a hairline
// above it. While the block's output filter is open its bar hangs below, in the same
// element. The pinned copy over a scrolled block (sticky_header.hpp) shows the same band.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kelmora/terminal/rich_output/sticky_header.hpp"
#include "pembraui_core/core/ids.hpp"

namespace kelmora::terminal::rich_output {

using BlockClick = std::function<void(pembraui_core::core::EventContext&, std::uint64_t block_id)>;

// The header of a block: `filter_bar` (none when the filter is closed) goes below the band.
pembraui_core::elements::ElementPtr render_block_header(
    StickyHeaderInfo info, pembraui_core::elements::ElementPtr filter_bar, RichContext& context,
    std::chrono::steady_clock::time_point now);

// The Fix button of a failed block: "Fix", or a dimmed "Fix…" that does nothing while the
// block's analysis runs.
pembraui_core::elements::ElementPtr render_fix_header_button(std::uint64_t block_id,
                                                             bool analysing, RichContext& context,
                                                             BlockClick on_fix);

struct BlockFilterBar {
  std::uint64_t block_id = 0;
  pembraui_core::core::EntityId editor = 0;  // the view of the filter's editor
  std::string query;
  bool regex_mode = false;
  bool bad_pattern = false;
  std::size_t hits = 0;  // matching lines among all the block keeps
  theme::Rgba status_color;
  BlockClick on_toggle_regex;
  BlockClick on_close;
};

// Search icon, the filter's editor, "N hits" or "bad regex", the regex toggle and close.
pembraui_core::elements::ElementPtr render_block_filter_bar(BlockFilterBar bar,
                                                            RichContext& context);

// "N hits" for a query, "bad regex" for a pattern that does not compile, else nothing.
std::string filter_bar_message(const BlockFilterBar& bar);

}  // namespace kelmora::terminal::rich_output
