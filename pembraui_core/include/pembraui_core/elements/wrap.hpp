#pragma once

// Rows (or columns) that wrap: `Wrap` places its children along one axis and starts
// a new run on the cross axis whenever the next child would not fit; a child can
// force a break or ask to fill the rest of its run through `WrapItem`.

#include <cstdint>
#include <vector>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/flex.hpp"

namespace pembraui_core::elements {

// What a `Wrap` reads from a child: `break_before` starts a new run before it;
// `fill` gives it the rest of the run, or a new run when less than `min_main` is left.
struct WrapParentData : ParentData {
  bool break_before = false;
  bool fill = false;
  float min_main = 0;
};

// Hands its `WrapParentData` to the enclosing `Wrap`; everything else goes to the child.
class WrapItem : public SingleChildElement {
 public:
  WrapItem(WrapParentData data, ElementPtr child)
      : SingleChildElement(std::move(child)), data_(data) {}
  static ElementPtr break_before(ElementPtr child);
  static ElementPtr fill(float min_main, ElementPtr child);
  const ParentData* parent_data() const override { return &data_; }

 private:
  WrapParentData data_;
};

// One run as the last layout placed it: the step between children and the first
// child's offset along the main axis, how many consecutive children it holds, its
// cross extent and where its last child ends.
struct WrapRun {
  float gap = 0;
  float leading = 0;
  std::uint64_t count = 0;
  float cross_extent = 0;
  float main_length = 0;
  friend bool operator==(const WrapRun&, const WrapRun&) = default;
};

class Wrap : public ElementBase {
 public:
  explicit Wrap(Axis axis) : axis_(axis) {}
  static Wrap row() { return Wrap(Axis::Horizontal); }
  static Wrap column() { return Wrap(Axis::Vertical); }

  Wrap&& with_child(ElementPtr child) && {
    add_child(std::move(child));
    return std::move(*this);
  }
  void add_child(ElementPtr child) { children_.push_back({std::move(child)}); }
  // Between children of a run.
  Wrap&& with_spacing(float spacing) && {
    spacing_ = spacing;
    return std::move(*this);
  }
  // Between runs.
  Wrap&& with_run_spacing(float spacing) && {
    run_spacing_ = spacing;
    return std::move(*this);
  }
  Wrap&& with_reverse(bool reverse) && {
    reverse_ = reverse;
    return std::move(*this);
  }
  Wrap&& with_main_axis_size_max(bool on) && {
    main_axis_size_max_ = on;
    return std::move(*this);
  }
  // Within a run; `Stretch` places as `Start`.
  Wrap&& with_cross_axis_alignment(CrossAxisAlignment a) && {
    cross_ = a;
    return std::move(*this);
  }
  Wrap&& with_main_axis_alignment(MainAxisAlignment a) && {
    main_ = a;
    return std::move(*this);
  }
  static ElementPtr into_element(Wrap wrap);

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

  const std::vector<WrapRun>& runs() const { return runs_; }

 private:
  struct Entry {
    ElementPtr element;
    // The size layout placed it with (clamped into the wrap's own maximum).
    Vector2F placed;
    bool laid_out = false;
    bool painted = false;
  };
  struct OpenRun {
    std::uint64_t count = 0;
    float used = 0;
    float cross = 0;
  };
  void close_run(OpenRun& run, float main_max);

  std::vector<Entry> children_;
  std::vector<WrapRun> runs_;
  float spacing_ = 0;
  float run_spacing_ = 0;
  Axis axis_;
  bool reverse_ = false;
  bool main_axis_size_max_ = false;
  CrossAxisAlignment cross_ = CrossAxisAlignment::Start;
  MainAxisAlignment main_ = MainAxisAlignment::Start;
};

}  // namespace pembraui_core::elements
