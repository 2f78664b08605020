#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelmora::theme {

// Red, green, blue, alpha; alpha 255 is opaque.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// An opaque colour from 0xRRGGBB.
constexpr Rgba rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
          static_cast<std::uint8_t>(hex), 255};
}

// The palette every view paints with. A plain value: `id` points at text that lives
// as long as the process.
struct ThemeColors {
  std::string_view id;
  // Black, red, green, yellow, blue, magenta, cyan, white: terminal colours 0 to 7 and
  // 8 to 15.
  std::array<Rgba, 8> normal;
  std::array<Rgba, 8> bright;
  Rgba background;  // alpha 96 when the theme draws a background image
  Rgba foreground;
  Rgba accent;
  bool is_dark = true;

  // The background mixed toward the foreground by 5, 10, 15 or 16 per cent (see
  // `mix`): the fills, hovers, selections and borders views draw.
  Rgba tint_5() const;
  Rgba tint_10() const;
  Rgba tint_15() const;
  Rgba tint_16() const;
};

inline constexpr ThemeColors kDarkThemeColors{
    "dark",
    {rgb(0x1c1c1c), rgb(0xbc362a), rgb(0x1ca05a), rgb(0xe5a01a), rgb(0x3d85e0), rgb(0xb06292),
     rgb(0x4bb3a8), rgb(0xcacaca)},
    {rgb(0x636363), rgb(0xff5f56), rgb(0x4fd88a), rgb(0xf2c94c), rgb(0xa5d5fe), rgb(0xd78fd8),
     rgb(0x86d3ce), rgb(0xffffff)},
    rgb(0x000000),
    rgb(0xffffff),
    rgb(0x19aad8),
    true};

inline constexpr ThemeColors kLightThemeColors{
    "light",
    {rgb(0x1c1c1e), rgb(0xc4362a), rgb(0x348c48), rgb(0xc48412), rgb(0x246ec4), rgb(0xa03b8f),
     rgb(0x2a8f88), rgb(0xcacaca)},
    {rgb(0x636363), rgb(0xd6493d), rgb(0x469e5a), rgb(0xd69624), rgb(0x3680d6), rgb(0xb24da1),
     rgb(0x3ca19a), rgb(0xffffff)},
    rgb(0xf5f5f7),
    rgb(0x1c1c1e),
    rgb(0x1982c4),
    false};

// The palette of a theme id: the built-in "dark" and "light" without consulting the
// catalogue, else the catalogue entry of exactly that id (byte for byte), else the
// dark palette (whose id stays "dark"). Never fails; safe from any thread; allocates
// nothing once the catalogue exists.
ThemeColors theme_colors_for_id(std::string_view id);

// Each of red, green and blue is round(a + (b - a) * t), clamped to 0..255; alpha 255.
// Views blend the background toward the foreground for fills, borders and dividers.
Rgba mix(Rgba a, Rgba b, float t);

// How far apart two colours read, from 1 (the same) to 21 (black on white): the ratio of
// their relative luminances, each lightened by 0.05. Alpha is ignored.
double contrast_ratio(Rgba a, Rgba b);

// Text contrast small text needs to be read comfortably.
inline constexpr double kReadableContrast = 4.5;

// The least alpha, `alpha` or more, at which the foreground drawn over the background
// reads at `kReadableContrast` against it; 255 when no alpha does.
std::uint8_t readable_alpha(const ThemeColors& palette, std::uint8_t alpha);

// An opaque colour for dim text: the foreground at `alpha` over the background, raised to
// `readable_alpha`, and where even the plain foreground reads below `kReadableContrast`,
// the foreground moved toward black (light backgrounds) or white until it reads.
Rgba readable_dim_text(const ThemeColors& palette, std::uint8_t alpha);

// An opaque colour for text in `colour` at `alpha` over the background: that blend where
// it reads at `kReadableContrast`, else moved toward black (light backgrounds) or white
// until it does. Theme colours picked for a dark background (a pale blue) stay readable
// on a light one this way.
Rgba readable_text(const ThemeColors& palette, Rgba colour, std::uint8_t alpha);
// The same over another opaque `background` (a chip or a menu drawn over the page).
Rgba readable_text_on(Rgba background, Rgba colour, std::uint8_t alpha);

// Text in `colour` at `alpha` over `background`, changed no more than reading needs: as
// given where it reads at `kReadableContrast`, else the same colour at the least higher
// alpha that reads, else `readable_text_on`'s opaque colour.
Rgba legible_text_on(Rgba background, Rgba colour, std::uint8_t alpha);
// The same over the palette's background.
Rgba legible_text(const ThemeColors& palette, Rgba colour, std::uint8_t alpha);

// The percentages of the tints views draw text on: the page itself, hovers, menus, dialogs,
// panels and chips.
inline constexpr std::array<int, 5> kTextSurfaceTints{0, 5, 10, 15, 16};

// Text a view draws in `colour` at `alpha` on the page or on any of the fills drawn over it
// (`kTextSurfaceTints`): `colour` at the least alpha, `alpha` or more, that reads at
// `kReadableContrast` on each of them, else opaque and moved toward black (light pages) or
// white until it does. Cheap to call on every frame: answers are remembered.
Rgba ui_text(const ThemeColors& palette, Rgba colour, std::uint8_t alpha);

}  // namespace kelmora::theme
