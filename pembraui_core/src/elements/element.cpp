/*
 * Holds the shared support for painting and for text selection across several children. The size
 * helpers stop the program if an element is painted before layout. The selection helpers ask the
 * children in list order and merge their answers, so the list has to follow reading order.
 */
#include "pembraui_core/elements/element.hpp"

#include "kelmora_common/error.hpp"

namespace pembraui_core::elements {

PaintContext::PaintContext(scene::Scene& scene, Vector2F window_size,
                           core::PositionCache* positions, core::Presenter* presenter)
    : scene_(scene), window_size_(window_size), positions_(positions), presenter_(presenter) {
  // Without a cache from the caller, the context owns one for its lifetime and opens a scope in
  // it, so that `positions_` is never null.
  if (!positions_) {
    own_positions_ = std::make_unique<core::PositionCache>();
    own_positions_->open_scope();
    positions_ = own_positions_.get();
  }
}

Vector2F ElementBase::size_for_paint() const {
  if (!size_) kelmora_common::fatal("size should exist at paint time");
  return *size_;
}

Vector2F child_size_for_paint(const Element& child) {
  auto size = child.size();
  if (!size) kelmora_common::fatal("child size should exist at paint time");
  return *size;
}

std::optional<std::vector<SelectionFragment>> selection_of_children(
    const std::vector<SelectableElement*>& children, Vector2F start, Vector2F end,
    SelectionMode mode, const char* separator) {
  std::optional<std::vector<SelectionFragment>> out;
  for (SelectableElement* child : children) {
    auto fragments = child->get_selection(start, end, mode);
    // Children without selected text are skipped entirely, so they add no extra separator.
    // Fragments "a", none and "b" give "a", separator, "b".
    if (!fragments || fragments->empty()) continue;
    if (!out) {
      out.emplace();
    } else if (!out->empty()) {
      // The separator has no place of its own and takes the origin of the fragment before it. If
      // no child contributes, the result is nullopt, not an empty list.
      out->push_back({out->back().origin, separator});
    }
    for (auto& f : *fragments) out->push_back(std::move(f));
  }
  return out;
}

PointOrder compare_points_of_children(const std::vector<SelectableElement*>& children, Vector2F a,
                                      Vector2F b) {
  for (SelectableElement* child : children) {
    PointOrder order = child->compare_points(a, b);
    // The first child that can order the two points decides, and the rest are not asked.
    if (order != PointOrder::Unknown) return order;
  }
  return PointOrder::Unknown;
}

std::vector<RectF> selection_rects_of_children(const std::vector<SelectableElement*>& children,
                                               Vector2F start, Vector2F end, SelectionMode mode) {
  std::vector<RectF> out;
  for (SelectableElement* child : children) {
    auto rects = child->selection_rects(start, end, mode);
    out.insert(out.end(), rects.begin(), rects.end());
  }
  return out;
}

std::optional<Vector2F> snap_point_of_children(const std::vector<SelectableElement*>& children,
                                               Vector2F point, bool is_start, SelectionUnit unit,
                                               const WordBoundaryRules& rules) {
  std::optional<Vector2F> out;
  for (SelectableElement* child : children) {
    auto snapped = child->snap_point(point, is_start, unit, rules);
    if (!snapped) continue;
    // The start of a selection snaps to the first child that answers, whereas the end keeps going
    // and takes the last.
    if (is_start) return snapped;
    out = snapped;
  }
  return out;
}

std::optional<std::pair<Vector2F, Vector2F>> smart_select_of_children(
    const std::vector<SelectableElement*>& children, Vector2F point,
    const SmartSelectRules& rules) {
  for (SelectableElement* child : children) {
    if (auto range = child->smart_select(point, rules)) return range;
  }
  return std::nullopt;
}

// Returns a list of one or none, so an element with a single child can use the same helpers as one
// with many.
std::vector<SelectableElement*> selectable_of(Element& child) {
  if (SelectableElement* s = child.as_selectable()) return {s};
  return {};
}

}  // namespace pembraui_core::elements
