/*
 * Turns agent blocks into their stored JSON form and back. Writing runs from write_kind through
 * write_fields and, for the two group kinds, back through write_blocks and write_block; the public
 * writers do this inside guarded_write, which turns an unwritable path into an error result.
 * Reading text first parses it under StrictParse, which refuses repeated known members and deep
 * nesting, then hands the value to the readers that also take parsed values. A top-level kind is
 * read strictly, while a broken element of a group becomes Empty. The position of a name in
 * kKindNames links both directions to the variant.
 */
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "kelmora/agent/controller/blocks.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::controller {

namespace {

namespace fs = std::filesystem;
namespace stored = kelmora::agent::attachments;
using kelmora_common::Error;
using nlohmann::json;
using nlohmann::ordered_json;

// The position here is the alternative's index in AgentBlockKind: kind_name looks names up by
// kind.index() and read_fields switches on the same number. A new kind must take the same place in
// the variant, in this table and in the switch. "Empty" is 12, which kind_from_json_value tests by
// number.
constexpr std::array<std::string_view, 15> kKindNames = {
    "UserQuery",    "AgentMessage", "SystemNote",   "ApprovalRequest", "UserQuestion",
    "ActionResult", "ToolStep",     "ThinkingStep", "PlanReview",      "QueuedMessage",
    "Loading",      "Error",        "Empty",        "ActivityGroup",   "TurnGroup"};

// This table and the three below follow the order of their enums: the writer indexes them with the
// cast value and read_enum casts the position back. A changed spelling would make rows already
// stored unreadable.
constexpr std::array<std::string_view, 4> kApprovalNames = {"Pending", "Approved", "ApprovedAlways",
                                                            "Rejected"};
constexpr std::array<std::string_view, 3> kPlanNames = {"Pending", "Approved", "Refining"};
constexpr std::array<std::string_view, 3> kStepNames = {"Running", "Done", "Error"};
constexpr std::array<std::string_view, 5> kErrorKindNames = {"Auth", "InsufficientCredits",
                                                             "Network", "Busy", "Internal"};

// Counts open objects and arrays together: 127 pass and the 128th is refused. A group inside a
// group costs four of them: the kind's object, its fields, the block list and the block's object.
constexpr std::size_t kMaxDepth = 128;

// --- writing ---------------------------------------------------------------------------

// Thrown inside the writer only, for a path that is not valid UTF-8; caught below.
struct BadPath {
  std::string path;
};

// Writes an absent value as null instead of leaving the member out. Fields::optional reads null
// and a missing member alike, so both forms come back as absent.
template <typename J>
J optional_value(const auto& value) {
  return value ? J(*value) : J(nullptr);
}

template <typename J>
J uuid_value(const Uuid& id) {
  return J(id.to_string());
}

// The records attached to a request have their own stored form; `path` is the one path
// in the record that can fail its write.
template <typename J, typename Record>
J record_value(const Record& record, const fs::path& path) {
  auto value = stored::to_json(record);
  // Thrown rather than returned because the writers above this call hand back plain JSON values
  // and have no error result; guarded_write catches it at the outermost call.
  if (!value) throw BadPath{path.native()};
  return J(std::move(*value));
}

// Declared ahead because the writers call each other in a ring: a block writes its kind, the kind
// its fields, and a group's fields write blocks again.
template <typename J>
J write_block(const AgentBlock& block);

template <typename J>
J write_blocks(const std::vector<AgentBlock>& blocks) {
  J out = J::array();
  for (const auto& b : blocks) out.push_back(write_block<J>(b));
  return out;
}

// With ordered_json the order of the assignments is the order of the members in the stored text;
// plain json sorts them by name. The member names must agree with those read_fields asks for and
// those listed in known_members.
template <typename J>
J write_fields(const AgentBlockKind& kind) {
  J f = J::object();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, UserQuery>) {
          f["text"] = k.text;
          J attached = J::array();
          for (const auto& a : k.attached_blocks) {
            attached.push_back(record_value<J>(a, a.snapshot.cwd));
          }
          f["attached_blocks"] = std::move(attached);
          J attachments = J::array();
          for (const auto& a : k.attachments) {
            // The path serves only to name the culprit in an error, so an attachment without one
            // can pass an empty path.
            attachments.push_back(record_value<J>(a, a.path.value_or(fs::path())));
          }
          f["attachments"] = std::move(attachments);
          f["checkpoint"] = optional_value<J>(k.checkpoint);
        } else if constexpr (std::is_same_v<K, AgentMessage>) {
          f["text"] = k.text;
          f["is_streaming"] = k.is_streaming;
        } else if constexpr (std::is_same_v<K, SystemNote>) {
          f["text"] = k.text;
        } else if constexpr (std::is_same_v<K, ApprovalRequest>) {
          f["action_id"] = uuid_value<J>(k.action_id);
          f["command"] = k.command;
          f["reason"] = k.reason;
          f["status"] = std::string(kApprovalNames[static_cast<std::size_t>(k.status)]);
        } else if constexpr (std::is_same_v<K, UserQuestion>) {
          f["action_id"] = uuid_value<J>(k.action_id);
          J questions = J::array();
          for (const auto& q : k.questions) questions.push_back(J(tools::to_json(q)));
          f["questions"] = std::move(questions);
          f["current"] = k.current;
          J answers = J::array();
          for (const auto& list : k.answers) {
            // The list of lists is kept as it is, empty inner lists included: answers of {"a"} and
            // {} become [["a"],[]], so the positions of the later lists do not shift.
            J inner = J::array();
            for (const auto& a : list) inner.push_back(a);
            answers.push_back(std::move(inner));
          }
          f["answers"] = std::move(answers);
          f["status"] = J(tools::to_json(k.status));
        } else if constexpr (std::is_same_v<K, ActionResult>) {
          f["action_id"] = uuid_value<J>(k.action_id);
          f["command"] = k.command;
          f["exit_code"] = optional_value<J>(k.exit_code);
          f["output_preview"] = k.output_preview;
        } else if constexpr (std::is_same_v<K, ToolStep>) {
          f["tool_id"] = k.tool_id;
          f["name"] = k.name;
          f["icon"] = k.icon;
          f["args_summary"] = k.args_summary;
          f["status"] = std::string(kStepNames[static_cast<std::size_t>(k.status)]);
          f["result_summary"] = optional_value<J>(k.result_summary);
          f["duration_ms"] = optional_value<J>(k.duration_ms);
          f["expanded"] = k.expanded;
          f["diff"] = k.diff ? J(tools::edit_diff::to_json(*k.diff)) : J(nullptr);
        } else if constexpr (std::is_same_v<K, ThinkingStep>) {
          f["content"] = k.content;
          f["complete"] = k.complete;
          f["expanded"] = k.expanded;
        } else if constexpr (std::is_same_v<K, PlanReview>) {
          f["plan_id"] = uuid_value<J>(k.plan_id);
          f["content"] = k.content;
          f["status"] = std::string(kPlanNames[static_cast<std::size_t>(k.status)]);
        } else if constexpr (std::is_same_v<K, QueuedMessage>) {
          f["queue_id"] = uuid_value<J>(k.queue_id);
          f["text"] = k.text;
        } else if constexpr (std::is_same_v<K, Loading>) {
          f["message"] = k.message;
        } else if constexpr (std::is_same_v<K, ErrorBlock>) {
          f["message"] = k.message;
          f["kind"] = std::string(kErrorKindNames[static_cast<std::size_t>(k.kind)]);
        } else if constexpr (std::is_same_v<K, ActivityGroup>) {
          // Nested blocks are written whole, with id, conversation and creation time, because no
          // row of their own could hold these. The text of a top-level kind carries none of them.
          f["blocks"] = write_blocks<J>(k.blocks);
          f["expanded"] = k.expanded;
        } else if constexpr (std::is_same_v<K, TurnGroup>) {
          f["children"] = write_blocks<J>(k.children);
          f["expanded"] = k.expanded;
          f["started_at_ms"] = k.started_at_ms;
          f["duration_ms"] = optional_value<J>(k.duration_ms);
          f["status_note"] = optional_value<J>(k.status_note);
        }
      },
      kind);
  return f;
}

// Empty is the bare string "Empty"; any other kind is an object with one member, such as
// {"Loading":{"message":"Working"}}. Empty has to be handled here because write_fields has no
// branch for it and would give an empty object.
template <typename J>
J write_kind(const AgentBlockKind& kind) {
  if (std::holds_alternative<Empty>(kind)) return J("Empty");
  J out = J::object();
  out[std::string(kind_name(kind))] = write_fields<J>(kind);
  return out;
}

template <typename J>
J write_block(const AgentBlock& block) {
  J out = J::object();
  out["id"] = block.id;
  out["conversation_id"] = uuid_value<J>(block.conversation_id);
  out["created_at_unix_ms"] = block.created_at_unix_ms;
  out["kind"] = write_kind<J>(block.kind);
  return out;
}

// A single bad path fails the whole write, even when it sits in a block deep inside a group, so no
// partly written value gets out. Exceptions of other types pass through. The path is made valid
// UTF-8 for the message, since its raw bytes are what failed.
template <typename J, typename F>
Result<J> guarded_write(F&& write) {
  try {
    return write();
  } catch (const BadPath& bad) {
    return kelmora_common::fail("write agent block",
                                "path is not valid UTF-8: " + kelmora_common::utf8_lossy(bad.path));
  }
}

// An indent of -1 gives compact text on one line. The replace handler writes U+FFFD for invalid
// UTF-8 inside strings, where the default handler would throw, so stray bytes in a command's
// output do not stop the block from being saved.
std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// --- reading ---------------------------------------------------------------------------

#define KTRY(var, expr)                                            \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

// Builds the error of all readers in this file. Callers return it directly from functions of any
// Result type, since std::unexpected converts to each of them.
std::unexpected<Error> bad(std::string_view what, std::string_view why) {
  return std::unexpected(Error(std::string("read ") + std::string(what), why));
}

// The scalar readers take the exact JSON type and convert nothing: the string "true" is no boolean
// and the number 5 is no string. `what` is the record and member named in the error, such as
// "ToolStep.icon".
Result<std::string> read_string(const json& v, std::string_view what) {
  if (!v.is_string()) return bad(what, "expected a string");
  return v.get<std::string>();
}
Result<bool> read_bool(const json& v, std::string_view what) {
  if (!v.is_boolean()) return bad(what, "expected a boolean");
  return v.get<bool>();
}
// The parser keeps a non-negative integer as unsigned, a negative one as signed and a number with
// a fraction as a float, so -1 and 5.0 are both refused here.
Result<std::uint64_t> read_u64(const json& v, std::string_view what) {
  if (!v.is_number_unsigned()) return bad(what, "expected an unsigned integer");
  return v.get<std::uint64_t>();
}
// Takes both integer forms, because the same number can arrive as either: a parsed 7 is unsigned,
// while a value that block_to_json_value built from a signed member is signed. The range is
// checked before the cast, as a number above INT64_MAX would otherwise turn negative.
Result<std::int64_t> read_i64(const json& v, std::string_view what) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return bad(what, "integer out of range");
    }
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) return bad(what, "expected an integer");
  return v.get<std::int64_t>();
}
Result<std::int32_t> read_i32(const json& v, std::string_view what) {
  KTRY(wide, read_i64(v, what));
  // Narrowing happens after this check, so 3000000000 is an error and not a negative exit code.
  if (wide < INT32_MIN || wide > INT32_MAX) return bad(what, "integer out of range");
  return static_cast<std::int32_t>(wide);
}
// Takes 32 hex digits in a row or the 36-character form with hyphens after digits 8, 12, 16 and
// 20. Since exactly 32 characters must be left once the hyphens are gone, a 36-character text with
// a fifth hyphen is refused, and so is a 32-character text with any.
Result<Uuid> read_uuid(const json& v, std::string_view what) {
  if (!v.is_string()) return bad(what, "expected a UUID string");
  const auto& text = v.get_ref<const std::string&>();
  std::string hex;
  for (char c : text) {
    if (c != '-') hex.push_back(c);
  }
  bool hyphenated =
      text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
  if (hex.size() != 32 || !(hyphenated || text.size() == 32)) return bad(what, "invalid UUID");
  Uuid id;
  for (std::size_t i = 0; i < 16; ++i) {
    auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, id.bytes[i], 16);
    // from_chars stops at the first character that is no digit and still reports success if it
    // read one, so "0x" would pass as 0. Requiring `end` to be two characters on catches that.
    if (ec != std::errc() || end != hex.data() + 2 * i + 2) return bad(what, "invalid UUID");
  }
  return id;
}

// The match is exact, case included, and the position found becomes the enum value: "Done" is at
// position 1 of kStepNames and gives the ToolStepStatus with value 1. An unknown name is an error
// rather than a default.
template <typename E, std::size_t N>
Result<E> read_enum(const json& v, const std::array<std::string_view, N>& names,
                    std::string_view what) {
  if (!v.is_string()) return bad(what, "expected a string");
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return bad(what, "unknown value \"" + text + "\"");
}

// Reads strictly: the first element that fails ends the reading and its error is returned for the
// whole list. Group children do not come through here, because they tolerate broken elements.
template <typename F>
auto read_list(const json& v, std::string_view what, F&& read_item)
    -> Result<std::vector<typename decltype(read_item(v))::value_type>> {
  using T = typename decltype(read_item(v))::value_type;
  if (!v.is_array()) return bad(what, "expected an array");
  std::vector<T> out;
  for (const auto& item : v) {
    auto r = read_item(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// The members of one record's object.
class Fields {
 public:
  // The only way to get a Fields, so `object_` is known to be an object by the time find looks up
  // a member.
  static Result<Fields> of(const json& v, std::string_view record) {
    if (!v.is_object()) return bad(record, "expected an object");
    return Fields(v, record);
  }

  // Gives null for a missing member but a pointer to a JSON null for one stored as null, which
  // lets the callers treat the two differently. Members that no reader asks for go unnoticed, so
  // an unknown one does not fail the record.
  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  // A member that must be present.
  template <typename F>
  auto required(std::string_view key, F&& read) const -> decltype(read(json(), key)) {
    const json* v = find(key);
    if (!v) return bad(record_, "missing member `" + std::string(key) + "`");
    return read(*v, label(key));
  }

  // A member that may be missing and takes `fallback` then.
  template <typename F, typename T>
  auto or_default(std::string_view key, F&& read, T fallback) const -> decltype(read(json(), key)) {
    const json* v = find(key);
    // The fallback stands in for a missing member alone. A member present as null goes to `read`,
    // so "expanded": null is an error here, unlike in `optional`.
    if (!v) return fallback;
    return read(*v, label(key));
  }

  // An optional member: missing or null is absent.
  template <typename F>
  auto optional(std::string_view key, F&& read) const
      -> Result<std::optional<typename decltype(read(json(), key))::value_type>> {
    using T = typename decltype(read(json(), key))::value_type;
    const json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    // A member that is present but of the wrong type is still an error; it does not count as
    // absent.
    auto r = read(*v, label(key));
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }

 private:
  Fields(const json& v, std::string_view record) : object_(v), record_(record) {}
  std::string label(std::string_view key) const {
    return std::string(record_) + "." + std::string(key);
  }
  // Borrowed, like the record name below: a Fields must not outlive the value it was made from.
  // The readers here use it as a local while the caller holds the value.
  const json& object_;
  std::string_view record_;
};

Result<std::vector<std::string>> read_strings(const json& v, std::string_view what) {
  return read_list(v, what, [&](const json& item) { return read_string(item, what); });
}

// Questions and diffs are the tools' records: their reader also takes the positional array
// forms stored blocks may hold.
Result<QuestionItem> read_question(const json& v) {
  return tools::question_item_from_json(v);
}

// The unnamed parameter is there to fit the callbacks of Fields, which pass the member's label to
// each reader.
Result<EditDiff> read_diff(const json& v, std::string_view) {
  return tools::edit_diff::edit_diff_from_json(v);
}

Result<std::vector<AgentBlock>> nested(const json& v, std::string_view what,
                                       const kelmora_common::Clock& clock) {
  // Checked here as well as in read_nested_blocks so that the error names the group's member, such
  // as "TurnGroup.children". Past this point a bad element no longer fails the group.
  if (!v.is_array()) return bad(what, "expected an array");
  return read_nested_blocks(v, clock);
}

// Reads the members of the kind at position `index` of kKindNames. The first member that fails
// decides the error returned. Each case needs its braces, because KTRY declares variables in the
// scope it is used in.
Result<AgentBlockKind> read_fields(std::size_t index, const json& v,
                                   const kelmora_common::Clock& clock) {
  std::string_view name = kKindNames[index];
  KTRY(f, Fields::of(v, name));
  auto uuid = [](const json& j, std::string_view w) { return read_uuid(j, w); };
  switch (index) {
    case 0: {
      KTRY(text, f.required("text", read_string));
      KTRY(attached, f.required("attached_blocks", [](const json& list, std::string_view) {
        return stored::list_from_json<AttachedBlock>(list);
      }));
      // A request stored without "attachments" reads as having none, while "attached_blocks" has
      // to be there, even if empty.
      KTRY(attachments, f.or_default(
                            "attachments",
                            [](const json& list, std::string_view) {
                              return stored::list_from_json<UserBlockAttachment>(list);
                            },
                            std::vector<UserBlockAttachment>{}));
      KTRY(checkpoint, f.optional("checkpoint", read_string));
      return UserQuery{std::move(text), std::move(attached), std::move(attachments),
                       std::move(checkpoint)};
    }
    case 1: {
      KTRY(text, f.required("text", read_string));
      KTRY(streaming, f.or_default("is_streaming", read_bool, false));
      return AgentMessage{std::move(text), streaming};
    }
    case 2: {
      KTRY(text, f.required("text", read_string));
      return SystemNote{std::move(text)};
    }
    case 3: {
      KTRY(id, f.required("action_id", uuid));
      KTRY(command, f.required("command", read_string));
      KTRY(reason, f.required("reason", read_string));
      KTRY(status, f.required("status", [](const json& j, std::string_view w) {
        return read_enum<ApprovalStatus>(j, kApprovalNames, w);
      }));
      return ApprovalRequest{id, std::move(command), std::move(reason), status};
    }
    case 4: {
      KTRY(id, f.required("action_id", uuid));
      KTRY(questions, f.required("questions", [](const json& list, std::string_view what) {
        return read_list(list, what, [](const json& item) { return read_question(item); });
      }));
      KTRY(current, f.required("current", read_u64));
      KTRY(answers, f.required("answers", [](const json& list, std::string_view what) {
        return read_list(list, what, [&](const json& item) { return read_strings(item, what); });
      }));
      KTRY(status, f.required("status", [](const json& j, std::string_view) {
        return tools::question_status_from_json(j);
      }));
      return UserQuestion{id, std::move(questions), current, std::move(answers), status};
    }
    case 5: {
      KTRY(id, f.required("action_id", uuid));
      KTRY(command, f.required("command", read_string));
      // No exit code stays distinct from 0: a missing or null member gives an empty optional.
      KTRY(exit_code, f.optional("exit_code", read_i32));
      KTRY(preview, f.required("output_preview", read_string));
      return ActionResult{id, std::move(command), exit_code, std::move(preview)};
    }
    case 6: {
      ToolStep s;
      KTRY(tool_id, f.required("tool_id", read_string));
      KTRY(tname, f.required("name", read_string));
      KTRY(icon, f.required("icon", read_string));
      KTRY(args, f.required("args_summary", read_string));
      KTRY(status, f.required("status", [](const json& j, std::string_view w) {
        return read_enum<ToolStepStatus>(j, kStepNames, w);
      }));
      KTRY(summary, f.optional("result_summary", read_string));
      KTRY(duration, f.optional("duration_ms", read_i64));
      KTRY(expanded, f.or_default("expanded", read_bool, false));
      KTRY(diff, f.optional("diff", read_diff));
      return ToolStep{std::move(tool_id), std::move(tname), std::move(icon),
                      std::move(args),    status,           std::move(summary),
                      duration,           expanded,         std::move(diff)};
    }
    case 7: {
      KTRY(content, f.required("content", read_string));
      KTRY(complete, f.required("complete", read_bool));
      KTRY(expanded, f.or_default("expanded", read_bool, false));
      return ThinkingStep{std::move(content), complete, expanded};
    }
    case 8: {
      KTRY(id, f.required("plan_id", uuid));
      KTRY(content, f.required("content", read_string));
      KTRY(status, f.required("status", [](const json& j, std::string_view w) {
        return read_enum<PlanStatus>(j, kPlanNames, w);
      }));
      return PlanReview{id, std::move(content), status};
    }
    case 9: {
      KTRY(id, f.required("queue_id", uuid));
      KTRY(text, f.required("text", read_string));
      return QueuedMessage{id, std::move(text)};
    }
    case 10: {
      KTRY(message, f.required("message", read_string));
      return Loading{std::move(message)};
    }
    case 11: {
      KTRY(message, f.required("message", read_string));
      KTRY(kind, f.required("kind", [](const json& j, std::string_view w) {
        return read_enum<ErrorKind>(j, kErrorKindNames, w);
      }));
      return ErrorBlock{std::move(message), kind};
    }
    case 13: {
      // The clock travels down with the nested blocks because each block read is stamped with its
      // reading time.
      KTRY(blocks, f.required("blocks", [&](const json& j, std::string_view w) {
        return nested(j, w, clock);
      }));
      KTRY(expanded, f.or_default("expanded", read_bool, false));
      return ActivityGroup{std::move(blocks), expanded};
    }
    case 14: {
      KTRY(children, f.required("children", [&](const json& j, std::string_view w) {
        return nested(j, w, clock);
      }));
      // Required here, while the other kinds that have "expanded" take a missing one as false.
      KTRY(expanded, f.required("expanded", read_bool));
      KTRY(started, f.required("started_at_ms", read_i64));
      KTRY(duration, f.optional("duration_ms", read_i64));
      KTRY(note, f.optional("status_note", read_string));
      return TurnGroup{std::move(children), expanded, started, duration, std::move(note)};
    }
    // Position 12, Empty, has no case because kind_from_json_value settles it before calling this
    // function.
    default:
      return bad(name, "unexpected variant");
  }
}

std::optional<std::size_t> kind_index(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return i;
  }
  return std::nullopt;
}

Instant monotonic_now(const kelmora_common::Clock& clock) {
  return clock.now();
}

// The members each stored record knows, with the record a member holds (a list of them when
// `list`). The text reader refuses a known member given twice and skips repeats of any
// other name, as it skips the member itself.
struct KnownMember {
  std::string_view name;
  std::string_view holds = {};  // record held by the member, none for plain values
  bool list = false;
  bool lenient = false;  // a group's block list, read element by element
};

// The order inside each list matters: for a record stored as an array, StrictParse finds the
// member by its position. A record or member not listed here is not checked, so a repeat of it
// would pass the parser unnoticed. The table is built once, on the first call.
const std::vector<KnownMember>* known_members(std::string_view record) {
  static const std::map<std::string_view, std::vector<KnownMember>> table = {
      {"UserQuery",
       {{"text"},
        {"attached_blocks", "AttachedBlock", true},
        {"attachments", "UserBlockAttachment", true},
        {"checkpoint"}}},
      {"AgentMessage", {{"text"}, {"is_streaming"}}},
      {"SystemNote", {{"text"}}},
      {"ApprovalRequest", {{"action_id"}, {"command"}, {"reason"}, {"status"}}},
      {"UserQuestion",
       {{"action_id"}, {"questions", "QuestionItem", true}, {"current"}, {"answers"}, {"status"}}},
      {"ActionResult", {{"action_id"}, {"command"}, {"exit_code"}, {"output_preview"}}},
      {"ToolStep",
       {{"tool_id"},
        {"name"},
        {"icon"},
        {"args_summary"},
        {"status"},
        {"result_summary"},
        {"duration_ms"},
        {"expanded"},
        {"diff", "EditDiff"}}},
      {"ThinkingStep", {{"content"}, {"complete"}, {"expanded"}}},
      {"PlanReview", {{"plan_id"}, {"content"}, {"status"}}},
      {"QueuedMessage", {{"queue_id"}, {"text"}}},
      {"Loading", {{"message"}}},
      {"Error", {{"message"}, {"kind"}}},
      {"ActivityGroup", {{"blocks", {}, false, true}, {"expanded"}}},
      {"TurnGroup",
       {{"children", {}, false, true},
        {"expanded"},
        {"started_at_ms"},
        {"duration_ms"},
        {"status_note"}}},
      {"AttachedBlock", {{"block_id"}, {"snapshot", "BlockContextSnapshot"}}},
      {"BlockContextSnapshot",
       {{"block_id"},
        {"command"},
        {"cwd"},
        {"exit_code"},
        {"duration_ms"},
        {"output_text"},
        {"output_truncated"},
        {"failed"}}},
      {"UserBlockAttachment", {{"name"}, {"is_image"}, {"path"}}},
      {"QuestionItem",
       {{"header"}, {"question"}, {"options", "QuestionOption", true}, {"multi_select"}}},
      {"QuestionOption", {{"label"}, {"description"}}},
      {"EditDiff", {{"files", "FileDiff", true}}},
      {"FileDiff", {{"path"}, {"added"}, {"removed"}, {"lines", "DiffLine", true}, {"truncated"}}},
      {"DiffLine", {{"kind"}, {"text"}}},
  };
  auto it = table.find(record);
  return it == table.end() ? nullptr : &it->second;
}

// Refuses what the text reader must refuse beyond a generic parse: a known member given
// twice outside the group lists, and nesting of 128 levels or more.
class StrictParse {
 public:
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // The parser calls this at each event. It always returns true, which keeps the value, so
  // refusing is done by throwing out of the parse.
  bool operator()(int, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // open reads the parent from the back of `frames_`, so it has to run before the new frame
        // is pushed.
        frames_.push_back(open(event == E::object_start));
        if (frames_.size() >= kMaxDepth) throw Refused("nesting is too deep");
        break;
      case E::object_end:
      case E::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case E::key: {
        auto& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        // The name goes into the set only when it is a known one, so repeats of unknown names
        // never meet the duplicate check.
        if (knows(frame, frame.key) && !frame.keys.insert(frame.key).second) {
          throw Refused("duplicate member `" + frame.key + "`");
        }
        break;
      }
      case E::value:
        // This event comes for plain values only; open moves the position on for objects and
        // arrays inside a list.
        if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().position;
        break;
    }
    return true;
  }

 private:
  // What a frame is read as: the kind's one-member object, a record's members (by name,
  // or by position in a record's array form), a list of records, or anything (nothing
  // checked inside).
  enum class Shape { Anything, Kind, Record, Positional, List };
  // One open object or array. `key` is the member last seen in an object, `position` the index of
  // the next element in an array. `record` is a view and must point at names that outlive the
  // parse, as those in the static tables do.
  struct Frame {
    bool is_object = false;
    Shape shape = Shape::Anything;
    std::string_view record;
    std::set<std::string> keys;
    std::string key;
    std::size_t position = 0;
  };

  // In the outer object each variant name counts as known. This catches a text with "Loading"
  // twice: the parsed object would keep one of the two and then pass the one-member check in
  // kind_from_json_value.
  static bool knows(const Frame& frame, std::string_view key) {
    if (frame.shape == Shape::Kind) return kind_index(key).has_value();
    if (frame.shape != Shape::Record) return false;
    return find_member(frame.record, key) != nullptr;
  }

  static const KnownMember* find_member(std::string_view record, std::string_view key) {
    const auto* members = known_members(record);
    if (!members) return nullptr;
    for (const auto& m : *members) {
      if (m.name == key) return &m;
    }
    return nullptr;
  }

  // Decides how a member's value is checked. Plain values and a group's block list become
  // Anything, so repeated members inside nested blocks are not refused, though their depth still
  // counts. An array is a list of records when the member is a list, otherwise one record written
  // by position.
  static Frame holding(const KnownMember* member, bool is_object) {
    Frame f{is_object, Shape::Anything, {}, {}, {}, 0};
    if (!member || member->lenient || member->holds.empty()) return f;
    f.record = member->holds;
    if (is_object) {
      f.shape = Shape::Record;
    } else {
      f.shape = member->list ? Shape::List : Shape::Positional;
    }
    return f;
  }

  Frame open(bool is_object) {
    if (frames_.empty())
      return {is_object, is_object ? Shape::Kind : Shape::Anything, {}, {}, {}, 0};
    // The reference stays valid because `frames_` grows only after this function has returned.
    Frame& parent = frames_.back();
    const KnownMember* member = nullptr;
    switch (parent.shape) {
      case Shape::Anything:
        return {is_object, Shape::Anything, {}, {}, {}, 0};
      case Shape::Kind:
        if (auto index = kind_index(parent.key)) {
          return {
              is_object, is_object ? Shape::Record : Shape::Anything, kKindNames[*index], {}, {},
              0};
        }
        return {is_object, Shape::Anything, {}, {}, {}, 0};
      case Shape::Record:
        member = find_member(parent.record, parent.key);
        break;
      case Shape::Positional: {
        const auto* members = known_members(parent.record);
        // For a question stored as ["h","q",[...],false], the two strings have moved the position
        // to 2, so the inner array is looked up as "options". The lookup comes before the position
        // moves on.
        if (members && parent.position < members->size()) member = &(*members)[parent.position];
        break;
      }
      case Shape::List: {
        // The List case returns early, so it counts its element itself. The elements take over the
        // list's record name: objects are checked by member name, arrays by position.
        ++parent.position;
        return {is_object, is_object ? Shape::Record : Shape::Positional, parent.record, {}, {}, 0};
      }
    }
    if (!parent.is_object) ++parent.position;
    return holding(member, is_object);
  }

  std::vector<Frame> frames_;
};

}  // namespace

// Times before 1970 become 0, so the result is never negative.
std::int64_t unix_ms(kelmora_common::Clock::WallTime time) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

std::string_view kind_name(const AgentBlockKind& kind) {
  return kKindNames[kind.index()];
}

// Compares the child blocks in order and the expanded state too, so two groups with the same
// blocks differ when one is open and the other closed.
bool operator==(const ActivityGroup& a, const ActivityGroup& b) {
  return a.blocks == b.blocks && a.expanded == b.expanded;
}
bool operator==(const TurnGroup& a, const TurnGroup& b) {
  return a.children == b.children && a.expanded == b.expanded &&
         a.started_at_ms == b.started_at_ms && a.duration_ms == b.duration_ms &&
         a.status_note == b.status_note;
}

// Uses ordered_json so that the text keeps the order in which write_fields assigns the members.
// Only the kind is written; the block's id, conversation and time are left to the caller.
Result<std::string> kind_to_json_text(const AgentBlockKind& kind) {
  return guarded_write<std::string>([&] { return dump(write_kind<ordered_json>(kind)); });
}

// Gives a value and not text, so the replacing of invalid UTF-8 done in dump does not take place
// here: strings hold their bytes as they were.
Result<json> block_to_json_value(const AgentBlock& block) {
  return guarded_write<json>([&] { return write_block<json>(block); });
}

// Takes the two forms write_kind produces, and {"Empty":null} besides. Repeated members cannot be
// seen at this stage, because a parsed object holds a name once; that check belongs to
// kind_from_json_text.
Result<AgentBlockKind> kind_from_json_value(const json& value, const kelmora_common::Clock& clock) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>() == "Empty") return Empty{};
    return bad("agent block kind", "a bare string names no variant with fields");
  }
  if (!value.is_object()) return bad("agent block kind", "expected an object or \"Empty\"");
  if (value.size() != 1) return bad("agent block kind", "expected exactly one member");
  auto first = value.begin();
  const std::string& name = first.key();
  const json& fields = first.value();
  auto index = kind_index(name);
  if (!index) return bad("agent block kind", "unknown variant `" + name + "`");
  if (*index == 12) {
    if (fields.is_null()) return Empty{};
    return bad("Empty", "expected null");
  }
  return read_fields(*index, fields, clock);
}

Result<AgentBlockKind> kind_from_json_text(std::string_view text,
                                           const kelmora_common::Clock& clock) {
  json value;
  try {
    StrictParse check;
    // Passed by reference so that the stack of open frames lives in this one checker and not in
    // copies of it.
    value = json::parse(text, std::ref(check));
  } catch (const StrictParse::Refused& refused) {
    // Refused does not derive from json::exception, so it needs a handler of its own to become an
    // error result like a syntax error.
    return bad("agent block kind", refused.what());
  } catch (const json::exception& e) {
    return bad("agent block kind", e.what());
  }
  return kind_from_json_value(value, clock);
}

Result<AgentBlock> block_from_json_value(const json& value, const kelmora_common::Clock& clock) {
  KTRY(f, Fields::of(value, "AgentBlock"));
  KTRY(id, f.required("id", read_u64));
  KTRY(conversation, f.required("conversation_id", read_uuid));
  KTRY(created, f.required("created_at_unix_ms", read_i64));
  KTRY(kind, f.required("kind", [&](const json& k, std::string_view) {
    return kind_from_json_value(k, clock);
  }));
  // The monotonic time is not part of the stored form, so the block gets the moment of its
  // reading, while the creation time comes from the record.
  return AgentBlock{id, conversation, created, std::move(kind), monotonic_now(clock)};
}

// Fails only when the value is not an array. A broken element becomes an Empty block, so the
// result has as many blocks as the array: of three elements with a bad middle one, the second
// comes back as Empty with id 1.
Result<std::vector<AgentBlock>> read_nested_blocks(const json& value,
                                                   const kelmora_common::Clock& clock) {
  if (!value.is_array()) return bad("nested blocks", "expected an array");
  std::vector<AgentBlock> out;
  std::uint64_t position = 0;
  for (const auto& item : value) {
    AgentBlock fallback{position, Uuid{}, unix_ms(clock.wall_now()), Empty{}, monotonic_now(clock)};
    // An element may be a whole block or a bare kind. A bare kind takes its position as id, a
    // default Uuid and the current time. When an element with both members fails to read, the
    // whole fallback is used, even if its own id was good.
    if (item.is_object() && item.contains("id") && item.contains("kind")) {
      auto block = block_from_json_value(item, clock);
      out.push_back(block ? std::move(*block) : std::move(fallback));
    } else {
      auto kind = kind_from_json_value(item, clock);
      if (kind) fallback.kind = std::move(*kind);
      out.push_back(std::move(fallback));
    }
    ++position;
  }
  return out;
}

// Takes the title from the first 60 characters of a stored request. No text, unreadable text,
// another kind of block or a request of white space alone all give "Conversation".
std::string conversation_title(const std::optional<std::string_view>& kind_json) {
  constexpr std::string_view kDefault = "Conversation";
  if (!kind_json) return std::string(kDefault);
  auto kind = kind_from_json_text(*kind_json);
  if (!kind || !std::holds_alternative<UserQuery>(*kind)) return std::string(kDefault);
  // A view into `kind`, which therefore has to live until the title has been copied out.
  std::string_view text = std::get<UserQuery>(*kind).text;
  // Unicode white space at both ends.
  auto decode = [](std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The first byte tells the length of the character and the mask in the next line keeps its
    // payload bits. For E3 80 80 the length is 3, E3 & 0x0F is 3, and two shifts by six bits give
    // U+3000, an ideographic space. The parser accepts well-formed UTF-8 only, so the following
    // bytes are there.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += len;
    return cp;
  };
  // Byte offsets are kept beside the code points so that the limit can count characters while the
  // cut falls between whole characters.
  std::vector<std::pair<std::size_t, char32_t>> chars;  // byte offset, code point
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    chars.emplace_back(at, decode(text, i));
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && kelmora_common::is_unicode_white_space(chars[first].second)) ++first;
  while (last > first && kelmora_common::is_unicode_white_space(chars[last - 1].second)) --last;
  if (first == last) return std::string(kDefault);
  // Measured after trimming: 60 characters stay as they are, while 61 are cut to 60 and gain an
  // ellipsis.
  bool cut = last - first > 60;
  std::size_t end_char = cut ? first + 60 : last;
  std::size_t begin_byte = chars[first].first;
  // The end is the offset of the first character left out; when nothing follows, there is no such
  // entry and the text's size is used.
  std::size_t end_byte = end_char < chars.size() ? chars[end_char].first : text.size();
  std::string out(text.substr(begin_byte, end_byte - begin_byte));
  for (char& c : out) {
    // Replacing byte by byte cannot damage a longer character, because in UTF-8 the bytes of those
    // are all 0x80 or above.
    if (c == '\n') c = ' ';
  }
  if (cut) out += "\u2026";
  return out;
}

}  // namespace kelmora::agent::controller
