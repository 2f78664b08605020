/*
 * Turns the text of a theme file into a RawTheme, checking its shape but leaving colours as unread
 * strings. parse_raw_theme loads the document and passes its root to theme_of, which hands nested
 * records to the readers above it. Each record reader lists its fields in a table and calls
 * read_record, which returns the value nodes in that same order. Failures travel up as results,
 * and the first one ends the read.
 */
#include "raw_theme.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <vector>

#include "kelmora_common/strict_json.hpp"

namespace kelmora::theme::detail {
namespace {

using kelmora_common::fail;
using kelmora_common::Result;

// A table's order carries meaning twice: it sets the positions of a record written as a sequence,
// and the readers pick values by the same index. Moving an entry means changing both the indexes
// and the accepted files.
struct Field {
  std::string_view key;
  bool required;
};

// One value node per field, none where the field is absent. Null values of optional
// fields count as absent.
using Values = std::vector<std::optional<YAML::Node>>;

std::string quote_key(std::string_view key) {
  return "`" + std::string(key) + "`";
}

Result<Values> read_record(const YAML::Node& node, std::string_view record,
                           std::span<const Field> fields) {
  Values values(fields.size());
  if (node.IsMap()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      // A key that is itself a mapping or sequence cannot name a field, so it is skipped like an
      // unknown key.
      if (!it->first.IsScalar()) continue;
      const std::string& key = it->first.Scalar();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        // Only known fields are checked for repeats. A null value fills its slot too, so a second
        // `opacity` is refused even when the first was null.
        if (values[i]) return fail(record, "duplicate field " + quote_key(key));
        values[i] = it->second;
      }
    }
  } else if (node.IsSequence()) {
    // Extra elements are an error, while a short sequence leaves the last slots empty for the
    // check below. For a gradient, ["#112233"] sets just `top`, and [] fails with a missing `top`.
    if (node.size() > fields.size()) {
      return fail(record, "invalid length " + std::to_string(node.size()) + ", expected " +
                              std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < node.size(); ++i) values[i] = node[i];
  } else {
    return fail(record, "invalid type, expected a mapping or a sequence");
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // This must come after all slots are filled. A null in a required field stays in its slot and
    // is refused later by that field's own reader, as a wrong type rather than a missing field.
    if (values[i] && values[i]->IsNull() && !fields[i].required) values[i].reset();
    if (!values[i] && fields[i].required)
      return fail(record, "missing field " + quote_key(fields[i].key));
  }
  return values;
}

// Takes the scalar's text as written, whatever it looks like: an unquoted 112233 stays "112233"
// and is not read as a number.
Result<std::string> text_of(const YAML::Node& node, std::string_view record, std::string_view key) {
  if (!node.IsScalar())
    return fail(record, "invalid type of " + quote_key(key) + ", expected a string");
  return node.Scalar();
}

// Two layers: the outer result tells whether the read failed, the inner optional whether the field
// was there.
Result<std::optional<std::string>> optional_text_of(const std::optional<YAML::Node>& node,
                                                    std::string_view record, std::string_view key) {
  if (!node) return std::nullopt;
  return text_of(*node, record, key);
}

// A YAML integer (decimal with an optional plus sign, 0x hexadecimal or 0o octal) that
// fits 32 unsigned bits. Quoted scalars are strings, not numbers.
std::optional<std::uint32_t> unsigned_32(const YAML::Node& node) {
  if (!node.IsScalar()) return std::nullopt;
  // yaml-cpp tags a plain scalar "?" and a quoted one "!", so 50 passes and "50" in quotes does
  // not. An explicit integer tag is accepted as well.
  if (node.Tag() != "?" && node.Tag() != "tag:yaml.org,2002:int") return std::nullopt;
  std::string_view digits = node.Scalar();
  // The sign goes before the prefix is looked for, so "+0x1F" is read as 1F in base 16, which is
  // 31, and "0o17" gives 15.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int base = 10;
  if (digits.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The end check refuses trailing text such as "12.5" or "50%". Parsing into 64 bits lets
  // 4294967296 be read and then refused as too large, and from_chars itself reports anything
  // beyond 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The table follows the colour order of RawAnsi, so slot i of the values fills slot i of the
// array. All eight are required, so each optional holds a node once read_record succeeds.
Result<RawAnsi> ansi_of(const YAML::Node& node) {
  static constexpr Field kFields[] = {{"black", true},  {"red", true},  {"green", true},
                                      {"yellow", true}, {"blue", true}, {"magenta", true},
                                      {"cyan", true},   {"white", true}};
  constexpr std::string_view kRecord = "struct RawAnsi";
  auto values = read_record(node, kRecord, kFields);
  if (!values) return std::unexpected(values.error());
  RawAnsi ansi;
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    auto colour = text_of(*(*values)[i], kRecord, kFields[i].key);
    if (!colour) return std::unexpected(colour.error());
    ansi[i] = std::move(*colour);
  }
  return ansi;
}

// Both sets must be complete; there is no fallback from `bright` to `normal`.
Result<RawTermColors> term_colors_of(const YAML::Node& node) {
  static constexpr Field kFields[] = {{"normal", true}, {"bright", true}};
  auto values = read_record(node, "struct RawTermColors", kFields);
  if (!values) return std::unexpected(values.error());
  auto normal = ansi_of(*(*values)[0]);
  if (!normal) return std::unexpected(normal.error());
  auto bright = ansi_of(*(*values)[1]);
  if (!bright) return std::unexpected(bright.error());
  return RawTermColors{std::move(*normal), std::move(*bright)};
}

Result<RawGradient> gradient_of(const YAML::Node& node) {
  static constexpr Field kFields[] = {{"top", true}, {"bottom", false}};
  constexpr std::string_view kRecord = "struct variant RawBackground::Gradient";
  auto values = read_record(node, kRecord, kFields);
  if (!values) return std::unexpected(values.error());
  auto top = text_of(*(*values)[0], kRecord, "top");
  if (!top) return std::unexpected(top.error());
  auto bottom = optional_text_of((*values)[1], kRecord, "bottom");
  if (!bottom) return std::unexpected(bottom.error());
  return RawGradient{std::move(*top), std::move(*bottom)};
}

// A colour string first, then a gradient record.
Result<RawBackground> background_of(const YAML::Node& node) {
  if (node.IsScalar()) return RawBackground(node.Scalar());
  // The gradient's own error is dropped for the general message below, so a background without
  // `top` is reported as matching no variant.
  if (auto gradient = gradient_of(node)) return RawBackground(std::move(*gradient));
  return fail("struct RawTheme", "data did not match any variant of untagged enum RawBackground");
}

Result<BackgroundImageRecord> image_of(const YAML::Node& node) {
  static constexpr Field kFields[] = {{"path", true}, {"opacity", false}};
  constexpr std::string_view kRecord = "struct RawBgImage";
  auto values = read_record(node, kRecord, kFields);
  if (!values) return std::unexpected(values.error());
  auto path = text_of(*(*values)[0], kRecord, "path");
  if (!path) return std::unexpected(path.error());
  BackgroundImageRecord image{std::move(*path), std::nullopt};
  if (const auto& opacity = (*values)[1]) {
    // An opacity that is present but unreadable fails the whole theme instead of counting as
    // absent. Its range is not checked here: 150 is stored as 150, and the cap at 100 belongs to
    // resolve_background_image.
    image.opacity = unsigned_32(*opacity);
    if (!image.opacity) return fail(kRecord, "invalid type of `opacity`, expected u32");
  }
  return image;
}

Result<RawTheme> theme_of(const YAML::Node& node) {
  static constexpr Field kFields[] = {{"accent", true},          {"background", true},
                                      {"foreground", true},      {"details", false},
                                      {"terminal_colors", true}, {"background_image", false}};
  constexpr std::string_view kRecord = "struct RawTheme";
  auto values = read_record(node, kRecord, kFields);
  if (!values) return std::unexpected(values.error());
  // The indexes below follow kFields. Slots 0, 1, 2 and 4 are required and can be dereferenced
  // directly; 3 and 5 may be empty and must be tested first.
  const Values& v = *values;
  auto accent = text_of(*v[0], kRecord, "accent");
  if (!accent) return std::unexpected(accent.error());
  auto background = background_of(*v[1]);
  if (!background) return std::unexpected(background.error());
  auto foreground = text_of(*v[2], kRecord, "foreground");
  if (!foreground) return std::unexpected(foreground.error());
  auto details = optional_text_of(v[3], kRecord, "details");
  if (!details) return std::unexpected(details.error());
  auto term = term_colors_of(*v[4]);
  if (!term) return std::unexpected(term.error());
  std::optional<BackgroundImageRecord> image;
  if (v[5]) {
    auto read = image_of(*v[5]);
    if (!read) return std::unexpected(read.error());
    image = std::move(*read);
  }
  return RawTheme{std::move(*accent),  std::move(*background), std::move(*foreground),
                  std::move(*details), std::move(*term),       std::move(image)};
}

}  // namespace

// Exceptions from the YAML library do not leave this function: callers get an error result
// instead.
Result<RawTheme> parse_raw_theme(std::string_view text) {
  constexpr std::string_view kStep = "read theme document";
  // The YAML reader recurses on nesting; a document that nests too deep is refused first.
  if (auto nesting = kelmora_common::check_nesting_depth(text); !nesting) {
    return fail(kStep, nesting.error().message());
  }
  try {
    std::vector<YAML::Node> documents = YAML::LoadAll(std::string(text));
    // Empty text yields no document, and a second one after a "---" line is refused rather than
    // ignored.
    if (documents.size() != 1) {
      return fail(kStep, documents.empty() ? "no document" : "more than one document");
    }
    // Stays inside the try block because yaml-cpp's node access can throw as well as its parser.
    return theme_of(documents.front());
  } catch (const YAML::Exception& e) {
    return fail(kStep, e.what());
  } catch (const std::exception& e) {
    return fail(kStep, e.what());
  }
}

}  // namespace kelmora::theme::detail
