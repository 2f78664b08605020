#pragma once

// Application frames built on the element protocol: the settings page frame that
// keeps page content at a readable width, the wrapper that publishes the width its
// pages are offered, and the cover that hides what the terminal's alternate screen
// paints past its clip.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui_core::ui_components {

using core::AppContext;
using core::Vector2F;
using elements::AfterLayoutContext;
using elements::ElementPtr;
using elements::LayoutContext;
using elements::PaintContext;
using scene::ColorU;
using scene::RectF;

// A wrapper whose slots are its child's, parent data included.
class ChildForwarding : public elements::SingleChildElement {
 public:
  using SingleChildElement::SingleChildElement;
  const elements::ParentData* parent_data() const override { return child_->parent_data(); }
};

// The horizontal padding of a settings page `width` wide: wide pages keep 680 of
// content centred, narrow ones shrink the margin in steps.
float settings_page_padding(float width);

// A settings page: the child inset by the page padding (40 vertically) over a filled
// background.
class SettingsPageFrame : public ChildForwarding {
 public:
  // `width` above 0 fixes the page width; otherwise the constraint decides.
  SettingsPageFrame(ElementPtr child, ColorU background, float width = 0)
      : ChildForwarding(std::move(child)), background_(background), width_(width) {}

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override;
  std::optional<RectF> bounds() const override;
  Vector2F padding() const { return padding_; }

 private:
  Vector2F padding_{};
  ColorU background_;
  float width_;
};

// A width shared between a view and the element that measures it; listeners run
// after a change, outside the cell's lock. Safe from any thread.
class ObservableWidth {
 public:
  using Listener = std::function<void(double)>;
  double get() const;
  // Answers whether the value changed (listeners run only then).
  bool set(double width);
  // The id for `unsubscribe`.
  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  double width_ = 0;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Listener>>> listeners_;
};

// Publishes the maximum width it is laid out with (when positive and finite) into a
// shared cell; everything else is the child's.
class WidthPublisher : public ChildForwarding {
 public:
  WidthPublisher(std::shared_ptr<ObservableWidth> cell, ElementPtr child)
      : ChildForwarding(std::move(child)), cell_(std::move(cell)) {}
  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;

 private:
  std::shared_ptr<ObservableWidth> cell_;
};

// Takes the whole offered space (when it is finite) and, when the child paints wider
// than that, covers the overflow on the right with the background colour (clear
// when the background is translucent), in a layer above the child.
class OverflowCover : public ChildForwarding {
 public:
  OverflowCover(ColorU background, ElementPtr child)
      : ChildForwarding(std::move(child)), background_(background) {}

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override;
  std::optional<RectF> bounds() const override;
  const std::optional<Vector2F>& clip_size() const { return clip_size_; }

 private:
  std::optional<Vector2F> clip_size_;
  ColorU background_;
};

}  // namespace pembraui_core::ui_components
