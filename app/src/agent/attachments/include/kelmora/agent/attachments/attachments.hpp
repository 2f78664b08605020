#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Files attached to an agent request: images travel as base64 data, anything else is
// read as text and inlined into the prompt. Files are picked with the platform's file
// picker (the platform delegate's open_file_picker, several at once) and each chosen path
// goes through load_attachment.
namespace kelmora::agent::attachments {

struct ImageAttachment {
  std::string name;
  std::string mime_type;  // "image/png", "image/jpeg", "image/webp" or "image/gif"
  std::string data;       // standard base64 with "=" padding
  std::filesystem::path path;
};

struct TextAttachment {
  std::string name;
  std::string content;
  std::filesystem::path path;
};

using LoadedAttachment = std::variant<ImageAttachment, TextAttachment>;

inline constexpr std::size_t kMaxImageBase64Chars = 7'340'032;
inline constexpr std::uintmax_t kMaxTextBytes = 262'144;

// One file as an attachment, or the sentence to show the user when it can't be one.
// Blocking file I/O.
std::expected<LoadedAttachment, std::string> load_attachment(const std::filesystem::path& path);

struct InlineText {
  std::string name;
  std::string content;
};

// The prompt with each text attachment appended in a fenced block of its own.
std::string inline_text_attachments(std::string_view prompt,
                                    const std::vector<InlineText>& attachments);

// What the user wrote of a prompt made by `inline_text_attachments`: each attachment's
// fenced block gives way to its line "[Attached file: name]" alone, so the files' text is
// never taken for the user's words.
std::string without_inlined_text(std::string_view prompt);
// The part of such a prompt before its first attachment: the words the user typed.
std::string_view typed_part(std::string_view prompt);
// A request written by `inline_text_attachments` taken apart again: the prompt and the
// attached files' names, so that a request can be shown as typed with its files beside
// it. A text that does not end in such blocks is all prompt.
struct FoldedRequest {
  std::string prompt;
  std::vector<std::string> names;
};
FoldedRequest split_inline_text_attachments(std::string_view text);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// The bytes of standard padded base64; none when the text is not that.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kelmora::agent::attachments
