#pragma once

// The pinned header over the top of the block list. It stays at the list's top while its
// block's rows fill at least its height there; once fewer are left it slides up with the
// block's bottom, so that it never covers the next block's header, and what went above
// the list is clipped.

#include <optional>

#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::view {

class SlidingHeader final : public pembraui_core::elements::SingleChildElement {
 public:
  // `room`: how far the pinned block's bottom lies below the list's top.
  SlidingHeader(float room, pembraui_core::elements::ElementPtr child)
      : SingleChildElement(std::move(child)), room_(room) {}

  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext& ctx,
                                       pembraui_core::core::AppContext& app) override;
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override;
  std::optional<pembraui_core::core::Vector2F> size() const override { return size_; }

 private:
  float room_;
  float offset_ = 0;  // how far the header is moved up, set by layout
  std::optional<pembraui_core::core::Vector2F> size_;
};

}  // namespace kelmora::terminal::view
