#pragma once

#include <string>
#include <string_view>

namespace kelmora::git_status {

// git prints bytes; we show text. Every invalid UTF-8 sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view text);

// utf8_lossy, then trim: the usual way to read a message git printed.
std::string trimmed_lossy(std::string_view bytes);

}  // namespace kelmora::git_status
