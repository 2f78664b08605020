#pragma once

// A run of text, shaped and wrapped at the width it is given, painted as glyphs and
// selectable.

#include <string>
#include <vector>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui_core::elements {

class Text : public ElementBase, public SelectableElement {
 public:
  Text(std::string text, text_layout::LineStyle style, scene::ColorU color,
       std::vector<text_layout::StyleRun> runs = {});
  // Without soft wrap the text is one line per paragraph whatever the width.
  Text&& with_soft_wrap(bool on) && {
    soft_wrap_ = on;
    return std::move(*this);
  }
  // The fill behind the part of the text a selection area has selected.
  Text&& with_selection_color(scene::ColorU color) && {
    selection_color_ = color;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return this; }

  std::optional<std::vector<SelectionFragment>> get_selection(Vector2F start, Vector2F end,
                                                              SelectionMode mode) override;
  PointOrder compare_points(Vector2F a, Vector2F b) override;
  std::vector<RectF> selection_rects(Vector2F start, Vector2F end) override;
  // Word and line boundaries; characters keep the caller's point.
  std::optional<Vector2F> snap_point(Vector2F point, bool is_start, SelectionUnit unit,
                                     const WordBoundaryRules& rules) override;

  const text_layout::TextFrame& frame() const { return frame_; }
  // The character boundary nearest to a window point (needs a paint).
  std::optional<std::size_t> char_index_at(Vector2F point) const;

 private:
  std::optional<std::pair<std::size_t, std::size_t>> ordered_range(Vector2F a, Vector2F b) const;

  std::string text_;
  std::vector<std::size_t> byte_offsets_;  // per character, then the text length
  text_layout::LineStyle style_;
  scene::ColorU color_;
  std::vector<text_layout::StyleRun> runs_;
  bool soft_wrap_ = true;
  scene::ColorU selection_color_{62, 115, 196, 110};
  text_layout::TextFrame frame_;
};

}  // namespace pembraui_core::elements
