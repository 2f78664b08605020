/*
 * Turns encoded bytes into straight RGBA bitmaps, animations of full-canvas frames or SVG
 * documents, and later brings them to a wanted size. decode_image picks a decoder by the leading
 * bytes, and the bitmap decoders check a shared pixel limit before they allocate their RGBA
 * output. An SVG keeps its source bytes and is parsed again by rasterize_svg for each size, while
 * bitmaps go through resize_with_fit. Errors come back as a Result that names the failed step, but
 * an unknown format is a successful Unrecognized value that the caller has to handle.
 */
#include "pembraui_core/image_cache/image_decode.hpp"

#include <gif_lib.h>
#include <jpeglib.h>
#include <librsvg/rsvg.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <string_view>

#include "kelmora_common/utf8.hpp"

namespace pembraui_core::image_cache {

namespace {

using kelmora_common::Error;
using kelmora_common::Result;

// This floor also covers frames stored with no delay, so an animation from make_animation has a
// total of 0 only when it has no frames.
constexpr std::uint32_t kMinFrameMs = 50;

std::unexpected<Error> failure(std::string step, std::string cause) {
  return std::unexpected(Error(std::move(step), std::move(cause)));
}

// The limit is divided by the frame count instead of multiplying the three factors, which could
// overflow. With 10 frames, each may use a tenth of the limit; a count of 0 is treated as 1 to
// avoid dividing by zero.
bool too_large(std::uint64_t width, std::uint64_t height, std::uint64_t frames = 1) {
  return width * height > kMaxDecodedPixels / std::max<std::uint64_t>(frames, 1);
}

// Takes over the buffer without checking it: the caller must pass width * height * 4 bytes,
// because resample and the cropping code index by the sides alone.
ImageHandle make_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  auto image = std::make_shared<ImageData>();
  image->width = width;
  image->height = height;
  image->rgba = std::move(rgba);
  return image;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// The total saturates instead of wrapping.
std::shared_ptr<const AnimatedImage> make_animation(std::vector<AnimationFrame> frames) {
  auto animation = std::make_shared<AnimatedImage>();
  std::uint64_t total = 0;
  for (const auto& f : frames) total += f.duration_ms;
  animation->total_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
  animation->frames = std::move(frames);
  return animation;
}

// --- PNG -------------------------------------------------------------------------------------

Result<ImageType> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  // libpng's simplified reader refuses the structure unless the version is set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string cause = image.message;
    png_image_free(&image);
    return failure("decode png", cause);
  }
  if (too_large(image.width, image.height)) {
    png_image_free(&image);
    return failure("decode png", "image too large");
  }
  // Must follow the header read, which sets the file's own format, and precede PNG_IMAGE_SIZE,
  // which depends on this field. libpng then converts palettes, greys and 16-bit samples; a 100 x
  // 50 image needs 20000 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    std::string cause = image.message;
    png_image_free(&image);
    return failure("decode png", cause);
  }
  return make_image(image.width, image.height, std::move(rgba));
}

// --- JPEG ------------------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: libjpeg only knows this part, and jpeg_fail casts its address back
  // to the whole JpegError.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which exits the process. An error_exit handler must not
// return, so it stores the message and jumps back to the setjmp in decode_jpeg_into.
void jpeg_fail(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

// Only plain data lives across the jump, so nothing needs unwinding.
bool decode_jpeg_into(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& rgb,
                      std::uint32_t& width, std::uint32_t& height, char* message) {
  jpeg_decompress_struct info{};
  JpegError err{};
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpeg_fail;
  // Set before jpeg_create_decompress because that call can fail too. The first pass gets 0 and
  // goes on; a later libjpeg error arrives here with 1. info starts zeroed, so it can be destroyed
  // even when creation failed.
  if (setjmp(err.jump)) {
    // Copies the full JMSG_LENGTH_MAX bytes, so the caller's message buffer must be at least that
    // long.
    std::memcpy(message, err.message, sizeof(err.message));
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // jpeg_read_header fills in a default output space, so this has to come after it and before
  // decompression starts. Grey files then also yield three bytes a pixel, as the buffer size below
  // assumes.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  width = info.output_width;
  height = info.output_height;
  if (too_large(width, height)) {
    std::strcpy(message, "image too large");
    jpeg_destroy_decompress(&info);
    return false;
  }
  rgb.resize(static_cast<std::size_t>(width) * height * 3);
  while (info.output_scanline < info.output_height) {
    // libjpeg advances output_scanline itself. At a width of 100, row 5 starts at byte 1500.
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(info.output_scanline) * width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Six input bytes become eight, with opaque alpha added. Bytes left over after the last whole
// pixel are ignored.
std::vector<std::uint8_t> rgb_to_rgba(std::span<const std::uint8_t> rgb) {
  std::vector<std::uint8_t> rgba(rgb.size() / 3 * 4);
  for (std::size_t i = 0, o = 0; i + 2 < rgb.size(); i += 3, o += 4) {
    rgba[o] = rgb[i];
    rgba[o + 1] = rgb[i + 1];
    rgba[o + 2] = rgb[i + 2];
    rgba[o + 3] = 255;
  }
  return rgba;
}

Result<ImageType> decode_jpeg(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0, height = 0;
  char message[JMSG_LENGTH_MAX] = {};
  if (!decode_jpeg_into(bytes, rgb, width, height, message)) {
    return failure("decode jpeg", message);
  }
  return make_image(width, height, rgb_to_rgba(rgb));
}

// --- GIF -------------------------------------------------------------------------------------

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// Copies at most what is left, so at never passes the end and the subtraction cannot wrap. A count
// shorter than length tells giflib that the data has ended.
int read_gif(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(length, reader->bytes.size() - reader->at);
  std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

Result<ImageType> decode_gif(std::span<const std::uint8_t> bytes) {
  MemoryReader reader{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read_gif, &error);
  if (!gif) return failure("decode gif", GifErrorString(error));
  auto close = [&] { DGifCloseFile(gif, &error); };
  // A GIF without images is still an animation, one that has no frames to show.
  if (DGifSlurp(gif) != GIF_OK && !(gif->Error == D_GIF_ERR_NO_IMAG_DSCR && gif->ImageCount == 0)) {
    std::string cause = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "unreadable";
    close();
    return failure("decode gif", cause);
  }
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (too_large(width, height, static_cast<std::uint64_t>(gif->ImageCount))) {
    close();
    return failure("decode gif", "image too large");
  }
  // One canvas, transparent at first, is carried through all frames. A GIF frame may cover only
  // part of it, so each stored frame is a snapshot of the canvas after drawing.
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width) * height * 4, 0);
  std::vector<AnimationFrame> frames;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    GraphicsControlBlock control{};
    // A frame without a control block leaves these defaults in place. The zeroed field alone would
    // make color index 0 transparent.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &control);
    const ColorMapObject* map =
        saved.ImageDesc.ColorMap ? saved.ImageDesc.ColorMap : gif->SColorMap;
    // Taken before drawing, for frames whose disposal mode asks for the earlier canvas back.
    const std::vector<std::uint8_t> before = canvas;
    const GifImageDesc& d = saved.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x, cy = d.Top + y;
        // A frame may reach past the canvas. On a canvas 100 wide, a frame 20 wide at Left 90
        // draws only its first 10 columns.
        if (cx < 0 || cy < 0 || cx >= static_cast<int>(width) || cy >= static_cast<int>(height))
          continue;
        const int index = saved.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
        // Skipped pixels keep what earlier frames left there. map is null when the file has
        // neither a local nor a global color table.
        if (index == control.TransparentColor || !map || index >= map->ColorCount) continue;
        std::uint8_t* px = &canvas[(static_cast<std::size_t>(cy) * width + cx) * 4];
        px[0] = map->Colors[index].Red;
        px[1] = map->Colors[index].Green;
        px[2] = map->Colors[index].Blue;
        px[3] = 255;
      }
    }
    // Delays are in hundredths of a second.
    frames.push_back(
        {make_image(width, height, canvas),
         frame_duration_ms(static_cast<std::uint32_t>(std::max(control.DelayTime, 0)) * 10u, 1)});
    // Disposal comes after the snapshot, so it changes only what the next frame is drawn on. The
    // frame's rectangle becomes transparent, not the GIF's background color.
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x, cy = d.Top + y;
          if (cx < 0 || cy < 0 || cx >= static_cast<int>(width) || cy >= static_cast<int>(height))
            continue;
          std::memset(&canvas[(static_cast<std::size_t>(cy) * width + cx) * 4], 0, 4);
        }
      }
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = before;
    }
  }
  close();
  return make_animation(std::move(frames));
}

// --- WebP ------------------------------------------------------------------------------------

Result<ImageType> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return failure("decode webp", "invalid header");
  }
  if (too_large(features.width, features.height)) return failure("decode webp", "image too large");
  if (!features.has_animation) {
    int width = 0, height = 0;
    // The buffer belongs to libwebp's allocator, so it is copied into a vector and released with
    // WebPFree.
    std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
    if (!rgba) return failure("decode webp", "corrupt data");
    std::vector<std::uint8_t> pixels(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    WebPFree(rgba);
    return make_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                      std::move(pixels));
  }
  // Only points at the input, which has to stay in place until the decoder is deleted.
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  // The non-premultiplied mode, to match the straight alpha of the other decoders.
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return failure("decode webp", "corrupt animation");
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  // The earlier check counted a single frame; here the limit is shared among all of them.
  if (too_large(info.canvas_width, info.canvas_height, info.frame_count)) {
    WebPAnimDecoderDelete(decoder);
    return failure("decode webp", "image too large");
  }
  std::vector<AnimationFrame> frames;
  // The decoder reports when each frame ends, so a duration is the difference from the previous
  // end. Timestamps 40, 120 and 220 give 40, 80 and 100 ms, and the first is raised to 50.
  int previous = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    // Set to memory the decoder owns and reuses for the next frame, so the pixels are copied out
    // at once. It holds the whole composed canvas, not just the changed part.
    std::uint8_t* buffer = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &buffer, &timestamp)) {
      WebPAnimDecoderDelete(decoder);
      return failure("decode webp", "corrupt frame");
    }
    const std::size_t size = static_cast<std::size_t>(info.canvas_width) * info.canvas_height * 4;
    frames.push_back(
        {make_image(info.canvas_width, info.canvas_height,
                    std::vector<std::uint8_t>(buffer, buffer + size)),
         frame_duration_ms(static_cast<std::uint32_t>(std::max(timestamp - previous, 0)), 1)});
    previous = timestamp;
  }
  WebPAnimDecoderDelete(decoder);
  return make_animation(std::move(frames));
}

// --- SVG -------------------------------------------------------------------------------------

// librsvg resolves no external references for a document without a base file.
RsvgHandle* svg_handle(const std::vector<std::uint8_t>& bytes, std::string& cause) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
  if (!handle) {
    cause = error && error->message ? error->message : "unreadable SVG";
    if (error) g_error_free(error);
    return nullptr;
  }
  // Icons draw in "currentColor" and are tinted from their red channel: white keeps
  // their coverage there (librsvg's default, black, would leave them invisible).
  static constexpr char kCurrentColorWhite[] = "svg { color: #ffffff; }";
  // The length leaves out the terminating zero. The stylesheet applies to a loaded document, so it
  // is set after parsing and again on each new handle.
  rsvg_handle_set_stylesheet(handle, reinterpret_cast<const guint8*>(kCurrentColorWhite),
                             sizeof kCurrentColorWhite - 1, nullptr);
  // The caller owns the handle and must release it with g_object_unref.
  return handle;
}

Result<ImageType> decode_svg(std::span<const std::uint8_t> bytes) {
  // The document outlives this call and rasterize_svg needs its bytes again, so they are copied
  // out of the caller's span.
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  std::string cause;
  RsvgHandle* handle = svg_handle(*owned, cause);
  if (!handle) return failure("parse svg", cause);
  double width = 0, height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
    // Without a size in absolute units, the drawing is measured in a 100 x 100 viewport, against
    // which percentages are resolved. The logical rectangle starts at zero, so a failed
    // measurement gives a size of 0 x 0.
    RsvgRectangle viewport{0, 0, 100, 100}, ink{}, logical{};
    rsvg_handle_get_geometry_for_layer(handle, nullptr, &viewport, &ink, &logical, nullptr);
    width = logical.width;
    height = logical.height;
  }
  g_object_unref(handle);
  return SvgDocument{owned, static_cast<float>(width), static_cast<float>(height)};
}

// Gives at least 1, for NaN too: 0.4 becomes 1 and 2.5 becomes 3. The upper bound keeps the cast
// in range.
std::uint32_t round_side(double v) {
  if (std::isnan(v) || v < 1) return 1;
  return static_cast<std::uint32_t>(std::min(std::round(v), 4294967295.0));
}

}  // namespace

// The quotient is taken as milliseconds. A GIF delay of 3 arrives as 30 and becomes 50, a delay of
// 10 stays 100, and a zero denominator gives 50.
std::uint32_t frame_duration_ms(std::uint32_t numerator, std::uint32_t denominator) {
  const std::uint32_t ms = denominator == 0 ? 0 : numerator / denominator;
  return std::max(ms, kMinFrameMs);
}

// --- frames ----------------------------------------------------------------------------------

kelmora_common::Result<AnimatedImage::FrameAt> AnimatedImage::frame_at(
    std::uint32_t elapsed_ms) const {
  if (total_ms == 0) {
    return failure("animated frame", "Animated image has duration 0, which is not supported");
  }
  // Playback loops by the remainder. With frames of 50 and 100 ms, an elapsed time of 370 gives t
  // = 70, which is in the second frame with 80 ms left before the next change.
  const std::uint64_t t = elapsed_ms % total_ms;
  std::uint64_t start = 0;
  for (const auto& frame : frames) {
    if (start <= t && t < start + frame.duration_ms) {
      return FrameAt{frame.image, static_cast<std::uint32_t>(start + frame.duration_ms - t)};
    }
    start += frame.duration_ms;
  }
  // make_animation never sets a total above the sum of the durations, so its animations do not get
  // here; one whose total was set otherwise can.
  return failure("animated frame", "No frame found for elapsed " + std::to_string(t));
}

// --- raw UI images ---------------------------------------------------------------------------

kelmora_common::Result<ImageHandle> parse_ui_image(std::span<const std::uint8_t> bytes) {
  // The layout is prefix, kind, width, height and raw pixels, with a colon after each header part.
  // "ui-img:rgb:2:1:" is followed by 2 * 1 * 3 = 6 bytes.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::string_view kPrefix = "ui-img:";
  if (!text.starts_with(kPrefix)) {
    return failure("decode ui image", "Image did not contain the 'ui-img:' prefix.");
  }
  // Shared by the field calls, each of which moves it past the next colon. They must run in header
  // order, and afterwards it marks the first pixel byte.
  std::size_t at = kPrefix.size();
  auto field = [&](const char* name) -> Result<std::string_view> {
    const std::size_t end = text.find(':', at);
    if (end == std::string_view::npos) {
      return failure("decode ui image",
                     std::string("Custom header had ") + name + " field missing");
    }
    std::string_view value = text.substr(at, end - at);
    at = end + 1;
    return value;
  };
  auto invalid = [](const char* name, std::string_view value) {
    // The header may hold arbitrary bytes, so the value is quoted in the message only when it is
    // valid UTF-8.
    const std::string shown =
        kelmora_common::is_valid_utf8(value) ? std::string(value) : "Unable to parse utf8";
    return failure("decode ui image", std::string("Custom header had field ") + name +
                                          " with an invalid value of " + shown);
  };
  auto kind = field("image_type");
  if (!kind) return std::unexpected(kind.error());
  if (*kind != "rgb" && *kind != "rgba") return invalid("image_type", *kind);
  const std::uint64_t channels = *kind == "rgb" ? 3 : 4;
  auto number = [&](const char* name) -> Result<std::uint32_t> {
    auto value = field(name);
    if (!value) return std::unexpected(value.error());
    std::uint32_t out = 0;
    // Signs, spaces and an empty field are refused here. 4294967296 passes this test, but
    // from_chars reports it as out of range.
    const bool digits = !value->empty() && std::all_of(value->begin(), value->end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
    if (!digits || ec != std::errc() || end != value->data() + value->size()) {
      return invalid(name, *value);
    }
    return out;
  };
  auto width = number("width");
  if (!width) return std::unexpected(width.error());
  auto height = number("height");
  if (!height) return std::unexpected(height.error());
  const std::uint64_t expected = static_cast<std::uint64_t>(*width) * *height * channels;
  const std::uint64_t actual = text.size() - at;
  if (expected != actual) {
    return failure("decode ui image", "The custom image's expected bytes (" +
                                          std::to_string(expected) +
                                          ") did not match the actual number of bytes (" +
                                          std::to_string(actual) + ").");
  }
  // Matching byte counts do not bound the size, since the input itself may be huge.
  if (too_large(*width, *height)) return failure("decode ui image", "image too large");
  auto pixels = bytes.subspan(at);
  std::vector<std::uint8_t> rgba =
      channels == 4 ? std::vector<std::uint8_t>(pixels.begin(), pixels.end()) : rgb_to_rgba(pixels);
  return make_image(*width, *height, std::move(rgba));
}

// Looks only at the leading bytes, so an SVG that starts with a space or a byte order mark before
// '<' ends up as Unrecognized.
kelmora_common::Result<ImageType> decode_image(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && bytes[0] == '<') return decode_svg(bytes);
  if (starts_with(bytes, "ui-img:")) {
    auto image = parse_ui_image(bytes);
    if (!image) return std::unexpected(image.error());
    return ImageType{*image};
  }
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes);
  if (starts_with(bytes, "\xff\xd8\xff")) return decode_jpeg(bytes);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes);
  // A RIFF container has a four-byte length between the two tags, so the second is compared at
  // offset 8. The size test keeps that read inside the input.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return decode_webp(bytes);
  }
  return Unrecognized{};
}

// --- resizing --------------------------------------------------------------------------------

namespace {

// Linear (triangle) resampling of straight RGBA.
ImageHandle resample(const ImageData& src, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  // With no source pixels the result stays transparent. Returning here also keeps the size - 1
  // terms below from going under zero.
  if (src.width == 0 || src.height == 0) return make_image(width, height, std::move(out));
  const double sx = static_cast<double>(src.width) / width;
  const double sy = static_cast<double>(src.height) / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Maps pixel centers, not corners. Shrinking 4 rows to 2 gives sy = 2: row 0 lands at 0.5 and
    // mixes source rows 0 and 1, row 1 lands at 2.5 and mixes rows 2 and 3. The clamp holds edge
    // rows inside the source when enlarging.
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, src.height - 1.0);
    const auto y0 = static_cast<std::uint32_t>(fy);
    const std::uint32_t y1 = std::min(y0 + 1, src.height - 1);
    const double wy = fy - y0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, src.width - 1.0);
      const auto x0 = static_cast<std::uint32_t>(fx);
      const std::uint32_t x1 = std::min(x0 + 1, src.width - 1);
      const double wx = fx - x0;
      for (int c = 0; c < 4; ++c) {
        auto at = [&](std::uint32_t px, std::uint32_t py) {
          return static_cast<double>(
              src.rgba[(static_cast<std::size_t>(py) * src.width + px) * 4 + c]);
        };
        // Blends along x in both rows first, then the two results along y. Alpha is treated like
        // the color channels.
        const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
        const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
        out[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
      }
    }
  }
  return make_image(width, height, std::move(out));
}

}  // namespace

ImageHandle resize_with_fit(const ImageData& image, std::uint32_t width, std::uint32_t height,
                            FitType fit) {
  // The caller gets a copy of its own, not the image it passed in.
  if (image.width == width && image.height == height) {
    return std::make_shared<ImageData>(image);
  }
  // A zero-sized side is clamped to one pixel.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (fit == FitType::Stretch || image.width == 0 || image.height == 0) {
    return resample(image, width, height);
  }
  const double rw = static_cast<double>(width) / image.width;
  const double rh = static_cast<double>(height) / image.height;
  // For 200 x 100 into 100 x 100, rw is 0.5 and rh is 1. Contain scales by 0.5 to 100 x 50,
  // smaller than the box and without padding; Cover scales by 1 and then cuts to 100 x 100.
  const double ratio = fit == FitType::Contain ? std::min(rw, rh) : std::max(rw, rh);
  const std::uint32_t nw = round_side(image.width * ratio);
  const std::uint32_t nh = round_side(image.height * ratio);
  ImageHandle scaled = resample(image, nw, nh);
  if (fit == FitType::Contain) return scaled;
  // The smaller value is used so that the copy stays within the scaled image if rounding leaves
  // one of its sides short.
  const std::uint32_t cw = std::min(width, nw), ch = std::min(height, nh);
  std::uint32_t x = 0, y = 0;
  // Compares the proportions by cross multiplication, in 64 bits to avoid overflow. A box wider
  // than the scaled image loses rows at top and bottom; otherwise columns go at both sides, as
  // with x = (200 - 100) / 2 = 50 above.
  if (static_cast<std::uint64_t>(height) * nw < static_cast<std::uint64_t>(width) * nh) {
    y = (nh - ch) / 2;
  } else {
    x = (nw - cw) / 2;
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(cw) * ch * 4);
  for (std::uint32_t row = 0; row < ch; ++row) {
    std::memcpy(&out[static_cast<std::size_t>(row) * cw * 4],
                &scaled->rgba[(static_cast<std::size_t>(row + y) * nw + x) * 4],
                static_cast<std::size_t>(cw) * 4);
  }
  return make_image(cw, ch, std::move(out));
}

std::string size_debug_text(std::int64_t width, std::int64_t height) {
  return "Vector2I([" + std::to_string(width) + ", " + std::to_string(height) + "])";
}

kelmora_common::Result<ImageHandle> rasterize_svg(const SvgDocument& svg, std::uint32_t width,
                                                  std::uint32_t height, FitType fit) {
  // round_side returns at least 1, so the divisions by l and m below never divide by zero.
  const double l = round_side(svg.width), m = round_side(svg.height);
  std::uint64_t gw = width, gh = height;
  if (fit != FitType::Stretch) {
    const bool wider = svg.width / svg.height > static_cast<float>(width) / height;
    // A 200 x 100 document in a 100 x 100 box is wider. Contain keeps the width and gets gh = 50;
    // Cover keeps the height and gets gw = 200. Unlike resize_with_fit, Cover is not cropped here,
    // so the result may be larger than the box.
    const bool width_driven = (fit == FitType::Cover) != wider;
    if (width_driven) {
      gh = static_cast<std::uint64_t>(std::ceil(m * width / l));
    } else {
      gw = static_cast<std::uint64_t>(std::ceil(l * height / m));
    }
  }
  // A requested side of 0 ends here rather than being raised to one pixel as in resize_with_fit.
  if (gw == 0 || gh == 0) return failure("rasterize svg", "Unable to fit SVG image to size");
  if (too_large(gw, gh)) return failure("rasterize svg", "image too large");
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(gw), static_cast<int>(gh));
  // cairo returns a surface object even on failure, so the status is tested instead of null, and
  // that object is destroyed as well.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return failure("rasterize svg",
                   "Could not could create pixmap for bounds " + size_debug_text(width, height));
  }
  std::string cause;
  RsvgHandle* handle = svg_handle(*svg.bytes, cause);
  if (!handle) {
    cairo_surface_destroy(surface);
    return failure("rasterize svg", cause);
  }
  cairo_t* cr = cairo_create(surface);
  // Scaled per axis from the document's own size, so Stretch distorts.
  cairo_scale(cr, static_cast<double>(gw) / l, static_cast<double>(gh) / m);
  RsvgRectangle viewport{0, 0, l, m};
  GError* error = nullptr;
  rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  g_object_unref(handle);
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(surface);
  // Cairo keeps premultiplied BGRA words; the scene wants straight RGBA bytes.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint8_t> rgba(gw * gh * 4);
  for (std::uint64_t y = 0; y < gh; ++y) {
    // cairo may pad its rows, so each one is found by the stride and not by gw * 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (std::uint64_t x = 0; x < gw; ++x) {
      const std::uint32_t p = row[x];
      const std::uint8_t a = p >> 24;
      // Undoes the premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 =
      // 128. Zero alpha gives 0 instead of a division by zero, and the cap covers a channel larger
      // than its alpha.
      auto un = [&](std::uint32_t c) {
        return static_cast<std::uint8_t>(a ? std::min<std::uint32_t>(255, (c * 255 + a / 2) / a)
                                           : 0);
      };
      std::uint8_t* o = &rgba[(y * gw + x) * 4];
      o[0] = un((p >> 16) & 0xff);
      o[1] = un((p >> 8) & 0xff);
      o[2] = un(p & 0xff);
      o[3] = a;
    }
  }
  // Frees the memory data points to, so it comes after the last pixel is copied.
  cairo_surface_destroy(surface);
  return make_image(static_cast<std::uint32_t>(gw), static_cast<std::uint32_t>(gh),
                    std::move(rgba));
}

}  // namespace pembraui_core::image_cache
