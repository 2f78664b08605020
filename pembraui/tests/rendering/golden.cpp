/*
 * Checks rendered frames against stored PNG images. GoldenRenderer::draw turns a scene into a
 * CapturedFrame, and compare_with_golden either writes that frame as the new golden image or reads
 * the stored one and counts the pixels beyond the tolerance. The comparing functions report
 * through a string, where empty means a match, so a test can expect "" and print the reason
 * otherwise. frame_differences sets two frames against each other without touching the disk.
 */
#include "golden.hpp"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kelmora_common/testing/temp_home.hpp"

namespace pembraui::rendering::testing {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::optional<Image> read_png(const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  // Set after the header is read, since that call fills in the file's own format. Changing it asks
  // libpng to convert, so grey or palette files also arrive as four bytes a pixel.
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = png.width;
  image.height = png.height;
  // The size macro uses width, height and format, so it has to follow all three: 10 x 5 pixels
  // take 200 bytes.
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

bool write_png(const std::filesystem::path& path, const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
}

std::filesystem::path golden_dir() {
  return kelmora_common::testing::source_dir() / "pembraui" / "tests" / "rendering" / "golden";
}

std::string frame_differences(const CapturedFrame& a, const CapturedFrame& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() ||
      a.pixels.empty()) {
    return "frames of different sizes or none";
  }
  std::size_t count = 0;
  std::string first;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    if (std::abs(int{a.pixels[i]} - int{b.pixels[i]}) <= tolerance) continue;
    if (count++ == 0) {
      // Four bytes make a pixel: at width 10, byte 47 is pixel 11, so it is reported as (1, 1)
      // channel 3.
      const std::size_t p = i / 4;
      first = " first at (" + std::to_string(p % a.width) + ", " + std::to_string(p / a.width) +
              ") channel " + std::to_string(i % 4) + ": " + std::to_string(a.pixels[i]) +
              " against " + std::to_string(b.pixels[i]);
    }
  }
  return count == 0 ? "" : std::to_string(count) + " channels differ;" + first;
}

std::string compare_with_golden(const CapturedFrame& frame, const std::string& name, int tolerance,
                                std::size_t max_outliers) {
  return compare_with_golden(frame, golden_dir(), name, tolerance, max_outliers);
}

std::string compare_with_golden(const CapturedFrame& frame, const std::filesystem::path& dir,
                                const std::string& name, int tolerance, std::size_t max_outliers) {
  const Image actual{frame.width, frame.height, frame.pixels};
  const auto path = dir / (name + ".png");
  // Only the first character counts: unset, empty or "0" compares. Updating returns before any
  // golden image is read.
  if (const char* update = std::getenv("PEMBRAUI_UPDATE_GOLDEN"); update && update[0] == '1') {
    return write_png(path, actual) ? "" : "could not write " + path.string();
  }
  auto expected = read_png(path);
  if (!expected) return "no golden image " + path.string();
  std::string problem;
  // Sizes are checked first because the loop below indexes both images with one offset.
  if (expected->width != actual.width || expected->height != actual.height) {
    problem = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
              " instead of " + std::to_string(expected->width) + "x" +
              std::to_string(expected->height);
  } else {
    std::size_t outliers = 0;
    int worst = 0;
    for (std::size_t i = 0; i < actual.rgba.size(); i += 4) {
      int diff = 0;
      for (std::size_t c = 0; c < 4; ++c) {
        // The worst channel stands for the pixel, so a pixel wrong in all four channels is still
        // one outlier. At tolerance 8 a difference of 8 passes and 9 counts.
        diff = std::max(diff, std::abs(int(actual.rgba[i + c]) - int(expected->rgba[i + c])));
      }
      worst = std::max(worst, diff);
      if (diff > tolerance) ++outliers;
    }
    if (outliers > max_outliers) {
      problem = std::to_string(outliers) + " pixels differ by more than " +
                std::to_string(tolerance) + " (worst " + std::to_string(worst) + ")";
    }
  }
  if (!problem.empty()) {
    const auto out = std::filesystem::current_path() / (name + ".actual.png");
    write_png(out, actual);
    problem += "; frame written to " + out.string();
  }
  return problem;
}

std::unique_ptr<GoldenRenderer> GoldenRenderer::create(const pembraui_core::fonts::FontStore& store,
                                                       float width, float height) {
  auto glyphs = FreeTypeRasterizer::create(font_store_sources(store));
  if (!glyphs) return nullptr;
  auto renderer = WindowRenderer::offscreen(width, height, **glyphs);
  if (!renderer) return nullptr;
  // Moving the pointer leaves the rasterizer at its address, so the reference handed to the
  // renderer stays valid.
  return std::unique_ptr<GoldenRenderer>(
      new GoldenRenderer(std::move(*glyphs), std::move(*renderer)));
}

std::expected<CapturedFrame, std::string> GoldenRenderer::draw(
    const pembraui_core::scene::Scene& scene, float width, float height) {
  std::optional<CapturedFrame> captured;
  // The callback has to be in place before draw, and its frame counts only if it arrives before
  // draw returns.
  renderer_->capture_next_frame([&](CapturedFrame frame) { captured = std::move(frame); });
  auto drawn = renderer_->draw(scene, width, height);
  if (!drawn) return std::unexpected(drawn.error().text());
  if (!captured) return std::unexpected(std::string("the frame was drawn but not captured"));
  return std::move(*captured);
}

}  // namespace pembraui::rendering::testing
