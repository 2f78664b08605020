#include "record_json.hpp"

#include <limits>

namespace kelmora::settings {

using kelmora_common::Error;
using kelmora_common::Result;

kelmora_common::Result<RecordReader> RecordReader::open(const nlohmann::json& value,
                                                        std::span<const std::string_view> fields,
                                                        std::string_view record,
                                                        std::string_view alias,
                                                        std::size_t alias_of) {
  RecordReader r;
  r.record_ = std::string(record);
  r.names_.assign(fields.begin(), fields.end());
  r.values_.assign(fields.size(), nullptr);
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return kelmora_common::fail("read " + r.record_, "more elements than fields");
    }
    for (std::size_t i = 0; i < value.size(); ++i) r.values_[i] = &value[i];
    return r;
  }
  if (!value.is_object()) return kelmora_common::fail("read " + r.record_, "not an object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (it.key() == fields[i]) index = i;
    }
    if (index == fields.size() && !alias.empty() && it.key() == alias) index = alias_of;
    if (index == fields.size()) continue;  // unknown keys are passed over
    if (r.values_[index]) {
      return kelmora_common::fail("read " + r.record_,
                                  "field \"" + std::string(fields[index]) + "\" given twice");
    }
    r.values_[index] = &it.value();
  }
  return r;
}

Error RecordReader::wrong(std::size_t index, std::string_view expected) const {
  return Error("read " + record_,
               "field \"" + std::string(names_[index]) + "\" is not " + std::string(expected));
}

Result<bool> RecordReader::boolean(std::size_t index, bool fallback) const {
  const auto* v = values_[index];
  if (!v) return fallback;
  if (!v->is_boolean()) return std::unexpected(wrong(index, "true or false"));
  return v->get<bool>();
}

Result<std::string> RecordReader::string(std::size_t index, std::string_view fallback) const {
  const auto* v = values_[index];
  if (!v) return std::string(fallback);
  if (!v->is_string()) return std::unexpected(wrong(index, "a string"));
  return v->get<std::string>();
}

Result<std::string> RecordReader::required_string(std::size_t index) const {
  if (!values_[index]) {
    return kelmora_common::fail("read " + record_,
                                "field \"" + std::string(names_[index]) + "\" is missing");
  }
  return string(index, "");
}

Result<std::optional<std::string>> RecordReader::optional_string(std::size_t index) const {
  const auto* v = values_[index];
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(wrong(index, "a string or null"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint32_t> RecordReader::u32(std::size_t index, std::uint32_t fallback) const {
  const auto* v = values_[index];
  if (!v) return fallback;
  if (v->is_number_unsigned() &&
      v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= 0 &&
      v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
  }
  return std::unexpected(wrong(index, "a whole number from 0 to 4294967295"));
}

Result<float> RecordReader::f32(std::size_t index, float fallback) const {
  const auto* v = values_[index];
  if (!v) return fallback;
  if (!v->is_number()) return std::unexpected(wrong(index, "a number"));
  return static_cast<float>(v->get<double>());
}

Result<std::size_t> RecordReader::enumeration(std::size_t index,
                                              std::span<const std::string_view> texts,
                                              std::size_t fallback) const {
  const auto* v = values_[index];
  if (!v) return fallback;
  const std::string* text = nullptr;
  if (v->is_string()) {
    text = v->get_ptr<const std::string*>();
  } else if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
    text = &v->begin().key();
  }
  if (text) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (*text == texts[i]) return i;
    }
  }
  return std::unexpected(wrong(index, "one of its names"));
}

Result<const nlohmann::json*> RecordReader::nested(std::size_t index) const {
  const auto* v = values_[index];
  if (v && v->is_null()) return std::unexpected(wrong(index, "a record"));
  return v;
}

}  // namespace kelmora::settings
