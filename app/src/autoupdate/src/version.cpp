/*
 * Parses version text into three numbers for comparison, and separately tests for text made of
 * digits and dots alone. The two differ in strictness: parse_version forgives a "v" prefix, a
 * missing patch and a suffix.
 */
#include "kelmora/autoupdate/version.hpp"

#include <charconv>

#include "kelmora_common/utf8.hpp"

namespace kelmora::autoupdate {
namespace {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // from_chars does not accept a plus sign, so one is removed; a second makes the parse fail, as
  // does a value beyond 64 bits.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = kelmora_common::trim_unicode_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);

  auto dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  auto dot2 = text.find('.', dot1 + 1);
  auto major = parse_u64(text.substr(0, dot1));
  auto minor =
      parse_u64(text.substr(dot1 + 1, dot2 == std::string_view::npos ? dot2 : dot2 - dot1 - 1));
  if (!major || !minor) return std::nullopt;

  // "v1.2" gives 1.2.0. Text after the patch digits is dropped, so "1.2.3-rc1" equals 1.2.3, while
  // "1.2." has no digits and fails.
  std::string_view rest = dot2 == std::string_view::npos ? "0" : text.substr(dot2 + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  auto patch = parse_u64(rest.substr(0, digits));
  if (!patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

// A lone "7" passes here although parse_version needs a dot.
bool is_plain_version(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return text.find("..") == std::string_view::npos;
}

}  // namespace kelmora::autoupdate
