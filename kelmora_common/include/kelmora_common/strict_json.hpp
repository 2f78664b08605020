#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora_common {

// How deep a JSON document read from outside the program (a server, the backend, a
// file the user or a project holds) may nest. Walking, copying or writing a value is
// recursive, so a deeper document is refused before it is built.
inline constexpr std::size_t kJsonDepthLimit = 256;

struct JsonReadRules {
  bool unique_keys = false;  // a key given twice in one object fails the parse
  std::size_t max_depth = kJsonDepthLimit;
};

// One JSON document, whitespace only after it, nested at most `rules.max_depth` deep.
// Without `unique_keys` the last of a repeated key wins, as nlohmann does.
Result<nlohmann::json> parse_json_limited(std::string_view text, JsonReadRules rules = {});
Result<nlohmann::ordered_json> parse_ordered_json_limited(std::string_view text,
                                                          JsonReadRules rules = {});

// For readers that recurse on nesting (yaml-cpp): refuses a text whose brackets and
// braces, outside quoted strings and comments, nest deeper than `max_depth`, or whose
// lines are indented so far that block collections could.
Result<void> check_nesting_depth(std::string_view text, std::size_t max_depth = kJsonDepthLimit);

// Parses one JSON document the way our settings and protocol files demand: a key
// given twice in any object, a byte-order mark, invalid UTF-8 or anything but
// whitespace after the value is an error (nlohmann alone keeps the last duplicate),
// and so is nesting past kJsonDepthLimit.
Result<nlohmann::json> parse_strict_json(std::string_view text);

// Writes `value` with two-space indentation, ": " after keys, "[]"/"{}" for empty
// containers and no line break at the end.
std::string dump_pretty_json(const nlohmann::ordered_json& value);

// The shortest decimal text that reads back as the same float, with ".0" added to
// whole numbers ("14.0", "14.1").
std::string format_float32(float value);

}  // namespace kelmora_common
