#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora::settings {

// Reads one record of a settings file by the strict rules all our settings files
// share: an object keyed by field name (unknown keys skipped) or an array of the
// field values in declaration order (missing trailing elements take defaults).
class RecordReader {
 public:
  // `fields` in declaration order; `alias` optionally gives a second accepted name
  // for the field at `alias_of`.
  static kelmora_common::Result<RecordReader> open(const nlohmann::json& value,
                                                   std::span<const std::string_view> fields,
                                                   std::string_view record,
                                                   std::string_view alias = {},
                                                   std::size_t alias_of = 0);

  // The value given for field `index`, or nullptr when absent.
  const nlohmann::json* field(std::size_t index) const { return values_[index]; }
  std::string_view name(std::size_t index) const { return names_[index]; }

  kelmora_common::Result<bool> boolean(std::size_t index, bool fallback) const;
  kelmora_common::Result<std::string> string(std::size_t index, std::string_view fallback) const;
  // A missing field fails the read.
  kelmora_common::Result<std::string> required_string(std::size_t index) const;
  // null and absent both mean unset.
  kelmora_common::Result<std::optional<std::string>> optional_string(std::size_t index) const;
  kelmora_common::Result<std::uint32_t> u32(std::size_t index, std::uint32_t fallback) const;
  kelmora_common::Result<float> f32(std::size_t index, float fallback) const;
  // One of `texts` (exact case), or the one-key object {text: null}; the index of
  // the text is returned.
  kelmora_common::Result<std::size_t> enumeration(std::size_t index,
                                                  std::span<const std::string_view> texts,
                                                  std::size_t fallback) const;
  // A nested value that must be present and not null to be read (absent: nullopt).
  kelmora_common::Result<const nlohmann::json*> nested(std::size_t index) const;

 private:
  kelmora_common::Error wrong(std::size_t index, std::string_view expected) const;

  std::string record_;
  std::vector<std::string_view> names_;
  std::vector<const nlohmann::json*> values_;
};

}  // namespace kelmora::settings
