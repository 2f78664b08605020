/*
 * Turns output lines into the JSON text stored with a block and back again. Writing appends to one
 * string with a fixed key order. Reading feeds parser events to `OutputReader`, where values pass
 * through `scalar` or `open`, which ask `take_role` what a value means at that place; a stack of
 * frames for the open containers holds the state behind that answer. Lines and spans may be
 * objects or plain lists. The first event that returns false ends the parse, and the lines built
 * so far are not returned.
 */
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "kelmora_common/utf8.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "text.hpp"

namespace kelmora_persistence {
namespace {

using nlohmann::json;

void append_json_string(std::string& out, std::string_view raw) {
  // Text from the terminal is UTF-8 as a rule; a stray invalid byte must not make the
  // whole document unreadable on restore.
  std::string owned;
  // `owned` stands outside the branch because `text` keeps pointing into it through the loop;
  // valid input is read in place, uncopied.
  std::string_view text = raw;
  if (!kelmora_common::is_valid_utf8(raw)) {
    owned = detail::lossy_utf8(raw);
    text = owned;
  }
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append(fmt::format("\\u{:04x}", static_cast<unsigned>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Reads the document in one pass from the parser's events, building the lines as it
// goes: restore reads every stored block, and a document tree per block would cost
// far more than the lines themselves.
class OutputReader {
 public:
  std::vector<PersistedColoredLine> lines;
  std::string error;

  bool null() { return scalar(Scalar::Null); }
  bool boolean(bool) { return scalar(Scalar::Other); }
  bool number_integer(json::number_integer_t) { return scalar(Scalar::Other); }
  // Non-negative integers arrive here, negative ones in `number_integer` and 12.0 in
  // `number_float`, so only this event can supply a colour component.
  bool number_unsigned(json::number_unsigned_t value) {
    unsigned_ = value;
    return scalar(Scalar::Unsigned);
  }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Scalar::Other); }
  bool string(json::string_t& value) {
    string_ = &value;
    return scalar(Scalar::String);
  }
  bool binary(json::binary_t&) { return scalar(Scalar::Other); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  enum class Scalar { Null, Unsigned, String, Other };
  enum class Slot {
    Document,
    Lines,
    LineObject,
    LineList,
    Spans,
    SpanObject,
    SpanList,
    Color,
    Skip
  };
  enum class Key { None, Spans, Text, Color, Other };
  // What the next value is, from where it stands.
  enum class Role { TopList, Line, SpanList, Span, Text, Colour, Component, Ignored, Invalid };

  // `elements` counts the values begun in the container, and `key` waits for the value it names.
  // The flags catch a repeated key at once, and a missing `spans` or `text` when the object
  // closes.
  struct Frame {
    Slot slot;
    std::size_t elements = 0;
    Key key = Key::None;
    bool has_spans = false;
    bool has_text = false;
    bool has_color = false;
    int depth = 0;  // nesting inside a skipped value
  };

  bool fail(const char* why) {
    error = why;
    return false;
  }
  // Needs an open span: `open` appends the line and the span before a text or colour can be met.
  PersistedTextSpan& span() { return lines.back().spans.back(); }
  Role take_role();
  bool scalar(Scalar kind);
  bool open(bool object);
  bool close();

  std::vector<Frame> frames_{Frame{Slot::Document}};
  json::number_unsigned_t unsigned_ = 0;
  json::string_t* string_ = nullptr;
};

// Must run at most once per value, since it counts the element and uses up the pending key. In a
// list the count decides: for `[[[["hi",null]]]]` the roles are TopList, Line, SpanList, Span,
// then Text at index 0 and Colour at index 1, the same as for
// `[{"spans":[{"text":"hi","color":null}]}]`.
OutputReader::Role OutputReader::take_role() {
  Frame& top = frames_.back();
  std::size_t index = top.elements++;
  Key key = std::exchange(top.key, Key::None);
  switch (top.slot) {
    case Slot::Document:
      return index == 0 ? Role::TopList : Role::Invalid;
    case Slot::Lines:
      return Role::Line;
    case Slot::LineObject:
      return key == Key::Spans ? Role::SpanList : Role::Ignored;
    case Slot::LineList:
      return index == 0 ? Role::SpanList : Role::Invalid;
    case Slot::Spans:
      return Role::Span;
    case Slot::SpanObject:
      return key == Key::Text ? Role::Text : key == Key::Color ? Role::Colour : Role::Ignored;
    case Slot::SpanList:
      return index == 0 ? Role::Text : index == 1 ? Role::Colour : Role::Invalid;
    case Slot::Color:
      return index < 4 ? Role::Component : Role::Invalid;
    case Slot::Skip:
      return Role::Ignored;
  }
  return Role::Invalid;
}

bool OutputReader::scalar(Scalar kind) {
  switch (take_role()) {
    case Role::Ignored:
      return true;
    case Role::Text:
      if (kind != Scalar::String) return fail("`text` is a string");
      // The parser hands over its string by non-const reference, so the text can be moved out
      // instead of copied.
      span().text = std::move(*string_);
      return true;
    case Role::Colour:
      if (kind != Scalar::Null) return fail("a colour is null or a list of four components");
      return true;
    case Role::Component:
      // `take_role` has already counted this component, hence the index `elements - 1` below: in
      // `[10,20,30,255]` the last one makes `elements` 4 and goes to index 3.
      if (kind != Scalar::Unsigned || unsigned_ > 255) {
        return fail("a colour component is an integer from 0 to 255");
      }
      (*span().color)[frames_.back().elements - 1] = static_cast<std::uint8_t>(unsigned_);
      return true;
    default:
      return fail("unexpected value in block output");
  }
}

bool OutputReader::open(bool object) {
  if (frames_.back().slot == Slot::Skip) {
    ++frames_.back().depth;
    return true;
  }
  switch (take_role()) {
    case Role::Ignored:
      frames_.push_back(Frame{Slot::Skip, 0, Key::None, false, false, false, 1});
      return true;
    case Role::TopList:
      if (object) return fail("block output is a list of lines");
      frames_.push_back(Frame{Slot::Lines});
      return true;
    case Role::Line:
      lines.emplace_back();
      frames_.push_back(Frame{object ? Slot::LineObject : Slot::LineList});
      return true;
    case Role::SpanList:
      if (object) return fail("`spans` is a list");
      frames_.push_back(Frame{Slot::Spans});
      return true;
    case Role::Span:
      lines.back().spans.emplace_back();
      frames_.push_back(Frame{object ? Slot::SpanObject : Slot::SpanList});
      return true;
    case Role::Colour:
      if (object) return fail("a colour is null or a list of four components");
      // The colour must exist before its components are written into it; a null or absent one
      // leaves it unset.
      span().color.emplace();
      frames_.push_back(Frame{Slot::Color});
      return true;
    default:
      return fail("unexpected value in block output");
  }
}

bool OutputReader::key(json::string_t& name) {
  Frame& top = frames_.back();
  auto once = [&](bool& seen, Key key) {
    if (seen) return fail("a key appears twice");
    seen = true;
    top.key = key;
    return true;
  };
  if (top.slot == Slot::LineObject) {
    if (name == "spans") return once(top.has_spans, Key::Spans);
  } else if (top.slot == Slot::SpanObject) {
    if (name == "text") return once(top.has_text, Key::Text);
    if (name == "color") return once(top.has_color, Key::Color);
  }
  // Unknown keys are let through, even repeated ones; their value gets the role Ignored and is
  // skipped whatever its shape.
  top.key = Key::Other;
  return true;
}

bool OutputReader::close() {
  Frame& top = frames_.back();
  switch (top.slot) {
    case Slot::Skip:
      // For an unknown key with the value `[[1]]` the depth goes 1, 2, 1, 0, and the frame is
      // popped only at 0.
      if (--top.depth > 0) return true;
      break;
    case Slot::LineObject:
      if (!top.has_spans) return fail("missing field `spans`");
      break;
    case Slot::LineList:
      if (top.elements != 1) return fail("a line is an object or a list of one");
      break;
    case Slot::SpanObject:
      if (!top.has_text) return fail("missing field `text`");
      break;
    case Slot::SpanList:
      if (top.elements != 2) return fail("a span is an object or a list of two");
      break;
    case Slot::Color:
      // A fifth component was already refused by `take_role`, so this catches lists that are too
      // short, `[]` included.
      if (top.elements != 4) return fail("a colour is null or a list of four components");
      break;
    default:
      break;
  }
  frames_.pop_back();
  return true;
}

}  // namespace

// No lines give `[]`, and a line without spans gives `{"spans":[]}`. An unset colour is written as
// null, so each span carries both keys.
std::string serialize_block_output(std::span<const PersistedColoredLine> lines) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (l) out.push_back(',');
    out.append("{\"spans\":[");
    const auto& spans = lines[l].spans;
    for (std::size_t s = 0; s < spans.size(); ++s) {
      if (s) out.push_back(',');
      out.append("{\"text\":");
      append_json_string(out, spans[s].text);
      out.append(",\"color\":");
      if (const auto& c = spans[s].color) {
        out.append(fmt::format("[{},{},{},{}]", (*c)[0], (*c)[1], (*c)[2], (*c)[3]));
      } else {
        out.append("null");
      }
      out.push_back('}');
    }
    out.append("]}");
  }
  out.push_back(']');
  return out;
}

Result<std::vector<PersistedColoredLine>> parse_block_output(std::string_view text) {
  // The parser itself would skip the mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(Error("unexpected byte-order mark at the start"));
  }
  OutputReader reader;
  bool ok = false;
  try {
    // The final `true` makes anything but white space after the document an error.
    ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return std::unexpected(Error(e.what()));
  }
  if (!ok) return std::unexpected(Error(reader.error));
  return std::move(reader.lines);
}

}  // namespace kelmora_persistence
