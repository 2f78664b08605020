/*
 * Parses JSON text while a callback watches the keys, since nlohmann by itself accepts two equal
 * keys without complaint. Each open object has its own set of seen keys, so `{"a":{"a":1}}` passes
 * and `{"a":1,"a":2}` fails with the field `a` named.
 */
#include "json.hpp"

#include <set>
#include <string>
#include <vector>

namespace kelmora_persistence::detail {

kelmora_common::Result<nlohmann::json> parse_json_strict(std::string_view text) {
  using nlohmann::json;
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(kelmora_common::Error("unexpected byte-order mark at the start"));
  }
  // One set of seen keys per open object; arrays need no entry because keys only
  // occur directly inside objects.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Returning false would only discard the value, not stop the parse, so the first repeat is
    // remembered and judged at the end; a syntax error anywhere takes precedence over it.
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), check);
    if (!duplicate.empty()) {
      return std::unexpected(kelmora_common::Error("duplicate field `" + duplicate + "`"));
    }
    return value;
  } catch (const json::exception& e) {
    return std::unexpected(kelmora_common::Error(e.what()));
  }
}

}  // namespace kelmora_persistence::detail
