#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelmora/api/json_reader.hpp"

namespace kelmora::api::json {

// A parsed reply; for duplicated keys the last value is kept in `value` and the key is
// listed in `duplicates` with the pointer of its object.
struct Document {
  nlohmann::json value;
  std::vector<std::pair<std::string, std::string>> duplicates;

  bool has_duplicate(std::string_view pointer, std::string_view key) const;
};

}  // namespace kelmora::api::json
