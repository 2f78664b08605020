#pragma once

// Golden images: RGBA PNG fixtures beside the tests, compared per pixel with a
// small tolerance. PEMBRAUI_UPDATE_GOLDEN=1 writes the rendered frame instead, and
// a failed comparison leaves the frame next to the build for a look with `compare`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/renderer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui::rendering::testing {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Image> read_png(const std::filesystem::path& path);
bool write_png(const std::filesystem::path& path, const Image& image);

std::filesystem::path golden_dir();

// Empty when the frame matches `name`.png within `tolerance` per channel (at most
// `max_outliers` pixels beyond it); else what differs.
std::string compare_with_golden(const CapturedFrame& frame, const std::string& name,
                                int tolerance = 8, std::size_t max_outliers = 0);
// The same against `dir`/`name`.png, for areas that keep their images beside their tests.
std::string compare_with_golden(const CapturedFrame& frame, const std::filesystem::path& dir,
                                const std::string& name, int tolerance = 8,
                                std::size_t max_outliers = 0);

// Empty when two frames of one size match within `tolerance` per channel; else how many
// channels differ and the first of them (or that the sizes differ, or a frame is empty).
std::string frame_differences(const CapturedFrame& a, const CapturedFrame& b, int tolerance = 0);

// Draws scenes offscreen with the glyphs of a font store, for comparing with golden images.
class GoldenRenderer {
 public:
  // None when the machine has no GPU device (or the fonts cannot be rasterised).
  static std::unique_ptr<GoldenRenderer> create(const pembraui_core::fonts::FontStore& store,
                                                float width, float height);
  // The scene drawn at `width` × `height`; what went wrong when it could not be.
  std::expected<CapturedFrame, std::string> draw(const pembraui_core::scene::Scene& scene,
                                                 float width, float height);

 private:
  GoldenRenderer(std::unique_ptr<FreeTypeRasterizer> glyphs,
                 std::unique_ptr<WindowRenderer> renderer)
      : glyphs_(std::move(glyphs)), renderer_(std::move(renderer)) {}
  std::unique_ptr<FreeTypeRasterizer> glyphs_;  // the renderer draws with it: kept first
  std::unique_ptr<WindowRenderer> renderer_;
};

}  // namespace pembraui::rendering::testing
