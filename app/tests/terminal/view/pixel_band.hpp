#pragma once

// Where a screenshot of the real program shows the pixels a test looks for.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "private_display.hpp"

namespace kelmora::testing::program {

// The rows and the left and right edges of the pixels a pick takes.
struct PixelBand {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
};

// The band of the screenshot's pixels for which pick(x, y, r, g, b) holds (read from the
// picture's RGB bytes); none when no pixel is taken or the picture cannot be read.
template <typename Pick>
std::optional<PixelBand> band_where(const std::filesystem::path& shot, Pick pick) {
  using pembraui::testing::run_x_tool;
  const auto size = run_x_tool({"identify", "-format", "%w %h", shot.string()});
  const auto rgb = run_x_tool({"convert", shot.string(), "-depth", "8", "rgb:-"});
  if (!size || !rgb) return std::nullopt;
  int width = 0;
  int height = 0;
  if (std::sscanf(size->c_str(), "%d %d", &width, &height) != 2) return std::nullopt;
  std::optional<PixelBand> band;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
      if (at + 2 >= rgb->size()) return band;
      const auto c = [&](std::size_t k) { return static_cast<unsigned char>((*rgb)[at + k]); };
      if (!pick(x, y, c(0), c(1), c(2))) continue;
      if (!band) band = PixelBand{y, y, x, x};
      band->bottom = y;
      band->left = std::min(band->left, x);
      band->right = std::max(band->right, x);
    }
  }
  return band;
}

// The same for a pick of the colour alone, pick(r, g, b).
template <typename Pick>
std::optional<PixelBand> band_of(const std::filesystem::path& shot, Pick pick) {
  return band_where(shot, [&](int, int, int r, int g, int b) { return pick(r, g, b); });
}

}  // namespace kelmora::testing::program
