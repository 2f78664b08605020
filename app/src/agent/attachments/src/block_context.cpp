/*
 * Turns attachment records into JSON and back, reporting bad input as an Error. Writing builds an
 * ordered tree and dumps it as text. Reading parses the text while watching for repeated keys,
 * lines the fields up by position whether they came as an object or an array, then checks the type
 * of each field the record knows. The first failure ends the read, so a caller never gets a
 * half-filled record.
 */
#include "kelmora/agent/attachments/block_context.hpp"

#include <array>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::attachments {

namespace fs = std::filesystem;
using kelmora_common::Error;
using kelmora_common::Result;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The bare std::unexpected converts to a Result of whatever value type the calling function
// returns.
std::unexpected<Error> bad(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// By default nlohmann's dump() throws on invalid UTF-8, so a path that is not valid UTF-8 becomes
// an Error here, before it enters a tree.
Result<std::string> path_text(const fs::path& path) {
  if (!kelmora_common::is_valid_utf8(path.native())) {
    return bad("path contains invalid UTF-8 characters");
  }
  return path.native();
}

// The fields of one record as given, by position in the declaration order: an object
// (any order, unknown keys skipped) or an array with one element per field.
template <std::size_t N>
Result<std::array<const json*, N>> fields_of(const json& value, std::string_view record,
                                             const std::array<std::string_view, N>& names,
                                             const std::array<bool, N>& required) {
  // A slot left null means an optional key was missing. The pointers lead into `value`, which must
  // outlive them.
  std::array<const json*, N> out{};
  if (value.is_array()) {
    // By position nothing may be left out, not even an optional field, which has to be given as
    // null. For 8 fields, 7 elements fail with "invalid length 7, expected struct ..." and 9 with
    // "expected fewer elements".
    if (value.size() != N) {
      if (value.size() > N) {
        return bad("invalid length " + std::to_string(value.size()) +
                   ", expected fewer elements in array");
      }
      return bad("invalid length " + std::to_string(value.size()) + ", expected struct " +
                 std::string(record) + " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return bad("invalid type: expected struct " + std::string(record));
  for (std::size_t i = 0; i < N; ++i) {
    // Only presence is checked here: a required key holding null passes and is refused later by
    // its typed reader.
    const auto it = value.find(names[i]);
    if (it != value.end()) {
      out[i] = &*it;
    } else if (required[i]) {
      return bad("missing field `" + std::string(names[i]) + "`");
    }
  }
  return out;
}

std::unexpected<Error> wrong_type(std::string_view field, std::string_view expected) {
  return bad("invalid type for `" + std::string(field) + "`: expected " + std::string(expected));
}

Result<std::uint64_t> read_u64(const json& v, std::string_view field) {
  // The parser stores integers without a minus sign as unsigned, so 5 passes while -1 and 5.0
  // fail. A tree built in code from a signed int is refused even when the number is positive.
  if (!v.is_number_unsigned()) return wrong_type(field, "u64");
  return v.get<std::uint64_t>();
}

Result<std::string> read_text(const json& v, std::string_view field) {
  if (!v.is_string()) return wrong_type(field, "a string");
  return v.get<std::string>();
}

Result<bool> read_flag(const json& v, std::string_view field) {
  if (!v.is_boolean()) return wrong_type(field, "a boolean");
  return v.get<bool>();
}

// Makes a key left out of an object and an explicit null mean the same for optional fields. The
// null pointer test has to come first.
bool absent(const json* v) {
  return v == nullptr || v->is_null();
}

}  // namespace

Result<ordered_json> to_json(const BlockContextSnapshot& s) {
  auto cwd = path_text(s.cwd);
  if (!cwd) return std::unexpected(cwd.error());
  // ordered_json keeps insertion order, so the assignments below fix the key order of the written
  // text.
  ordered_json out = ordered_json::object();
  out["block_id"] = s.block_id;
  out["command"] = s.command;
  out["cwd"] = *cwd;
  out["exit_code"] = s.exit_code ? ordered_json(*s.exit_code) : ordered_json(nullptr);
  out["duration_ms"] = s.duration_ms ? ordered_json(*s.duration_ms) : ordered_json(nullptr);
  out["output_text"] = s.output_text;
  out["output_truncated"] = s.output_truncated;
  out["failed"] = s.failed;
  return out;
}

Result<ordered_json> to_json(const AttachedBlock& b) {
  auto snapshot = to_json(b.snapshot);
  if (!snapshot) return std::unexpected(snapshot.error());
  ordered_json out = ordered_json::object();
  out["block_id"] = b.block_id;
  out["snapshot"] = std::move(*snapshot);
  return out;
}

Result<ordered_json> to_json(const UserBlockAttachment& a) {
  ordered_json out = ordered_json::object();
  out["name"] = a.name;
  out["is_image"] = a.is_image;
  if (a.path) {
    auto path = path_text(*a.path);
    if (!path) return std::unexpected(path.error());
    out["path"] = *path;
  } else {
    out["path"] = nullptr;
  }
  return out;
}

template <>
Result<BlockContextSnapshot> from_json(const json& value) {
  // A field's index here is also its index in kRequired, in `v` below and in the positional array
  // form. Reordering or inserting a name means changing them all together, and it changes how
  // stored arrays are read.
  static constexpr std::array<std::string_view, 8> kNames = {
      "block_id",    "command",          "cwd",   "exit_code", "duration_ms",
      "output_text", "output_truncated", "failed"};
  static constexpr std::array<bool, 8> kRequired = {true,  true, true, false,
                                                    false, true, true, true};
  auto f = fields_of(value, "BlockContextSnapshot", kNames, kRequired);
  if (!f) return std::unexpected(f.error());
  const auto& v = *f;
  BlockContextSnapshot s;
  // Required slots can be dereferenced directly because fields_of has already failed if one was
  // missing. Slots 3 and 4 may be null and go through absent() first.
  auto id = read_u64(*v[0], kNames[0]);
  if (!id) return std::unexpected(id.error());
  s.block_id = *id;
  auto command = read_text(*v[1], kNames[1]);
  if (!command) return std::unexpected(command.error());
  s.command = std::move(*command);
  auto cwd = read_text(*v[2], kNames[2]);
  if (!cwd) return std::unexpected(cwd.error());
  s.cwd = std::move(*cwd);
  if (!absent(v[3])) {
    if (!v[3]->is_number_integer()) return wrong_type(kNames[3], "i32");
    // Unsigned values are capped at the int64 maximum before the cast. Otherwise
    // 18446744073709551615 would turn into -1 and pass as an exit code; capped, it fails the
    // 32-bit range check below.
    const auto code =
        v[3]->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                  v[3]->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
            : v[3]->get<std::int64_t>();
    if (code < std::numeric_limits<std::int32_t>::min() ||
        code > std::numeric_limits<std::int32_t>::max()) {
      return wrong_type(kNames[3], "i32");
    }
    s.exit_code = static_cast<std::int32_t>(code);
  }
  if (!absent(v[4])) {
    auto ms = read_u64(*v[4], kNames[4]);
    if (!ms) return std::unexpected(ms.error());
    s.duration_ms = *ms;
  }
  auto text = read_text(*v[5], kNames[5]);
  if (!text) return std::unexpected(text.error());
  s.output_text = std::move(*text);
  auto truncated = read_flag(*v[6], kNames[6]);
  if (!truncated) return std::unexpected(truncated.error());
  s.output_truncated = *truncated;
  auto failed = read_flag(*v[7], kNames[7]);
  if (!failed) return std::unexpected(failed.error());
  s.failed = *failed;
  return s;
}

template <>
Result<AttachedBlock> from_json(const json& value) {
  static constexpr std::array<std::string_view, 2> kNames = {"block_id", "snapshot"};
  auto f = fields_of(value, "AttachedBlock", kNames, {true, true});
  if (!f) return std::unexpected(f.error());
  auto id = read_u64(*(*f)[0], kNames[0]);
  if (!id) return std::unexpected(id.error());
  // The nested value picks its form on its own, so an object may hold a positional snapshot, or
  // the reverse.
  auto snapshot = from_json<BlockContextSnapshot>(*(*f)[1]);
  if (!snapshot) return std::unexpected(snapshot.error());
  return AttachedBlock{*id, std::move(*snapshot)};
}

template <>
Result<UserBlockAttachment> from_json(const json& value) {
  static constexpr std::array<std::string_view, 3> kNames = {"name", "is_image", "path"};
  auto f = fields_of(value, "UserBlockAttachment", kNames, {true, true, false});
  if (!f) return std::unexpected(f.error());
  auto name = read_text(*(*f)[0], kNames[0]);
  if (!name) return std::unexpected(name.error());
  auto image = read_flag(*(*f)[1], kNames[1]);
  if (!image) return std::unexpected(image.error());
  UserBlockAttachment a{std::move(*name), *image, std::nullopt};
  if (!absent((*f)[2])) {
    auto path = read_text(*(*f)[2], kNames[2]);
    if (!path) return std::unexpected(path.error());
    a.path = fs::path(std::move(*path));
  }
  return a;
}

template <typename T>
Result<std::string> to_json_text(const T& record) {
  auto value = to_json(record);
  if (!value) return std::unexpected(value.error());
  return value->dump();
}

template <typename T>
Result<T> from_json_text(std::string_view text) {
  // nlohmann keeps the last of two equal keys; a record must refuse them instead.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> duplicate;
  // Keeps one set of seen keys per open object, innermost last. The "block_id" of an attached
  // block and the one inside its snapshot land in different sets and don't clash. Unknown keys are
  // watched too, so repeating one also fails.
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == json::parse_event_t::key && !open.empty() && !duplicate) {
      const auto& key = parsed.get_ref<const std::string&>();
      // insert() reports false for a key already in the set. Only the first repeat is kept for the
      // message.
      if (!open.back().insert(key).second) duplicate = key;
    }
    // Returning false would drop the value from the parsed tree.
    return true;
  };
  // Without exceptions a syntax error comes back as a discarded value. The duplicate is tested
  // first, so the broken text {"a":1,"a":2 is reported as a duplicate field, not as invalid JSON.
  const auto value = json::parse(text, watch, /*allow_exceptions=*/false);
  if (duplicate) return bad("duplicate field `" + *duplicate + "`");
  if (value.is_discarded()) return bad("invalid JSON");
  return from_json<T>(value);
}

template <typename T>
Result<std::vector<T>> list_from_json(const json& value) {
  if (!value.is_array()) return bad("invalid type: expected a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto record = from_json<T>(element);
    // Records already read are dropped with the list, and the error does not say which element
    // failed.
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

// These template bodies are visible only in this source file, so other files can link only against
// the types instantiated here. A new record type needs its own line below, besides its to_json
// overload and from_json specialization.
#define KELMORA_BLOCK_CONTEXT_RECORD(T)                   \
  template Result<std::string> to_json_text<T>(const T&); \
  template Result<T> from_json_text<T>(std::string_view); \
  template Result<std::vector<T>> list_from_json<T>(const json&);
KELMORA_BLOCK_CONTEXT_RECORD(BlockContextSnapshot)
KELMORA_BLOCK_CONTEXT_RECORD(AttachedBlock)
KELMORA_BLOCK_CONTEXT_RECORD(UserBlockAttachment)
#undef KELMORA_BLOCK_CONTEXT_RECORD

}  // namespace kelmora::agent::attachments
