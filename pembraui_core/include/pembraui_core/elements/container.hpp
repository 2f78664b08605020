#pragma once

// Boxes and placement: `Rect` fills its space with a decorated rectangle,
// `Container` wraps a child in margin, border and padding over a decoration, and
// `Align` places a child at a fractional position in its space.

#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

// Top, left, bottom, right.
struct EdgeInsets {
  float top = 0, left = 0, bottom = 0, right = 0;
  static EdgeInsets uniform(float v) { return {v, v, v, v}; }
};

// What a rect or container paints behind (or over) its content.
struct Decoration {
  std::optional<scene::DropShadow> drop_shadow;
  scene::CornerRadii corner_radius{};
  scene::Fill border_fill;
  float border_width = 0;
  std::optional<scene::BorderDash> border_dash;
  scene::BorderSides border_sides{};
  scene::Fill background;

  void apply_to(scene::Rect& rect) const;
  float side(std::size_t i) const { return border_sides[i] ? border_width : 0.0f; }
};

class Rect : public ElementBase {
 public:
  explicit Rect(Decoration decoration = {}) : decoration_(std::move(decoration)) {}
  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  Decoration decoration_;
};

class Container : public ElementBase, public ForwardedSelection {
 public:
  explicit Container(ElementPtr child) : child_(std::move(child)) {}
  Container&& with_decoration(Decoration d) && {
    decoration_ = std::move(d);
    return std::move(*this);
  }
  Container&& with_margin(EdgeInsets e) && {
    margin_ = e;
    return std::move(*this);
  }
  Container&& with_padding(EdgeInsets e) && {
    padding_ = e;
    return std::move(*this);
  }
  Container&& with_decoration_outset(EdgeInsets e) && {
    outset_ = e;
    return std::move(*this);
  }
  Container&& with_overlay(scene::Fill f) && {
    overlay_ = f;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return this; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

 private:
  Element& selection_child() override { return *child_; }
  // Margin, padding and set border sides: leading (left, top) and total.
  Vector2F leading_inset() const;
  Vector2F total_inset() const;

  Decoration decoration_;
  std::optional<scene::Fill> overlay_;
  ElementPtr child_;
  EdgeInsets margin_;
  EdgeInsets padding_;
  EdgeInsets outset_;
};

class Align : public Element, public ForwardedSelection {
 public:
  // Each component from -1 (start) through 0 (centre) to 1 (end).
  Align(Vector2F alignment, ElementPtr child) : child_(std::move(child)), alignment_(alignment) {}

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override { return size_; }
  std::optional<ElementOrigin> origin() const override { return child_->origin(); }
  std::optional<RectF> bounds() const override;
  SelectableElement* as_selectable() override { return this; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

 private:
  Element& selection_child() override { return *child_; }
  std::optional<Vector2F> size_;
  ElementPtr child_;
  Vector2F alignment_;
};

}  // namespace pembraui_core::elements
