#include "kelmora/agent/attachments/attachments.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <optional>
#include <system_error>

#include "kelmora_common/ascii.hpp"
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

std::string not_text(const std::string& name) {
  return name + " is not an image or text file. Supported: png/jpg/webp/gif and any text file.";
}

std::string not_regular(const std::string& name, fs::file_type type) {
  constexpr std::string_view kOnlyFiles = "only regular files can be attached.";
  std::string_view what;
  switch (type) {
    case fs::file_type::directory:
      what = "a folder";
      break;
    case fs::file_type::fifo:
      what = "a named pipe";
      break;
    case fs::file_type::character:
      what = "a character device";
      break;
    case fs::file_type::block:
      what = "a block device";
      break;
    case fs::file_type::socket:
      what = "a socket";
      break;
    default:
      return name + " is not a regular file: " + std::string(kOnlyFiles);
  }
  return name + " is " + std::string(what) + ", not a file: " + std::string(kOnlyFiles);
}

struct ReadFailure {
  enum class Kind : std::uint8_t { Io, NotRegular, TooLarge };
  Kind kind = Kind::Io;
  std::string cause;
};

// The whole file, read only when what was opened is still a regular file and only while
// it stays within `cap` bytes.
std::expected<std::string, ReadFailure> read_bounded(const fs::path& path, std::uintmax_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFailure{ReadFailure::Kind::Io, std::strerror(errno)});
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(ReadFailure{ReadFailure::Kind::NotRegular, {}});
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(
      cap, info.st_size > 0 ? static_cast<std::uintmax_t>(info.st_size) : 0)));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{ReadFailure::Kind::Io, std::strerror(error)});
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > cap) {
      ::close(fd);
      return std::unexpected(ReadFailure{ReadFailure::Kind::TooLarge, {}});
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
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

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  // Whole quartets per slice, so only the last slice can carry padding.
  constexpr std::size_t kSlice = 4 * (1 << 20);
  for (std::size_t at = 0; at < text.size(); at += kSlice) {
    const auto n = std::min(kSlice, text.size() - at);
    const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                    reinterpret_cast<const unsigned char*>(text.data() + at),
                                    static_cast<int>(n));
    if (got < 0) return std::nullopt;
    written += static_cast<std::size_t>(got);
  }
  // The decoder writes a zero byte for each "=" of the padding.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  if (padding > written) return std::nullopt;
  out.resize(written - padding);
  return out;
}

std::expected<LoadedAttachment, std::string> load_attachment(const fs::path& path) {
  const auto name = display_name(path);
  // Only a regular file (after its links) is opened: a pipe would block the reader for
  // ever and a device never ends.
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::unexpected(cannot_read(name, ec.message()));
  if (!fs::is_regular_file(status)) return std::unexpected(not_regular(name, status.type()));
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(cannot_read(name, ec.message()));
  const auto mime = image_mime_type(path);
  const std::uintmax_t cap = mime ? kMaxImageBase64Chars / 4 * 3 : kMaxTextBytes;
  const auto too_large =
      mime ? name + " is too large (max ~5 MB). Resize or compress the image."
           : name +
                 " is too large to inline (max 256 KB of text). Point the agent at the path "
                 "instead \u2014 it can read files itself.";
  // The size is checked before anything is read, and the read stops past the cap in case
  // the file grew meanwhile.
  if (size > cap) return std::unexpected(too_large);
  auto bytes = read_bounded(path, cap);
  if (!bytes) {
    if (bytes.error().kind == ReadFailure::Kind::TooLarge) return std::unexpected(too_large);
    if (bytes.error().kind == ReadFailure::Kind::NotRegular) {
      return std::unexpected(not_regular(name, fs::file_type::unknown));
    }
    if (mime) return std::unexpected(cannot_read(name, bytes.error().cause));
    return std::unexpected(not_text(name));
  }
  if (mime) {
    auto data = base64_encode(*bytes);
    if (data.size() > kMaxImageBase64Chars) return std::unexpected(too_large);
    return ImageAttachment{name, std::string(*mime), std::move(data), path};
  }
  if (!kelmora_common::is_valid_utf8(*bytes)) return std::unexpected(not_text(name));
  return TextAttachment{name, std::move(*bytes), path};
}

namespace {
// An inlined attachment: a blank line and its name, then its text between fences.
constexpr std::string_view kHeader = "\n\n[Attached file: ";
constexpr std::string_view kOpen = "]\n```\n";
constexpr std::string_view kClose = "\n```";
}  // namespace

std::string inline_text_attachments(std::string_view prompt,
                                    const std::vector<InlineText>& attachments) {
  std::string out;
  out.reserve(prompt.size() + 256);
  out += prompt;
  for (const auto& a : attachments) {
    out += kHeader;
    out += a.name;
    out += kOpen;
    out += a.content;
    out += kClose;
  }
  return out;
}

std::string_view typed_part(std::string_view prompt) {
  return prompt.substr(0, prompt.find(kHeader));
}

std::string without_inlined_text(std::string_view prompt) {
  auto at = prompt.find(kHeader);
  std::string out(typed_part(prompt));
  while (at != std::string_view::npos) {
    const auto name_at = at + kHeader.size();
    const auto open = prompt.find(kOpen, name_at);
    const auto name = prompt.substr(name_at, open == std::string_view::npos ? 0 : open - name_at);
    if (open == std::string_view::npos || name.find('\n') != std::string_view::npos) {
      // Not a block this prompt's attachments made: the rest is the user's.
      out += prompt.substr(at);
      break;
    }
    out += kHeader;
    out += name;
    out += ']';
    // A block ends where the next one begins, or at the prompt's end.
    const auto content_at = open + kOpen.size();
    const auto next = prompt.find(std::string(kClose) + std::string(kHeader), content_at);
    at = next == std::string_view::npos ? next : next + kClose.size();
  }
  return out;
}

namespace {

constexpr std::string_view kFoldOpen = "\n\n[Attached file: ";
constexpr std::string_view kFoldFence = "\n```";

// The names of the fold's blocks from `at` to the end of `text`: each block is the opening,
// the name, "]" and a fence, the content and a closing fence that ends the text or comes
// right before the next block. A content may hold fences and openings of its own, so each
// closing fence that could end it is tried in turn. None when the rest is not such blocks.
std::optional<std::vector<std::string>> folded_names_from(std::string_view text, std::size_t at) {
  if (at == text.size()) return std::vector<std::string>{};
  if (text.substr(at, kFoldOpen.size()) != kFoldOpen) return std::nullopt;
  const std::size_t name_at = at + kFoldOpen.size();
  const std::size_t name_end = text.find("]\n```\n", name_at);
  if (name_end == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(name_at, name_end - name_at);
  if (name.find('\n') != std::string_view::npos) return std::nullopt;
  for (std::size_t close = text.find(kFoldFence, name_end + 6); close != std::string_view::npos;
       close = text.find(kFoldFence, close + 1)) {
    const std::size_t after = close + kFoldFence.size();
    if (after != text.size() && text.substr(after, kFoldOpen.size()) != kFoldOpen) continue;
    if (auto rest = folded_names_from(text, after)) {
      rest->insert(rest->begin(), std::string(name));
      return rest;
    }
  }
  return std::nullopt;
}

}  // namespace

FoldedRequest split_inline_text_attachments(std::string_view text) {
  for (std::size_t at = text.find(kFoldOpen); at != std::string_view::npos;
       at = text.find(kFoldOpen, at + 1)) {
    if (auto names = folded_names_from(text, at)) {
      return {std::string(text.substr(0, at)), std::move(*names)};
    }
  }
  return {std::string(text), {}};
}

}  // namespace kelmora::agent::attachments
