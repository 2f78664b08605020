/*
 * Arranges children in runs along a main axis and stacks the runs along the cross axis, opening a
 * new run when a child does not fit. layout measures the children in order, groups them through
 * close_run and leaves the result in runs_, the entries and size_. paint walks the same runs and
 * children to place them and marks what it painted. dispatch_event reaches only marked children,
 * so the order is layout, paint, events.
 */
#include "pembraui_core/elements/wrap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora_common/error.hpp"

namespace pembraui_core::elements {
namespace {

// NaN counts as the limit.
float clamp_to(float v, float limit) {
  return std::isnan(v) || v > limit ? limit : v;
}

// In a run 50 deep, a child 20 deep is shifted by 15 for Center and by 30 for End.
float cross_offset(CrossAxisAlignment alignment, float extent, float child) {
  switch (alignment) {
    case CrossAxisAlignment::Center:
      return 0.5f * extent - 0.5f * child;
    case CrossAxisAlignment::End:
      return extent - child;
    case CrossAxisAlignment::Start:
    case CrossAxisAlignment::Stretch:
      return 0;
  }
  return 0;
}

}  // namespace

ElementPtr WrapItem::break_before(ElementPtr child) {
  WrapParentData data;
  data.break_before = true;
  return std::make_unique<WrapItem>(data, std::move(child));
}

ElementPtr WrapItem::fill(float min_main, ElementPtr child) {
  WrapParentData data;
  data.fill = true;
  data.min_main = min_main;
  return std::make_unique<WrapItem>(data, std::move(child));
}

ElementPtr Wrap::into_element(Wrap wrap) {
  return std::make_unique<Wrap>(std::move(wrap));
}

// run.used holds a spacing after each child, the last included, so one is taken off. With spacing
// 10, children of 30 and 40 and a main extent of 100, used is 90, content 80 and free 20. A
// placement with no leading and 20 extra then gives a gap of 30 and a length of 100.
void Wrap::close_run(OpenRun& run, float main_max) {
  const float content = run.used - spacing_;
  float free = main_max - content;
  // Without a finite main extent there is nothing to distribute.
  if (!std::isfinite(free)) free = 0;
  const MainAxisPlacement placement = place_main_axis(main_, free, run.count);
  runs_.push_back(
      WrapRun{spacing_ + placement.extra, placement.leading, run.count, run.cross,
              content + placement.leading + (static_cast<float>(run.count) - 1) * placement.extra});
  run = OpenRun{};
}

Vector2F Wrap::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  for (auto& entry : children_) {
    entry.laid_out = false;
    entry.painted = false;
  }
  runs_.clear();
  const float main_max = main_of(max, axis_);
  const float cross_max = cross_of(max, axis_);
  // The cross extent taken by the runs closed so far.
  auto closed_cross = [&] {
    // n closed runs have n - 1 gaps; the signed arithmetic keeps an empty runs_ from wrapping
    // round to a huge count.
    float total = run_spacing_ * static_cast<float>(std::max<std::ptrdiff_t>(
                                     static_cast<std::ptrdiff_t>(runs_.size()) - 1, 0));
    for (const auto& r : runs_) total += r.cross_extent;
    return total;
  };

  OpenRun run;
  for (auto& entry : children_) {
    // A child whose parent data is absent or of another type gives null here and is treated as a
    // plain child.
    const auto* data = dynamic_cast<const WrapParentData*>(entry.element->parent_data());
    const bool breaks = data && data->break_before;
    const bool fills = data && data->fill;
    // With 100 in all and 70 used, a fill child asking for at least 40 closes the run and is then
    // offered the full 100.
    if (breaks || (fills && data->min_main > main_max - run.used)) close_run(run, main_max);

    Vector2F child_min{0, 0};
    Vector2F child_max = from_axes(std::numeric_limits<float>::infinity(), cross_max, axis_);
    if (breaks || fills) {
      child_min = from_axes(0, cross_of(min, axis_), axis_);
      child_max = from_axes(main_max - run.used, cross_max - closed_cross(), axis_);
    }
    entry.laid_out = true;
    const Vector2F laid = entry.element->layout(child_min, child_max, ctx, app);
    // The clamp to max means a child never exceeds an empty run, so the check below cannot close a
    // run with nothing in it.
    entry.placed = Vector2F{clamp_to(laid.x, max.x), clamp_to(laid.y, max.y)};
    const float child_main = main_of(entry.placed, axis_);
    const float child_cross = cross_of(entry.placed, axis_);

    if (run.used + child_main > main_max) close_run(run, main_max);
    if (child_cross > run.cross) {
      // No room for this run to grow: this child and the rest stay out of every run.
      if (closed_cross() + child_cross > cross_max) break;
      run.cross = child_cross;
    }
    ++run.count;
    run.used += child_main + spacing_;
  }
  // After the break above, the children already counted still form a run; a child that had just
  // opened a new run leaves count at 0.
  if (run.count > 0) close_run(run, main_max);

  float cross = 0;
  float longest = 0;
  for (const auto& r : runs_) {
    cross += r.cross_extent;
    longest = std::max(longest, r.main_length);
  }
  if (!runs_.empty()) cross += run_spacing_ * static_cast<float>(runs_.size() - 1);
  const float main = main_axis_size_max_ ? main_max : (runs_.empty() ? 0 : longest);
  size_ = from_axes(main, cross, axis_);
  return *size_;
}

void Wrap::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  for (auto& entry : children_) {
    if (entry.laid_out) entry.element->after_layout(ctx, app);
  }
}

void Wrap::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  if (!size_) kelmora_common::fatal("size should exist at paint time");
  const Vector2F size = *size_;
  ctx.scene().push_layer(scene::ClipBounds::within_parent(RectF::from_origin_size(origin, size)));
  float run_cross = cross_of(origin, axis_);
  const float main_start = main_of(origin, axis_) + (reverse_ ? main_of(size, axis_) : 0);
  // Runs store counts, not children, so this index carries on from run to run and must advance for
  // each counted child.
  std::size_t next = 0;
  for (const auto& r : runs_) {
    float cursor = reverse_ ? main_start - r.leading : main_start + r.leading;
    for (std::uint64_t i = 0; i < r.count && next < children_.size(); ++i, ++next) {
      Entry& entry = children_[next];
      if (!entry.element->size()) kelmora_common::fatal("child size should exist at paint time");
      const float child_main = main_of(entry.placed, axis_);
      if (reverse_) {
        // paint takes the near corner, so in reverse the child's extent comes off first: from 100,
        // a child of 30 is painted at 70.
        cursor -= child_main;
        if (entry.laid_out) {
          entry.element->paint(from_axes(cursor, run_cross, axis_), ctx, app);
          entry.painted = true;
        }
        cursor -= r.gap;
      } else {
        const float offset = cross_offset(cross_, r.cross_extent, cross_of(entry.placed, axis_));
        if (entry.laid_out) {
          entry.element->paint(from_axes(cursor, run_cross + offset, axis_), ctx, app);
          entry.painted = true;
        }
        cursor += child_main + r.gap;
      }
    }
    run_cross += r.cross_extent + run_spacing_;
  }
  ctx.scene().pop_layer();
  record_origin(origin, ctx);
}

bool Wrap::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  bool handled = false;
  for (auto& entry : children_) {
    // The call stands left of ||, so a child that handled the event does not keep it from the
    // later ones.
    if (entry.painted) handled = entry.element->dispatch_event(event, cx, app) || handled;
  }
  return handled;
}

}  // namespace pembraui_core::elements
