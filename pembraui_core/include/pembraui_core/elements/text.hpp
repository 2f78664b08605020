#pragma once

// A run of text, shaped and wrapped at the width it is given, painted as glyphs and
// selectable.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/text_layout/text_frame_paint.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui_core::elements {

// Characters [start, end) that run `handler` when pressed once.
struct ClickableRange {
  std::function<void(const core::ModifiersState&, EventContext&, AppContext&)> handler;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Whether the pointer was over a hoverable range at the last move; shared with the
// view that builds the text, so it outlives the element tree.
struct HoverState {
  std::mutex mutex;
  bool hovered = false;
};

// Characters [start, end) whose handler hears when the pointer comes and goes, with
// an optional cursor shape while it is over them.
struct HoverableRange {
  static constexpr std::uint8_t kNoCursor = 10;
  std::function<void(bool hovered, EventContext&, AppContext&)> handler;
  std::shared_ptr<HoverState> state;
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint8_t cursor = kNoCursor;
};

class Text : public ElementBase, public SelectableElement {
 public:
  Text(std::string text, text_layout::LineStyle style, scene::ColorU color,
       std::vector<text_layout::StyleRun> runs = {});
  // Without soft wrap the text is a single line (paragraph separators take no space)
  // that is not shown when it is taller than the height it is given.
  Text&& with_soft_wrap(bool on) && {
    soft_wrap_ = on;
    return std::move(*this);
  }
  // A single line too tall for its height is laid out again at the largest size
  // `min_font_size` + k (k whole) below the text's own size that fits.
  Text&& with_autofit_min_font_size(float min_font_size) && {
    autofit_min_font_size_ = min_font_size;
    return std::move(*this);
  }
  // Where a single line wider than its bounds is cut, and whether an ellipsis marks it
  // (without one the cut edge fades).
  Text&& with_line_options(text_layout::LineOptions options) && {
    line_options_ = options;
    return std::move(*this);
  }
  // Places each line's baseline instead of centring the glyphs in the line box; the
  // lines of a frame then all start at its left edge.
  Text&& with_baseline_rule(text_layout::BaselineRule rule) && {
    baseline_rule_ = std::move(rule);
    return std::move(*this);
  }
  // The style and weight of the text outside every style run (normal, 400 until set).
  Text&& with_font_properties(fonts::FontStyle style, std::uint8_t weight_index) && {
    style_.font_style = style;
    style_.weight_index = weight_index;
    return std::move(*this);
  }
  // The fill behind the part of the text a selection area has selected.
  Text&& with_selection_color(scene::ColorU color) && {
    selection_color_ = color;
    return std::move(*this);
  }

  // Not selectable: selection areas pass it by.
  Text&& with_selectable(bool on) && {
    selectable_ = on;
    return std::move(*this);
  }
  // Each paint saves the character's box under `position_id`.
  Text&& with_position_marker(std::string position_id, std::size_t char_index) && {
    position_markers_.push_back({std::move(position_id), char_index});
    return std::move(*this);
  }
  Text&& with_clickable_range(ClickableRange range) && {
    clickable_ranges_.push_back(std::move(range));
    return std::move(*this);
  }
  // A range without a state record gets one of its own (then it forgets between
  // renders).
  Text&& with_hoverable_range(HoverableRange range) && {
    if (!range.state) range.state = std::make_shared<HoverState>();
    hoverable_ranges_.push_back(std::move(range));
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return selectable_ ? this : nullptr; }
  // Runs the range handlers; never consumes the event.
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

  std::optional<std::vector<SelectionFragment>> get_selection(Vector2F start, Vector2F end,
                                                              SelectionMode mode) override;
  PointOrder compare_points(Vector2F a, Vector2F b) override;
  std::vector<RectF> selection_rects(Vector2F start, Vector2F end, SelectionMode mode) override;
  // Word and line boundaries; characters keep the caller's point.
  std::optional<Vector2F> snap_point(Vector2F point, bool is_start, SelectionUnit unit,
                                     const WordBoundaryRules& rules) override;
  std::optional<std::pair<Vector2F, Vector2F>> smart_select(Vector2F point,
                                                            const SmartSelectRules& rules) override;

  // The laid-out lines: none before layout or when a single line did not fit.
  std::span<const text_layout::Line> lines() const;
  // The character boundary nearest to a window point (needs a paint): above the text
  // its start, below it the end of the last line.
  std::optional<std::size_t> char_index_at(Vector2F point) const;
  // The character drawn under a window point, none off the glyphs (clicks and hovers).
  std::optional<std::size_t> char_under(Vector2F point) const;

 private:
  // Characters [start, end) selected on `line` (last past the final line).
  struct LineSpan {
    std::size_t line = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    bool past_end = false;
  };
  // The line a window point is level with (clamped to the first and last), and its top.
  std::pair<std::size_t, float> line_at(float y) const;
  // One span per line touched; a flowing selection's spans continue past each line
  // end but the last.
  std::optional<std::vector<LineSpan>> selected_spans(Vector2F a, Vector2F b,
                                                      SelectionMode mode) const;
  // The single line at the text's size, or shrunk to fit `max_height`; no line when
  // none fits.
  text_layout::SharedLine fitted_line(text_layout::TextLayout& layout, float max_height) const;
  // How the lines are placed across: a frame's alignment, unless a baseline rule
  // starts every line at the left edge (painting and hit tests alike).
  text_layout::LinePlacement placement() const;
  float line_x(const text_layout::Line& line) const;
  std::string text_between(std::size_t start, std::size_t end) const;
  float line_top(std::size_t line) const;
  void update_hover(Vector2F position, EventContext& cx, AppContext& app);

  std::string text_;
  std::vector<std::size_t> byte_offsets_;  // per character, then the text length
  text_layout::LineStyle style_;
  scene::ColorU color_;
  std::vector<text_layout::StyleRun> runs_;
  bool soft_wrap_ = true;
  std::optional<float> autofit_min_font_size_;
  text_layout::LineOptions line_options_{text_layout::Truncation::AtEnd, false};
  text_layout::BaselineRule baseline_rule_;
  scene::ColorU selection_color_{62, 115, 196, 110};
  // A single line or a wrapped frame, shared with the text layout's cache.
  std::variant<std::monostate, text_layout::SharedLine, text_layout::SharedFrame> laid_out_;
  // From the last layout: painting finds the ellipsis glyph in it.
  fonts::FontStore* font_store_ = nullptr;
  std::vector<ClickableRange> clickable_ranges_;
  std::vector<HoverableRange> hoverable_ranges_;
  struct PositionMarker {
    std::string position_id;
    std::size_t char_index = 0;
  };
  std::vector<PositionMarker> position_markers_;
  bool selectable_ = true;
};

}  // namespace pembraui_core::elements
