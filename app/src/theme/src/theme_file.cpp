/*
 * Turns a theme's YAML text into a ThemeEntry, or into nothing when a colour it needs cannot be
 * read. theme_from_yaml parses the raw form, then has the helpers reduce the background to one
 * colour, decide between dark and light, and fill the two sets of eight terminal colours.
 * parse_hex_color is the one reader of colour text for all of them, and it gives full alpha. The
 * alpha is lowered only once a background picture has been resolved, so the colours are copied
 * into the entry last.
 */
#include "kelmora/theme/theme_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "kelmora_common/utf8.hpp"
#include "raw_theme.hpp"

namespace kelmora::theme {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Rgba> background_of(const detail::RawBackground& background) {
  if (const auto* solid = std::get_if<std::string>(&background)) return parse_hex_color(*solid);
  const auto& gradient = std::get<detail::RawGradient>(background);
  auto top = parse_hex_color(gradient.top);
  // The top colour is required. From here on a gradient yields a colour even if its bottom is
  // absent or unreadable.
  if (!top) return std::nullopt;
  // An unreadable bottom leaves the top colour alone.
  auto bottom = gradient.bottom ? parse_hex_color(*gradient.bottom) : std::nullopt;
  if (!bottom) return top;
  // The sum is computed as int, so two large channels cannot wrap before halving. An odd sum
  // rounds down: 30 and 41 give 35.
  auto mean = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b) / 2); };
  return Rgba{mean(top->r, bottom->r), mean(top->g, bottom->g), mean(top->b, bottom->b), 255};
}

bool is_dark_of(const std::optional<std::string>& details, Rgba background) {
  // Absent details equal neither word, so the brightness of the background decides, as it does for
  // any other wording.
  if (details == "darker") return true;
  if (details == "lighter") return false;
  // Green weighs most and blue least: pure green gives about 182 and counts as light, pure blue
  // gives about 18 and counts as dark.
  float luminance = 0.2126f * static_cast<float>(background.r) +
                    0.7152f * static_cast<float>(background.g) +
                    0.0722f * static_cast<float>(background.b);
  return luminance < 128.0f;
}

bool read_ansi(const detail::RawAnsi& raw, std::array<Rgba, 8>& out) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto colour = parse_hex_color(raw[i]);
    // Entries before the unreadable one are already written to out, so the caller must discard the
    // array on false.
    if (!colour) return false;
    out[i] = *colour;
  }
  return true;
}

}  // namespace

std::optional<Rgba> parse_hex_color(std::string_view text) {
  text = kelmora_common::trim_unicode_white_space(text);
  while (text.starts_with('#')) text.remove_prefix(1);
  // Only the first six digits are read: "#1e1e2eff" gives 1e, 1e, 2e and ignores the rest, while
  // the short form "#fff" is refused.
  if (text.size() < 6) return std::nullopt;
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < channels.size(); ++i) {
    int high = hex_digit(text[2 * i]);
    int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Rgba{channels[0], channels[1], channels[2], 255};
}

ThemeBackgroundImage resolve_background_image(std::string_view source_path,
                                              const BackgroundImageRecord& image) {
  ThemeBackgroundImage out;
  auto folder_end = source_path.rfind('/');
  // Only a bare file name is taken relative to the theme's folder: "themes/night.yaml" with
  // "bg.png" gives "themes/bg.png". A path with any slash stays as written, as does a bare name
  // when source_path has no folder.
  if (image.path.find('/') == std::string::npos && folder_end != std::string_view::npos) {
    out.path = std::string(source_path.substr(0, folder_end + 1)) + image.path;
  } else {
    out.path = image.path;
  }
  // Absent opacity means 100. The limit is applied before narrowing to eight bits, since 256 would
  // otherwise become 0.
  out.opacity_percent =
      static_cast<std::uint8_t>(std::min<std::uint32_t>(image.opacity.value_or(100), 100));
  out.is_embedded = true;
  return out;
}

std::optional<ThemeEntry> theme_from_yaml(std::string_view id, std::string name,
                                          std::string_view source_path, std::string_view text) {
  auto raw = detail::parse_raw_theme(text);
  if (!raw) return std::nullopt;
  auto background = background_of(raw->background);
  auto foreground = parse_hex_color(raw->foreground);
  auto accent = parse_hex_color(raw->accent);
  if (!background || !foreground || !accent) return std::nullopt;

  ThemeColors colors{
      id, {}, {}, *background, *foreground, *accent, is_dark_of(raw->details, *background)};
  if (!read_ansi(raw->terminal_colors.normal, colors.normal) ||
      !read_ansi(raw->terminal_colors.bright, colors.bright)) {
    return std::nullopt;
  }

  std::optional<ThemeBackgroundImage> image;
  if (raw->background_image) {
    image = resolve_background_image(source_path, *raw->background_image);
    // The picture shows through the background.
    colors.background.a = 96;
  }
  return ThemeEntry{std::move(name), std::move(image), colors, id};
}

}  // namespace kelmora::theme
