#pragma once

namespace pembraui_core::core {

// The framework singleton that tells subscribers a fallback font family was
// loaded; it holds no data. The fonts library emits its event.
struct FallbackFontModel {
  struct Event {};
};

}  // namespace pembraui_core::core
