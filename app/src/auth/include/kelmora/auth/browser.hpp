#pragma once

#include <string_view>

#include "kelmora_common/error.hpp"

namespace kelmora::auth {

// Opens an http(s) URL (the sign-in page) in the user's browser through xdg-open, passed
// as one argument, never through a shell. Other schemes are refused.
kelmora_common::Result<void> open_in_browser(std::string_view url);

}  // namespace kelmora::auth
