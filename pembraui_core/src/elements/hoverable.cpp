#include "pembraui_core/elements/hoverable.hpp"

#include <algorithm>

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"
#include "rect_contains.hpp"

namespace pembraui_core::elements {

namespace {

constexpr const char* kHoverableTarget = "pembraui_core::elements::hoverable";
constexpr const char* kEventHandlerTarget = "pembraui_core::elements::event_handler";
constexpr const char* kDismissTarget = "pembraui_core::elements::dismiss";

// The bounds clipped by the clip of the layer at `z`; none when they do not overlap.
std::optional<RectF> clipped(const scene::Scene& scene, ZIndex z, RectF bounds) {
  const auto& list =
      z.list == scene::LayerList::Ordinary ? scene.ordinary_layers() : scene.overlay_layers();
  if (z.index >= list.size() || !list[z.index].clip_bounds) return bounds;
  const RectF& clip = *list[z.index].clip_bounds;
  if (!scene::overlaps(clip, bounds)) return std::nullopt;
  return RectF{{std::max(clip.min.x, bounds.min.x), std::max(clip.min.y, bounds.min.y)},
               {std::min(clip.max.x, bounds.max.x), std::min(clip.max.y, bounds.max.y)}};
}

bool z_above(ZIndex a, ZIndex b) {
  if (a.list != b.list) return a.list > b.list;
  return a.index > b.index;
}

// Mouse button and wheel events whose position decides who gets them.
bool is_pointer_button_or_wheel(const Event& event) {
  return std::holds_alternative<core::ScrollWheel>(event) ||
         std::holds_alternative<core::LeftMouseDown>(event) ||
         std::holds_alternative<core::LeftMouseUp>(event) ||
         std::holds_alternative<core::LeftMouseDragged>(event) ||
         std::holds_alternative<core::MiddleMouseDown>(event) ||
         std::holds_alternative<core::RightMouseDown>(event) ||
         std::holds_alternative<core::MiddleMouseUp>(event) ||
         std::holds_alternative<core::RightMouseUp>(event) ||
         std::holds_alternative<core::ForwardMouseDown>(event) ||
         std::holds_alternative<core::BackMouseDown>(event);
}

}  // namespace

ZIndex top_of_active_list(const scene::Scene& scene) {
  const ZIndex active = scene.current_z_index();
  const std::size_t count = active.list == scene::LayerList::Ordinary
                                ? scene.ordinary_layers().size()
                                : scene.overlay_layers().size();
  return {active.list, count - 1};
}

std::optional<RectF> element_bounds(const std::optional<ElementOrigin>& origin,
                                    const std::optional<Vector2F>& size) {
  if (!origin || !size) return std::nullopt;
  return RectF::from_origin_size(origin->position, *size);
}

void PaintedWrapper::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  origin_ = ElementOrigin{ctx.scene().current_z_index(), origin};
  child_->paint(origin, ctx, app);
  child_max_z_index_ = top_of_active_list(ctx.scene());
}

bool PaintedWrapper::covered_above_child(EventContext& cx, Vector2F point) const {
  return child_max_z_index_ && cx.covered_at(*child_max_z_index_, point);
}

// --- Hoverable -------------------------------------------------------------------------------

void Hoverable::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  PaintedWrapper::paint(origin, ctx, app);
}

bool Hoverable::is_mouse_over_element(const scene::Scene* scene, Vector2F position) const {
  if (!origin_) {
    kelmora_common::log_warn(kHoverableTarget,
                             "self.origin was None in `Hoverable::is_mouse_over_element`");
    return false;
  }
  auto size = child_->size();
  if (!size) {
    kelmora_common::log_warn(kHoverableTarget,
                             "self.size() was None in `Hoverable::is_mouse_over_element`");
    return false;
  }
  if (!child_max_z_index_) {
    kelmora_common::log_warn(
        kHoverableTarget, "self.child_max_z_index was None in `Hoverable::is_mouse_over_element`");
    return false;
  }
  if (!scene) return false;
  auto rect = clipped(*scene, origin_->z_index, RectF::from_origin_size(origin_->position, *size));
  if (!rect || !contains(*rect, position)) return false;
  return !scene->covered_at(*child_max_z_index_, position);
}

bool Hoverable::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  const bool child_handled = child_->dispatch_event(event, cx, app);
  if (disabled_) return child_handled;
  if (yield_to_child_ && child_handled) return true;
  if (!origin_ || !child_->size()) return child_handled;
  if (!std::holds_alternative<core::MouseMoved>(event)) {
    state_.update([](MouseState& s) { s.last_flip_synthetic = false; });
  }
  if (auto* up = std::get_if<core::LeftMouseUp>(&event)) {
    return on_release(*up, cx, app, child_handled);
  }
  if (std::holds_alternative<core::LeftMouseDragged>(event)) {
    const bool pressed = state_.get().pending_click.has_value();
    return (claim_drags_while_pressed_ && pressed) || child_handled;
  }
  if (auto* moved = std::get_if<core::MouseMoved>(&event)) {
    return hover_update(*moved, cx, app) || child_handled;
  }
  if (std::holds_alternative<core::LeftMouseDown>(event) ||
      std::holds_alternative<core::MiddleMouseDown>(event) ||
      std::holds_alternative<core::RightMouseDown>(event) ||
      std::holds_alternative<core::ForwardMouseDown>(event) ||
      std::holds_alternative<core::BackMouseDown>(event)) {
    return on_press(event, cx, app, child_handled);
  }
  return child_handled;
}

bool Hoverable::on_press(const Event& event, EventContext& cx, AppContext& app,
                         bool child_handled) {
  const Vector2F position = *core::event_position(event);
  if (!is_mouse_over_element(cx.scene(), position)) {
    state_.update([](MouseState& s) {
      s.is_hovered = false;
      s.is_mouse_over = false;
    });
    return child_handled;
  }
  auto fired = [&](const ClickFn& fn) {
    if (!fn) return child_handled;
    fn(cx, app, position);
    cx.notify_current_view();
    return true;
  };
  if (auto* down = std::get_if<core::LeftMouseDown>(&event)) {
    state_.update([&](MouseState& s) { s.pending_click = down->click_count; });
    if (on_modified_mouse_down_) {
      on_modified_mouse_down_(cx, app, position, down->modifiers);
    } else if (on_mouse_down_) {
      on_mouse_down_(cx, app, position);
    } else if (on_click_ || on_modified_click_ || (down->click_count == 2 && on_double_click_)) {
      // The press belongs to a coming click.
    } else {
      return child_handled;
    }
    cx.notify_current_view();
    return true;
  }
  if (std::holds_alternative<core::MiddleMouseDown>(event)) return fired(on_middle_click_);
  if (std::holds_alternative<core::RightMouseDown>(event)) return fired(on_right_click_);
  if (std::holds_alternative<core::ForwardMouseDown>(event)) return fired(on_forward_click_);
  return fired(on_back_click_);
}

bool Hoverable::on_release(const core::LeftMouseUp& up, EventContext& cx, AppContext& app,
                           bool child_handled) {
  const auto pending =
      state_.update([](MouseState& s) { return std::exchange(s.pending_click, {}); });
  if (!is_mouse_over_element(cx.scene(), up.position)) return child_handled;
  if (reset_cursor_on_click_ &&
      std::holds_alternative<core::CursorUnchanged>(cx.cursor_request())) {
    cx.reset_cursor();
  }
  if (!pending) return child_handled;
  if (*pending == 2 && on_double_click_) {
    on_double_click_(cx, app, up.position);
  } else if (on_click_) {
    on_click_(cx, app, up.position);
  } else if (on_modified_click_) {
    on_modified_click_(cx, app, up.position, up.modifiers);
  } else {
    return child_handled;
  }
  cx.notify_current_view();
  return true;
}

bool Hoverable::hover_update(const core::MouseMoved& moved, EventContext& cx, AppContext& app) {
  const bool over = is_mouse_over_element(cx.scene(), moved.position);
  const bool was_over = state_.update([&](MouseState& s) {
    auto& opposite = over ? s.hover_out_timer : s.hover_in_timer;
    if (opposite) {
      cx.cancel_timer(opposite->first);
      opposite.reset();
    }
    return std::exchange(s.is_mouse_over, over);
  });
  if (over != was_over) {
    if (over && cursor_) {
      const auto& request = cx.cursor_request();
      auto* set = std::get_if<core::CursorSet>(&request);
      if (!set || !z_above(set->z_index, origin_->z_index)) {
        cx.request_cursor(static_cast<std::uint8_t>(*cursor_), origin_->z_index);
      }
    } else if (!over && cursor_ &&
               std::holds_alternative<core::CursorUnchanged>(cx.cursor_request())) {
      cx.reset_cursor();
    }
    cx.notify_current_view();
  }
  const auto& delay = over ? hover_in_delay_ : hover_out_delay_;
  if (delay) {
    const core::Instant now = app.clock().now();
    const bool wait = state_.update([&](MouseState& s) {
      auto& timer = over ? s.hover_in_timer : s.hover_out_timer;
      if (!timer) {
        const std::uint64_t id = core::next_timer_id();
        cx.start_timer(id, cx.current_view(), *delay);
        timer = std::pair{id, now + *delay};
        return true;
      }
      return now < timer->second;
    });
    if (wait) return false;
  }
  return report(over, moved.position, moved.is_synthetic, cx, app);
}

bool Hoverable::report(bool hovered, Vector2F position, bool synthetic, EventContext& cx,
                       AppContext& app) {
  const auto previous_synthetic = state_.update([&](MouseState& s) -> std::optional<bool> {
    if (s.is_hovered == hovered) return std::nullopt;
    s.is_hovered = hovered;
    return std::exchange(s.last_flip_synthetic, synthetic);
  });
  if (!previous_synthetic) return false;
  if (synthetic && *previous_synthetic) {
    kelmora_common::log_warn(
        kHoverableTarget,
        "Not handling MouseMoved event in Hoverable due to back-to-back synthetic events.");
    return false;
  }
  if (synthetic && !hovered && ignore_synthetic_unhover_) return false;
  if (on_hover_) on_hover_(hovered, cx, app, position);
  cx.notify_current_view();
  return true;
}

// --- EventHandler ----------------------------------------------------------------------------

bool EventHandler::inside(EventContext& cx, Vector2F position) const {
  auto size = child_->size();
  if (!origin_ || !size || !cx.scene()) return false;
  auto rect =
      clipped(*cx.scene(), origin_->z_index, RectF::from_origin_size(origin_->position, *size));
  return rect && contains(*rect, position);
}

bool EventHandler::call_at(Slot<PositionFn>& slot, EventContext& cx, AppContext& app,
                           Vector2F position) {
  if (!slot || !inside(cx, position)) return false;
  return slot.call(cx, app, position);
}

bool EventHandler::pointer_move(Vector2F position, bool synthetic, bool child_handled,
                                EventContext& cx, AppContext& app) {
  const bool covered = covered_above_child(cx, position);
  if ((!synthetic || hover_accepts_synthetic_) && (!covered || hover_when_covered_)) {
    if (call_at(hover_, cx, app, position)) return true;
  }
  return call_at(move_, cx, app, position) || child_handled;
}

bool EventHandler::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  const bool child_handled = child_->dispatch_event(event, cx, app);
  if (child_handled && !handle_after_child_) return true;
  if (!child_max_z_index_) {
    kelmora_common::log_error(kEventHandlerTarget,
                              "Dispatching event {} on EventHandler element which was never "
                              "painted.",
                              core::event_name(event));
    return false;
  }
  if (is_pointer_button_or_wheel(event) && covered_above_child(cx, *core::event_position(event))) {
    return child_handled;
  }
  return std::visit(
      [&](const auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, core::KeyDown>) {
          return key_down_ ? key_down_.call(cx, app, e) : child_handled;
        } else if constexpr (std::is_same_v<E, core::ScrollWheel>) {
          if (!wheel_ || !inside(cx, e.position)) return child_handled;
          return wheel_.call(cx, app, e.position, e.delta, e.modifiers, e.precise);
        } else if constexpr (std::is_same_v<E, core::LeftMouseDown>) {
          if (counted_left_down_ && inside(cx, e.position) &&
              counted_left_down_.call(cx, app, e.position, e.click_count)) {
            return true;
          }
          return call_at(left_down_, cx, app, e.position) || child_handled;
        } else if constexpr (std::is_same_v<E, core::LeftMouseUp>) {
          return call_at(left_up_, cx, app, e.position) || child_handled;
        } else if constexpr (std::is_same_v<E, core::MiddleMouseDown>) {
          return call_at(middle_down_, cx, app, e.position) || child_handled;
        } else if constexpr (std::is_same_v<E, core::RightMouseDown>) {
          return call_at(right_down_, cx, app, e.position) || child_handled;
        } else if constexpr (std::is_same_v<E, core::RightMouseUp>) {
          return call_at(right_up_, cx, app, e.position) || child_handled;
        } else if constexpr (std::is_same_v<E, core::ForwardMouseDown>) {
          return call_at(forward_down_, cx, app, e.position) || child_handled;
        } else if constexpr (std::is_same_v<E, core::BackMouseDown>) {
          return call_at(back_down_, cx, app, e.position) || child_handled;
        } else if constexpr (std::is_same_v<E, core::LeftMouseDragged>) {
          if (call_at(dragged_, cx, app, e.position)) return true;
          return pointer_move(e.position, false, child_handled, cx, app);
        } else if constexpr (std::is_same_v<E, core::MouseMoved>) {
          return pointer_move(e.position, e.is_synthetic, child_handled, cx, app);
        } else if constexpr (std::is_same_v<E, core::ModifierKeyChanged>) {
          return modifier_key_ ? modifier_key_.call(cx, app, e.key_code, e.state) : child_handled;
        } else if constexpr (std::is_same_v<E, core::DragAndDropFiles>) {
          if (!files_ || !inside(cx, e.location)) return child_handled;
          return files_.call(cx, app, e.paths, e.location);
        } else {
          return child_handled;
        }
      },
      event);
}

// --- Dismiss ---------------------------------------------------------------------------------

void Dismiss::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  if (modal_) {
    ctx.scene().push_hit_tested_rect(RectF::from_origin_size({0, 0}, ctx.window_size()));
    PaintedWrapper::paint(origin, ctx, app);
    return;
  }
  origin_ = ElementOrigin{ctx.scene().current_z_index(), origin};
  ctx.scene().push_layer(scene::ClipBounds::inherit());
  child_->paint(origin, ctx, app);
  ctx.scene().pop_layer();
}

bool Dismiss::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  if (child_->dispatch_event(event, cx, app)) return true;
  if (!origin_) kelmora_common::fatal("Dismiss underlay dispatched before it was painted");
  if (is_pointer_button_or_wheel(event) &&
      cx.covered_at(origin_->z_index, *core::event_position(event))) {
    return false;
  }
  if (std::holds_alternative<core::LeftMouseDown>(event)) {
    if (on_dismiss_) {
      on_dismiss_(cx, app);
    } else {
      kelmora_common::log_warn(kDismissTarget,
                               "Dismiss underlay was clicked but no handler was set!");
    }
    return modal_;
  }
  if (!modal_) return false;
  return is_pointer_button_or_wheel(event) || std::holds_alternative<core::MouseMoved>(event);
}

}  // namespace pembraui_core::elements
