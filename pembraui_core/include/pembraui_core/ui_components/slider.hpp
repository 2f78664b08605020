#pragma once

// A horizontal slider: a track with a round thumb that is dragged along it (or
// placed by a click on the track) and maps its place to a value in a range,
// optionally stepped or snapped to a list of values.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pembraui_core/elements/drag_geometry.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace pembraui_core::ui_components {

using core::AppContext;
using core::EventContext;

// The state a slider keeps across renders, created once by its view: the track's id
// (so a slider built again at every render finds the bounds its drag started on), the
// thumb's drag state, the thumb offset last reported (none until a drag, drop or click),
// the mouse state of the whole slider (handed to `Slider::render`) and that of the
// track's click handler. Copies are the same slider.
class SliderState {
 public:
  // A fresh track id ("SliderTrack" and the next number of a process-wide counter).
  SliderState();
  elements::DragState drag;
  // Two hoverables of one slider never share a state: the track's is covered by the
  // thumb where the whole slider's is not, so one state would flip at every pointer move.
  elements::MouseStateHandle hover_mouse;
  elements::MouseStateHandle track_mouse;

  const std::string& track_id() const { return track_id_; }

  std::optional<float> reported_offset() const {
    std::lock_guard lock(offset_->mutex);
    return offset_->offset;
  }
  void set_reported_offset(float offset) const {
    std::lock_guard lock(offset_->mutex);
    offset_->offset = offset;
  }

 private:
  struct OffsetCell {
    std::mutex mutex;
    std::optional<float> offset;
  };
  std::shared_ptr<OffsetCell> offset_;
  std::string track_id_;
};

struct SliderRange {
  float min = 0;
  float max = 1;
};

// A thumb offset along the track and the value it stands for.
struct SliderValue {
  float offset = 0;
  float value = 0;
};

// The value at `offset` pixels along a track with `usable` pixels of travel; with
// snap values or a step the offset moves to the chosen value's place, otherwise the
// thumb follows the pointer. A stepped range with min above max is fatal.
SliderValue slider_value_at(float offset, float usable, SliderRange range,
                            std::optional<float> step, const std::vector<float>* snap_values);

// What a slider is built from; set through the `Slider` builder steps.
struct SliderOptions {
  ComponentStyle style;
  std::string track_id;
  std::optional<float> step;
  std::optional<float> value;
  scene::Fill track_fill = scene::Fill::solid({0xAA, 0xAA, 0xAA, 0xFF});
  scene::Fill thumb_fill = scene::Fill::solid({255, 255, 255, 255});
  SliderState state;
  std::function<void(EventContext&, AppContext&, float)> on_change;
  SliderRange range;
  std::shared_ptr<const std::vector<float>> snap_values;
  float thumb_size = 18;
  float track_height = 4;
};

class Slider {
 public:
  using ChangeFn = std::function<void(EventContext&, AppContext&, float)>;
  static constexpr scene::ColorU kHaloColor{0xAA, 0xAA, 0xAA, 100};
  // Nearer than this to the pointer's press a move is no drag yet.
  static constexpr float kDragThreshold = 0;

  // Saves its track under the state's track id.
  explicit Slider(SliderState state);

  Slider&& with_style(ComponentStyle style) && { return set(o_.style, std::move(style)); }
  Slider&& with_range(float min, float max) && { return set(o_.range, SliderRange{min, max}); }
  Slider&& with_step(float step) && { return set(o_.step, std::optional(step)); }
  Slider&& with_value(float value) && { return set(o_.value, std::optional(value)); }
  Slider&& with_snap_values(std::shared_ptr<const std::vector<float>> values) && {
    return set(o_.snap_values, std::move(values));
  }
  Slider&& with_thumb_size(float diameter) && { return set(o_.thumb_size, diameter); }
  Slider&& with_track_height(float height) && { return set(o_.track_height, height); }
  Slider&& with_track_fill(scene::Fill fill) && { return set(o_.track_fill, fill); }
  Slider&& with_thumb_fill(scene::Fill fill) && { return set(o_.thumb_fill, fill); }
  Slider&& on_change(ChangeFn fn) && { return set(o_.on_change, std::move(fn)); }

  const std::string& track_id() const { return o_.track_id; }
  const SliderOptions& options() const { return o_; }

  // The slider's element: a hoverable (showing a halo round the thumb while hovered)
  // around the track and the thumb.
  elements::ElementPtr render(elements::MouseStateHandle hover) const;

 private:
  template <typename T, typename V>
  Slider&& set(T& field, V value) {
    field = std::move(value);
    return std::move(*this);
  }

  SliderOptions o_;
};

}  // namespace pembraui_core::ui_components
