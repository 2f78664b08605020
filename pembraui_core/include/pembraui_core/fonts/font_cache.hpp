#pragma once

// The application's font store as a framework singleton: register one with
// `AppContext::register_singleton(FontCache{store})` and every window's presenter
// shapes its text with it.

#include <memory>

#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui_core::fonts {

struct FontCache {
  std::shared_ptr<FontStore> store;
};

}  // namespace pembraui_core::fonts
