#pragma once

// Agent text as markdown: the parser's events in one list, the inline runs of a block
// gathered into one text with per-character styles, and the builders of the block
// elements (paragraphs, headings, quotes, code, lists, tables, rules) and of whole
// messages, where paragraph links become clickable chips and mermaid fences diagrams.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora/terminal/rich_output/look.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

class RichContext;

enum class MdEvent : std::uint8_t {
  ParagraphStart,
  ParagraphEnd,
  HeadingStart,
  HeadingEnd,
  BlockQuoteStart,
  BlockQuoteEnd,
  CodeBlockStart,
  CodeBlockEnd,
  ListStart,
  ListEnd,
  ItemStart,
  ItemEnd,
  TableStart,
  TableEnd,
  TableHeadStart,
  TableHeadEnd,
  TableRowStart,
  TableRowEnd,
  TableCellStart,
  TableCellEnd,
  EmphasisStart,
  EmphasisEnd,
  StrongStart,
  StrongEnd,
  StrikethroughStart,
  StrikethroughEnd,
  LinkStart,
  LinkEnd,
  Text,
  InlineCode,
  SoftBreak,
  HardBreak,
  Rule,
  // Images, HTML and everything else no builder draws.
  Other,
};

struct MarkdownEvent {
  MdEvent kind = MdEvent::Other;
  // Text and inline code: the characters; a link: its destination; a code block: its
  // info string.
  std::string text;
  // Heading level 1 to 6.
  std::uint8_t level = 0;
  // A code block opened by a fence (else indented).
  bool fenced = false;
  // An ordered list: its first number.
  std::optional<std::uint32_t> start;
  friend bool operator==(const MarkdownEvent&, const MarkdownEvent&) = default;
};

// The events of `text` in document order, parsed with exactly the tables and
// strikethrough extensions; HTML comes through as `Other`.
std::vector<MarkdownEvent> collect_markdown_events(std::string_view text);

struct MarkdownCharStyle {
  bool bold = false;
  bool italic = false;
  bool code = false;
  bool strikethrough = false;
  bool link = false;
  bool plain() const { return !bold && !italic && !code && !strikethrough && !link; }
  friend bool operator==(const MarkdownCharStyle&, const MarkdownCharStyle&) = default;
};

struct InlineRuns {
  std::string text;
  // One record per character once the block had styled content; none before.
  std::optional<std::vector<MarkdownCharStyle>> styles;
  std::size_t consumed = 0;  // the stop event included
};

using EventPredicate = std::function<bool(const MarkdownEvent&)>;

InlineRuns collect_inline_runs(std::span<const MarkdownEvent> events, std::size_t index,
                               const EventPredicate& stop);

// One `Text` whose styled characters carry style runs; an empty box for empty text.
pembraui_core::elements::ElementPtr markdown_text_element(
    std::string text, const std::optional<std::vector<MarkdownCharStyle>>& styles, float size,
    std::uint8_t weight, pembraui_core::scene::ColorU text_color,
    pembraui_core::scene::ColorU link_color, pembraui_core::fonts::FamilyId font);

struct BlockResult {
  pembraui_core::elements::ElementPtr element;  // none for what no block draws
  std::size_t consumed = 1;
};

// The block construct that starts at `index`.
BlockResult render_markdown_blocks(std::span<const MarkdownEvent> events, std::size_t index,
                                   const RichLook& look);
BlockResult render_markdown_table(std::span<const MarkdownEvent> events, std::size_t index,
                                  const RichLook& look);
// max(50, 8.5 × scale × count + 16) for each column's longest cell (in characters); a
// font measured wider than 8.5 × scale per character (`char_advance`) gets its own width,
// so the longest cell of a column fits on one line.
std::vector<float> table_column_widths(std::span<const std::size_t> char_counts, float scale,
                                       float char_advance = 0);

// An agent message or thinking text: paragraph links are chips (select on press, open
// with Ctrl held), mermaid fences are diagram cards once `finished`.
pembraui_core::elements::ElementPtr render_markdown_message(std::string_view text,
                                                            std::uint64_t block_id,
                                                            RichContext& context, bool finished);
// Plan reviews and error messages: every block as markdown, links coloured only.
pembraui_core::elements::ElementPtr render_markdown_plain(std::string_view text,
                                                          const RichLook& look);

// "agent-link:<block id>:<url>".
std::string link_chip_id(std::uint64_t block_id, std::string_view url);
// Whether a link in agent text may be handed to the browser: http and https only, so
// a model's text can never open kelmora:// deep links, local files or other handlers.
bool link_opens_in_browser(std::string_view url);

}  // namespace kelmora::terminal::rich_output
