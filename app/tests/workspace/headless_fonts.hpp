#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::workspace::testing {

// Starts `loop`: a headless application on the real clock whose views draw with the
// system's fonts. Use inside ASSERT_NO_FATAL_FAILURE.
inline void start_headless_with_fonts(std::optional<pembraui_core::core::HeadlessLoop>& loop) {
  auto created = pembraui_core::core::HeadlessLoop::create(kelmora_common::real_clock());
  ASSERT_TRUE(created.has_value()) << created.error().message();
  loop.emplace(std::move(*created));
  auto store = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(store.has_value()) << store.error().message();
  loop->app().update([&](pembraui_core::core::AppContext& cx) {
    cx.register_singleton(pembraui_core::fonts::FontCache{
        std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store))});
  });
}

}  // namespace kelmora::workspace::testing
