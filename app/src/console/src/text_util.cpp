#include "console/text_util.hpp"

#include <utf8proc.h>

#include <optional>

#include "kelmora_common/utf8.hpp"

namespace kelmora::console {

char32_t decode_at(std::string_view text, std::size_t pos, std::size_t* length) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) {
    *length = 1;
    return U'\uFFFD';
  }
  *length = static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!kelmora_common::is_unicode_white_space(decode_at(text, begin, &len))) break;
    begin += len;
  }
  // From the end backwards, so a long text costs no more than its trailing spaces. A
  // character starts at a byte that is no continuation byte, at most three bytes back; one
  // that does not end where the text does is an ill-formed tail, which is no space.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t len = 0;
    const char32_t c = decode_at(text, start, &len);
    if (start + len != end || !kelmora_common::is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool ends_with_unicode_space(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = text.size() - 1;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  std::size_t len = 0;
  return kelmora_common::is_unicode_white_space(decode_at(text, pos, &len));
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    std::size_t len = 0;
    decode_at(text, pos, &len);
    pos += len;
  }
  return count;
}

std::vector<WordOffsets> split_words_with_offsets(std::string_view text) {
  std::vector<WordOffsets> words;
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos < text.size()) {
    std::size_t len = 0;
    bool space = kelmora_common::is_unicode_white_space(decode_at(text, pos, &len));
    if (space && start) {
      words.push_back({*start, pos, std::string(text.substr(*start, pos - *start))});
      start.reset();
    } else if (!space && !start) {
      start = pos;
    }
    pos += len;
  }
  if (start) words.push_back({*start, text.size(), std::string(text.substr(*start))});
  return words;
}

}  // namespace kelmora::console
