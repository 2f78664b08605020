#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora_common/error.hpp"

// What a user attached to an agent request and what self-heal knows of a failed block,
// with their JSON form in the session database: compact objects with every key
// written; read back from objects (any key order, unknown keys skipped) or from
// positional arrays.
namespace kelmora::agent::attachments {

struct BlockContextSnapshot {
  std::uint64_t block_id = 0;
  std::string command;
  std::filesystem::path cwd;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint64_t> duration_ms;
  std::string output_text;
  bool output_truncated = false;
  bool failed = false;
  friend bool operator==(const BlockContextSnapshot&, const BlockContextSnapshot&) = default;
};

struct AttachedBlock {
  std::uint64_t block_id = 0;
  BlockContextSnapshot snapshot;
  friend bool operator==(const AttachedBlock&, const AttachedBlock&) = default;
};

struct UserBlockAttachment {
  std::string name;
  bool is_image = false;
  std::optional<std::filesystem::path> path;
  friend bool operator==(const UserBlockAttachment&, const UserBlockAttachment&) = default;
};

// Value trees; writing fails only for a path that is not valid UTF-8.
kelmora_common::Result<nlohmann::ordered_json> to_json(const BlockContextSnapshot& snapshot);
kelmora_common::Result<nlohmann::ordered_json> to_json(const AttachedBlock& block);
kelmora_common::Result<nlohmann::ordered_json> to_json(const UserBlockAttachment& attachment);

template <typename T>
kelmora_common::Result<T> from_json(const nlohmann::json& value);
template <>
kelmora_common::Result<BlockContextSnapshot> from_json(const nlohmann::json& value);
template <>
kelmora_common::Result<AttachedBlock> from_json(const nlohmann::json& value);
template <>
kelmora_common::Result<UserBlockAttachment> from_json(const nlohmann::json& value);

// JSON text of one record; a key given twice fails with "duplicate field `key`".
template <typename T>
kelmora_common::Result<std::string> to_json_text(const T& record);
template <typename T>
kelmora_common::Result<T> from_json_text(std::string_view text);

// A list reads element by element; the first failing element fails the list.
template <typename T>
kelmora_common::Result<std::vector<T>> list_from_json(const nlohmann::json& value);

}  // namespace kelmora::agent::attachments
