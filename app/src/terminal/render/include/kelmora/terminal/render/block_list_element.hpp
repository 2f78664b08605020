#pragma once

// The list of one terminal session: command blocks (header, output rows or a directory
// listing, trailer), agent blocks (one child element each), the output before the first
// block, the gap a screen clear leaves and the live prompt, stacked in one column. The
// element is built every frame from a copy of what the visible items need; it measures
// its blocks into the view's height maps, maps points to text positions and back, and
// paints output text itself, glyph by glyph, with selection, links, filter hits and the
// cursor.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelmora/terminal/model/block_height_tree.hpp"
#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/terminal/render/dir_listing_layout.hpp"
#include "kelmora/terminal/render/links.hpp"
#include "kelmora/terminal/render/measured_heights.hpp"
#include "kelmora/terminal/render/row_painter.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::render {

using Lines = std::vector<model::OutputLine>;
using SharedLines = std::shared_ptr<const Lines>;

enum class BlockListItemKind : std::uint64_t {
  Command = 0,
  Agent = 1,
  LooseOutput = 2,
  ClearGap = 3,
  Other = 4,
  Prompt = 5,
};
// Tree kinds 0, 1, 2, 3 and 5 keep their value; every other one is `Other`.
BlockListItemKind item_kind_of_tree_kind(std::uint32_t tree_kind);

struct BlockListItem {
  BlockListItemKind kind = BlockListItemKind::Other;
  std::uint64_t id = 0;
  std::uint64_t index = 0;
  float top = 0;
  float height = 0;
  float clipped = 0;
};

// A command block's id; -1 the loose output; -2 the prompt; -1001 - id an agent block.
using BlockTextKey = std::int64_t;
inline constexpr BlockTextKey kLooseOutputKey = -1;
inline constexpr BlockTextKey kPromptKey = -2;
inline BlockTextKey agent_text_key(std::uint64_t agent_id) {
  return -1001 - static_cast<BlockTextKey>(agent_id);
}

struct TextPosition {
  BlockTextKey key = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

struct OutputCursor {
  std::size_t line = 0;
  std::size_t column = 0;
  bool visible = false;
};

// The display columns of each of a list of lines, as `line_width` counts them.
using LineWidths = std::vector<std::size_t>;
using SharedLineWidths = std::shared_ptr<const LineWidths>;
LineWidths line_widths(const Lines& lines);

// The lines shown for one key.
struct BlockOutput {
  SharedLines lines;
  std::uint8_t output_visible = 1;  // the body is measured and shown only when 1
  std::optional<OutputCursor> cursor;
  // The live terminal is in reverse screen: its default colours swap, over a body filled
  // with the foreground colour.
  bool reverse_screen = false;
  // The widths of `lines`, kept with a stored block's lines from frame to frame; none (or
  // not one per line): the lines are measured on each layout and paint.
  SharedLineWidths widths;
};

struct PromptSnapshot {
  Lines lines;
  std::size_t cursor_line = 0;
  std::size_t cursor_column = 0;
  bool cursor_visible = false;
};

// Status 1 is "finished with an exit code".
struct BlockStatusEntry {
  std::uint32_t status = 0;
  std::int32_t exit_code = 0;
};

struct SelectedLink {
  std::string url;
  BlockTextKey key = 0;
};
struct SelectedListingEntry {
  std::string name;
  std::uint64_t block = 0;
  bool is_dir = false;
};

// What the pointer is over, kept by the view across frames: each frame's element writes it
// as the pointer moves and the next frame paints it, so a re-render never drops a hover.
struct BlockListHover {
  std::optional<std::pair<BlockTextKey, std::string>> link;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> listing_entry;  // block, entry index
  std::optional<bool> sort_toggle;                                       // true: by size
  std::optional<bool> view_toggle;                                       // true: list
  // The last press selected a link or an entry: its release keeps that hint.
  bool hint_pressed = false;
};

// What a click on the list asks the view to do.
struct BlockListAction {
  enum class Kind : std::uint8_t {
    ClearHints,
    SelectLink,
    OpenLink,
    SelectDirEntry,
    OpenDirEntry,
    SetDirSort,
    SetDirView,
  };
  Kind kind = Kind::ClearHints;
  std::uint64_t block = 0;  // a link's key, or the listing's block
  std::string text;         // the URL or the entry's name
  bool flag = false;        // an entry's is-directory flag, by size, list view
  friend bool operator==(const BlockListAction&, const BlockListAction&) = default;
};
using BlockListActionSink =
    std::function<void(pembraui_core::core::EventContext&, BlockListAction)>;

// Character-index ranges [s, e) of the output filter's hits in one line's text.
using FilterMatcher =
    std::function<std::vector<std::pair<std::size_t, std::size_t>>(std::string_view)>;

// Everything one frame's element shows, filled by the view's builder.
struct BlockListState {
  std::vector<BlockListItem> items;
  Lines loose_lines;
  std::optional<PromptSnapshot> prompt;
  std::optional<SelectedListingEntry> selected_listing_entry;
  std::optional<SelectedLink> selected_link;
  std::shared_ptr<BlockListHover> hover;  // none: nothing is hovered
  BlockListActionSink on_action;
  std::uint64_t filter_block = 0;
  FilterMatcher output_filter;  // empty: no filter open
  theme::ThemeColors colors = theme::kDarkThemeColors;
  std::unordered_map<BlockTextKey, BlockOutput> outputs;
  // A block's full stored lines, for finding a selected link's line.
  std::unordered_map<BlockTextKey, SharedLines> shared_lines;
  std::shared_ptr<const model::BlockHeightTree> height_tree;
  std::unordered_map<std::uint64_t, BlockStatusEntry> block_status;
  std::unordered_map<std::uint64_t, pembraui_core::elements::ElementPtr> header_elements;
  std::unordered_map<std::uint64_t, pembraui_core::elements::ElementPtr> agent_elements;
  std::unordered_map<std::uint64_t, pembraui_core::elements::ElementPtr> trailer_elements;
  std::unordered_map<std::uint64_t, DirListing> dir_listings;
  std::shared_ptr<MeasuredHeights> command_heights;
  std::shared_ptr<MeasuredHeights> agent_heights;
  std::shared_ptr<HeightsMeasuredNotifier> heights_changed;
  std::shared_ptr<GlyphLookupCache> glyph_cache;
  std::shared_ptr<pembraui_core::fonts::FontStore> fonts;  // none: no glyphs are drawn
  pembraui_core::fonts::FamilyId font_family = 0;
  float font_size = 14;
  float cell_width = 8;
  float line_height = 16;
  pembraui_core::elements::ElementPtr link_tooltip;
  float viewport_height = 0;
  float scroll_offset = 0;
  bool listing_sort = false;  // by size, else by name
  bool listing_view = false;  // list, else grid
};

inline constexpr float kDefaultHeaderHeight = 70.0f;
inline constexpr float kBodyTopPadding = 20.0f;
inline constexpr float kCommandTextInset = 14.0f;
inline constexpr float kLooseTextInset = 16.0f;
inline constexpr float kLoosePadding = 8.0f;
inline constexpr float kAgentTextTop = 78.0f;

// Rows of an output at `wrap_cols` columns (0: no wrapping), at least 1.
std::size_t wrapped_rows(const Lines& lines, std::size_t wrap_cols);
// The same from the lines' widths.
std::size_t wrapped_rows(const LineWidths& widths, std::size_t wrap_cols);
// Columns a block list `width` px wide wraps output at: 1 when too narrow or without a cell
// width, else floor((width - 14) / cell), which may be 0 (no wrapping).
std::size_t wrap_columns(float width, float cell_width);

// How to open the selected listing entry ("Press Ctrl+Click to enter src") or, without one,
// the selected link; none without either.
std::optional<std::string> link_hint_text(const BlockListState& state);
// That text as a tooltip in the list's palette and font; none without a hint.
pembraui_core::elements::ElementPtr link_hint_tooltip(const BlockListState& state);

class BlockListElement final : public pembraui_core::elements::Element,
                               public pembraui_core::elements::SelectableElement {
 public:
  explicit BlockListElement(BlockListState state) : s_(std::move(state)) {}

  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext& ctx,
                                       pembraui_core::core::AppContext& app) override;
  void after_layout(pembraui_core::elements::AfterLayoutContext& ctx,
                    pembraui_core::core::AppContext& app) override;
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override;
  std::optional<pembraui_core::core::Vector2F> size() const override { return size_; }
  std::optional<pembraui_core::elements::ElementOrigin> origin() const override {
    return paint_record_;
  }
  pembraui_core::elements::SelectableElement* as_selectable() override { return this; }
  bool dispatch_event(const pembraui_core::core::Event& event,
                      pembraui_core::core::EventContext& cx,
                      pembraui_core::core::AppContext& app) override;

  // Selection over the list's text (points in window coordinates).
  std::optional<std::vector<pembraui_core::elements::SelectionFragment>> get_selection(
      pembraui_core::core::Vector2F start, pembraui_core::core::Vector2F end,
      pembraui_core::elements::SelectionMode mode) override;
  pembraui_core::elements::PointOrder compare_points(pembraui_core::core::Vector2F a,
                                                     pembraui_core::core::Vector2F b) override;
  // The start or end of the word or line at the point; the point itself for other units.
  std::optional<pembraui_core::core::Vector2F> snap_point(
      pembraui_core::core::Vector2F point, bool is_start,
      pembraui_core::elements::SelectionUnit unit,
      const pembraui_core::elements::WordBoundaryRules& rules) override;
  // The word the rules' finder gives around the point (a double click); none where the
  // point meets no text or the finder finds no word.
  std::optional<std::pair<pembraui_core::core::Vector2F, pembraui_core::core::Vector2F>>
  smart_select(pembraui_core::core::Vector2F point,
               const pembraui_core::elements::SmartSelectRules& rules) override;
  std::vector<pembraui_core::scene::RectF> selection_rects(
      pembraui_core::core::Vector2F, pembraui_core::core::Vector2F,
      pembraui_core::elements::SelectionMode) override {
    return {};
  }

  std::optional<TextPosition> text_position_at(pembraui_core::core::Vector2F window_point) const;
  std::optional<pembraui_core::core::Vector2F> text_cell_center(const TextPosition& position) const;
  std::pair<TextPosition, TextPosition> order_positions(const TextPosition& first,
                                                        const TextPosition& second) const;
  std::optional<float> line_top(BlockTextKey key, std::size_t line) const;
  // How far below the element's top the first item starts: a list shorter than the
  // viewport sits at its bottom.
  float bottom_align_offset() const;
  const BlockListState& state() const { return s_; }

  // Hit tests of the pointer (window points); nothing is hit before the first paint.
  bool is_over_trailer(pembraui_core::core::Vector2F point) const;
  std::optional<LinkHit> link_at(pembraui_core::core::Vector2F point) const;
  ListingTarget listing_target_at(pembraui_core::core::Vector2F point) const;
  const DirListingLayout* listing_layout(std::uint64_t block) const;

 private:
  float header_height(std::uint64_t block) const;
  // The item under an element-relative y and the y its item starts at.
  std::optional<std::pair<std::size_t, float>> item_at(float y) const;
  void send(pembraui_core::core::EventContext& cx, BlockListAction action) const;
  bool mouse_down(const pembraui_core::core::LeftMouseDown& event,
                  pembraui_core::core::EventContext& cx);
  bool mouse_moved(pembraui_core::core::Vector2F point, pembraui_core::core::EventContext& cx);
  void request_cursor(pembraui_core::core::EventContext& cx) const;
  void paint_command(const BlockListItem& item, float y, pembraui_core::core::Vector2F origin,
                     pembraui_core::elements::PaintContext& ctx,
                     pembraui_core::core::AppContext& app, const RowPainter& painter);
  void paint_listing(std::uint64_t block, float top, float header,
                     pembraui_core::core::Vector2F origin, const RowPainter& painter);
  void paint_tooltip(pembraui_core::core::Vector2F origin,
                     pembraui_core::elements::PaintContext& ctx,
                     pembraui_core::core::AppContext& app);
  std::optional<ColumnRange> selected_range(BlockTextKey key, std::size_t line,
                                            std::size_t width) const;
  std::optional<ColumnRange> link_range(BlockTextKey key, const model::OutputLine& line,
                                        bool selected) const;
  std::string text_between(const TextPosition& start, const TextPosition& end) const;

  // A rectangle selection in element coordinates: on every text row its y range touches,
  // the display columns between its two x edges.
  struct RectSelection {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
  };
  // One painted row of text: columns [from, to) of a logical line, `top` px below the
  // element's top, its text starting `inset` px in.
  struct TextRow {
    BlockTextKey key = 0;
    const model::OutputLine* line = nullptr;
    std::size_t from = 0;
    std::size_t to = 0;
    float top = 0;
    float inset = 0;
  };
  // The text rows of the list top to bottom, as they are painted (directory listings have
  // none).
  std::vector<TextRow> text_rows() const;
  // The row-relative columns a rectangle takes of a row; none when its y range misses the
  // row, an empty range when only its columns do.
  std::optional<ColumnRange> rect_columns(const RectSelection& rect, const TextRow& row) const;
  // The same for painting: none when nothing of the row is taken.
  std::optional<ColumnRange> rect_highlight(float row_top, float inset, std::size_t width) const;
  std::optional<std::string> rect_text(const RectSelection& rect) const;
  const Lines* lines_of(BlockTextKey key) const;
  // A block's lines as a selection copies them: none while its output is hidden or empty.
  const Lines* selection_lines(BlockTextKey key) const;
  // The line a selection at the position works on; none past the key's lines.
  const model::OutputLine* line_at(const TextPosition& position) const;
  // The window point at the middle of the position's cell; none before the first paint.
  std::optional<pembraui_core::core::Vector2F> window_point(const TextPosition& position) const;

  BlockListState s_;
  std::optional<pembraui_core::core::Vector2F> size_;
  std::optional<pembraui_core::elements::ElementOrigin> paint_record_;
  std::unordered_map<std::uint64_t, DirListingLayout> dir_listing_layouts_;
  float listing_width_ = 320;
  // The painted selection, ordered, for this paint only.
  std::optional<std::pair<TextPosition, TextPosition>> selection_;
  float selection_start_top_ = -1;
  float selection_end_top_ = -1;
  std::optional<RectSelection> rect_selection_;
};

}  // namespace kelmora::terminal::render
