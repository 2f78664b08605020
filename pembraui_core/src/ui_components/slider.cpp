/*
 * Draws a horizontal slider and turns clicks and thumb drags into values. Each render takes a
 * snapshot of the options and builds a body from a track and a thumb; the drag phase and the last
 * reported offset live in the slider state, outside these elements. Pointer positions are measured
 * against the track bounds saved by painting, converted to a snapped offset and value, stored, and
 * passed to the change callback. The next paint puts the thumb at the stored offset, so what is
 * shown and what was reported agree.
 */
#include "pembraui_core/ui_components/slider.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/positions.hpp"

namespace pembraui_core::ui_components {

namespace {

using core::Event;
using core::Vector2F;
using elements::AfterLayoutContext;
using elements::DragPhase;
using elements::LayoutContext;
using elements::PaintContext;
using elements::operator+;
using elements::operator-;
using elements::ElementOrigin;
using elements::ElementPtr;
using scene::RectF;
using scene::ZIndex;

constexpr const char* kSliderTarget = "pembraui_core::ui_components::slider";
constexpr float kHaloGrowth = 10;

std::mutex g_track_counter_mutex;
std::uint64_t g_track_counter = 0;

// The counter is shared by the whole process, so each slider state saves its track bounds under a
// different key; the lock keeps ids distinct across threads.
std::string next_track_id() {
  std::lock_guard lock(g_track_counter_mutex);
  return "SliderTrack" + std::to_string(g_track_counter++);
}

using Options = std::shared_ptr<const SliderOptions>;

// The value for a thumb whose left edge is `x` (window coordinates) on `track`.
SliderValue value_on_track(const SliderOptions& o, float x, const RectF& track) {
  // The thumb's left edge can travel only the track width minus the thumb. With a track starting
  // at 100, 220 wide, and a thumb of 20, an edge at 150 is offset 50 of 200.
  return slider_value_at(x - track.min.x, track.size().x - o.thumb_size, o.range, o.step,
                         o.snap_values.get());
}

// The track's bounds as the last paint saved them; a slider used before its first
// paint has none, and the event is then ignored.
std::optional<RectF> track_bounds(const SliderOptions& o, EventContext& cx, const char* text) {
  // A null `text` marks a call where absent bounds are no surprise, so nothing is logged.
  auto bounds = cx.saved_position(o.track_id);
  if (!bounds && text) kelmora_common::log_warn(kSliderTarget, "{}", text);
  return bounds;
}

void report(const SliderOptions& o, EventContext& cx, AppContext& app, SliderValue v, bool always) {
  const auto last = o.state.reported_offset();
  // Repeats are detected by offset, so drag moves within one snapped step call `on_change` once.
  // `always` bypasses this for clicks and drops.
  if (!always && last && *last == v.offset) return;
  // Stored before the callback runs, so a callback that reads the state finds the new offset.
  o.state.set_reported_offset(v.offset);
  if (o.on_change) o.on_change(cx, app, v.value);
}

// The round thumb: painted with its shadow (and the hover halo), and dragged along
// the track.
class Thumb : public elements::ElementBase {
 public:
  Thumb(Options options, bool hovered) : o_(std::move(options)), hovered_(hovered) {}

  Vector2F layout(Vector2F, Vector2F, LayoutContext&, AppContext&) override {
    size_ = Vector2F{o_->thumb_size, o_->thumb_size};
    return *size_;
  }
  void after_layout(AfterLayoutContext&, AppContext&) override {}

  void paint(Vector2F origin, PaintContext& ctx, AppContext&) override {
    record_origin(origin, ctx);
    auto& scene = ctx.scene();
    const float d = o_->thumb_size;
    if (hovered_) {
      // The halo is shifted by half its growth to stay centred: a thumb of 20 gets a halo of 30
      // starting 5 further left and up. Only the thumb's rect below is pushed as hit-tested.
      const float halo = d + kHaloGrowth;
      auto& rect = scene.push_rect(RectF::from_origin_size(
          origin - Vector2F{kHaloGrowth / 2, kHaloGrowth / 2}, {halo, halo}));
      rect.background = scene::Fill::solid(Slider::kHaloColor);
      rect.merge_corner_radii(scene::uniform_corner_radii(halo / 2));
    }
    auto& thumb = scene.push_hit_tested_rect(RectF::from_origin_size(origin, {d, d}));
    thumb.background = o_->thumb_fill;
    thumb.merge_corner_radii(scene::uniform_corner_radii(d / 2));
    thumb.drop_shadow = scene::DropShadow{{-0.5f, 2.0f}, {0, 0, 0, 255}, 20.0f, 0.0f};
    // Taken after the thumb's rect is pushed, because `press` uses this z index to ask whether
    // something covers the thumb.
    top_z_ = elements::top_of_active_list(scene);
  }

  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override {
    if (auto* down = std::get_if<core::LeftMouseDown>(&event)) return press(down->position, cx);
    if (auto* dragged = std::get_if<core::LeftMouseDragged>(&event)) {
      return drag(dragged->position, cx, app);
    }
    if (auto* up = std::get_if<core::LeftMouseUp>(&event)) return release(up->position, cx, app);
    return false;
  }

 private:
  bool press(Vector2F position, EventContext& cx) {
    // A thumb that has not been laid out and painted has no position to test against.
    if (!origin_ || !size_ || !top_z_) return false;
    auto visible = cx.visible_bounds(origin_->z_index, origin_->position, *size_);
    const bool inside = visible && position.x >= visible->min.x && position.x <= visible->max.x &&
                        position.y >= visible->min.y && position.y <= visible->max.y;
    if (!inside || cx.covered_at(*top_z_, position)) return false;
    // The grab offset is the thumb's origin minus the pointer: a thumb at 100 pressed at 106
    // stores -6. It is kept through the whole drag, so the thumb doesn't jump under the pointer.
    o_->state.drag.set(DragPhase::Pressed, false, position, origin_->position - position);
    cx.request_cursor(static_cast<std::uint8_t>(elements::Cursor::PointingHand), *top_z_);
    return true;
  }

  // The thumb's left edge for the pointer, kept on the track.
  float thumb_x(const RectF& track, Vector2F pointer, Vector2F grab_offset) const {
    elements::DragPlacement placement{track, origin_->position, elements::DragAxis::Horizontal};
    return elements::dragged_origin(placement, *this, pointer, grab_offset).x;
  }

  bool drag(Vector2F position, EventContext& cx, AppContext& app) {
    auto state = o_->state.drag.get();
    if (state.phase == DragPhase::Idle || !origin_) return false;
    if (state.phase == DragPhase::Pressed) {
      const Vector2F moved = position - state.position;
      // The stored position is still that of the press, so slow small moves add up until they pass
      // the threshold. Until then the event is consumed without moving the thumb.
      if (std::hypot(moved.x, moved.y) <= Slider::kDragThreshold) return true;
      o_->state.drag.set(DragPhase::Dragging, false, position, state.grab_offset);
      auto track = track_bounds(*o_, cx, nullptr);
      if (!track) return true;
      // The drag start only places the thumb; the value is reported by the moves.
      o_->state.set_reported_offset(
          value_on_track(*o_, thumb_x(*track, position, state.grab_offset), *track).offset);
      cx.notify_current_view();
      return true;
    }
    // From here on the stored position follows the pointer; the grab offset is written back
    // unchanged.
    o_->state.drag.set(DragPhase::Dragging, false, position, state.grab_offset);
    auto track =
        track_bounds(*o_, cx, "Track should be laid out by the time the slider is dragged.");
    if (!track) return true;
    // The thumb is painted at the reported (snapped) offset while the grab offset
    // stays as pressed, so pointer steps smaller than a step still add up.
    report(*o_, cx, app, value_on_track(*o_, thumb_x(*track, position, state.grab_offset), *track),
           false);
    cx.notify_current_view();
    return true;
  }

  bool release(Vector2F position, EventContext& cx, AppContext& app) {
    auto state = o_->state.drag.get();
    if (state.phase == DragPhase::Idle) return false;
    // The drag ends before the callback in `report` runs. The checks below use the phase copied
    // beforehand, since the stored one is now idle.
    o_->state.drag.set(DragPhase::Idle, false, position, state.grab_offset);
    // Undoes the pointing hand from `press`, unless a cursor has already been requested through
    // this context.
    if (std::holds_alternative<core::CursorUnchanged>(cx.cursor_request())) cx.reset_cursor();
    // A press that never became a drag reports no value, but its release is still consumed.
    if (state.phase == DragPhase::Dragging && origin_) {
      auto track =
          track_bounds(*o_, cx, "Track should be laid out by the time the slider is dropped.");
      if (track) {
        report(*o_, cx, app,
               value_on_track(*o_, thumb_x(*track, position, state.grab_offset), *track), true);
      }
    }
    cx.notify_current_view();
    return true;
  }

  Options o_;
  bool hovered_;
  std::optional<ZIndex> top_z_;
};

// The track (saved under the track id, with the click handler) and the thumb over
// it in a layer of its own.
class SliderBody : public elements::ElementBase, public elements::ForwardedSelection {
 public:
  SliderBody(Options options, bool hovered) : o_(std::move(options)) {
    // Half the height difference, so a thumb of 20 on a track of 4 gives 8. A track taller than
    // the thumb gets zero, not a negative margin.
    const float pad = std::max((o_->thumb_size - o_->track_height) / 2, 0.0f);
    elements::Decoration bar;
    bar.background = o_->track_fill;
    bar.corner_radius = scene::uniform_corner_radii(o_->track_height / 2);
    auto padded = elements::boxed(
        elements::Container(std::make_unique<elements::Rect>(bar)).with_margin({pad, 0, pad, 0}));
    auto saved = std::make_unique<elements::SavePosition>(o_->track_id, std::move(padded), true);
    // The click handler holds its own shared pointer by value, so the options live as long as the
    // handler does.
    Options o = o_;
    track_ = elements::boxed(
        elements::Hoverable(o_->state.track_mouse, [&](const elements::MouseState&) {
          // Moves the local element out through a reference, so this builder may run only once,
          // and only during the constructor.
          return std::move(saved);
        }).on_click([o](EventContext& cx, AppContext& app, Vector2F position) {
          click(*o, cx, app, position);
        }));
    thumb_ = std::make_unique<Thumb>(o_, hovered);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override {
    float width = o_->style.width.value_or(max.x);
    // With neither a styled width nor a finite maximum, the minimum width is used, as an infinite
    // track could not be painted or measured.
    if (!std::isfinite(width)) width = min.x;
    const float height = std::max(o_->thumb_size, o_->track_height);
    track_->layout({width, height}, {width, height}, ctx, app);
    thumb_->layout({0, 0}, {o_->thumb_size, o_->thumb_size}, ctx, app);
    size_ = Vector2F{width, height};
    return *size_;
  }
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override {
    track_->after_layout(ctx, app);
    thumb_->after_layout(ctx, app);
  }

  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override {
    const Vector2F size = size_for_paint();
    record_origin(origin, ctx);
    track_->paint(origin, ctx, app);
    const float usable = size.x - o_->thumb_size;
    float offset = 0;
    // A reported offset takes precedence over the value in the options, which only places the
    // thumb until the first report. For example, value 25 in 0 to 100 with 200 usable gives offset
    // 50.
    if (auto reported = o_->state.reported_offset()) {
      offset = *reported;
    } else {
      const float span = o_->range.max - o_->range.min;
      if (o_->value && span > 0) {
        offset = std::clamp((*o_->value - o_->range.min) / span, 0.0f, 1.0f) * usable;
      }
    }
    ctx.scene().push_layer(scene::ClipBounds::inherit());
    thumb_->paint({origin.x + offset, origin.y + (size.y - o_->thumb_size) / 2}, ctx, app);
    ctx.scene().pop_layer();
  }

  SelectableElement* as_selectable() override { return nullptr; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override {
    // The thumb goes first and stops the event when it handles it, so pressing or dropping the
    // thumb doesn't also count as a click on the track beneath.
    return thumb_->dispatch_event(event, cx, app) || track_->dispatch_event(event, cx, app);
  }

 private:
  elements::Element& selection_child() override { return *track_; }

  static void click(const SliderOptions& o, EventContext& cx, AppContext& app, Vector2F position) {
    auto track = track_bounds(o, cx, nullptr);
    if (!track) return;
    const float half = o.thumb_size / 2;
    // The clicked point becomes the thumb's centre, so clicks closer than half a thumb to either
    // end are ignored. With a thumb of 20, a click 50 into the track puts the left edge at 40.
    if (position.x - track->min.x < half || track->max.x - position.x < half) return;
    report(o, cx, app, value_on_track(o, position.x - half, *track), true);
  }

  Options o_;
  ElementPtr track_;
  std::unique_ptr<Thumb> thumb_;
};

}  // namespace

// Maps the offset to a raw value, snaps that, and maps the result back to an offset. With 200
// usable, range 0 to 100 and step 10, offset 47 is raw 23.5, which gives value 20 at offset 40.
// Snap values take precedence over the step; an empty list counts as none.
SliderValue slider_value_at(float offset, float usable, SliderRange range,
                            std::optional<float> step, const std::vector<float>* snap_values) {
  // Avoids dividing by zero when the track is no wider than the thumb.
  if (usable <= 0) return {offset, range.min};
  const float span = range.max - range.min;
  const float raw = std::clamp(offset / usable, 0.0f, 1.0f) * span + range.min;
  float value = 0;
  if (snap_values && !snap_values->empty()) {
    value = snap_values->front();
    for (float candidate : *snap_values) {
      // The strict comparison keeps the earlier candidate on a tie: raw 15 between 10 and 20 picks
      // whichever is listed first.
      if (std::abs(candidate - raw) < std::abs(value - raw)) value = candidate;
    }
  } else if (step && *step > 0) {
    if (range.min > range.max) kelmora_common::fatal("slider range minimum is above its maximum");
    const float s = *step;
    // Makes the maximum reachable when the step doesn't divide the range. In 0 to 10 with step 3,
    // raw 9.6 would otherwise round to 9; here it gives 10.
    if (range.max - raw < s / 2) {
      value = range.max;
    } else {
      value = std::max(std::round((raw - range.min) / s) * s + range.min, range.min);
      if (value > range.max) value = range.max;
    }
  } else {
    // Without snapping the offset is returned as given and only the value is clamped, so callers
    // must pass an offset that is already on the track.
    return {offset, raw};
  }
  // A snap value outside the range is still returned as the value, but its offset is held to the
  // track. An empty range puts the thumb at the start.
  const float fraction = span > 0 ? std::clamp((value - range.min) / span, 0.0f, 1.0f) : 0.0f;
  return {usable * fraction, value};
}

// The offset sits in a shared cell, so it can outlast the elements built from it by one render.
SliderState::SliderState() : offset_(std::make_shared<OffsetCell>()), track_id_(next_track_id()) {}

// The options take the given state rather than making one (which would use up an id).
Slider::Slider(SliderState state) : o_{.track_id = state.track_id(), .state = std::move(state)} {}

elements::ElementPtr Slider::render(elements::MouseStateHandle hover) const {
  // One constant copy serves the body, the thumb and the click handler, so later changes to this
  // slider's options only show in the next render.
  auto options = std::make_shared<const SliderOptions>(o_);
  return elements::boxed(elements::Hoverable(std::move(hover), [&](const elements::MouseState& s) {
    return std::make_unique<SliderBody>(options, s.is_hovered);
  }));
}

}  // namespace pembraui_core::ui_components
