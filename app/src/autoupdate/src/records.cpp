/*
 * Turns the updater's JSON records, the release manifest and the pending-update marker, into
 * structs, and writes the marker back out. Both parsers first run parse_records, which refuses
 * malformed, over-deep or ambiguous text, and then take required fields through string_field and
 * field, which report a missing or mistyped one by name. Errors nlohmann throws while parsing or
 * dumping are caught here and come back as a Result. Fields the parsers do not look up are
 * ignored.
 */
#include "kelmora/autoupdate/records.hpp"

#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kelmora_common/strict_json.hpp"

namespace kelmora::autoupdate {

using kelmora_common::Error;
using kelmora_common::Result;
using nlohmann::json;

namespace {

using KeyPath = std::vector<std::string>;

// Parses `text`, refusing a key given twice in any object that `is_record` names by
// its key path (arrays contribute "[]"). Other objects keep the later duplicate.
Result<json> parse_records(std::string_view text,
                           const std::function<bool(const KeyPath&)>& is_record) {
  // One open object or array. `keys` is filled only for a record; `last_key` is the member being
  // parsed and supplies the path of whatever opens next.
  struct Frame {
    bool object = false;
    bool record = false;
    std::set<std::string> keys;
    std::string last_key;
  };
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;
  bool too_deep = false;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        // Deeper than any document of ours: counted, neither kept nor walked.
        if (stack.size() >= kelmora_common::kJsonDepthLimit) {
          too_deep = true;
          // The placeholder frame takes the keys that follow inside the refused container, which
          // would otherwise be recorded against its parent.
          stack.emplace_back();
          return false;
        }
        KeyPath path;
        // For the innermost object of {"stable":{"platforms":{"linux":{}}}} the path is stable,
        // platforms, linux. The outermost value has an empty path.
        for (const auto& f : stack) path.push_back(f.object ? f.last_key : "[]");
        bool object = event == json::parse_event_t::object_start;
        stack.push_back({object, object && is_record(path), {}, {}});
        break;
      }
      case json::parse_event_t::key: {
        auto& frame = stack.back();
        frame.last_key = parsed.get<std::string>();
        // Only the first duplicate is remembered for the message. Parsing goes on, as the
        // callback's return value can drop a value but not fail the parse.
        if (frame.record && !frame.keys.insert(frame.last_key).second && !duplicate) {
          duplicate = frame.last_key;
        }
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        stack.pop_back();
        break;
      case json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    json doc = json::parse(text.begin(), text.end(), callback);
    // These checks run after the parse, so malformed text is reported as a parse error even when a
    // duplicate came earlier in it.
    if (too_deep) {
      return std::unexpected(
          Error(fmt::format("nested deeper than {} levels", kelmora_common::kJsonDepthLimit)));
    }
    if (duplicate) return std::unexpected(Error("duplicate field `" + *duplicate + "`"));
    return doc;
  } catch (const json::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

// Looks up a required member and compares its exact JSON type, so null counts as a wrong type. The
// pointer returned leads into `object`, which has to outlive it.
Result<const json*> field(const json& object, const char* key, json::value_t type,
                          const char* type_name) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(Error(std::string("missing field `") + key + "`"));
  if (it->type() != type) {
    return std::unexpected(
        Error(std::string("invalid type for `") + key + "`: expected " + type_name));
  }
  return &*it;
}

Result<std::string> string_field(const json& object, const char* key) {
  auto f = field(object, key, json::value_t::string, "a string");
  if (!f) return std::unexpected(f.error());
  return (*f)->get<std::string>();
}

Result<void> expect_object(const json& value, const char* what) {
  if (value.is_object()) return {};
  return std::unexpected(Error(std::string("invalid type for ") + what + ": expected an object"));
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto doc = parse_records(text, [](const KeyPath& p) {
    // The root, the release and each platform's asset are records. The platforms object itself is
    // not, so a platform listed twice keeps its later entry.
    return p.empty() || p == KeyPath{"stable"} ||
           (p.size() == 3 && p[0] == "stable" && p[1] == "platforms");
  });
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = expect_object(*doc, "the manifest"); !ok) return std::unexpected(ok.error());
  auto stable = field(*doc, "stable", json::value_t::object, "an object");
  if (!stable) return std::unexpected(stable.error());

  Manifest m;
  const json& release = **stable;
  auto version = string_field(release, "version");
  if (!version) return std::unexpected(version.error());
  m.stable.version = std::move(*version);
  // A missing pub_date and a null one both leave the field unset; another type is an error.
  if (auto date = release.find("pub_date"); date != release.end() && !date->is_null()) {
    if (!date->is_string()) {
      return std::unexpected(Error("invalid type for `pub_date`: expected a string or null"));
    }
    m.stable.pub_date = date->get<std::string>();
  }
  auto platforms = field(release, "platforms", json::value_t::object, "an object");
  if (!platforms) return std::unexpected(platforms.error());
  for (const auto& [key, asset] : (*platforms)->items()) {
    // One malformed asset fails the whole manifest, whichever platform it belongs to.
    if (auto ok = expect_object(asset, "a platform asset"); !ok) return std::unexpected(ok.error());
    auto url = string_field(asset, "url");
    if (!url) return std::unexpected(url.error());
    m.stable.platforms[key] = PlatformAsset{std::move(*url)};
  }
  return m;
}

// Both fields must be strings, but their content is not examined: a version that does not parse
// still passes here.
Result<Pending> parse_pending(std::string_view text) {
  auto doc = parse_records(text, [](const KeyPath& p) { return p.empty(); });
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = expect_object(*doc, "the pending marker"); !ok) return std::unexpected(ok.error());
  auto version = string_field(*doc, "version");
  if (!version) return std::unexpected(version.error());
  auto installer = string_field(*doc, "installer");
  if (!installer) return std::unexpected(installer.error());
  return Pending{std::move(*version), std::move(*installer)};
}

Result<std::string> serialize_pending(const Pending& pending) {
  // ordered_json keeps insertion order, so the marker has version before installer.
  nlohmann::ordered_json doc;
  doc["version"] = pending.version;
  doc["installer"] = pending.installer;
  try {
    // dump throws on text that is not valid UTF-8, which a file name can contain.
    return doc.dump();
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

}  // namespace kelmora::autoupdate
