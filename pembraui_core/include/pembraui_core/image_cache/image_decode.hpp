#pragma once

// Decoding asset bytes into bitmaps: SVG text (rasterised on request), the raw
// "ui-img:" format, PNG, JPEG, GIF (every frame) and WebP (still or animated).
// Bitmaps are straight-alpha RGBA8 and immutable once built.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui_core::image_cache {

using scene::ImageData;
using scene::ImageHandle;

// Decoded images larger than this many pixels in total (all frames) are refused, so
// a small file cannot claim gigabytes once decoded.
inline constexpr std::uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

// How long a frame whose delay is numerator / denominator milliseconds shows: at
// least 50 ms, so 0 to 50 all give 50 (a zero denominator counts as no delay).
std::uint32_t frame_duration_ms(std::uint32_t numerator, std::uint32_t denominator);

struct AnimationFrame {
  ImageHandle image;
  std::uint32_t duration_ms = 0;
};

struct AnimatedImage {
  std::vector<AnimationFrame> frames;
  std::uint32_t total_ms = 0;

  struct FrameAt {
    ImageHandle image;
    std::uint32_t remaining_ms = 0;
  };
  // The frame shown `elapsed_ms` into the loop and how long it stays.
  kelmora_common::Result<FrameAt> frame_at(std::uint32_t elapsed_ms) const;
};

// A parsed SVG document (rasterised at the size each request asks for).
struct SvgDocument {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  float width = 0;
  float height = 0;
};

struct Unrecognized {};

using ImageType =
    std::variant<SvgDocument, ImageHandle, std::shared_ptr<const AnimatedImage>, Unrecognized>;

kelmora_common::Result<ImageType> decode_image(std::span<const std::uint8_t> bytes);
kelmora_common::Result<ImageHandle> parse_ui_image(std::span<const std::uint8_t> bytes);

enum class FitType : std::uint8_t { Cover = 0, Contain = 1, Stretch = 2 };

// Resampled (linear filter) to the target: exactly for Stretch, inside it keeping the
// aspect ratio for Contain, covering it and cropped to it for Cover.
ImageHandle resize_with_fit(const ImageData& image, std::uint32_t width, std::uint32_t height,
                            FitType fit);
// Renders the document into a bitmap fitted to the box.
// The diagnostic form of a size in device pixels: "Vector2I([8, 4])".
std::string size_debug_text(std::int64_t width, std::int64_t height);
kelmora_common::Result<ImageHandle> rasterize_svg(const SvgDocument& svg, std::uint32_t width,
                                                  std::uint32_t height, FitType fit);

}  // namespace pembraui_core::image_cache
