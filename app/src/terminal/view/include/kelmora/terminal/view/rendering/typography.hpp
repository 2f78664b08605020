#pragma once

// The terminal font as every pane draws it: the process-wide font size and line-height
// ratios, the clamps applied to the settings, the cell size of a font family, and what a
// change of the settings requires of a pane.

#include <memory>
#include <optional>
#include <string>

#include "pembraui_core/fonts/font_store.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::terminal::view {

// Process-wide, read by every text layout on the main thread. 0 means unset.
float terminal_font_size();
// The size to draw with: the set size, 14 while unset.
float effective_font_size();
float global_line_height_ratio();  // 1.2 while unset
void set_terminal_font_size(float size);
void set_global_line_height_ratio(float ratio);

struct ClampedTypography {
  float font_size = 14;  // 10 to 20
  float ratio = 1.2f;    // line height percent 100 to 200, over 100
};
ClampedTypography clamp_typography(const settings::TerminalPrefs& prefs);
// Sets the three process-wide values from clamped settings.
void apply_global_typography(const ClampedTypography& typography);

enum class TypographyChange : std::uint8_t { None, Metrics, FamilyAndMetrics };
// What a pane must recompute going from the applied preferences to the loaded ones.
TypographyChange typography_change(const settings::TerminalPrefs& applied,
                                   const settings::TerminalPrefs& loaded);

struct CellSize {
  float width = 7.8f;
  float height = 16.8f;
};

// The fonts a pane resolves its family in and measures its cells with; a pane without
// fonts (none loadable) measures the fallback advance.
class TerminalFonts {
 public:
  explicit TerminalFonts(std::shared_ptr<pembraui_core::fonts::FontStore> store)
      : store_(std::move(store)) {}
  // The family of `name`, loading it when needed; none or an unknown name gives the default
  // monospaced family; none when nothing can be loaded.
  std::optional<pembraui_core::fonts::FamilyId> resolve_family(
      const std::optional<std::string>& name);
  // Width: the advance of "m" at `font_size` (7.8 when missing); height: at least 1,
  // `font_size` x `ratio`.
  CellSize cell_size(pembraui_core::fonts::FamilyId family, float font_size, float ratio) const;
  const std::shared_ptr<pembraui_core::fonts::FontStore>& store() const { return store_; }

 private:
  std::shared_ptr<pembraui_core::fonts::FontStore> store_;
};

}  // namespace kelmora::terminal::view
