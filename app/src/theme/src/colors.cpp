/*
 * Looks up palettes by theme id and derives text colours that stay readable on a theme's
 * background. The derivations share one method: blend the text over the background, measure the
 * contrast ratio, and raise the opacity or move the colour towards black or white in steps until
 * kReadableContrast is met. The readable_ colour functions return an opaque, already blended
 * colour, while the legible_ ones try to keep the given colour and return it with a higher alpha.
 * ui_text applies the test to several tinted surfaces at once and caches its answers per thread.
 */
#include "kelmora/theme/colors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "kelmora/theme/catalogue.hpp"

namespace kelmora::theme {

ThemeColors theme_colors_for_id(std::string_view id) {
  // The built-in palettes answer without building the catalogue, even when a user
  // file has replaced their catalogue entries.
  if (id == "dark") return kDarkThemeColors;
  if (id == "light") return kLightThemeColors;
  // The first lookup of another id builds the whole catalogue, disk reads included. An unknown id
  // falls back to the dark palette.
  for (const ThemeEntry& entry : theme_list()) {
    if (entry.id == id) return entry.colors;
  }
  return kDarkThemeColors;
}

// `t` runs from 0 (all `a`) to 1 (all `b`); values outside that range are clamped per channel.
// From 0 to 255 at 0.5 gives 127.5, which rounds to 128. The inputs' alpha is ignored and the
// result is opaque.
Rgba mix(Rgba a, Rgba b, float t) {
  auto channel = [t](std::uint8_t from, std::uint8_t to) {
    float value = std::round(static_cast<float>(from) +
                             (static_cast<float>(to) - static_cast<float>(from)) * t);
    if (!(value > 0.0f)) return std::uint8_t{0};  // also a NaN blend factor
    return static_cast<std::uint8_t>(std::min(value, 255.0f));
  };
  return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), 255};
}

namespace {

// Undoes the sRGB encoding of one channel, giving 0 to 1. The table is filled on first use because
// pow is costly in the contrast loops; an 8-bit index cannot leave its 256 entries.
double linear_channel(std::uint8_t c) {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double v = static_cast<double>(i) / 255.0;
      t[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table[c];
}

// Relative luminance: the weights add up to 1, so black gives 0 and white gives 1. Alpha plays no
// part.
double luminance(Rgba c) {
  return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

// `top` at `alpha` over an opaque `bottom`, as the renderer blends it.
Rgba over(Rgba top, Rgba bottom, std::uint8_t alpha) {
  auto channel = [alpha](std::uint8_t t, std::uint8_t b) {
    const double v =
        (static_cast<double>(t) * alpha + static_cast<double>(b) * (255 - alpha)) / 255.0;
    return static_cast<std::uint8_t>(std::lround(v));
  };
  return {channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b), 255};
}

}  // namespace

// The order of the arguments does not matter. Equal colours give 1, and black against white gives
// 1.05 / 0.05 = 21.
double contrast_ratio(Rgba a, Rgba b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The lowest alpha from `alpha` upwards at which the foreground reads on the background. A result
// of 255 may also mean that no alpha was enough, so readable_dim_text measures again.
std::uint8_t readable_alpha(const ThemeColors& palette, std::uint8_t alpha) {
  for (unsigned a = alpha; a < 255; ++a) {
    const auto candidate = static_cast<std::uint8_t>(a);
    if (contrast_ratio(over(palette.foreground, palette.background, candidate),
                       palette.background) >= kReadableContrast) {
      return candidate;
    }
  }
  return 255;
}

Rgba readable_dim_text(const ThemeColors& palette, std::uint8_t alpha) {
  Rgba bg = palette.background;
  bg.a = 255;
  Rgba colour = over(palette.foreground, bg, readable_alpha(palette, alpha));
  // Picks the end with more room for contrast. At a luminance of 0.18 the two are nearly level:
  // black gives 0.23 / 0.05 = 4.6, white 1.05 / 0.23, about 4.57.
  const Rgba far = luminance(bg) > 0.18 ? rgb(0x000000) : rgb(0xffffff);
  for (int step = 1; step <= 20 && contrast_ratio(colour, bg) < kReadableContrast; ++step) {
    // Each step starts afresh from the full foreground, 5% further towards `far`, so the steps do
    // not compound and the twentieth is pure black or white.
    colour = mix(palette.foreground, far, static_cast<float>(step) / 20.0f);
  }
  return colour;
}

Rgba readable_text(const ThemeColors& palette, Rgba colour, std::uint8_t alpha) {
  return readable_text_on(palette.background, colour, alpha);
}

Rgba readable_text_on(Rgba background, Rgba colour, std::uint8_t alpha) {
  Rgba bg = background;
  bg.a = 255;
  const Rgba blended = over(colour, bg, alpha);
  const Rgba far = luminance(bg) > 0.18 ? rgb(0x000000) : rgb(0xffffff);
  Rgba out = blended;
  // A blend that already reads is returned unchanged. Otherwise the steps start from the blend,
  // not from `colour`, so the dimming is given up little by little.
  for (int step = 1; step <= 20 && contrast_ratio(out, bg) < kReadableContrast; ++step) {
    out = mix(blended, far, static_cast<float>(step) / 20.0f);
  }
  return out;
}

Rgba legible_text_on(Rgba background, Rgba colour, std::uint8_t alpha) {
  Rgba bg = background;
  bg.a = 255;
  // The counter is wider than 8 bits so that it can pass 255 and end the loop; as a std::uint8_t
  // it would wrap to 0.
  for (unsigned a = alpha; a <= 255; ++a) {
    const auto candidate = static_cast<std::uint8_t>(a);
    if (contrast_ratio(over(colour, bg, candidate), bg) >= kReadableContrast) {
      return {colour.r, colour.g, colour.b, candidate};
    }
  }
  // Even the opaque colour does not read, so its hue gives way.
  return readable_text_on(bg, colour, 255);
}

Rgba legible_text(const ThemeColors& palette, Rgba colour, std::uint8_t alpha) {
  return legible_text_on(palette.background, colour, alpha);
}

namespace {

Rgba ui_text_uncached(const ThemeColors& palette, Rgba colour, std::uint8_t alpha) {
  std::array<Rgba, kTextSurfaceTints.size()> surfaces{};
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    surfaces[i] = mix(palette.background, palette.foreground,
                      static_cast<float>(kTextSurfaceTints[i]) / 100.0f);
  }
  // One surface that fails rejects the candidate, so the answer suits the least favourable tint.
  const auto reads_everywhere = [&](Rgba c, std::uint8_t a) {
    return std::ranges::all_of(surfaces, [&](Rgba surface) {
      return contrast_ratio(over(c, surface, a), surface) >= kReadableContrast;
    });
  };
  for (unsigned a = alpha; a <= 255; ++a) {
    const auto candidate = static_cast<std::uint8_t>(a);
    if (reads_everywhere(colour, candidate)) return {colour.r, colour.g, colour.b, candidate};
  }
  const Rgba far = luminance(surfaces[0]) > 0.18 ? rgb(0x000000) : rgb(0xffffff);
  for (int step = 1; step <= 20; ++step) {
    const Rgba moved = mix(colour, far, static_cast<float>(step) / 20.0f);
    if (reads_everywhere(moved, 255)) return moved;
  }
  // Reached when even pure black or white fails on some surface; it is returned as the nearest
  // there is.
  return far;
}

// Holds all that ui_text_uncached's answer depends on. The colours' own alpha is left out because
// mix and over ignore it; a calculation that used it would need it here too.
struct UiTextKey {
  std::uint32_t background, foreground, colour;
  std::uint8_t alpha;
  friend bool operator==(const UiTextKey&, const UiTextKey&) = default;
};

struct UiTextKeyHash {
  std::size_t operator()(const UiTextKey& k) const {
    const std::uint64_t a = (std::uint64_t{k.background} << 32) | k.foreground;
    const std::uint64_t b = (std::uint64_t{k.colour} << 8) | k.alpha;
    return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

std::uint32_t packed(Rgba c) {
  return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

}  // namespace

Rgba ui_text(const ThemeColors& palette, Rgba colour, std::uint8_t alpha) {
  // Views ask on every frame for the few colours their theme gives them; each thread keeps
  // its answers, a bounded number of them.
  thread_local std::unordered_map<UiTextKey, Rgba, UiTextKeyHash> answers;
  const UiTextKey key{packed(palette.background), packed(palette.foreground), packed(colour),
                      alpha};
  if (auto it = answers.find(key); it != answers.end()) return it->second;
  // Emptying the whole map before an insert keeps it at 4096 entries or fewer without tracking
  // age; colours still in use are worked out again.
  if (answers.size() >= 4096) answers.clear();
  const Rgba answer = ui_text_uncached(palette, colour, alpha);
  answers.emplace(key, answer);
  return answer;
}

Rgba ThemeColors::tint_5() const {
  return mix(background, foreground, 0.05f);
}
Rgba ThemeColors::tint_10() const {
  return mix(background, foreground, 0.10f);
}
Rgba ThemeColors::tint_15() const {
  return mix(background, foreground, 0.15f);
}
Rgba ThemeColors::tint_16() const {
  return mix(background, foreground, 0.16f);
}

}  // namespace kelmora::theme
