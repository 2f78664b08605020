#include "pembraui_core/elements/selectable.hpp"

#include <algorithm>

#include "kelmora_common/log.hpp"
#include "rect_contains.hpp"

namespace pembraui_core::elements {

namespace {

constexpr const char* kSelectableLog = "pembraui_core::elements::selectable_area";

Vector2F max0(Vector2F v) {
  return {std::max(v.x, 0.0f), std::max(v.y, 0.0f)};
}

}  // namespace

Vector2F SelectionPoint::resolve(Vector2F origin, Vector2F size) const {
  switch (kind) {
    case Kind::Relative:
      return origin + offset;
    case Kind::AreaStart:
      return origin;
    case Kind::AreaEnd:
      return origin + size;
    case Kind::Top:
      return {x, origin.y};
    case Kind::Bottom:
      return {x, origin.y + size.y};
  }
  return origin;
}

void SelectionState::clear_locked() {
  anchor_.reset();
  head_.reset();
  snapped_anchor_.reset();
  snapped_head_.reset();
  smart_start_.reset();
  is_selecting_ = false;
  head_before_anchor_ = false;
  use_smart_start_ = false;
  use_smart_end_ = false;
  unit_ = SelectionUnit::Character;
}

void SelectionState::shift(Vector2F delta) {
  std::lock_guard lock(mutex_);
  for (std::optional<SelectionPoint>* point :
       {&anchor_, &head_, &snapped_anchor_, &snapped_head_, &smart_start_, &smart_end_}) {
    if (*point && (*point)->kind == SelectionPoint::Kind::Relative) {
      (*point)->offset = (*point)->offset + delta;
    }
  }
}

SelectableArea::SelectableArea(SharedSelection selection, ElementPtr child,
                               OnSelectionUpdated on_updated)
    : selection_(std::move(selection)),
      child_(std::move(child)),
      on_selection_updated_(std::move(on_updated)) {}

Vector2F SelectableArea::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  size_ = child_->layout(max0(min), max0(max), ctx, app);
  return *size_;
}

void SelectableArea::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  child_->after_layout(ctx, app);
}

void SelectableArea::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  record_origin(origin, ctx);
  window_height_ = ctx.window_size().y;
  // Only text inside this area shows this selection.
  ctx.current_selection = selection_snapshot();
  child_->paint(origin, ctx, app);
  ctx.current_selection.reset();
}

std::optional<SelectionSnapshot> SelectableArea::selection_snapshot() const {
  std::lock_guard lock(selection_->mutex_);
  return snapshot_locked();
}

std::optional<SelectionSnapshot> SelectableArea::snapshot_locked() const {
  if (!origin_ || !size_) return std::nullopt;
  const SelectionState& s = *selection_;
  auto either = [](const std::optional<SelectionPoint>& snapped,
                   const std::optional<SelectionPoint>& raw) { return snapped ? snapped : raw; };
  auto start = s.head_before_anchor_ ? either(s.snapped_head_, s.head_)
                                     : either(s.snapped_anchor_, s.anchor_);
  auto end = s.head_before_anchor_ ? either(s.snapped_anchor_, s.anchor_)
                                   : either(s.snapped_head_, s.head_);
  if (s.use_smart_start_) start = s.smart_start_;
  if (s.use_smart_end_) end = s.smart_end_;
  if (!start || !end) return std::nullopt;
  return SelectionSnapshot{start->resolve(origin_->position, *size_),
                           end->resolve(origin_->position, *size_),
                           s.unit_ != SelectionUnit::Rectangular};
}

bool SelectableArea::is_mouse_in(Vector2F position, const EventContext& cx) const {
  if (!origin_) {
    kelmora_common::log_warn(kSelectableLog,
                             "self.origin was None in `SelectableArea::is_mouse_in`");
    return false;
  }
  if (!size_) {
    kelmora_common::log_warn(kSelectableLog,
                             "self.size() was None in `SelectableArea::is_mouse_in`");
    return false;
  }
  auto visible = cx.visible_bounds(origin_->z_index, origin_->position, *size_);
  return visible && contains(*visible, position);
}

std::vector<SelectionFragment> SelectableArea::selected_fragments() {
  auto snapshot = selection_snapshot();
  SelectableElement* child = selectable_child();
  if (!snapshot || !child) return {};
  auto fragments =
      child->get_selection(snapshot->start, snapshot->end,
                           snapshot->flow ? SelectionMode::Linear : SelectionMode::Rectangular);
  if (!fragments) return {};
  // Reading order; a separator stays behind the fragment whose origin it copied.
  std::stable_sort(fragments->begin(), fragments->end(),
                   [](const SelectionFragment& a, const SelectionFragment& b) {
                     const Vector2F pa = a.origin.position, pb = b.origin.position;
                     return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
                   });
  return std::move(*fragments);
}

void SelectableArea::report(EventContext& cx, AppContext& app) {
  auto fragments = selected_fragments();
  std::optional<std::string> text;
  if (!fragments.empty()) {
    text.emplace();
    for (const auto& fragment : fragments) *text += fragment.text;
  }
  if (on_selection_updated_) on_selection_updated_(std::move(text), cx, app);
  cx.notify_current_view();
}

bool SelectableArea::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  const bool selecting = selection_->is_selecting();
  if (auto* drag = std::get_if<core::LeftMouseDragged>(&event)) {
    if (selecting) return mouse_dragged(drag->position, cx, app);
  }
  // While a drag selection is live the events after it belong to the area.
  const bool skip_child = selecting && !std::holds_alternative<core::LeftMouseDown>(event) &&
                          !selected_fragments().empty();
  if (!skip_child && child_->dispatch_event(event, cx, app)) return true;

  auto covered = [&](Vector2F p) { return origin_ && cx.covered_at(origin_->z_index, p); };
  if (auto* down = std::get_if<core::LeftMouseDown>(&event)) {
    if (covered(down->position)) return false;
    return mouse_down(down->position, down->click_count, down->modifiers, cx, app);
  }
  if (auto* up = std::get_if<core::LeftMouseUp>(&event)) {
    {
      std::lock_guard lock(selection_->mutex_);
      selection_->is_selecting_ = false;
    }
    report(cx, app);
    return is_mouse_in(up->position, cx);
  }
  if (auto* right = std::get_if<core::RightMouseDown>(&event)) {
    if (covered(right->position)) return false;
    return right_mouse_down(right->position, cx);
  }
  return false;
}

bool SelectableArea::mouse_down(Vector2F p, std::uint32_t clicks,
                                const core::ModifiersState& modifiers, EventContext& cx,
                                AppContext& app) {
  SelectableElement* child = selectable_child();
  if (!child) return false;
  bool inside = false;
  bool selected = false;
  {
    std::lock_guard lock(selection_->mutex_);
    SelectionState& s = *selection_;
    s.clear_locked();
    inside = is_mouse_in(p, cx);
    if (inside) {
      const Vector2F o = origin_->position;
      s.is_selecting_ = true;
      if (clicks == 2) {
        s.unit_ = SelectionUnit::Word;
      } else if (clicks == 1) {
        s.unit_ = allow_rect_selection_ && modifiers.alt && modifiers.cmd
                      ? SelectionUnit::Rectangular
                      : SelectionUnit::Character;
      } else {
        s.unit_ = SelectionUnit::Line;
      }
      s.anchor_ = s.head_ = SelectionPoint::relative(p - o);
      std::optional<std::pair<Vector2F, Vector2F>> initial;
      if (clicks == 2 && smart_select_rules_) {
        initial = child->smart_select(p, *smart_select_rules_);
        if (initial) {
          s.smart_start_ = SelectionPoint::relative(initial->first - o);
          s.smart_end_ = SelectionPoint::relative(initial->second - o);
        }
      }
      if (!initial) {
        auto from = child->snap_point(p, true, s.unit_, word_boundary_rules_);
        auto to = child->snap_point(p, false, s.unit_, word_boundary_rules_);
        if (from && to) initial = std::pair{*from, *to};
      }
      if (initial) {
        s.snapped_anchor_ = SelectionPoint::relative(initial->first - o);
        s.snapped_head_ = SelectionPoint::relative(initial->second - o);
        selected = !(initial->first == initial->second);
      }
    }
  }
  // Outside the lock, so the owner may read or clear the selection from it.
  if (selected && on_selection_changed_) on_selection_changed_(cx, app, p);
  report(cx, app);
  return inside;
}

bool SelectableArea::mouse_dragged(Vector2F p, EventContext& cx, AppContext& app) {
  if (!origin_ || !size_) return false;
  SelectableElement* child = selectable_child();
  bool report_now = false;
  {
    std::lock_guard lock(selection_->mutex_);
    SelectionState& s = *selection_;
    const Vector2F o = origin_->position;
    const Vector2F offset = p - o;
    const bool head_still =
        s.head_ && s.head_->kind == SelectionPoint::Kind::Relative && s.head_->offset == offset;
    if (head_still || !s.anchor_) return false;
    s.head_ = SelectionPoint::relative(offset);
    const Vector2F anchor = s.anchor_->resolve(o, *size_);
    std::optional<bool> before;
    switch (s.anchor_->kind) {
      case SelectionPoint::Kind::AreaStart:
      case SelectionPoint::Kind::Top:
        before = false;
        break;
      case SelectionPoint::Kind::AreaEnd:
      case SelectionPoint::Kind::Bottom:
        before = true;
        break;
      case SelectionPoint::Kind::Relative:
        if (child) {
          const PointOrder order = child->compare_points(p, anchor);
          if (order != PointOrder::Unknown) before = order == PointOrder::Before;
        }
        break;
    }
    auto relative = [&](std::optional<Vector2F> point) -> std::optional<SelectionPoint> {
      if (!point) return std::nullopt;
      return SelectionPoint::relative(*point - o);
    };
    if (before && child) {
      s.snapped_head_ = relative(child->snap_point(p, *before, s.unit_, word_boundary_rules_));
      if (*before != s.head_before_anchor_) {
        s.snapped_anchor_ =
            relative(child->snap_point(anchor, !*before, s.unit_, word_boundary_rules_));
      }
      s.head_before_anchor_ = *before;
      s.use_smart_start_ = s.use_smart_end_ = false;
      // A double-clicked range stays selected while the drag extends it.
      if (s.smart_start_ && s.smart_end_ && s.snapped_anchor_ && s.snapped_head_) {
        const auto& first = s.head_before_anchor_ ? s.snapped_head_ : s.snapped_anchor_;
        const auto& last = s.head_before_anchor_ ? s.snapped_anchor_ : s.snapped_head_;
        const Vector2F start = first->resolve(o, *size_), end = last->resolve(o, *size_);
        s.use_smart_start_ =
            child->compare_points(s.smart_start_->resolve(o, *size_), start) == PointOrder::Before;
        s.use_smart_end_ =
            child->compare_points(end, s.smart_end_->resolve(o, *size_)) == PointOrder::Before;
      }
    }
    report_now = o.y < 0 || o.y + size_->y > window_height_;
  }
  if (on_selection_changed_) on_selection_changed_(cx, app, p);
  // Reported during the drag only when the area reaches past the window, so that
  // its owner can scroll.
  if (report_now) report(cx, app);
  cx.notify_current_view();
  return true;
}

bool SelectableArea::right_mouse_down(Vector2F p, EventContext& cx) {
  if (!on_context_click_ || !is_mouse_in(p, cx)) return false;
  auto snapshot = selection_snapshot();
  SelectableElement* child = selectable_child();
  if (!snapshot || !child) return false;
  for (const RectF& rect : child->selection_rects(
           snapshot->start, snapshot->end,
           snapshot->flow ? SelectionMode::Linear : SelectionMode::Rectangular)) {
    if (!contains(rect, p)) continue;
    if (!origin_) kelmora_common::fatal("Origin should be defined before mouse clicks");
    on_context_click_(cx, p - origin_->position, rect);
    return true;
  }
  return false;
}

}  // namespace pembraui_core::elements
