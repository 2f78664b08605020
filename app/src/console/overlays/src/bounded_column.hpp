#pragma once

// Small layout pieces the panels need: a box that caps its child's height and clips what
// runs past it, a window onto a column of rows that keeps one row in view, and an empty
// element as wide as it may be and zero high.

#include <cstddef>

#include "pembraui_core/elements/element.hpp"

namespace kelmora::console::overlays::detail {

namespace el = pembraui_core::elements;
using pembraui_core::core::AppContext;
using pembraui_core::core::Vector2F;

class MaxHeight final : public el::SingleChildElement {
 public:
  MaxHeight(float max_height, el::ElementPtr child)
      : SingleChildElement(std::move(child)), max_height_(max_height) {}
  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override { return size_; }

 private:
  float max_height_;
  std::optional<Vector2F> size_;
};

// Shows as much of a column of `rows` equally high rows as the room it gets holds, moved
// up just far enough that row `keep` is in view; the rest is clipped.
class RowWindow final : public el::SingleChildElement {
 public:
  RowWindow(std::size_t rows, std::size_t keep, el::ElementPtr child)
      : SingleChildElement(std::move(child)), rows_(rows), keep_(keep) {}
  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override { return size_; }

 private:
  std::size_t rows_;
  std::size_t keep_;
  float offset_ = 0;
  std::optional<Vector2F> size_;
};

class FullWidth final : public el::ElementBase {
 public:
  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void after_layout(el::AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;
};

}  // namespace kelmora::console::overlays::detail
