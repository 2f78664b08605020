#pragma once

// Mouse text selection over a subtree of text-bearing elements: press and drag
// selects characters, a double click a word (or the range the smart rules find), a
// triple click lines, and Alt+Super with a single click starts a rectangular
// selection. The area knows no text: it asks its child, as a `SelectableElement`,
// to snap, order and extract. The selection lives in a `SelectionState` the owning
// view keeps across frames; its points are stored relative to the area, so a
// scrolled or re-laid-out area keeps its selection on the same content.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

struct SelectionPoint {
  enum class Kind : std::uint32_t { Relative = 0, AreaStart = 1, AreaEnd = 2, Top = 3, Bottom = 4 };
  Kind kind = Kind::Relative;
  Vector2F offset;  // Relative
  float x = 0;      // Top and Bottom
  static SelectionPoint relative(Vector2F offset) { return {Kind::Relative, offset, 0}; }
  static SelectionPoint area_start() { return {Kind::AreaStart, {}, 0}; }
  static SelectionPoint area_end() { return {Kind::AreaEnd, {}, 0}; }
  static SelectionPoint top(float x) { return {Kind::Top, {}, x}; }
  static SelectionPoint bottom(float x) { return {Kind::Bottom, {}, x}; }
  // The window point against the area's origin and size.
  Vector2F resolve(Vector2F origin, Vector2F size) const;
  friend bool operator==(const SelectionPoint&, const SelectionPoint&) = default;
};

// Shared between the owning view and each frame's area, behind its own lock.
class SelectionState {
 public:
  bool is_selecting() const {
    std::lock_guard lock(mutex_);
    return is_selecting_;
  }
  // Ends the selection (after copying, or when the content is replaced).
  void clear() {
    std::lock_guard lock(mutex_);
    clear_locked();
  }
  // Moves the points kept relative to the area by `delta`, for an owner that lays the same
  // content out `delta` further into the area than before (a list that lays out only the
  // items in view starts its area at another item once it scrolled).
  void shift(Vector2F delta);

 private:
  friend class SelectableArea;
  void clear_locked();

  mutable std::mutex mutex_;
  std::optional<SelectionPoint> anchor_;
  std::optional<SelectionPoint> head_;
  std::optional<SelectionPoint> snapped_anchor_;
  std::optional<SelectionPoint> snapped_head_;
  std::optional<SelectionPoint> smart_start_;
  std::optional<SelectionPoint> smart_end_;
  bool is_selecting_ = false;
  bool head_before_anchor_ = false;
  bool use_smart_start_ = false;
  bool use_smart_end_ = false;
  SelectionUnit unit_ = SelectionUnit::Character;
};
using SharedSelection = std::shared_ptr<SelectionState>;

class SelectableArea : public ElementBase {
 public:
  // The selected text (none without a selection), after every change.
  using OnSelectionUpdated =
      std::function<void(std::optional<std::string>, EventContext&, AppContext&)>;
  // The pointer position, when a press selects something and after each drag step.
  using OnSelectionChanged = std::function<void(EventContext&, AppContext&, Vector2F)>;
  // A right click inside a selected rectangle: the click relative to the area and
  // the rectangle hit.
  using OnContextClick = std::function<void(EventContext&, Vector2F, RectF)>;

  SelectableArea(SharedSelection selection, ElementPtr child, OnSelectionUpdated on_updated);
  SelectableArea&& on_selection_changed(OnSelectionChanged callback) && {
    on_selection_changed_ = std::move(callback);
    return std::move(*this);
  }
  SelectableArea&& on_context_click(OnContextClick callback) && {
    on_context_click_ = std::move(callback);
    return std::move(*this);
  }
  SelectableArea&& with_smart_select_rules(SmartSelectRules rules) && {
    smart_select_rules_ = std::move(rules);
    return std::move(*this);
  }
  SelectableArea&& with_word_boundary_rules(WordBoundaryRules rules) && {
    word_boundary_rules_ = std::move(rules);
    return std::move(*this);
  }
  SelectableArea&& allow_rect_selection(bool on) && {
    allow_rect_selection_ = on;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

  // None before layout and paint, or without the points it needs.
  std::optional<SelectionSnapshot> selection_snapshot() const;
  // Inside the area's bounds clipped by its layer's clip, edges included.
  bool is_mouse_in(Vector2F position, const EventContext& cx) const;

 private:
  std::optional<SelectionSnapshot> snapshot_locked() const;
  SelectableElement* selectable_child() { return child_->as_selectable(); }
  std::vector<SelectionFragment> selected_fragments();
  void report(EventContext& cx, AppContext& app);
  bool mouse_down(Vector2F position, std::uint32_t clicks, const core::ModifiersState& modifiers,
                  EventContext& cx, AppContext& app);
  bool mouse_dragged(Vector2F position, EventContext& cx, AppContext& app);
  bool right_mouse_down(Vector2F position, EventContext& cx);

  SharedSelection selection_;
  ElementPtr child_;
  OnSelectionUpdated on_selection_updated_;
  OnSelectionChanged on_selection_changed_;
  OnContextClick on_context_click_;
  std::optional<SmartSelectRules> smart_select_rules_;
  WordBoundaryRules word_boundary_rules_;
  bool allow_rect_selection_ = false;
  float window_height_ = 0;
};

}  // namespace pembraui_core::elements
