#pragma once

// The tabs of a workspace window and the split group that shows several of them side by
// side or stacked, with the edits the split group allows; the stored form of a tab colour;
// the palette a tab colour tints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/elements/resizable.hpp"

namespace kelmora::workspace {

inline constexpr std::string_view kNewSessionTitle = "New session";
inline constexpr std::string_view kSettingsTitle = "Settings";
inline constexpr std::string_view kAgentTitle = "Agent";
// Where a new split divider starts.
inline constexpr float kDividerStartSize = 350.0f;

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class TabContent : std::uint8_t { Terminal = 0, Settings = 1 };

struct WorkspaceTab {
  TabContent content = TabContent::Terminal;
  pembraui_core::core::EntityId view = 0;  // the terminal pane or the settings view
  std::string title;
  std::optional<std::string> custom_label;
  std::uint64_t id = 0;
  std::optional<Rgb> color;

  // The custom label, else the title; an empty one reads "New session".
  std::string label() const;
};

struct SplitGroup {
  std::vector<std::uint64_t> tab_ids;  // display order; at least two while the group exists
  // One per member but the last: the size of the pane before it.
  std::vector<pembraui_core::elements::ResizeStateHandle> dividers;
  bool side_by_side = true;

  bool contains(std::uint64_t tab_id) const;
};

SplitGroup new_split(std::uint64_t a, std::uint64_t b, bool side_by_side);
// Removes the first `tab_id` and a divider with it (every divider once at most one
// member is left); dissolving a group left with one member is the caller's step.
void remove_from_split(SplitGroup& group, std::uint64_t tab_id);
// Inserts `tab_id` right after (or before) the member `member` with a new divider; nothing
// when `member` is not in the group.
void insert_after_in_split(SplitGroup& group, std::uint64_t member, std::uint64_t tab_id);
void insert_before_in_split(SplitGroup& group, std::uint64_t member, std::uint64_t tab_id);

// "#" and two lower-case hexadecimal digits per channel.
std::string color_text(Rgb color);
// Any number of leading "#", then three pairs of hexadecimal digits (or "+" and one
// digit); anything else is none.
std::optional<Rgb> parse_hex_color(std::string_view text);

// The palette of a tab: its colour lifts the background by 6 % of each channel
// (saturating); no colour leaves the palette as it is.
theme::ThemeColors tinted_palette(const theme::ThemeColors& palette, std::optional<Rgb> color);

}  // namespace kelmora::workspace
