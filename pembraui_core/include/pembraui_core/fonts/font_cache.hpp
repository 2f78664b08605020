#pragma once

// The application's font store as a framework singleton: register one with
// `AppContext::register_singleton(FontCache{store})` and every window's presenter
// shapes its text with it; text that no loaded font covers files fallback requests.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pembraui_core/fonts/fallback_requests.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui_core::core {
class BackgroundExecutor;
class Dispatcher;
}  // namespace pembraui_core::core

namespace pembraui_core::fonts {

// The installed families as registered in the store, for font choices.
struct InstalledFamily {
  std::string name;
  FamilyId family = kNoFamily;
  bool is_monospace = false;
};
struct InstalledFamilies {
  bool loaded = false;
  std::vector<InstalledFamily> families;
};

struct FontCache {
  static constexpr std::string_view kTypeName = "pembraui_core::fonts::Cache";
  std::shared_ptr<FontStore> store;
  // Fallback families to fetch from the application's font source.
  std::shared_ptr<FallbackRequests> fallback = std::make_shared<FallbackRequests>();
  // Filled on the main thread once every installed family was listed and registered.
  std::shared_ptr<InstalledFamilies> installed = std::make_shared<InstalledFamilies>();
};

// Lists every installed family on the background executor (it reads every font's
// character set, too slow for the main thread), then registers them in the store on
// the main thread and fills `cache.installed`. False when either side refuses the work.
bool load_installed_families(const FontCache& cache, std::shared_ptr<core::Dispatcher> dispatcher,
                             core::BackgroundExecutor& background);

}  // namespace pembraui_core::fonts
