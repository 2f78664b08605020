// Measuring the block list: wrapped rows, its layout and the heights its blocks report.

#include "kelmora/terminal/render/block_list_element.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ranges>

#include "block_list_rows.hpp"
#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::terminal::render {

namespace el = pembraui_core::elements;
using pembraui_core::core::Vector2F;

namespace {

// The enabled check and the log call in after_layout must use the same target, or the check would
// answer for another one.
constexpr std::string_view kElementLogTarget = "kelmora::terminal::render::block_list_element";

// Gives -1 for a null child or one not laid out yet, so that a real height of 0 stays distinct.
// Callers choose their own fallback.
float laid_out_height(const el::ElementPtr& element) {
  const auto size = element ? element->size() : std::nullopt;
  return size ? size->y : -1.0f;
}

// Rows of lines of `widths` (a line without spans is 0 columns wide: one row as well).
template <std::ranges::sized_range Widths>
std::size_t rows_of_widths(Widths&& widths, std::size_t wrap_cols) {
  // Zero columns means no wrapping: one row per line, and 0 rows for no lines. With wrapping, the
  // result is at least 1.
  if (wrap_cols == 0) return std::ranges::size(widths);
  std::size_t rows = 0;
  for (const std::size_t width : widths) rows += rows_of(width, wrap_cols);
  return std::max<std::size_t>(rows, 1);
}

}  // namespace

// Kinds 0 to 3 and 5 are cast by number, so the enumerators of BlockListItemKind must keep these
// values. Kind 4 and anything above 5 become Other.
BlockListItemKind item_kind_of_tree_kind(std::uint32_t tree_kind) {
  switch (tree_kind) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
      return static_cast<BlockListItemKind>(tree_kind);
    default:
      return BlockListItemKind::Other;
  }
}

std::size_t wrap_columns(float width, float cell_width) {
  // Also keeps the division below from a zero cell width. Past this check, 805 px beyond the inset
  // with 8 px cells gives 100 columns.
  if (width <= kCommandTextInset || cell_width <= 0) return 1;
  return saturating_floor((width - kCommandTextInset) / cell_width);
}

std::size_t wrapped_rows(const Lines& lines, std::size_t wrap_cols) {
  const auto widths =
      lines | std::views::transform([](const model::OutputLine& line) { return line_width(line); });
  return rows_of_widths(widths, wrap_cols);
}

// Counts from widths measured earlier by line_widths, so a new wrap width needs no second look at
// the text. Both overloads share one counting rule.
std::size_t wrapped_rows(const LineWidths& widths, std::size_t wrap_cols) {
  return rows_of_widths(widths, wrap_cols);
}

LineWidths line_widths(const Lines& lines) {
  LineWidths widths;
  widths.reserve(lines.size());
  for (const model::OutputLine& line : lines) widths.push_back(line_width(line));
  return widths;
}

// Takes the full width offered and ignores the height limit. It fills size_, listing_width_ and
// the listing layouts, which the hit tests and after_layout read later.
Vector2F BlockListElement::layout(Vector2F, Vector2F max, el::LayoutContext& ctx,
                                  pembraui_core::core::AppContext& app) {
  const float w = std::max(max.x, 0.0f);
  const float content = s_.height_tree ? s_.height_tree->total_height() : 0.0f;
  // At least the viewport high: with a viewport of 600, content of 250 gives 600 and content of
  // 2000 gives 2000.
  size_ = Vector2F{w, std::max(s_.viewport_height, content)};
  // Never below 320, even in a narrower element: w = 1000 gives 939, w = 300 gives 320.
  listing_width_ = std::max(w - 61.0f, 320.0f);
  // Rebuilt on each pass, so blocks that lost their listing keep no layout. Pointers from
  // listing_layout do not outlive this call.
  dir_listing_layouts_.clear();
  for (const auto& [id, listing] : s_.dir_listings) {
    dir_listing_layouts_.emplace(
        id, layout_dir_listing(listing.entries, s_.listing_view, listing_width_));
  }
  const auto lay = [&](el::ElementPtr& child) {
    // The height is unbounded so that each child takes the height it needs, which after_layout
    // then measures.
    if (child) child->layout({0, 0}, {w, kInfinity}, ctx, app);
  };
  for (auto& [id, child] : s_.header_elements) lay(child);
  for (auto& [id, child] : s_.agent_elements) lay(child);
  for (auto& [id, child] : s_.trailer_elements) lay(child);
  lay(s_.link_tooltip);
  return *size_;
}

// Used for both measuring and hit testing, so the two agree on where a body starts. The default
// stands in until the header has been laid out; a height of 0 is kept.
float BlockListElement::header_height(std::uint64_t block) const {
  const auto it = s_.header_elements.find(block);
  if (it == s_.header_elements.end()) return kDefaultHeaderHeight;
  const float h = laid_out_height(it->second);
  return h < 0 ? kDefaultHeaderHeight : h;
}

const DirListingLayout* BlockListElement::listing_layout(std::uint64_t block) const {
  const auto it = dir_listing_layouts_.find(block);
  return it == dir_listing_layouts_.end() ? nullptr : &it->second;
}

// The two reserved keys are checked before the key is looked up as a block's. The pointer is
// borrowed from the element's state; null means there is no such text.
const Lines* BlockListElement::lines_of(BlockTextKey key) const {
  if (key == kLooseOutputKey) return &s_.loose_lines;
  if (key == kPromptKey) return s_.prompt ? &s_.prompt->lines : nullptr;
  const auto it = s_.outputs.find(key);
  if (it == s_.outputs.end() || !it->second.lines) return nullptr;
  return it->second.lines.get();
}

// Measures the commands and agents after their children are laid out, stores the heights that
// changed and then signals once.
void BlockListElement::after_layout(el::AfterLayoutContext& ctx,
                                    pembraui_core::core::AppContext& app) {
  for (auto& [id, child] : s_.header_elements) child->after_layout(ctx, app);
  for (auto& [id, child] : s_.agent_elements) child->after_layout(ctx, app);
  for (auto& [id, child] : s_.trailer_elements) child->after_layout(ctx, app);
  if (s_.link_tooltip) s_.link_tooltip->after_layout(ctx, app);
  // Both stores are needed for reporting; the children have had their own pass by now either way.
  if (!s_.command_heights || !s_.agent_heights) return;
  const auto commands = s_.command_heights->copy();
  const auto agents = s_.agent_heights->copy();
  const float w = size_ ? size_->x : 0.0f;
  const std::size_t wrap_cols = wrap_columns(w, s_.cell_width);
  const bool log_heights =
      std::getenv("KELMORA_LOG_HEIGHT") != nullptr &&
      kelmora_common::log_enabled(kelmora_common::LogLevel::Info, kElementLogTarget);
  std::vector<std::pair<std::uint64_t, float>> command_updates;
  std::vector<std::pair<std::uint64_t, float>> agent_updates;
  const auto previous = [](const auto& map, std::uint64_t id) {
    const auto it = map.find(id);
    // -1 for a block without a stored height makes even a first height of 0 differ by more than
    // 0.5, so it gets stored.
    return it == map.end() ? -1.0f : it->second;
  };
  for (const BlockListItem& item : s_.items) {
    if (item.kind == BlockListItemKind::Command) {
      const float header_h = header_height(item.id);
      float body_h = 0;
      // A listing takes the place of the text output: a block with both is measured by its listing
      // alone.
      if (auto listing = s_.dir_listings.find(item.id); listing != s_.dir_listings.end()) {
        const DirListingLayout* layout = listing_layout(item.id);
        body_h = layout
                     ? layout->height
                     : layout_dir_listing(listing->second.entries, s_.listing_view, listing_width_)
                           .height;
      } else if (auto out = s_.outputs.find(static_cast<BlockTextKey>(item.id));
                 out != s_.outputs.end() && out->second.output_visible == 1 && out->second.lines &&
                 !out->second.lines->empty()) {
        const std::size_t rows = output_rows(out->second, wrap_cols);
        body_h = static_cast<float>(rows) * s_.line_height + kBodyTopPadding;
        if (log_heights) {
          kelmora_common::log_info(kElementLogTarget,
                                   "[height] measure block={} logical_lines={} wrapped_rows={} "
                                   "wrap_cols={} header_h={} body_h={}",
                                   item.id, out->second.lines->size(), rows, wrap_cols, header_h,
                                   body_h);
        }
      }
      float trailer_h = 0;
      if (auto t = s_.trailer_elements.find(item.id); t != s_.trailer_elements.end()) {
        // A trailer not laid out yet reports -1 and must count as 0, or it would shorten the
        // block.
        trailer_h = std::max(laid_out_height(t->second), 0.0f);
      }
      const float height = trailer_h + body_h + header_h;
      // Half a pixel of tolerance: with 120 stored, 120.4 is dropped and 121 is stored. Without
      // it, rounding noise could trigger an update on every pass.
      if (std::fabs(height - previous(commands, item.id)) > 0.5f)
        command_updates.emplace_back(item.id, height);
    } else if (item.kind == BlockListItemKind::Agent) {
      const auto it = s_.agent_elements.find(item.id);
      if (it == s_.agent_elements.end()) continue;
      const float height = laid_out_height(it->second);
      // An agent block not laid out yet keeps its stored height instead of receiving -1.
      if (height < 0) continue;
      if (std::fabs(height - previous(agents, item.id)) > 0.5f)
        agent_updates.emplace_back(item.id, height);
    }
  }
  // The heights are stored before changed() is called, so whoever reacts to the signal can read
  // the new values.
  if (!command_updates.empty()) s_.command_heights->store_all(command_updates);
  if (!agent_updates.empty()) s_.agent_heights->store_all(agent_updates);
  if ((!command_updates.empty() || !agent_updates.empty()) && s_.heights_changed) {
    s_.heights_changed->changed();
  }
}

}  // namespace kelmora::terminal::render
