#pragma once

// The element through which a terminal pane shows content taller than the pane: the child
// gets the whole width and unlimited height, the part at the frame's offset shows, the
// rest is clipped. The user's scroll position lives in a state shared with the view, so it
// outlives the element tree of one frame; absent, the viewport follows the end. Wrapped in
// the framework's `Scrollable`, it scrolls by wheel (line deltas at the framework's line
// height) and scrollbar, and leaves alone wheels over a pop-up that covers it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "pembraui_core/elements/scrollable.hpp"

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

class TerminalScrollViewport final : public pembraui_core::elements::ScrollableElement {
 public:
  TerminalScrollViewport(pembraui_core::elements::ElementPtr child,
                         std::shared_ptr<ScrollPosition> position, float content_height,
                         float offset)
      : child_(std::move(child)),
        position_(std::move(position)),
        content_height_(content_height),
        offset_(offset) {}
  // Called after each scroll the user made through the framework (wheel or scrollbar).
  void set_user_scroll_listener(std::function<void(pembraui_core::core::EventContext&)> f) {
    on_user_scroll_ = std::move(f);
  }

  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext& ctx,
                                       pembraui_core::core::AppContext& app) override;
  void after_layout(pembraui_core::elements::AfterLayoutContext& ctx,
                    pembraui_core::core::AppContext& app) override {
    child_->after_layout(ctx, app);
    if (on_laid_out_ && size_) on_laid_out_(size_->y, app);
  }
  // Called once the content has been laid out (and measured), with the viewport's height.
  void set_layout_listener(std::function<void(float, pembraui_core::core::AppContext&)> f) {
    on_laid_out_ = std::move(f);
  }
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override;
  std::optional<pembraui_core::core::Vector2F> size() const override { return size_; }
  std::optional<pembraui_core::elements::ElementOrigin> origin() const override { return origin_; }
  // The child reacts where it was painted; the wheel is the wrapping `Scrollable`'s.
  bool dispatch_event(const pembraui_core::core::Event& event,
                      pembraui_core::core::EventContext& cx,
                      pembraui_core::core::AppContext& app) override {
    return child_->dispatch_event(event, cx, app);
  }

  std::optional<pembraui_core::elements::ScrollData> scroll_data() const override;
  void scroll(float delta, pembraui_core::core::EventContext& cx) override;
  bool handles_scroll_wheel() const override { return takes_wheel_; }
  // Off while a program reads the wheel: the list then stays where it is.
  void set_takes_wheel(bool takes) { takes_wheel_ = takes; }

  // Nothing before layout.
  std::optional<ScrollMetrics> scroll_metrics() const;
  // Moves the content by a vertical delta in pixels (positive scrolls towards the top);
  // within 2 px of the end the position follows the end again. Marks the top view when
  // given one.
  void scroll_by(float delta, pembraui_core::core::EventContext* cx);

 private:
  float greatest_offset(float viewport_height) const;

  pembraui_core::elements::ElementPtr child_;
  std::shared_ptr<ScrollPosition> position_;
  float content_height_;
  float offset_;
  std::function<void(pembraui_core::core::EventContext&)> on_user_scroll_;
  std::function<void(float, pembraui_core::core::AppContext&)> on_laid_out_;
  bool takes_wheel_ = true;
  std::optional<pembraui_core::core::Vector2F> size_;
  std::optional<pembraui_core::elements::ElementOrigin> origin_;
};

}  // namespace kelmora::terminal::view
