/*
 * Lists the system's font families on a background executor, then registers them with a font store
 * through the dispatcher and records them in the shared installed list. The store is held weakly,
 * so if it is gone by then, nothing is recorded. The loaded flag is set after the whole loop, so
 * the families are complete only once it is true.
 */
#include <utility>

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/executor.hpp"
#include "pembraui_core/core/platform.hpp"
#include "pembraui_core/fonts/font_cache.hpp"

namespace pembraui_core::fonts {

namespace {
constexpr std::string_view kLog = "pembraui_core::fonts";
}  // namespace

bool load_installed_families(const FontCache& cache, std::shared_ptr<core::Dispatcher> dispatcher,
                             core::BackgroundExecutor& background) {
  // The store may be gone by the time the list is ready (the application ended).
  std::weak_ptr<FontStore> store = cache.store;
  return background.spawn(
      [store, installed = cache.installed, dispatcher = std::move(dispatcher)]() mutable {
        // A lambda's captures are const in its body, but the list behind this pointer can still be
        // moved from there.
        auto listed = std::make_shared<SystemFamilies>(enumerate_system_families());
        const bool sent = dispatcher->dispatch([store, installed, listed] {
          auto fonts = store.lock();
          if (!fonts) return;
          for (auto& [family, system] : fonts->register_system_families(std::move(*listed))) {
            if (!family) {
              kelmora_common::log_debug(kLog, "installed family {} not registered: {}", system.name,
                                        family.error().message());
              continue;
            }
            installed->families.push_back({std::move(system.name), *family, system.is_monospace});
          }
          installed->loaded = true;
          kelmora_common::log_info(kLog, "{} installed font families registered",
                                   installed->families.size());
        });
        if (!sent)
          kelmora_common::log_debug(kLog, "installed families listed after the loop ended");
      });
}

}  // namespace pembraui_core::fonts
