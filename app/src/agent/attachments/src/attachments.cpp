#include "kelmora/agent/attachments/attachments.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "kelmora_common/ascii.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::attachments {

namespace fs = std::filesystem;

namespace {

std::optional<std::string_view> image_mime_type(const fs::path& path) {
  const std::string dotted = path.extension().string();
  if (dotted.empty()) return std::nullopt;
  const std::string ext = kelmora_common::ascii_lower(std::string_view(dotted).substr(1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  return std::nullopt;
}

std::string display_name(const fs::path& path) {
  auto name = path.filename().native();
  return kelmora_common::utf8_lossy(name.empty() ? path.native() : name);
}

std::string cannot_read(const std::string& name, const std::string& cause) {
  return "Cannot read " + name + ": " + cause;
}

// The system's sentence for a failed read; read_file's message ends with it.
std::string read_cause(const kelmora_common::Error& error) {
  const auto& text = error.message();
  const auto colon = text.rfind(": ");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length: encode in slices that keep to it.
  constexpr std::size_t kSlice = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    const auto n = std::min(kSlice, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::expected<LoadedAttachment, std::string> load_attachment(const fs::path& path) {
  const auto name = display_name(path);
  if (const auto mime = image_mime_type(path)) {
    auto bytes = kelmora_common::read_file(path);
    if (!bytes) return std::unexpected(cannot_read(name, read_cause(bytes.error())));
    auto data = base64_encode(*bytes);
    if (data.size() > kMaxImageBase64Chars) {
      return std::unexpected(name + " is too large (max ~5 MB). Resize or compress the image.");
    }
    return ImageAttachment{name, std::string(*mime), std::move(data), path};
  }
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::unexpected(cannot_read(name, ec.message()));
  const auto not_text = name +
                        " is not an image or text file. Supported: png/jpg/webp/gif and any text "
                        "file.";
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(cannot_read(name, ec.message()));
    if (size > kMaxTextBytes) {
      return std::unexpected(name +
                             " is too large to inline (max 256 KB of text). Point the agent at "
                             "the path instead — it can read files itself.");
    }
  }
  auto content = kelmora_common::read_file(path);
  if (!content || !kelmora_common::is_valid_utf8(*content) || content->size() > kMaxTextBytes) {
    return std::unexpected(not_text);
  }
  return TextAttachment{name, std::move(*content), path};
}

std::string inline_text_attachments(std::string_view prompt,
                                    const std::vector<InlineText>& attachments) {
  std::string out;
  out.reserve(prompt.size() + 256);
  out += prompt;
  for (const auto& a : attachments) {
    out += "\n\n[Attached file: ";
    out += a.name;
    out += "]\n```\n";
    out += a.content;
    out += "\n```";
  }
  return out;
}

}  // namespace kelmora::agent::attachments
