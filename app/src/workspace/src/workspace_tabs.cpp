/*
 * Holds the tab's shown name, the edits that keep a split's members and dividers in step, and the
 * conversion of tab colours to and from text. A split of n tabs has n - 1 dividers, and the insert
 * and remove functions change both lists together. They leave a group as it is when the tab they
 * look for is not in it.
 */
#include "workspace/workspace_tabs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "workspace/window/window_style.hpp"

namespace kelmora::workspace {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<std::uint8_t> hex_pair(char high, char low) {
  // A leading plus sign is accepted and only the second digit counts: "+f" gives 15.
  if (high == '+') return hex_digit(low);
  auto h = hex_digit(high);
  auto l = hex_digit(low);
  if (!h || !l) return std::nullopt;
  return static_cast<std::uint8_t>(*h * 16 + *l);
}

}  // namespace

std::string WorkspaceTab::label() const {
  // An empty custom label is still chosen over the title, and then shows as the default name.
  const std::string& text = custom_label ? *custom_label : title;
  return text.empty() ? std::string(kNewSessionTitle) : text;
}

bool SplitGroup::contains(std::uint64_t tab_id) const {
  return std::ranges::find(tab_ids, tab_id) != tab_ids.end();
}

SplitGroup new_split(std::uint64_t a, std::uint64_t b, bool side_by_side) {
  SplitGroup group;
  group.tab_ids = {a, b};
  group.dividers.emplace_back(kDividerStartSize);
  group.side_by_side = side_by_side;
  return group;
}

void remove_from_split(SplitGroup& group, std::uint64_t tab_id) {
  auto it = std::ranges::find(group.tab_ids, tab_id);
  if (it == group.tab_ids.end()) return;
  const auto j = static_cast<std::size_t>(it - group.tab_ids.begin());
  const std::size_t members_before = group.tab_ids.size();
  group.tab_ids.erase(it);
  if (members_before > 2) {
    if (group.dividers.empty()) return;
    // In [1, 2, 3], removing 2 (j = 1) drops the second divider; removing 3 (j = 2) has none at
    // its index, so the last one goes.
    const std::size_t at = j < group.dividers.size() ? j : group.dividers.size() - 1;
    group.dividers.erase(group.dividers.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    group.dividers.clear();
  }
}

void insert_after_in_split(SplitGroup& group, std::uint64_t member, std::uint64_t tab_id) {
  auto it = std::ranges::find(group.tab_ids, member);
  if (it == group.tab_ids.end()) return;
  const auto i = static_cast<std::size_t>(it - group.tab_ids.begin());
  group.tab_ids.insert(it + 1, tab_id);
  // Inserting 9 after 1 in [1, 2] puts a new divider at index 0, between 1 and 9; the old one,
  // with its size, now lies between 9 and 2.
  const std::size_t at = std::min(i, group.dividers.size());
  group.dividers.insert(group.dividers.begin() + static_cast<std::ptrdiff_t>(at),
                        pembraui_core::elements::ResizeStateHandle(kDividerStartSize));
}

void insert_before_in_split(SplitGroup& group, std::uint64_t member, std::uint64_t tab_id) {
  auto it = std::ranges::find(group.tab_ids, member);
  if (it == group.tab_ids.end()) return;
  const auto i = static_cast<std::size_t>(it - group.tab_ids.begin());
  group.tab_ids.insert(it, tab_id);
  // The new tab takes the member's index i, so the divider between the two is also number i.
  const std::size_t at = std::min(i, group.dividers.size());
  group.dividers.insert(group.dividers.begin() + static_cast<std::ptrdiff_t>(at),
                        pembraui_core::elements::ResizeStateHandle(kDividerStartSize));
}

std::string color_text(Rgb color) {
  return fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b);
}

// Leading # signs are optional; exactly six digits must remain, so the three-digit short form
// gives nothing.
std::optional<Rgb> parse_hex_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  auto r = hex_pair(text[0], text[1]);
  auto g = hex_pair(text[2], text[3]);
  auto b = hex_pair(text[4], text[5]);
  if (!r || !g || !b) return std::nullopt;
  return Rgb{*r, *g, *b};
}

theme::ThemeColors tinted_palette(const theme::ThemeColors& palette, std::optional<Rgb> color) {
  if (!color) return palette;
  // The window's background takes the same tint, so the panes and the window agree.
  theme::ThemeColors out = palette;
  out.background =
      window::tinted_background(palette.background, theme::Rgba{color->r, color->g, color->b, 255});
  return out;
}

}  // namespace kelmora::workspace
