#include "pembraui_core/elements/flex.hpp"

#include <cmath>
#include <limits>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"

namespace pembraui_core::elements {

namespace {
constexpr const char* kFlexLog = "pembraui_core::elements::flex";

const FlexParentData* flex_data(const Element& child) {
  return dynamic_cast<const FlexParentData*>(child.parent_data());
}

// Raises `cross_max` by a finite child cross size (a NaN maximum is replaced).
void raise_cross(float& cross_max, float child_cross) {
  if (!std::isfinite(child_cross)) return;
  if (std::isnan(cross_max) || child_cross > cross_max) cross_max = child_cross;
}

}  // namespace

MainAxisPlacement place_main_axis(MainAxisAlignment alignment, float free, std::size_t count) {
  switch (alignment) {
    case MainAxisAlignment::Start:
      return {};
    case MainAxisAlignment::SpaceBetween:
      return {0, count >= 2 ? free / static_cast<float>(count - 1) : 0};
    case MainAxisAlignment::SpaceEvenly: {
      float step = count >= 1 ? free / static_cast<float>(count + 1) : 0;
      return {step, step};
    }
    case MainAxisAlignment::Center:
      return {free * 0.5f, 0};
    case MainAxisAlignment::End:
      return {free, 0};
  }
  return {};
}

Flex&& Flex::with_child(ElementPtr child) && {
  if (child) children_.push_back(std::move(child));
  return std::move(*this);
}

Flex&& Flex::with_children(std::vector<ElementPtr> children) && {
  for (auto& child : children) {
    if (child) children_.push_back(std::move(child));
  }
  return std::move(*this);
}

ElementPtr Flex::into_element(Flex flex) {
  return std::make_unique<Flex>(std::move(flex));
}

Vector2F Flex::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  const float max_main = main_of(max, axis_);
  const float max_cross = cross_of(max, axis_);
  if (main_axis_size_max_ && std::isinf(max_main)) {
    kelmora_common::log_error(kFlexLog,
                              "A flex that should expand to a max space can't be rendered in an "
                              "infinite max constraint\n");
  }
  const std::size_t n = children_.size();
  float content_main = n > 0 ? static_cast<float>(n - 1) * spacing_ : 0;
  float cross_max = 0;
  float flex_sum = 0;
  const bool stretch = cross_ == CrossAxisAlignment::Stretch;

  for (auto& child : children_) {
    if (const FlexParentData* data = flex_data(*child)) {
      flex_sum += data->flex;
      continue;
    }
    Vector2F s = child->layout(from_axes(0, stretch ? max_cross : 0, axis_),
                               from_axes(std::numeric_limits<float>::infinity(), max_cross, axis_),
                               ctx, app);
    content_main += main_of(s, axis_);
    raise_cross(cross_max, cross_of(s, axis_));
  }

  float main_size = content_main;
  if (flex_sum > 0) {
    if (std::isinf(max_main)) {
      kelmora_common::log_error(
          kFlexLog,
          "flex contains flexible children but has an infinite constraint along the flex axis");
    }
    float remaining = std::max(max_main - content_main, 0.0f);
    for (auto& child : children_) {
      const FlexParentData* data = flex_data(*child);
      if (!data) continue;
      const float share = remaining / flex_sum * data->flex;
      Vector2F s = child->layout(from_axes(data->loose ? 0 : share, cross_of(min, axis_), axis_),
                                 from_axes(share, max_cross, axis_), ctx, app);
      remaining -= main_of(s, axis_);
      flex_sum -= data->flex;
      raise_cross(cross_max, cross_of(s, axis_));
    }
    if (stretch) {
      for (auto& child : children_) {
        auto s = child->size();
        if (s && std::isinf(cross_of(*s, axis_))) {
          child->layout(from_axes(0, cross_max, axis_),
                        from_axes(std::numeric_limits<float>::infinity(), cross_max, axis_), ctx,
                        app);
        }
      }
    }
    main_size = max_main - remaining;
  } else if (axis_ == Axis::Horizontal && clamp_row_main_size_ && !std::isnan(max_main)) {
    main_size = std::min(main_size, max_main);
  }

  Vector2F size = from_axes(main_axis_size_max_ ? max_main : main_size, cross_max, axis_);
  if (std::isfinite(min.x)) size.x = std::max(size.x, min.x);
  if (std::isfinite(min.y)) size.y = std::max(size.y, min.y);

  const float extent = main_axis_size_max_ && std::isfinite(max_main) ? max_main : main_size;
  const float free = std::max(extent - main_size, 0.0f);
  MainAxisPlacement placement = place_main_axis(main_, free, n);
  size_ = size;
  layout_state_ = LayoutState{spacing_ + placement.extra, placement.leading};
  return size;
}

void Flex::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  for (auto& child : children_) child->after_layout(ctx, app);
}

void Flex::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  if (!layout_state_) kelmora_common::fatal("layout state should exist at paint time");
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  float cursor = main_of(origin, axis_) + (reverse_ ? main_of(size, axis_) - layout_state_->leading
                                                    : layout_state_->leading);
  const float extent = cross_of(size, axis_);
  for (auto& child : children_) {
    const Vector2F child_size = child_size_for_paint(*child);
    const float child_cross = cross_of(child_size, axis_);
    float offset = 0;
    if (cross_ == CrossAxisAlignment::Center) offset = 0.5f * extent - 0.5f * child_cross;
    if (cross_ == CrossAxisAlignment::End) offset = extent - child_cross;
    const float cross_pos = cross_of(origin, axis_) + offset;
    if (reverse_) {
      cursor -= main_of(child_size, axis_);
      child->paint(from_axes(cursor, cross_pos, axis_), ctx, app);
      cursor -= layout_state_->gap;
    } else {
      child->paint(from_axes(cursor, cross_pos, axis_), ctx, app);
      cursor += main_of(child_size, axis_) + layout_state_->gap;
    }
  }
}

bool Flex::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  bool handled = false;
  for (auto& child : children_) handled = child->dispatch_event(event, cx, app) || handled;
  return handled;
}

std::vector<SelectableElement*> Flex::selectable_children() {
  std::vector<SelectableElement*> out;
  for (auto& child : children_) {
    if (SelectableElement* s = child->as_selectable()) out.push_back(s);
  }
  return out;
}

Flexible::Flexible(float flex, bool loose, ElementPtr child)
    : SingleChildElement(std::move(child)) {
  data_.flex = flex;
  data_.loose = loose;
}

ElementPtr Flexible::tight(float flex, ElementPtr child) {
  return std::make_unique<Flexible>(flex, false, std::move(child));
}
ElementPtr Flexible::loose(float flex, ElementPtr child) {
  return std::make_unique<Flexible>(flex, true, std::move(child));
}

}  // namespace pembraui_core::elements
