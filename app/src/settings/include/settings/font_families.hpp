#pragma once

// The font families the UI and the terminal draw with, resolved from the configured
// terminal font family and fixed fall-back chains. Both are meant to run inside an
// update of the application's font cache.

#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::settings {

// The configured family, then "Roboto", "Helvetica Neue", "Arial"; `kNoFamily` when
// none loads.
pembraui_core::fonts::FamilyId register_ui_font_families(pembraui_core::fonts::FontStore& fonts);

// "Roboto", "Helvetica Neue", "Arial" alone, whatever family is configured for the
// terminal: the onboarding's texts; `kNoFamily` when none loads.
pembraui_core::fonts::FamilyId choose_ui_font_family(pembraui_core::fonts::FontStore& fonts);

// The configured family, then the built-in "Fira Code", "Menlo", "Hack", "Consolas";
// `kNoFamily` when none loads.
pembraui_core::fonts::FamilyId register_terminal_fonts(pembraui_core::fonts::FontStore& fonts);

}  // namespace kelmora::settings
