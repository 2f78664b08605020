#pragma once

// What a pane test reads off the last frame a headless window drew, and the pointer as
// the window reports it.

#include <optional>
#include <string_view>
#include <vector>

#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::terminal::view::testing {

// Where the last frame drew `text` in `font`, one glyph per character along one baseline:
// the first glyph's origin of each place, top to bottom.
std::vector<pembraui_core::core::Vector2F> drawn_text_places(
    pembraui_core::core::HeadlessLoop& loop, pembraui_core::core::WindowId window,
    pembraui_core::fonts::FontStore& store, pembraui_core::fonts::FontId font,
    std::string_view text);

// The topmost of those places.
std::optional<pembraui_core::core::Vector2F> drawn_text_at(pembraui_core::core::HeadlessLoop& loop,
                                                           pembraui_core::core::WindowId window,
                                                           pembraui_core::fonts::FontStore& store,
                                                           pembraui_core::fonts::FontId font,
                                                           std::string_view text);

// A left click (press and release) at `at`.
void click_at(pembraui_core::core::HeadlessLoop& loop, pembraui_core::core::WindowId window,
              pembraui_core::core::Vector2F at);

}  // namespace kelmora::terminal::view::testing
