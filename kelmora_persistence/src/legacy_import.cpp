/*
 * Reads the JSON text of a legacy session into a `SessionLayout` and saves it. The parsers follow
 * the nesting of the data, from session to tab to a recursive pane layout, and each passes the
 * first error it meets upwards. Nothing is written until the whole text has been read, so one bad
 * tab fails the import and leaves the database untouched.
 */
#include <fmt/core.h>

#include "json.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "store_internal.hpp"

namespace kelmora_persistence {
namespace {

using nlohmann::json;

template <typename T>
using Parsed = Result<T>;

// The bare `std::unexpected` converts to a `Result` of any value type, so the parsers here can all
// return it.
std::unexpected<Error> invalid(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// A record is an object with named fields or a list of exactly its fields in order.
// Returns the fields in declared order (nullptr for an absent optional field).
Result<std::vector<const json*>> fields(const json& j, std::string_view record,
                                        std::initializer_list<std::pair<const char*, bool>> names) {
  // The pointers refer into `j`, which must outlive them. Unknown keys of an object are ignored,
  // and callers pick the fields by index, so the order in `names` must match theirs.
  std::vector<const json*> out;
  if (j.is_object()) {
    for (const auto& [name, required] : names) {
      auto it = j.find(name);
      if (it == j.end()) {
        if (required) return invalid(fmt::format("missing field `{}` in {}", name, record));
        out.push_back(nullptr);
      } else {
        out.push_back(&*it);
      }
    }
    return out;
  }
  if (j.is_array()) {
    // The list form has no absent fields: a tab needs all five elements, with null for an unset
    // `custom_label` or `color`.
    if (j.size() != names.size()) {
      return invalid(
          fmt::format("{} as a list has {} elements, expected {}", record, j.size(), names.size()));
    }
    for (const json& element : j) out.push_back(&element);
    return out;
  }
  return invalid(fmt::format("{} is an object or a list", record));
}

Parsed<std::uint64_t> unsigned_id(const json& j, std::string_view name) {
  // The parser gives this type to integers without a minus sign, so -1 and 1.0 are refused, as is
  // a number above 2^64 - 1, which it reads as floating point.
  if (!j.is_number_unsigned()) return invalid(fmt::format("`{}` is an unsigned integer", name));
  return j.get<std::uint64_t>();
}

Parsed<std::string> string_field(const json& j, std::string_view name) {
  if (!j.is_string()) return invalid(fmt::format("`{}` is a string", name));
  return j.get<std::string>();
}

Parsed<std::optional<std::string>> optional_string(const json* j, std::string_view name) {
  // Absent and null mean the same; any other type than a string is an error.
  if (!j || j->is_null()) return std::nullopt;
  auto s = string_field(*j, name);
  if (!s) return std::unexpected(s.error());
  return *s;
}

Parsed<SplitDirection> direction(const json& j) {
  std::string name;
  // Two spellings are taken: `"Vertical"` and `{"Vertical":null}`.
  if (j.is_string()) {
    name = j.get<std::string>();
  } else if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
    name = j.begin().key();
  } else {
    return invalid("`direction` is \"Horizontal\" or \"Vertical\"");
  }
  if (name == "Horizontal") return SplitDirection::Horizontal;
  if (name == "Vertical") return SplitDirection::Vertical;
  return invalid(fmt::format("unknown direction `{}`", name));
}

Parsed<PaneLayout> layout(const json& j) {
  if (!j.is_object() || j.size() != 1) {
    return invalid("a layout node is an object with one key, `Single` or `Split`");
  }
  // The size check above guarantees that `begin()` is valid; the single key selects the kind of
  // node.
  const std::string& kind = j.begin().key();
  const json& value = j.begin().value();
  if (kind == "Single") {
    auto f = fields(value, "Single", {{"cwd", true}});
    if (!f) return std::unexpected(f.error());
    auto cwd = string_field(*(*f)[0], "cwd");
    if (!cwd) return std::unexpected(cwd.error());
    TerminalPaneLayout pane;
    pane.cwd = *cwd;
    // No pane id is read from the text, so each pane gets a random one, and a second import of the
    // same text yields different ids.
    pane.uuid = Uuid::new_v4();
    return PaneLayout{std::move(pane)};
  }
  if (kind == "Split") {
    auto f = fields(
        value, "Split",
        {{"direction", true}, {"left_or_top", true}, {"right_or_bottom", true}, {"size", true}});
    if (!f) return std::unexpected(f.error());
    auto dir = direction(*(*f)[0]);
    if (!dir) return std::unexpected(dir.error());
    // Each child is a whole layout node again; the recursion ends at the `Single` nodes.
    auto first = layout(*(*f)[1]);
    if (!first) return first;
    auto second = layout(*(*f)[2]);
    if (!second) return second;
    const json& size = *(*f)[3];
    if (!size.is_number()) return invalid("`size` is a number");
    return PaneLayout{SplitLayout(std::move(*first), std::move(*second), size.get<float>(), *dir)};
  }
  return invalid(fmt::format("unknown layout kind `{}`", kind));
}

Parsed<TabLayout> tab(const json& j) {
  auto f = fields(j, "LegacyTab",
                  {{"id", true},
                   {"title", true},
                   {"custom_label", false},
                   {"color", false},
                   {"root_layout", true}});
  if (!f) return std::unexpected(f.error());
  TabLayout out;
  auto id = unsigned_id(*(*f)[0], "id");
  if (!id) return std::unexpected(id.error());
  out.logical_id = *id;
  auto title = string_field(*(*f)[1], "title");
  if (!title) return std::unexpected(title.error());
  out.title = std::move(*title);
  auto label = optional_string((*f)[2], "custom_label");
  if (!label) return std::unexpected(label.error());
  out.custom_label = std::move(*label);
  auto color = optional_string((*f)[3], "color");
  if (!color) return std::unexpected(color.error());
  out.color = std::move(*color);
  auto root = layout(*(*f)[4]);
  if (!root) return std::unexpected(root.error());
  out.root = std::move(*root);
  return out;
}

Parsed<SessionLayout> legacy_session(std::string_view text) {
  // `doc` must stay alive until the end, as the field pointers refer into it.
  auto doc = detail::parse_json_strict(text);
  if (!doc) return std::unexpected(doc.error());
  auto f = fields(*doc, "LegacySession", {{"tabs", true}, {"active_tab_id", true}});
  if (!f) return std::unexpected(f.error());
  const json& tabs = *(*f)[0];
  if (!tabs.is_array()) return invalid("`tabs` is a list");
  SessionLayout session;
  for (const json& t : tabs) {
    auto parsed = tab(t);
    if (!parsed) return std::unexpected(parsed.error());
    session.tabs.push_back(std::move(*parsed));
  }
  auto active = unsigned_id(*(*f)[1], "active_tab_id");
  if (!active) return std::unexpected(active.error());
  // Only the tabs and this id come from the text; the panel fields and the active pane keep their
  // defaults.
  session.active_tab_id = *active;
  return session;
}

}  // namespace

Result<void> import_legacy_session(Database& db, std::string_view text) {
  auto session = legacy_session(text);
  if (!session) return std::unexpected(session.error().context("parse legacy session.json"));
  return detail::save_layout(db, *session);
}

}  // namespace kelmora_persistence
