/*
 * Turns clipboard content into image data with a suggested file name, and HTML into plain text.
 * For an image, read_clipboard_image looks for a name in the HTML, then in the plain text, and
 * passes the raw bytes on; bytes that already carry a known image signature are kept as they are,
 * and others are treated as RGBA pixels and encoded as PNG. The text helpers walk UTF-8 one code
 * point at a time and keep no state between calls. Failures are reported as an empty optional, in
 * several cases with a logged warning.
 */
#include "pembraui_core/clipboard_utils.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "kelmora_common/log.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/text/char_offsets.hpp"

namespace pembraui_core::clipboard_utils {

namespace {

constexpr std::string_view kClipboardUtilsLog = "pembraui_core::clipboard_utils";
constexpr std::string_view kConversionError = "out of range integral type conversion attempted";

using kelmora_common::append_utf8;

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text) {
  // begin starts past any real position and end at 0, so text that is empty or all white space
  // leaves begin >= end and gives an empty view.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = text::decode_utf8(text, pos);
    if (!text::is_unicode_whitespace(c)) {
      begin = std::min(begin, start);
      end = pos;
    }
  }
  return begin >= end ? std::string_view{} : text.substr(begin, end - begin);
}

// Every run of white space becomes one space, none at either end.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = text::decode_utf8(text, pos);
    if (text::is_unicode_whitespace(c)) {
      // A run is only remembered here and written when a later visible character arrives. That
      // drops trailing space, and the check on out drops leading space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    append_utf8(out, c);
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Works byte by byte; the unsigned char parameter matters because std::tolower is undefined for
  // negative values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns views into the input, so the text must outlive the result. start is npos while between
// words; a word still open at the end is added after the loop.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    if (text::is_unicode_whitespace(text::decode_utf8(text, pos))) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool names_image(std::string_view text) {
  return text.find('.') != std::string_view::npos && has_image_extension(text);
}

// Takes the entity name without its ampersand and semicolon. Numeric forms are decimal or, after
// x, hexadecimal: "#x41" gives 4 * 16 + 1 = 65, the letter A. Unknown names, bad digits and values
// that are not valid code points give nullopt, and the caller then keeps the source text.
std::optional<char32_t> decode_entity(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos" || name == "#39") return U'\'';
  if (name == "nbsp") return U'\u00A0';
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  int base = 10;
  if (name.starts_with('x') || name.starts_with('X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checking after each digit also prevents overflow: value stays below 0x110000 before each
    // multiplication, so a long digit string stops here instead of wrapping round.
    if (value >= 0x110000) return std::nullopt;
  }
  // Surrogates are not characters and have no valid UTF-8 form.
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

// Decides by leading bytes alone, so a match does not prove that the rest of the image decodes.
std::optional<std::string> sniff_image_mime_type(const std::vector<std::uint8_t>& bytes) {
  auto starts = [&](std::string_view signature, std::size_t at = 0) {
    // The length test comes first, so memcmp does not read past the end of a short buffer.
    return bytes.size() >= at + signature.size() &&
           std::memcmp(bytes.data() + at, signature.data(), signature.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  // RIFF is a container shared by other formats, so the type tag at offset 8 must match too; the
  // four bytes between them hold a size and are ignored.
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  return std::nullopt;
}

std::optional<ImageData> keep_original_image_format(const std::vector<std::uint8_t>& bytes,
                                                    std::optional<std::string> filename) {
  if (bytes.size() <= 7) return std::nullopt;
  auto mime = sniff_image_mime_type(bytes);
  if (!mime) return std::nullopt;
  return ImageData{bytes, std::move(*mime), std::move(filename)};
}

std::optional<ImageData> clipboard_image_to_png_bytes(std::uint64_t width, std::uint64_t height,
                                                      const std::vector<std::uint8_t>* pixels,
                                                      std::optional<std::string> filename) {
  // The PNG header structure holds 32-bit dimensions. Larger values are refused here because the
  // casts below would silently cut them down.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
  if (width >= kLimit) {
    kelmora_common::log_warn(kClipboardUtilsLog, "Invalid width for PNG conversion: {} - {}", width,
                             kConversionError);
    return std::nullopt;
  }
  if (height >= kLimit) {
    kelmora_common::log_warn(kClipboardUtilsLog, "Invalid height for PNG conversion: {} - {}",
                             height, kConversionError);
    return std::nullopt;
  }
  if (pixels == nullptr) return std::nullopt;
  std::uint64_t row = width * 4;
  // width is below 2^32, so width * 4 cannot overflow, but row * height can. Dividing first
  // detects that, and the height test avoids division by zero.
  if (height != 0 && row > std::numeric_limits<std::uint64_t>::max() / height) return std::nullopt;
  // The buffer must be exactly four bytes per pixel with no row padding: a 2 by 3 image needs 8 *
  // 3 = 24 bytes.
  if (pixels->size() != row * height) return std::nullopt;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Two passes: with a null buffer libpng only reports the size needed, and the second call writes
  // into a vector of that size. The stride of 0 means tightly packed rows, which the size check
  // above has established.
  bool sized = png_image_write_to_memory(&image, nullptr, &size, 0, pixels->data(), 0, nullptr);
  std::vector<std::uint8_t> png(size);
  if (!sized ||
      !png_image_write_to_memory(&image, png.data(), &size, 0, pixels->data(), 0, nullptr)) {
    kelmora_common::log_warn(kClipboardUtilsLog, "PNG encoding failed: {}", image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  // The second call sets size to the bytes really written, so trim the vector to match.
  png.resize(size);
  return ImageData{std::move(png), "image/png", std::move(filename)};
}

std::optional<ImageData> clipboard_image_preserve_or_convert(const RawClipboardImage& image,
                                                             std::optional<std::string> filename) {
  // filename is copied here, not moved, because the PNG fallback still needs it when the format is
  // not recognised.
  if (auto kept = keep_original_image_format(image.bytes, filename)) return kept;
  if (auto png = clipboard_image_to_png_bytes(image.width, image.height, &image.bytes,
                                              std::move(filename))) {
    return png;
  }
  kelmora_common::log_warn(
      kClipboardUtilsLog,
      "Failed to process clipboard image: format preservation and PNG conversion both failed");
  return std::nullopt;
}

// Distinguishes a failed read, which is logged, from a clipboard that holds no image, which
// returns quietly. On success the vector holds exactly one image.
std::optional<std::vector<ImageData>> read_clipboard_image(ClipboardImageSource& clipboard,
                                                           const std::optional<std::string>& html,
                                                           const std::string& plain_text) {
  auto image = clipboard.image();
  if (!image) {
    kelmora_common::log_warn(kClipboardUtilsLog, "Unable to read image from clipboard: {}",
                             image.error().message());
    return std::nullopt;
  }
  if (!*image) return std::nullopt;
  std::optional<std::string> hint;
  if (html) hint = image_file_name_from_html(*html);
  if (!hint) hint = image_file_name_from_text(plain_text);
  auto processed = clipboard_image_preserve_or_convert(**image, std::move(hint));
  if (!processed) {
    kelmora_common::log_warn(
        kClipboardUtilsLog,
        "Failed to process clipboard image: format detection and conversion both failed");
    return std::nullopt;
  }
  return std::vector<ImageData>{std::move(*processed)};
}

bool has_image_extension(std::string_view text) {
  std::string low = lower(text);
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp"}) {
    if (std::string_view(low).ends_with(ext)) return true;
  }
  return false;
}

std::string file_name_from_path(std::string_view path) {
  std::string_view rest = path;
  if (rest.starts_with("file://")) rest.remove_prefix(7);
  if (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  auto cut = rest.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  return name.empty() ? std::string(path) : std::string(name);
}

// opening must include the equals sign and opening quote, such as src=". Only the first occurrence
// is examined. Without a closing quote the value runs to the end of the input, since find then
// returns npos.
std::optional<std::string> html_attribute_value(std::string_view html, std::string_view opening) {
  auto start = html.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = html.substr(start + opening.size());
  std::string_view value = rest.substr(0, rest.find('"'));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> image_file_name_from_text(std::string_view text) {
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (names_image(trimmed)) return file_name_from_path(trimmed);
  std::size_t start = 0;
  // start may equal the size when the text ends in a newline; substr allows that and yields an
  // empty last line.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (names_image(line)) return file_name_from_path(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Tries sources in order: the src attribute, then title, then alt, then loose words, then the
// lines of the text. The first one that ends in an image extension wins.
std::optional<std::string> image_file_name_from_html(std::string_view html) {
  std::string_view trimmed = trim(html);
  if (trimmed.empty()) return std::nullopt;
  if (auto src = html_attribute_value(trimmed, "src=\"")) {
    // src is cut down to its last path part before the test, while title and alt values are tested
    // and returned whole.
    std::string name = file_name_from_path(*src);
    if (names_image(name)) return name;
  }
  for (std::string_view opening : {"title=\"", "alt=\""}) {
    if (auto value = html_attribute_value(trimmed, opening); value && names_image(*value)) {
      return value;
    }
  }
  for (std::string_view word : split_whitespace(trimmed)) {
    if (word.find('.') == std::string_view::npos) continue;
    constexpr std::string_view kStrip = "\"'(),;<>";
    // Peels quotes, brackets and punctuation from both ends so the extension is last: (photo.png),
    // becomes photo.png. Characters inside the word stay.
    while (!word.empty() && kStrip.find(word.front()) != std::string_view::npos) {
      word.remove_prefix(1);
    }
    while (!word.empty() && kStrip.find(word.back()) != std::string_view::npos) {
      word.remove_suffix(1);
    }
    if (has_image_extension(word)) return file_name_from_path(word);
  }
  return image_file_name_from_text(html);
}

// A small state machine: text is copied, tags are skipped and entities are decoded. For
// "<p>a&amp;b</p>", the first tag writes a space, then a, the decoded ampersand and b follow, and
// the closing tag adds one more space; the final collapse gives "a&b".
std::string html_to_plain_text(std::string_view html) {
  std::string_view trimmed = trim(html);
  if (trimmed.empty()) return {};
  if (trimmed.find_first_of("<&") == std::string_view::npos) return collapse_whitespace(trimmed);

  enum class State { Text, Tag, Entity } state = State::Text;
  std::string out;
  std::string entity;
  auto last_is_space = [&] { return !out.empty() && out.back() == ' '; };
  auto write_space = [&] {
    if (!last_is_space()) out.push_back(' ');
  };
  auto write_char = [&](char32_t c) {
    if (text::is_unicode_whitespace(c)) {
      write_space();
    } else {
      append_utf8(out, c);
    }
  };
  for (std::size_t pos = 0; pos < trimmed.size();) {
    char32_t c = text::decode_utf8(trimmed, pos);
    switch (state) {
      case State::Text:
        if (c == U'<') {
          // Tags separate words, so "one<br>two" becomes "one two" rather than "onetwo".
          if (!out.empty() && !last_is_space()) out.push_back(' ');
          state = State::Tag;
        } else if (c == U'&') {
          entity.clear();
          state = State::Entity;
        } else {
          write_char(c);
        }
        break;
      case State::Tag:
        if (c == U'>') {
          write_space();
          state = State::Text;
        }
        break;
      case State::Entity:
        if (c == U';') {
          if (auto decoded = decode_entity(entity)) {
            write_char(*decoded);
          } else {
            // An unknown entity is kept literally between spaces: "a&foo;b" becomes "a &foo; b".
            write_space();
            out += "&" + entity + ";";
            out.push_back(' ');
          }
          state = State::Text;
        } else if (entity.size() < 24) {
          append_utf8(entity, c);
        } else {
          write_space();
          state = State::Text;
        }
        break;
    }
  }
  // Spaces are written freely above because this pass removes those at the ends.
  return collapse_whitespace(out);
}

}  // namespace pembraui_core::clipboard_utils
