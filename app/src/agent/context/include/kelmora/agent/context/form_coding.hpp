#pragma once

#include <string>
#include <string_view>

#include "kelmora_common/url_coding.hpp"

namespace kelmora::agent::context {

// Every byte but RFC 3986's unreserved characters as "%XX" (a space is "%20").
using kelmora_common::percent_encode;
// application/x-www-form-urlencoded decoding; ill-formed UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view text);

}  // namespace kelmora::agent::context
