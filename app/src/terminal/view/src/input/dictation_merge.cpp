#include "kelmora/terminal/view/input/dictation_merge.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

#include "kelmora_common/utf8.hpp"

namespace kelmora::terminal::view {
namespace {

// One code point of `text` at `at`: its value (U+FFFD for a broken sequence) and length.
std::pair<char32_t, std::size_t> dictation_code_point(std::string_view text, std::size_t at) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  if (n <= 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `at` moved back to the first byte of the character it falls in.
std::size_t char_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && continuation_byte(text[at])) --at;
  return at;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  (void)ib;
  return static_cast<std::size_t>(ia - a.begin());
}

bool white_at(std::string_view text, std::size_t at) {
  return kelmora_common::is_unicode_white_space(dictation_code_point(text, at).first);
}

// The character before `at` (a character boundary) and the one at it are both part of
// a word.
bool inside_word(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return false;
  return !white_at(text, char_start(text, at - 1)) && !white_at(text, at);
}

std::size_t word_start(std::string_view text, std::size_t at) {
  while (at > 0) {
    const std::size_t before = char_start(text, at - 1);
    if (white_at(text, before)) break;
    at = before;
  }
  return at;
}

std::size_t word_end(std::string_view text, std::size_t at) {
  while (at < text.size() && !white_at(text, at)) at += dictation_code_point(text, at).second;
  return at;
}

// Alphanumerics lower-cased and white space, in order; everything else dropped.
std::string normal_form(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto [cp, n] = dictation_code_point(text, at);
    at += n;
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    const bool alphanumeric =
        (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
        (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO);
    if (alphanumeric) {
      kelmora_common::append_utf8(
          out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    } else if (kelmora_common::is_unicode_white_space(cp)) {
      kelmora_common::append_utf8(out, cp);
    }
  }
  return out;
}

}  // namespace

void DictationMerge::start(std::string text) {
  *this = DictationMerge{};
  base = std::move(text);
}

std::string join_with_space(std::string_view a, std::string_view b) {
  if (b.empty()) return std::string(a);
  if (a.empty()) return std::string(b);
  std::string out(a);
  // A tail that begins with its own blank (the part of a live text past the words the
  // editor already holds) needs none added.
  if (!white_at(a, char_start(a, a.size() - 1)) && !white_at(b, 0)) out += ' ';
  out += b;
  return out;
}

std::string merge_dictation_text(DictationMerge& state, std::string_view editor_text,
                                 std::string_view live, bool force) {
  const std::string_view shown = state.last_output ? *state.last_output : state.base;
  if (force || editor_text != shown) {
    state.base = std::string(editor_text);
    state.anchor = std::exchange(state.last_live, {});
    state.pending.clear();
    state.last_output.reset();
  }
  std::size_t p = char_start(live, common_prefix(live, state.anchor));
  // The shared prefix ends inside a word the recogniser revised ("unit" → "unity", or
  // "units" → "unit"): the word is replaced, not extended by a fragment. When the old
  // word still ends the base it gives way to the new one; when the user changed it, the
  // rest of the revised word is dropped.
  if (inside_word(live, p) || inside_word(state.anchor, p)) {
    const std::size_t start = word_start(live, p);
    const std::string_view old_word =
        std::string_view(state.anchor).substr(start, word_end(state.anchor, p) - start);
    const std::size_t kept = state.base.size() - std::min(state.base.size(), old_word.size());
    if (!old_word.empty() && state.base.ends_with(old_word) &&
        (kept == 0 || white_at(state.base, char_start(state.base, kept - 1)))) {
      state.base.resize(state.base.size() - old_word.size());
      p = start;
    } else {
      p = word_end(live, p);
    }
  }
  const std::string_view tail = live.substr(p);
  const std::string nt = normal_form(tail);
  const std::string np = normal_form(state.pending);
  const std::size_t o = char_start(nt, common_prefix(nt, np));
  if (o + 8 < np.size() && 2 * o < np.size()) {
    state.base = join_with_space(state.base, state.pending);
    state.pending.clear();
  }
  state.pending = std::string(tail);
  std::string result = join_with_space(state.base, tail);
  state.last_output = result;
  state.last_live = std::string(live);
  return result;
}

}  // namespace kelmora::terminal::view
