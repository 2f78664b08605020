#pragma once

// The element through which a terminal pane shows content taller than the pane: the child
// gets the whole width and unlimited height, the part at the frame's offset shows, the
// rest is clipped. The user's scroll position lives in a state shared with the view, so it
// outlives the element tree of one frame; absent, the viewport follows the end.

#include <memory>
#include <mutex>
#include <optional>

#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::view {

struct ScrollPosition {
  std::mutex mutex;
  std::optional<float> offset;  // from the top of the content; none: follow the end
};

struct ScrollMetrics {
  float offset = 0;
  float viewport_height = 0;
  float content_height = 0;
};

class TerminalScrollViewport : public pembraui_core::elements::Element {
 public:
  TerminalScrollViewport(pembraui_core::elements::ElementPtr child,
                         std::shared_ptr<ScrollPosition> position, float content_height,
                         float offset)
      : child_(std::move(child)),
        position_(std::move(position)),
        content_height_(content_height),
        offset_(offset) {}

  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext& ctx,
                                       pembraui_core::core::AppContext& app) override;
  void after_layout(pembraui_core::elements::AfterLayoutContext& ctx,
                    pembraui_core::core::AppContext& app) override {
    child_->after_layout(ctx, app);
  }
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override;
  std::optional<pembraui_core::core::Vector2F> size() const override { return size_; }
  std::optional<pembraui_core::elements::ElementOrigin> origin() const override { return origin_; }
  bool dispatch_event(const pembraui_core::core::Event& event,
                      pembraui_core::core::EventContext& cx,
                      pembraui_core::core::AppContext& app) override;

  // Nothing before layout.
  std::optional<ScrollMetrics> scroll_metrics() const;
  // Moves the content by a wheel's vertical delta (positive scrolls towards the top); within
  // 2 px of the end the position follows the end again. Marks the top view when given one.
  void scroll_by(float delta, pembraui_core::core::EventContext* cx);
  bool is_scrollable() const { return true; }

 private:
  float greatest_offset(float viewport_height) const;

  pembraui_core::elements::ElementPtr child_;
  std::shared_ptr<ScrollPosition> position_;
  float content_height_;
  float offset_;
  std::optional<pembraui_core::core::Vector2F> size_;
  std::optional<pembraui_core::elements::ElementOrigin> origin_;
};

}  // namespace kelmora::terminal::view
