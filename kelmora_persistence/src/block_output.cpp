#include <fmt/core.h>

#include "json.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "text.hpp"

namespace kelmora_persistence {
namespace {

using nlohmann::json;

void append_json_string(std::string& out, std::string_view raw) {
  // Text from the terminal is UTF-8 as a rule; a stray invalid byte must not make the
  // whole document unreadable on restore.
  std::string owned;
  std::string_view text = raw;
  if (!detail::is_valid_utf8(raw)) {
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

Result<std::optional<std::array<std::uint8_t, 4>>> parse_color(const json& j) {
  if (j.is_null()) return std::nullopt;
  if (!j.is_array() || j.size() != 4) {
    return std::unexpected(Error("a colour is null or a list of four components"));
  }
  std::array<std::uint8_t, 4> color{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!j[i].is_number_unsigned() || j[i].get<std::uint64_t>() > 255) {
      return std::unexpected(Error("a colour component is an integer from 0 to 255"));
    }
    color[i] = static_cast<std::uint8_t>(j[i].get<std::uint64_t>());
  }
  return color;
}

Result<PersistedTextSpan> parse_span(const json& j) {
  const json* text = nullptr;
  const json* color = nullptr;
  if (j.is_object()) {
    auto t = j.find("text");
    if (t == j.end()) return std::unexpected(Error("missing field `text`"));
    text = &*t;
    if (auto c = j.find("color"); c != j.end()) color = &*c;
  } else if (j.is_array() && j.size() == 2) {
    text = &j[0];
    color = &j[1];
  } else {
    return std::unexpected(Error("a span is an object or a list of two"));
  }
  if (!text->is_string()) return std::unexpected(Error("`text` is a string"));
  PersistedTextSpan span{text->get<std::string>(), std::nullopt};
  if (color) {
    auto parsed = parse_color(*color);
    if (!parsed) return std::unexpected(parsed.error());
    span.color = *parsed;
  }
  return span;
}

Result<PersistedColoredLine> parse_line(const json& j) {
  const json* spans = nullptr;
  if (j.is_object()) {
    auto s = j.find("spans");
    if (s == j.end()) return std::unexpected(Error("missing field `spans`"));
    spans = &*s;
  } else if (j.is_array() && j.size() == 1) {
    spans = &j[0];
  } else {
    return std::unexpected(Error("a line is an object or a list of one"));
  }
  if (!spans->is_array()) return std::unexpected(Error("`spans` is a list"));
  PersistedColoredLine line;
  line.spans.reserve(spans->size());
  for (const json& s : *spans) {
    auto span = parse_span(s);
    if (!span) return std::unexpected(span.error());
    line.spans.push_back(std::move(*span));
  }
  return line;
}

}  // namespace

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
  auto doc = detail::parse_json_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return std::unexpected(Error("block output is a list of lines"));
  std::vector<PersistedColoredLine> lines;
  lines.reserve(doc->size());
  for (const json& j : *doc) {
    auto line = parse_line(j);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace kelmora_persistence
