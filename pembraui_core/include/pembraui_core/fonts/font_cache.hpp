#pragma once

// The application's font store as a framework singleton: register one with
// `AppContext::register_singleton(FontCache{store})` and every window's presenter
// shapes its text with it; text that no loaded font covers files fallback requests.

#include <memory>

#include "pembraui_core/fonts/fallback_requests.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui_core::fonts {

struct FontCache {
  std::shared_ptr<FontStore> store;
  // Fallback families to fetch from the application's font source.
  std::shared_ptr<FallbackRequests> fallback = std::make_shared<FallbackRequests>();
};

}  // namespace pembraui_core::fonts
