#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora_common/error.hpp"

// The reader of backend replies: one JSON value with nothing but white space after it,
// nested at most 128 levels, with the duplicate keys of every object remembered so that
// records can refuse them.
namespace kelmora::api::json {

inline constexpr int kMaxDepth = 128;
inline constexpr std::string_view kReadPrefix = "Failed to read JSON: ";

struct Document;

// Parses `text`; a failure reads "Failed to read JSON: " and the cause.
kelmora_common::Result<Document> parse(std::string_view text);

// A reply body as one free JSON value (for duplicated keys the last one counts).
kelmora_common::Result<nlohmann::json> read_json_response(std::string_view body);

// One record of a reply: an object whose listed keys are read (others ignored, a listed
// key given twice refused), or an array of exactly one value per listed key, in order.
class Record {
 public:
  // `pointer` locates `value` inside `doc` (JSON pointer, "" for the root).
  static kelmora_common::Result<Record> open(const Document& doc, const nlohmann::json& value,
                                             std::string pointer, std::string_view name,
                                             std::initializer_list<std::string_view> fields);

  // The value of `field`, nullptr when it is missing.
  const nlohmann::json* get(std::string_view field) const;
  std::string pointer_of(std::string_view field) const;

 private:
  Record() = default;
  struct Field {
    std::string_view name;
    const nlohmann::json* value;
    std::string pointer;
  };
  std::string pointer_;
  std::vector<Field> fields_;
};

// Field readers for records; a failure names the field.
kelmora_common::Result<std::string> required_string(const Record& r, std::string_view field);
// Absent or null gives nullopt.
kelmora_common::Result<std::optional<std::string>> optional_string(const Record& r,
                                                                   std::string_view field);

// "invalid type: <what value is>, expected <expected>"
kelmora_common::Error invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace kelmora::api::json
