#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "kelmora_common/error.hpp"

namespace kelmora_persistence::detail {

// Parses one JSON document more strictly than nlohmann does by default: a key twice
// in one object and a leading byte-order mark are errors. Errors carry the parser's
// message.
kelmora_common::Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace kelmora_persistence::detail
