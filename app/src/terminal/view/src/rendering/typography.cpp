/*
 * Turns the user's terminal preferences into a font size, a line height ratio, a resolved font
 * family and the size of one grid cell. Preferences are first clamped, then published to two
 * process-wide atomics that the getters read, with the ratio also passed to the UI framework.
 * Separately, TerminalFonts picks a family from its font store and measures a cell from that
 * family's metrics.
 */
#include "kelmora/terminal/view/rendering/typography.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "settings/font_families.hpp"

namespace kelmora::terminal::view {
namespace {

// Zero means not set yet: the raw getter returns it as is, while the effective getters replace any
// value that is not positive with 14 or 1.2.
std::atomic<float> g_font_size{0.0f};
std::atomic<float> g_line_height_ratio{0.0f};

constexpr float kFallbackAdvance = 7.8f;
std::optional<pembraui_core::fonts::FamilyId> load_named(pembraui_core::fonts::FontStore& store,
                                                         const std::string& name) {
  // A family the store already knows is reused; the system is asked only when the name is missing
  // there.
  if (auto known = store.family_id_by_name(name)) return *known;
  if (auto loaded = store.load_system_family(name)) return *loaded;
  return std::nullopt;
}

}  // namespace

float terminal_font_size() {
  return g_font_size.load();
}
float effective_font_size() {
  const float size = g_font_size.load();
  return size > 0 ? size : 14.0f;
}
float global_line_height_ratio() {
  const float ratio = g_line_height_ratio.load();
  return ratio > 0 ? ratio : 1.2f;
}
void set_terminal_font_size(float size) {
  g_font_size.store(size);
}
void set_global_line_height_ratio(float ratio) {
  g_line_height_ratio.store(ratio);
}

ClampedTypography clamp_typography(const settings::TerminalPrefs& prefs) {
  // NaN is tested first because std::clamp would pass it through unchanged.
  const float size =
      std::isnan(prefs.font_size) ? 14.0f : std::clamp(prefs.font_size, 10.0f, 20.0f);
  // Clamped as an integer percentage before the division, so 135 gives 1.35 and 250 gives 2.0.
  const auto pct = std::clamp<std::uint32_t>(prefs.line_height_pct, 100, 200);
  return {size, static_cast<float>(pct) / 100.0f};
}

void apply_global_typography(const ClampedTypography& typography) {
  set_terminal_font_size(typography.font_size);
  set_global_line_height_ratio(std::max(typography.ratio, 0.5f));
  // Every text of the framework lays out with the terminal's line height (floored there).
  pembraui_core::ui_components::set_line_height_ratio(typography.ratio);
}

TypographyChange typography_change(const settings::TerminalPrefs& applied,
                                   const settings::TerminalPrefs& loaded) {
  // The family is checked first because its result also covers metrics, so a change to both family
  // and size is reported once. Raw preferences are compared: going from 22 to 25 counts as a
  // change although both clamp to 20.
  if (applied.font_family != loaded.font_family) return TypographyChange::FamilyAndMetrics;
  // A NaN on either side never compares equal, so it counts as a change.
  if (!(applied.font_size == loaded.font_size)) return TypographyChange::Metrics;
  if (applied.line_height_pct != loaded.line_height_pct) return TypographyChange::Metrics;
  return TypographyChange::None;
}

std::optional<pembraui_core::fonts::FamilyId> TerminalFonts::resolve_family(
    const std::optional<std::string>& name) {
  if (!store_) return std::nullopt;
  // Terminal text and commands are read character by character: a ligature would draw
  // "------" as one bar and "->" as one arrow, so the family is shaped without them.
  auto without_ligatures = [&](pembraui_core::fonts::FamilyId family) {
    store_->set_ligatures(family, false);
    return family;
  };
  if (name && !name->empty()) {
    if (auto family = load_named(*store_, *name)) {
      kelmora_common::log_info(kViewLogTarget,
                               "[fonts] terminal font: '{}' (user setting, id FamilyId({}))", *name,
                               *family);
      return without_ligatures(*family);
    }
    kelmora_common::log_warn(
        kViewLogTarget,
        "[fonts] preferred terminal font '{}' unavailable - falling back to bundled Fira Code",
        *name);
  }
  // The terminal's own chain: the built-in family first, then common monospaced ones.
  const auto family = settings::register_terminal_fonts(*store_);
  // Without a font list for the chain there is nothing to shape with, so the caller gets no
  // family.
  if (store_->family_fonts(family) == nullptr) return std::nullopt;
  return without_ligatures(family);
}

CellSize TerminalFonts::cell_size(pembraui_core::fonts::FamilyId family, float font_size,
                                  float ratio) const {
  CellSize cell;
  cell.height = std::max(1.0f, font_size * ratio);
  // Each early return below keeps this fixed width, which does not scale with font_size, alongside
  // the computed height.
  cell.width = kFallbackAdvance;
  if (!store_) return cell;
  const auto* fonts = store_->family_fonts(family);
  if (fonts == nullptr || fonts->empty()) return cell;
  const auto font = store_->select_font(family, pembraui_core::fonts::FontStyle::Normal,
                                        pembraui_core::fonts::kWeightNormal);
  const auto glyph = store_->glyph_for_char(font, U'm');
  if (!glyph) return cell;
  const auto advance = store_->glyph_advance(font, *glyph);
  const auto metrics = store_->font_metrics(font);
  // Also guards the division below against a zero em size.
  if (!advance || advance->x <= 0 || metrics.units_per_em == 0) return cell;
  // Scales the advance from font units to the font size: 600 units of a 1000-unit em at size 14
  // give 8.4.
  cell.width = advance->x * font_size / static_cast<float>(metrics.units_per_em);
  return cell;
}

}  // namespace kelmora::terminal::view
