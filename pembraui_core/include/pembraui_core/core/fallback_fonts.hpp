#pragma once

namespace pembraui_core::core {

// The application registers no source of fallback font files, so glyph fallback stays
// with the platform's font store; this logs that once per process, the first time a
// window is presented.
void require_fallback_font_source_provider();

// The framework singleton that tells subscribers a fallback font family was
// loaded; it holds no data. The fonts library emits its event.
struct FallbackFontModel {
  struct Event {};
};

}  // namespace pembraui_core::core
