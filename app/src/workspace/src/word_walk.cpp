#include "workspace/word_walk.hpp"

#include <utf8proc.h>

#include "kelmora_common/utf8.hpp"

namespace kelmora::workspace {

WordBoundaryWalk::WordBoundaryWalk(std::string_view text, std::size_t start, Mode mode)
    : position_(static_cast<std::ptrdiff_t>(start)), mode_(mode) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    byte_of_.push_back(i);
    // An ill-formed byte counts as one character that is not white space.
    chars_.push_back(n > 0 ? static_cast<char32_t>(cp) : 0xFFFD);
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  byte_of_.push_back(text.size());
}

std::optional<char32_t> WordBoundaryWalk::peek() const {
  auto count = static_cast<std::ptrdiff_t>(chars_.size());
  if (mode_ == Mode::StartsBackward) {
    if (position_ <= 0 || position_ > count) return std::nullopt;
    return chars_[static_cast<std::size_t>(position_ - 1)];
  }
  if (position_ < 0 || position_ >= count) return std::nullopt;
  return chars_[static_cast<std::size_t>(position_)];
}

std::optional<std::size_t> WordBoundaryWalk::byte_offset(std::ptrdiff_t position) const {
  if (position < 0 || position > static_cast<std::ptrdiff_t>(chars_.size())) return std::nullopt;
  return byte_of_[static_cast<std::size_t>(position)];
}

std::optional<std::size_t> WordBoundaryWalk::next() {
  const std::ptrdiff_t step = mode_ == Mode::StartsBackward ? -1 : 1;
  for (;;) {
    auto c = peek();
    if (!c) {
      if (done_) return std::nullopt;
      done_ = true;
      return byte_offset(position_);
    }
    bool space = kelmora_common::is_unicode_white_space(*c);
    if (mode_ == Mode::StartsForward) {
      if (!in_word_) {
        if (!space) {
          in_word_ = true;
          return byte_offset(position_);
        }
        position_ += step;
      } else {
        position_ += step;
        if (space) in_word_ = false;
      }
      continue;
    }
    if (!in_word_) {
      position_ += step;
      if (!space) in_word_ = true;
    } else if (space) {
      in_word_ = false;
      return byte_offset(position_);
    } else {
      position_ += step;
    }
  }
}

std::optional<std::pair<std::size_t, std::size_t>> word_around(std::string_view text,
                                                               std::size_t byte) {
  if (byte >= text.size()) return std::nullopt;
  // The character index of the byte: the characters that start before it.
  std::size_t index = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t i = 0; i < byte;) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
    ++index;
  }
  utf8proc_int32_t here = 0;
  utf8proc_iterate(p + byte, static_cast<utf8proc_ssize_t>(text.size() - byte), &here);
  if (here >= 0 && kelmora_common::is_unicode_white_space(static_cast<char32_t>(here)))
    return std::nullopt;
  // Backward from just past the character, so the walk starts inside its word.
  const auto start =
      WordBoundaryWalk(text, index + 1, WordBoundaryWalk::Mode::StartsBackward).next();
  const auto end = WordBoundaryWalk(text, index, WordBoundaryWalk::Mode::EndsForward).next();
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

}  // namespace kelmora::workspace
