#pragma once

// Scrolling along one axis: `ClippedScrollable` clips its content to its bounds and
// shifts it by the scroll offset (bringing a saved position into view on request);
// `Scrollable` adds the scrollbar with wheel scrolling, thumb dragging, track clicks
// and hover feedback. The offset lives in a `ScrollStateHandle` the view keeps
// across frames.

#include <memory>
#include <mutex>
#include <string>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/shared_state.hpp"

namespace pembraui_core::elements {

struct ScrollTarget {
  std::string position_id;
  // A target longer than the viewport is aligned with its start (else left alone).
  bool align_start = false;
};

class ScrollStateHandle {
 public:
  ScrollStateHandle();
  float offset() const;
  void set_offset(float offset);
  float extent() const;
  // Consumed by the next paint of the clipped scrollable holding this state.
  void scroll_to_position_id(ScrollTarget target);

  struct Bar {
    std::optional<float> drag_position;
    bool thumb_hovered = false;
    bool content_hovered = false;
  };
  Bar bar() const;
  template <typename F>
  decltype(auto) update_bar(F&& f) const {
    return shared_.update([&](Shared& s) -> decltype(auto) { return std::forward<F>(f)(s.bar); });
  }

 private:
  friend class ClippedScrollable;
  struct Shared {
    std::optional<ScrollTarget> target;
    float scroll_offset = 0;
    float viewport_extent = 0;
    Bar bar;
  };
  SharedState<Shared> shared_;
};

struct ScrollData {
  float scroll_start = 0;
  float visible_px = 0;
  float total_size = 0;
};

// An element that can be scrolled by a scrollbar.
class ScrollableElement : public Element {
 public:
  virtual std::optional<ScrollData> scroll_data() const = 0;
  // A positive delta moves the content towards its start.
  virtual void scroll(float delta, EventContext& cx) = 0;
  virtual bool handles_scroll_wheel() const = 0;
};

class ClippedScrollable : public ScrollableElement {
 public:
  ClippedScrollable(ScrollStateHandle state, Axis axis, ElementPtr child, bool fill_main = false)
      : state_(std::move(state)), axis_(axis), child_(std::move(child)), fill_main_(fill_main) {}

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override { return size_; }
  std::optional<ElementOrigin> origin() const override { return origin_; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override {
    return child_->dispatch_event(event, cx, app);
  }

  std::optional<ScrollData> scroll_data() const override;
  void scroll(float delta, EventContext& cx) override;
  bool handles_scroll_wheel() const override { return true; }

 private:
  void paint_once(Vector2F origin, PaintContext& ctx, AppContext& app);

  ScrollStateHandle state_;
  Axis axis_;
  ElementPtr child_;
  bool fill_main_;
  std::optional<Vector2F> size_;
  std::optional<ElementOrigin> origin_;
};

struct ScrollbarWidth {
  enum class Kind : std::uint32_t { Default = 0, Hidden = 1, Custom = 2 };
  Kind kind = Kind::Default;
  float custom = 0;
  float pixels() const;
};

struct ScrollbarFills {
  scene::Fill thumb;
  scene::Fill thumb_hover;
  scene::Fill track_hover;
};

class Scrollable : public ElementBase {
 public:
  static Scrollable vertical(ScrollStateHandle state, ElementPtr content, ScrollbarWidth width,
                             ScrollbarFills fills);
  static Scrollable horizontal(ScrollStateHandle state, ElementPtr content, ScrollbarWidth width,
                               ScrollbarFills fills);
  Scrollable(ScrollStateHandle state, Axis axis, std::unique_ptr<ScrollableElement> child,
             ScrollbarWidth width, ScrollbarFills fills);
  // The bar is drawn over the content instead of beside it.
  Scrollable&& with_overlay_scrollbar(bool on) && {
    overlay_scrollbar_ = on;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

  const std::optional<RectF>& thumb_bounds() const { return thumb_bounds_; }
  const std::optional<RectF>& track_bounds() const { return track_bounds_; }

 private:
  void move_between(float from, float to, EventContext& cx);

  ScrollStateHandle state_;
  Axis axis_;
  std::unique_ptr<ScrollableElement> child_;
  ScrollbarWidth width_;
  ScrollbarFills fills_;
  float inset_before_ = 2;
  float inset_after_ = 2;
  bool overlay_scrollbar_ = false;
  std::optional<RectF> track_bounds_;
  std::optional<RectF> thumb_bounds_;
  std::optional<ZIndex> child_max_z_index_;
  std::optional<float> thumb_position_ratio_;
  std::optional<float> thumb_size_ratio_;
};

}  // namespace pembraui_core::elements
