#pragma once

// Turning what the system clipboard holds into what the application can paste: an
// image with its format and, when one can be found, a file name; and plain text from
// clipboard HTML. Failures end in no image or no file name, logged at warning level.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace pembraui_core::clipboard_utils {

struct ImageData {
  std::vector<std::uint8_t> data;
  std::string mime_type;  // "image/png", "image/gif", "image/jpeg" or "image/webp"
  std::optional<std::string> filename;
  friend bool operator==(const ImageData&, const ImageData&) = default;
};

// An image as the platform clipboard delivers it: an encoded file, or RGBA pixels
// (4 bytes a pixel, row after row).
struct RawClipboardImage {
  std::vector<std::uint8_t> bytes;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The platform clipboard's image side. No image is a value of none; other failures
// are errors.
class ClipboardImageSource {
 public:
  virtual ~ClipboardImageSource() = default;
  virtual kelmora_common::Result<std::optional<RawClipboardImage>> image() = 0;
};

std::optional<std::vector<ImageData>> read_clipboard_image(ClipboardImageSource& clipboard,
                                                           const std::optional<std::string>& html,
                                                           const std::string& plain_text);
std::optional<ImageData> clipboard_image_preserve_or_convert(const RawClipboardImage& image,
                                                             std::optional<std::string> filename);
std::optional<ImageData> keep_original_image_format(const std::vector<std::uint8_t>& bytes,
                                                    std::optional<std::string> filename);
std::optional<ImageData> clipboard_image_to_png_bytes(std::uint64_t width, std::uint64_t height,
                                                      const std::vector<std::uint8_t>* pixels,
                                                      std::optional<std::string> filename);
// The MIME type of one of the four image signatures, else none.
std::optional<std::string> sniff_image_mime_type(const std::vector<std::uint8_t>& bytes);

std::optional<std::string> image_file_name_from_html(std::string_view html);
std::optional<std::string> image_file_name_from_text(std::string_view text);
// `opening` is an attribute name, an equals sign and a double quote.
std::optional<std::string> html_attribute_value(std::string_view html, std::string_view opening);
std::string file_name_from_path(std::string_view path);
bool has_image_extension(std::string_view text);
std::string html_to_plain_text(std::string_view html);

}  // namespace pembraui_core::clipboard_utils
