#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora_common {

// Parses one JSON document the way our settings and protocol files demand: a key
// given twice in any object, a byte-order mark, invalid UTF-8 or anything but
// whitespace after the value is an error (nlohmann alone keeps the last duplicate).
Result<nlohmann::json> parse_strict_json(std::string_view text);

// Writes `value` with two-space indentation, ": " after keys, "[]"/"{}" for empty
// containers and no line break at the end.
std::string dump_pretty_json(const nlohmann::ordered_json& value);

// The shortest decimal text that reads back as the same float, with ".0" added to
// whole numbers ("14.0", "14.1").
std::string format_float32(float value);

}  // namespace kelmora_common
