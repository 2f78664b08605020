/*
 * Turns Markdown text into a flat list of events by running md4c over it with callbacks that
 * append to one collector. Blocks and spans become start and end events in document order, with
 * their text between them: "# Hi" gives a heading start of level 1, the text "Hi" and a heading
 * end of level 1. Entities and NUL characters are decoded here because md4c hands them over raw,
 * in running text as well as in link destinations and info strings. Code spans are the exception
 * to the pairs: their pieces are buffered and come out as a single event when the span closes.
 */
#include <md4c.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora/terminal/rich_output/markdown.hpp"
#include "named_entities.hpp"

namespace kelmora::terminal::rich_output {

namespace {

// Appends one code point as one to four UTF-8 bytes. Zero, surrogates and values past U+10FFFF
// become U+FFFD first, so the branches below only meet code points that may be encoded. U+20AC,
// for example, takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The characters an entity stands for: a numeric one's code point (an invalid one gives
// U+FFFD) or an HTML5 name's; an unknown name stays as written.
std::string decode_entity(std::string_view entity) {
  if (entity.size() > 3 && entity[1] == '#') {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    std::uint32_t cp = 0;
    // Digits start after "&#" or "&#x", and the bound i + 1 leaves out the closing semicolon.
    for (std::size_t i = hex ? 3 : 2; i + 1 < entity.size(); ++i) {
      const char c = entity[i];
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::string(entity);
      }
      cp = cp * (hex ? 16 : 10) + digit;
      // Holds cp at or below 0x10FFFF before the next digit, so cp * 16 + 15 cannot overflow 32
      // bits.
      if (cp > 0x10FFFF) cp = 0xFFFD;
    }
    std::string out;
    append_utf8(out, cp);
    return out;
  }
  if (entity.size() > 2) {
    // The table wants the bare name, so the ampersand and semicolon are cut off: "&amp;" is looked
    // up as "amp".
    if (const auto text = named_entity_text(entity.substr(1, entity.size() - 2))) {
      return std::string(*text);
    }
  }
  return std::string(entity);
}

// A link's destination or a fence's info string as the reader meant it: the parser
// leaves its entities and NUL characters to the renderer.
std::string attribute_text(const MD_ATTRIBUTE& attribute) {
  std::string out;
  // An indented code block has no info string; a null text returns before the offset arrays are
  // read.
  if (!attribute.text) return out;
  // md4c ends the offsets with one equal to the size, which stops the loop and also gives the last
  // piece its end. "a&amp;b" has the offsets 0, 1, 6, 7 and comes out as "a&b".
  for (std::size_t i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const std::string_view piece(attribute.text + attribute.substr_offsets[i],
                                 attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_ENTITY:
        out += decode_entity(piece);
        break;
      case MD_TEXT_NULLCHAR:
        out += "\uFFFD";
        break;
      default:
        out += piece;
        break;
    }
  }
  return out;
}

// The events a block opens and closes with; a rule has no end of its own, and the document
// and the table body carry no event at all.
struct BlockEvents {
  MD_BLOCKTYPE type;
  MdEvent start;
  std::optional<MdEvent> end;
};

// Bullet and ordered lists share their events, as do head and body cells. A block type without a
// row here is dropped by both callbacks, while the blocks and text inside it are still collected.
constexpr std::array<BlockEvents, 14> kBlockEvents = {{
    {MD_BLOCK_P, MdEvent::ParagraphStart, MdEvent::ParagraphEnd},
    {MD_BLOCK_H, MdEvent::HeadingStart, MdEvent::HeadingEnd},
    {MD_BLOCK_QUOTE, MdEvent::BlockQuoteStart, MdEvent::BlockQuoteEnd},
    {MD_BLOCK_CODE, MdEvent::CodeBlockStart, MdEvent::CodeBlockEnd},
    {MD_BLOCK_UL, MdEvent::ListStart, MdEvent::ListEnd},
    {MD_BLOCK_OL, MdEvent::ListStart, MdEvent::ListEnd},
    {MD_BLOCK_LI, MdEvent::ItemStart, MdEvent::ItemEnd},
    {MD_BLOCK_HR, MdEvent::Rule, std::nullopt},
    {MD_BLOCK_TABLE, MdEvent::TableStart, MdEvent::TableEnd},
    {MD_BLOCK_THEAD, MdEvent::TableHeadStart, MdEvent::TableHeadEnd},
    {MD_BLOCK_TR, MdEvent::TableRowStart, MdEvent::TableRowEnd},
    {MD_BLOCK_TH, MdEvent::TableCellStart, MdEvent::TableCellEnd},
    {MD_BLOCK_TD, MdEvent::TableCellStart, MdEvent::TableCellEnd},
    {MD_BLOCK_HTML, MdEvent::Other, MdEvent::Other},
}};

// Linear search of the table. The pointer is into static storage and stays valid; null means the
// block has no events, which callers must check.
const BlockEvents* block_events(MD_BLOCKTYPE type) {
  for (const BlockEvents& events : kBlockEvents) {
    if (events.type == type) return &events;
  }
  return nullptr;
}

// The events a span opens and closes with; images and the spans no builder draws open
// and close as Other. A code span is gathered into one event of its own instead.
std::pair<MdEvent, MdEvent> span_events(MD_SPANTYPE type) {
  switch (type) {
    case MD_SPAN_EM:
      return {MdEvent::EmphasisStart, MdEvent::EmphasisEnd};
    case MD_SPAN_STRONG:
      return {MdEvent::StrongStart, MdEvent::StrongEnd};
    case MD_SPAN_DEL:
      return {MdEvent::StrikethroughStart, MdEvent::StrikethroughEnd};
    case MD_SPAN_A:
      return {MdEvent::LinkStart, MdEvent::LinkEnd};
    default:
      return {MdEvent::Other, MdEvent::Other};
  }
}

// Passed to md4c as the user pointer. The callbacks are static because md4c takes plain C function
// pointers, and each casts that pointer back to reach this state. They return 0 throughout, since
// any other value would make md4c abort the parse.
struct Collector {
  std::vector<MarkdownEvent> events;
  int code_block_depth = 0;
  // Inside a code span: its pieces go into one inline-code event.
  std::optional<std::string> code_span;
  int image_depth = 0;

  // Text, level, fence flag and list start begin empty; a callback that knows one sets it on
  // events.back() right after the push.
  void push(MdEvent kind) { events.push_back(MarkdownEvent{kind, {}, 0, false, std::nullopt}); }

  void add_text(std::string_view piece) {
    if (code_span) {
      *code_span += piece;
      return;
    }
    // Pieces of one run of text join, as a parser that reports a run at once would.
    if (!events.empty() && events.back().kind == MdEvent::Text) {
      events.back().text += piece;
      return;
    }
    // Reached when the last event is not text, for instance after a soft break or a link start, so
    // text never joins across another event.
    MarkdownEvent text{MdEvent::Text, std::string(piece), 0, false, std::nullopt};
    events.push_back(std::move(text));
  }

  static int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
    auto& c = *static_cast<Collector*>(user);
    const BlockEvents* events = block_events(type);
    if (events == nullptr) return 0;
    c.push(events->start);
    // This reference is good only until the next push, which may reallocate the vector.
    MarkdownEvent& event = c.events.back();
    switch (type) {
      case MD_BLOCK_H:
        event.level = static_cast<std::uint8_t>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
        break;
      case MD_BLOCK_CODE: {
        const auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
        // md4c gives a fence character of 0 for an indented block.
        event.fenced = code->fence_char != 0;
        event.text = attribute_text(code->info);
        ++c.code_block_depth;
        break;
      }
      case MD_BLOCK_OL:
        // Bullet lists leave start unset, so a set start also marks a list as ordered; "3. x"
        // gives 3.
        event.start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
        break;
      default:
        break;
    }
    return 0;
  }

  static int leave_block(MD_BLOCKTYPE type, void*, void* user) {
    auto& c = *static_cast<Collector*>(user);
    const BlockEvents* events = block_events(type);
    if (events == nullptr || !events->end) return 0;
    c.push(*events->end);
    switch (type) {
      case MD_BLOCK_H:
        // The end carries its level too, so a predicate can match the right heading.
        for (auto it = c.events.rbegin(); it != c.events.rend(); ++it) {
          if (it->kind == MdEvent::HeadingStart) {
            c.events.back().level = it->level;
            break;
          }
        }
        break;
      case MD_BLOCK_CODE:
        --c.code_block_depth;
        break;
      default:
        break;
    }
    return 0;
  }

  static int enter_span(MD_SPANTYPE type, void* detail, void* user) {
    auto& c = *static_cast<Collector*>(user);
    if (type == MD_SPAN_CODE) {
      // From here until the span closes, add_text and the line breaks write to this buffer instead
      // of the event list.
      c.code_span.emplace();
      return 0;
    }
    if (type == MD_SPAN_IMG) ++c.image_depth;
    c.push(span_events(type).first);
    if (type == MD_SPAN_A) {
      // The destination travels on the start event only; the link's end carries no text.
      c.events.back().text = attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
    }
    return 0;
  }

  static int leave_span(MD_SPANTYPE type, void*, void* user) {
    auto& c = *static_cast<Collector*>(user);
    if (type == MD_SPAN_CODE) {
      MarkdownEvent code{MdEvent::InlineCode, std::move(*c.code_span), 0, false, std::nullopt};
      // Moving the string out leaves the optional engaged, so without this reset add_text would go
      // on swallowing the text after the span.
      c.code_span.reset();
      c.events.push_back(std::move(code));
      return 0;
    }
    if (type == MD_SPAN_IMG) --c.image_depth;
    c.push(span_events(type).second);
    return 0;
  }

  static int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
    auto& c = *static_cast<Collector*>(user);
    const std::string_view piece(data, size);
    switch (type) {
      case MD_TEXT_NORMAL:
      case MD_TEXT_CODE:
      case MD_TEXT_LATEXMATH:
        c.add_text(piece);
        break;
      case MD_TEXT_NULLCHAR:
        c.add_text("\uFFFD");
        break;
      case MD_TEXT_ENTITY:
        c.add_text(decode_entity(piece));
        break;
      case MD_TEXT_BR:
        if (c.code_span) {
          *c.code_span += ' ';
        } else {
          c.push(MdEvent::HardBreak);
        }
        break;
      case MD_TEXT_SOFTBR:
        if (c.code_span) {
          *c.code_span += ' ';
        } else {
          c.push(MdEvent::SoftBreak);
        }
        break;
      case MD_TEXT_HTML:
        // The markup itself is dropped, but its event still splits the text around it: "a<b>c"
        // gives text, Other, text.
        c.push(MdEvent::Other);
        break;
      default:
        break;
    }
    return 0;
  }
};

}  // namespace

std::vector<MarkdownEvent> collect_markdown_events(std::string_view text) {
  Collector collector;
  collector.events.reserve(4);
  // Value initialization leaves the optional md4c callbacks null, which md4c accepts.
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = &Collector::enter_block;
  parser.leave_block = &Collector::leave_block;
  parser.enter_span = &Collector::enter_span;
  parser.leave_span = &Collector::leave_span;
  parser.text = &Collector::text;
  // md4c reports only allocation failures; what it parsed so far is still drawn.
  (void)md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &collector);
  // A member is not moved implicitly on return, so without std::move the whole vector would be
  // copied.
  return std::move(collector.events);
}

}  // namespace kelmora::terminal::rich_output
