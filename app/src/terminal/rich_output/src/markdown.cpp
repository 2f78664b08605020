/*
 * Turns a flat list of Markdown events into UI elements, for chat-like messages or for plain
 * rendering without click handling. The block loops look at the event at an index, draw the block
 * that starts there and step on by the number of events it used, so each renderer must count its
 * own start and end events. Inline text passes through a gatherer that builds one string with a
 * style per character, and runs of equal styles then become style runs of one text element. Only
 * the message renderer adds clickable link chips and diagrams; other blocks go through the shared
 * block renderer in both cases.
 */
#include "kelmora/terminal/rich_output/markdown.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "kelmora/terminal/rich_output/mermaid_block.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "kelmora/terminal/rich_output/tool_tip.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/elements/wrap.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
namespace tl = pembraui_core::text_layout;
using el::ElementPtr;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é•" is 2 + 3 bytes and gives
// 2. Styles are stored per character by this count, so every index into them must use it and not
// the byte length.
std::size_t utf8_char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The byte where character `index` starts: in "éa", index 1 gives 2. An index at or past the
// character count gives the text's size, so the result can be used as an end bound.
std::size_t utf8_byte_offset(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == index) return i;
      ++seen;
    }
  }
  return text.size();
}

// One text element in a single style, without style runs. `base_size` is the unscaled size; the
// look's scale is applied here, so callers must not scale it first.
ElementPtr plain_text(std::string text, float base_size, std::uint8_t weight, sc::ColorU color,
                      const RichLook& look, bool soft_wrap) {
  tl::LineStyle style;
  style.font_size = look.scaled(base_size);
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.family = look.font;
  style.weight_index = weight;
  return el::boxed(el::Text(std::move(text), style, color).with_soft_wrap(soft_wrap));
}

// A box of exactly zero size, for places that need a real element where there is nothing to draw.
ElementPtr empty_element() {
  return el::ConstrainedBox::exactly({0, 0}, el::boxed(el::Rect()));
}

// Has no height but no limit on its width either, so a border put around it can run as far as its
// parent allows. The horizontal rule is drawn that way.
ElementPtr empty_line() {
  return el::boxed(el::ConstrainedBox(el::boxed(el::Rect()), {0, 0},
                                      {std::numeric_limits<float>::infinity(), 0}));
}

// Styles are created only when the first styled piece arrives. The characters gathered until then
// are filled in as plain, which keeps one entry per character: after "ab", a start of emphasis
// creates two plain entries before the next text adds its own.
void InlineGatherer::ensure_styles() {
  if (!styles) styles.emplace(chars, MarkdownCharStyle{});
}

// Adds text and keeps `chars` and, once it exists, `styles` in step with it. Only the new piece is
// counted, so the cost does not grow with the text gathered before. While `styles` is absent the
// whole text is plain and nothing is stored for it.
void InlineGatherer::append(std::string_view piece, MarkdownCharStyle style) {
  text += piece;
  const std::size_t n = utf8_char_count(piece);
  chars += n;
  if (!styles) return;
  // Pieces are a few characters each, many to a block: one by one is cheaper than a
  // general insert for each.
  for (std::size_t i = 0; i < n; ++i) styles->push_back(style);
}

// Start and end events change depth counters instead of flags, so emphasis inside emphasis lasts
// until the outer one ends. Start events create the styles before any styled text arrives. Block
// events such as a paragraph's start fall to the default and add nothing.
void InlineGatherer::feed(const MarkdownEvent& event) {
  switch (event.kind) {
    case MdEvent::EmphasisStart:
      ensure_styles(), ++emphasis;
      break;
    case MdEvent::StrongStart:
      ensure_styles(), ++strong;
      break;
    case MdEvent::StrikethroughStart:
      ensure_styles(), ++strikethrough;
      break;
    case MdEvent::LinkStart:
      ensure_styles(), ++link;
      break;
    case MdEvent::EmphasisEnd:
      decrement_depth(emphasis);
      break;
    case MdEvent::StrongEnd:
      decrement_depth(strong);
      break;
    case MdEvent::StrikethroughEnd:
      decrement_depth(strikethrough);
      break;
    case MdEvent::LinkEnd:
      decrement_depth(link);
      break;
    case MdEvent::Text:
      // The fields are bold, italic, code, strikethrough and link, in that order. No call to
      // create the styles is needed here: if a depth is above zero, its start event has already
      // done so.
      append(event.text, {strong > 0, emphasis > 0, false, strikethrough > 0, link > 0});
      break;
    case MdEvent::InlineCode:
      // Code has no start event of its own, so the styles must be created here or `append` would
      // drop the code style. The code flag stands alone: bold or a link around inline code does
      // not reach its characters.
      ensure_styles();
      append(event.text, {false, false, true, false, false});
      break;
    case MdEvent::SoftBreak:
      // A line break in the source becomes a plain space even inside styled text, so bold words on
      // both sides of it end up as two style runs.
      append(" ", {});
      break;
    case MdEvent::HardBreak:
      append("\n", {});
      break;
    default:
      break;
  }
}

// Gathers from `index` up to the first event that `stop` accepts. That event is counted in
// `consumed` but not fed. `index` is the event after the block's start, so callers add 1 for the
// start. If nothing stops the walk, the rest of the events is used up.
InlineRuns collect_inline_runs(std::span<const MarkdownEvent> events, std::size_t index,
                               const EventPredicate& stop) {
  InlineGatherer gatherer;
  std::size_t consumed = 0;
  for (std::size_t i = index; i < events.size(); ++i) {
    ++consumed;
    if (stop(events[i])) break;
    gatherer.feed(events[i]);
  }
  return {std::move(gatherer.text), std::move(gatherer.styles), consumed};
}

// Builds one text element from a string and its styles per character. `size` is already scaled
// here, unlike in `plain_text`. Empty text gives the zero-size element.
ElementPtr markdown_text_element(std::string text,
                                 const std::optional<std::vector<MarkdownCharStyle>>& styles,
                                 float size, std::uint8_t weight, sc::ColorU text_color,
                                 sc::ColorU link_color, pembraui_core::fonts::FamilyId font) {
  if (text.empty()) return empty_element();
  tl::LineStyle style;
  style.font_size = size;
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.family = font;
  style.weight_index = weight;
  std::vector<tl::StyleRun> runs;
  if (styles && !styles->empty()) {
    const std::size_t n = styles->size();
    std::size_t i = 0;
    while (i < n) {
      const MarkdownCharStyle s = (*styles)[i];
      // Plain characters need no run: they take the base style, with the block's own weight and
      // colour.
      if (s.plain()) {
        ++i;
        continue;
      }
      // Extends the run over equal neighbours. The bounds are characters, end exclusive: for "ab"
      // plain and "cd" bold the only run is [2, 4).
      std::size_t end = i + 1;
      while (end < n && (*styles)[end] == s) ++end;
      tl::StyleRun run;
      run.start = i;
      run.end = end;
      run.family = font;
      run.weight_index = kWeightRegular;
      // Link is tested first, then code, so a character that is both a link and bold gets the link
      // colour at regular weight, and only the last branch applies bold, italic and strikethrough.
      if (s.link) {
        run.run_style.color = link_color;
      } else if (s.code) {
        run.run_style.color = text_color;
      } else {
        run.weight_index = s.bold ? kWeightBold : kWeightRegular;
        run.style = s.italic ? pembraui_core::fonts::FontStyle::Italic
                             : pembraui_core::fonts::FontStyle::Normal;
        run.run_style.strikethrough = s.strikethrough;
      }
      runs.push_back(run);
      i = end;
    }
  }
  return el::boxed(el::Text(std::move(text), style, text_color, std::move(runs)));
}

namespace {

// The size before scaling, the weight and the text colour's alpha of one kind of block.
// `styled_text` applies the look's scale, so the sizes in the tables below must stay unscaled.
struct BlockStyle {
  float size;
  std::uint8_t weight;
  std::uint8_t alpha;
};

constexpr BlockStyle kParagraph{14, kWeightRegular, 229};
constexpr BlockStyle kQuote{14, kWeightRegular, 102};
constexpr BlockStyle kListItem{14, kWeightRegular, 229};

// Headings from level 4 on share the paragraph's size and alpha and stand out by weight alone.
BlockStyle heading_style(std::uint8_t level) {
  switch (level) {
    case 1:
      return {18, kWeightBold, 229};
    case 2:
      return {16, kWeightBold, 229};
    case 3:
      return {15, kWeightSemibold, 229};
    default:
      return {14, kWeightSemibold, 229};
  }
}

// The common path for block text: resolves a block style against the look, then hands over to
// `markdown_text_element`. Links take the accent colour here but are not clickable.
ElementPtr styled_text(std::string text,
                       const std::optional<std::vector<MarkdownCharStyle>>& styles,
                       BlockStyle block, const RichLook& look) {
  return markdown_text_element(std::move(text), styles, look.scaled(block.size), block.weight,
                               text_colour(look.colors, block.alpha), to_color(look.colors.accent),
                               look.font);
}

EventPredicate is_kind(MdEvent kind) {
  return [kind](const MarkdownEvent& e) { return e.kind == kind; };
}

// The line is the top border of an element without height; the padding of 1 at the top gives that
// border its room.
ElementPtr render_rule(const RichLook& look) {
  return el::boxed(el::Container(empty_line())
                       .with_padding({1, 0, 0, 0})
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

// The joined text of a code block from the event after its start to its end.
std::pair<std::string, std::size_t> code_block_text(std::span<const MarkdownEvent> events,
                                                    std::size_t index) {
  // `index` is the start event itself here, unlike in `collect_inline_runs`, so the count begins
  // at 1. A start, two texts and an end give both texts joined and 4 events used. Without an end
  // event, as in a reply still being written, the text so far is returned.
  std::string text;
  std::size_t consumed = 1;
  for (std::size_t i = index + 1; i < events.size(); ++i) {
    ++consumed;
    if (events[i].kind == MdEvent::CodeBlockEnd) break;
    if (events[i].kind == MdEvent::Text) text += events[i].text;
  }
  return {std::move(text), consumed};
}

// The trimmed result only supplies a length, so the string is cut in place and not copied.
void trim_trailing_space(std::string& text) {
  text.resize(trim_unicode_space_end(text).size());
}

ElementPtr render_code_block(std::string text, const RichLook& look) {
  tl::LineStyle style;
  style.font_size = look.scaled(12.5f);
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.family = look.font;
  el::Decoration d = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4);
  d.background = sc::Fill::solid(tint(look.colors, 10));
  return el::boxed(
      el::Container(el::boxed(el::Text(std::move(text), style, text_colour(look.colors, 229))))
          .with_padding({8, 12, 8, 12})
          .with_decoration(std::move(d)));
}

// Lists are drawn nested this many levels deep; a list inside the last of them is drawn
// flat at that level's indentation. A reply nesting thousands of levels would otherwise
// run the stack out while it is drawn and build an element tree as deep.
constexpr int kMaxListDepth = 16;

// Declared ahead because lists and items call each other: a list draws its items, and an item
// draws the lists inside it one level deeper.
BlockResult render_list(std::span<const MarkdownEvent> events, std::size_t index,
                        const RichLook& look, int depth);

// The line of an item's text: its marker in front on the item's first line.
ElementPtr item_line(const std::string& marker, InlineGatherer& gatherer, const RichLook& look) {
  // The marker becomes part of the text, so the item wraps as one piece of text.
  std::string text = marker + gatherer.text;
  std::optional<std::vector<MarkdownCharStyle>> styles;
  if (gatherer.styles) {
    // The marker's characters need plain entries of their own, or each style would sit too far
    // left by the marker's length. The bullet marker is 4 bytes but 2 characters, so a bold "ab"
    // after it gives the run [2, 4).
    styles.emplace(utf8_char_count(marker), MarkdownCharStyle{});
    styles->insert(styles->end(), gatherer.styles->begin(), gatherer.styles->end());
  }
  // Clears text, count, styles and depths together, so the next line starts from an empty
  // gatherer.
  gatherer = InlineGatherer{};
  return styled_text(std::move(text), styles, kListItem, look);
}

// A list and every list inside it as one column: each item's text on its own line with
// its own marker, without indentation, walked in one pass so no depth can exhaust the
// stack. An item with no text of its own (only a list inside) draws no line.
BlockResult render_flat_list(std::span<const MarkdownEvent> events, std::size_t index,
                             const RichLook& look) {
  // Expects a list's start event at `index`; it creates the first level that the item events rely
  // on.
  auto column =
      el::Flex::column().with_spacing(3).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  // Replaces the call stack: one entry per open list, each with its own counter, so an outer list
  // goes on with its numbering after an inner one closes.
  struct Level {
    bool ordered = false;
    std::size_t next = 1;
  };
  std::vector<Level> levels;
  InlineGatherer gatherer;
  std::string marker;
  const auto flush = [&] {
    // Called at every list and item boundary, so an empty gatherer is common and must draw
    // nothing. The marker is cleared only after a line was drawn, so further text of the same item
    // does not repeat it.
    if (gatherer.text.empty()) return;
    column.add_child(item_line(marker, gatherer, look));
    marker.clear();
  };
  std::size_t i = index;
  for (; i < events.size(); ++i) {
    const MarkdownEvent& e = events[i];
    if (e.kind == MdEvent::ListStart) {
      flush();
      levels.push_back({e.start.has_value(), 1});
    } else if (e.kind == MdEvent::ListEnd) {
      flush();
      levels.pop_back();
      // The end of the outermost list ends the walk; `i` stays on that event, which the count at
      // the end relies on.
      if (levels.empty()) break;
    } else if (e.kind == MdEvent::ItemStart) {
      flush();
      Level& level = levels.back();
      marker = level.ordered ? std::to_string(level.next) + ". " : std::string("\u2022 ");
      ++level.next;
    } else if (e.kind == MdEvent::ItemEnd) {
      flush();
    } else {
      gatherer.feed(e);
    }
  }
  flush();
  // After a break `i` is the closing event, which must be counted, hence the 1. If the events ran
  // out, `i` is one past the last and is pulled back first. With `index` 2 and 10 events, a close
  // at 6 gives 5, and no close gives 8.
  return {el::boxed(std::move(column)), std::min(i, events.size() - 1) - index + 1};
}

// One list item: its text with the marker, and each list nested in it below that text
// (indented), so no text of the item or of its nested items is lost.
std::pair<ElementPtr, std::size_t> render_list_item(std::span<const MarkdownEvent> events,
                                                    std::size_t index, std::string marker,
                                                    const RichLook& look, int depth) {
  auto column =
      el::Flex::column().with_spacing(3).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  InlineGatherer gatherer;
  // True until the item's first line is drawn. That line is drawn even without text, so an item
  // holding only a nested list still shows its marker. Later lines need text and get no marker.
  bool first = true;
  const auto flush = [&] {
    if (!first && gatherer.text.empty()) return;
    column.add_child(item_line(first ? marker : std::string(), gatherer, look));
    first = false;
  };
  std::size_t consumed = 1;
  std::size_t i = index + 1;
  while (i < events.size()) {
    const MarkdownEvent& e = events[i];
    if (e.kind == MdEvent::ItemEnd) {
      ++consumed;
      break;
    }
    if (e.kind == MdEvent::ListStart) {
      // The text before the nested list must be drawn first, or it would land below that list.
      flush();
      // The outermost list has depth 1. An item at depth 14 still calls `render_list` for depth
      // 15; an item at depth 15 hands its nested list, the 16th level, to the flat walk, which
      // ends the recursion.
      BlockResult nested = depth + 1 < kMaxListDepth ? render_list(events, i, look, depth + 1)
                                                     : render_flat_list(events, i, look);
      column.add_child(
          el::boxed(el::Container(std::move(nested.element)).with_padding({0, 16, 0, 0})));
      // The nested count includes that list's start and end events, so `i` lands on the event
      // right after it. `consumed` and `i` must move by the same amount throughout.
      consumed += nested.consumed;
      i += nested.consumed;
      continue;
    }
    gatherer.feed(e);
    ++consumed;
    ++i;
  }
  flush();
  return {el::boxed(std::move(column)), consumed};
}

BlockResult render_list(std::span<const MarkdownEvent> events, std::size_t index,
                        const RichLook& look, int depth) {
  // A start number on the event marks an ordered list; the markers count up from 1.
  const bool ordered = events[index].start.has_value();
  auto column =
      el::Flex::column().with_spacing(3).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  std::size_t n = 1;
  std::size_t consumed = 1;
  std::size_t i = index + 1;
  while (i < events.size()) {
    const MarkdownEvent& e = events[i];
    if (e.kind == MdEvent::ListEnd) {
      ++consumed;
      break;
    }
    if (e.kind == MdEvent::ItemStart) {
      std::string marker = ordered ? std::to_string(n) + ". " : std::string("\u2022 ");
      auto [item, used] = render_list_item(events, i, std::move(marker), look, depth);
      column.add_child(std::move(item));
      ++n;
      consumed += used;
      i += used;
      continue;
    }
    // Events between items are counted but draw nothing, so the caller still steps past the whole
    // list.
    ++consumed;
    ++i;
  }
  return {el::boxed(std::move(column)), consumed};
}

}  // namespace

// Draws the one block that starts at `index` and reports how many events it used. An index past
// the end or an event that starts no block gives a null element and 1, so callers must test the
// element before adding it. For a paragraph of start, text and end, the inline walk uses 2 and the
// start adds 1, giving 3.
BlockResult render_markdown_blocks(std::span<const MarkdownEvent> events, std::size_t index,
                                   const RichLook& look) {
  if (index >= events.size()) return {nullptr, 1};
  const MarkdownEvent& event = events[index];
  switch (event.kind) {
    case MdEvent::Rule:
      return {render_rule(look), 1};
    case MdEvent::ParagraphStart: {
      InlineRuns runs = collect_inline_runs(events, index + 1, is_kind(MdEvent::ParagraphEnd));
      return {styled_text(std::move(runs.text), runs.styles, kParagraph, look), 1 + runs.consumed};
    }
    case MdEvent::HeadingStart: {
      const std::uint8_t level = event.level;
      // Only an end of the same level closes the heading.
      InlineRuns runs = collect_inline_runs(events, index + 1, [level](const MarkdownEvent& e) {
        return e.kind == MdEvent::HeadingEnd && e.level == level;
      });
      return {styled_text(std::move(runs.text), runs.styles, heading_style(level), look),
              1 + runs.consumed};
    }
    case MdEvent::BlockQuoteStart: {
      InlineRuns runs = collect_inline_runs(events, index + 1, is_kind(MdEvent::BlockQuoteEnd));
      auto quote = el::Container(styled_text(std::move(runs.text), runs.styles, kQuote, look))
                       .with_padding({4, 12, 4, 0})
                       .with_decoration(border_decoration(tint(look.colors, 16), 2, kLeftSide));
      return {el::boxed(std::move(quote)), 1 + runs.consumed};
    }
    case MdEvent::CodeBlockStart: {
      auto [text, consumed] = code_block_text(events, index);
      // Whitespace left at the end, such as the last line's newline, would otherwise show as empty
      // space at the bottom of the box.
      trim_trailing_space(text);
      return {render_code_block(std::move(text), look), consumed};
    }
    case MdEvent::ListStart:
      return render_list(events, index, look, 1);
    case MdEvent::TableStart:
      return render_markdown_table(events, index, look);
    default:
      return {nullptr, 1};
  }
}

// --- Tables ----------------------------------------------------------------------------------

std::vector<float> table_column_widths(std::span<const std::size_t> char_counts, float scale,
                                       float char_advance) {
  std::vector<float> widths;
  widths.reserve(char_counts.size());
  // The larger of the two widths per character wins, so a wide font gets enough room.
  const float per_char = std::max(8.5f * scale, char_advance);
  for (const std::size_t c : char_counts) {
    // The 16 matches the cells' padding of 8 on the left and right. At scale 1 with an advance of
    // 8, a column of 10 characters is 8.5 * 10 + 16 = 101 wide, and one of 3 characters comes to
    // 41.5 and is raised to 50.
    widths.push_back(std::max(50.0f, per_char * static_cast<float>(c) + 16.0f));
  }
  return widths;
}

// Works in two passes: first all rows are collected, then they are drawn, because a column's width
// depends on its longest cell in any row. A table without an end event is drawn with the rows
// completed so far.
BlockResult render_markdown_table(std::span<const MarkdownEvent> events, std::size_t index,
                                  const RichLook& look) {
  struct Cell {
    std::string text;
    std::optional<std::vector<MarkdownCharStyle>> styles;
  };
  struct Row {
    bool head = false;
    std::vector<Cell> cells;
  };
  bool head = false;
  // The row being filled. It is moved to `rows` at its end event; cells that arrive while no row
  // is open are read past but not kept.
  std::optional<Row> open;
  std::vector<Row> rows;
  std::size_t consumed = 1;
  std::size_t i = index + 1;
  while (i < events.size()) {
    const MarkdownEvent& e = events[i];
    ++consumed;
    // Stepping on before the switch puts `i` on the first event inside a cell, where
    // `collect_inline_runs` has to start.
    ++i;
    if (e.kind == MdEvent::TableEnd) break;
    switch (e.kind) {
      case MdEvent::TableHeadStart:
        head = true;
        // The head opens a row itself, so its cells may follow directly. If a row start comes
        // first inside the head, it replaces this still empty row with another head row.
        open = Row{true, {}};
        break;
      case MdEvent::TableRowStart:
        open = Row{head, {}};
        break;
      case MdEvent::TableCellStart: {
        InlineRuns runs = collect_inline_runs(events, i, is_kind(MdEvent::TableCellEnd));
        consumed += runs.consumed;
        i += runs.consumed;
        if (open) open->cells.push_back({std::move(runs.text), std::move(runs.styles)});
        break;
      }
      case MdEvent::TableHeadEnd:
        if (open) rows.push_back(std::move(*open));
        open.reset();
        head = false;
        break;
      case MdEvent::TableRowEnd:
        if (open) rows.push_back(std::move(*open));
        // A moved-from optional still holds a value. Without the reset, the head's end after a
        // row's end would add a second, hollow row.
        open.reset();
        break;
      default:
        break;
    }
  }
  std::vector<std::size_t> counts;
  for (const Row& row : rows) {
    // Rows may differ in length; the longest sets the number of columns, so `widths[j]` exists for
    // every cell drawn below.
    if (row.cells.size() > counts.size()) counts.resize(row.cells.size(), 0);
    for (std::size_t j = 0; j < row.cells.size(); ++j) {
      counts[j] = std::max(counts[j], utf8_char_count(row.cells[j].text));
    }
  }
  const float scale = look.scaled(1.0f);
  const std::vector<float> widths = table_column_widths(counts, scale, look.char_advance);
  const sc::ColorU line = tint(look.colors, 16);
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Row& row = rows[r];
    auto flex = el::Flex::row()
                    .with_main_axis_size_max(true)
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Start)
                    .with_main_axis_alignment(el::MainAxisAlignment::Start);
    for (std::size_t j = 0; j < row.cells.size(); ++j) {
      Cell& cell = row.cells[j];
      auto text = markdown_text_element(std::move(cell.text), cell.styles, look.scaled(14),
                                        row.head ? kWeightBold : kWeightRegular,
                                        text_colour(look.colors, row.head ? 229 : 153),
                                        to_color(look.colors.accent), look.font);
      // A line after every cell but the last of its row.
      const bool last_cell = j + 1 == row.cells.size();
      auto frame = el::Container(std::move(text))
                       .with_padding({5, 8, 5, 8})
                       .with_decoration(last_cell ? el::Decoration{}
                                                  : border_decoration(line, 1, kRightSide));
      // The cell's dividing line is counted on top of its column's width: without it the
      // longest text of a column would miss its room by that pixel and break a word.
      const float room = widths[j] + (last_cell ? 0.0f : 1.0f);
      auto bounded = el::boxed(el::ConstrainedBox(el::boxed(std::move(frame)), {0, 0},
                                                  {room, std::numeric_limits<float>::infinity()}));
      // The column's width serves twice, as the cell's share in the row and, with the line's pixel
      // added, as its upper limit. A column of width 101 may take 102 unless the cell is the last
      // of its row.
      flex.add_child(el::Flexible::tight(widths[j], std::move(bounded)));
    }
    const bool last_row = r + 1 == rows.size();
    auto row_box =
        el::Container(el::boxed(std::move(flex)))
            .with_decoration(last_row ? el::Decoration{} : border_decoration(line, 1, kBottomSide));
    column.add_child(el::boxed(std::move(row_box)));
  }
  auto table = el::Container(el::boxed(std::move(column)))
                   .with_decoration(border_decoration(line, 1, sc::kAllSides, 4));
  return {el::boxed(std::move(table)), consumed};
}

// --- Messages --------------------------------------------------------------------------------

std::string link_chip_id(std::uint64_t block_id, std::string_view url) {
  return "agent-link:" + std::to_string(block_id) + ":" + std::string(url);
}

// Accepts only http and https, in any letter case. The scheme is compared in lowercase by ASCII
// rules, so the locale plays no part. Text without a colon is refused.
bool link_opens_in_browser(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (scheme != "http" && scheme != "https") return false;
  // A host must follow; no control characters or spaces anywhere.
  if (url.substr(colon + 1, 2) != "//" || url.size() <= colon + 3) return false;
  return std::ranges::none_of(
      url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

namespace {

// A link's characters [start, end) and the same bounds in bytes.
struct LinkSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t start_byte = 0;
  std::size_t end_byte = 0;
  std::string url;
};

ElementPtr link_chip(std::string label, const std::string& url, std::uint64_t block_id,
                     RichContext& context) {
  const RichLook& look = context.look;
  const std::string id = link_chip_id(block_id, url);
  // Comes from the shared state and not from this chip, because the chip is built anew on every
  // redraw and would lose its hover otherwise.
  el::MouseStateHandle state = context.state.mouse_state_for(id);
  // Matches by block and URL, so every chip with that URL in the block is shown as selected.
  const bool selected = context.state.selected_link &&
                        context.state.selected_link->block_id == block_id &&
                        context.state.selected_link->url == url;
  const theme::Rgba bright_blue = look.colors.bright[4];
  auto build = [&](const el::MouseState& mouse) -> ElementPtr {
    // Weight and text colour treat hovered and selected alike; only the background tells them
    // apart, with selected winning. The accent underline is drawn only when neither applies.
    const bool lit = mouse.is_hovered || selected;
    tl::LineStyle style;
    style.font_size = look.scaled(14);
    style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
    style.family = look.font;
    style.weight_index = lit ? kWeightSemibold : kWeightRegular;
    auto text = el::boxed(
        el::Text(label, style, lit ? to_color(bright_blue) : to_color(look.colors.accent)));
    el::Decoration d;
    if (selected) {
      d.background = sc::Fill::solid(with_alpha(bright_blue, 45));
      d.corner_radius = sc::uniform_corner_radii(4);
    } else if (mouse.is_hovered) {
      d.background = sc::Fill::solid(tint(look.colors, 5));
      d.corner_radius = sc::uniform_corner_radii(4);
    } else {
      d = border_decoration(to_color(look.colors.accent), 1, kBottomSide);
    }
    return el::boxed(
        el::Container(std::move(text)).with_padding(el::EdgeInsets::uniform(1)).with_decoration(d));
  };
  // One record for both handlers: a reply has many chips, built again on every redraw.
  struct Target {
    decltype(RichHooks::on_link) on_link;
    std::uint64_t block_id = 0;
    std::string url;
  };
  const auto target = std::make_shared<const Target>(Target{context.hooks.on_link, block_id, url});
  auto chip = el::boxed(
      el::Hoverable(state, build)
          .with_cursor(el::Cursor::PointingHand)
          .on_modified_mouse_down([target](pembraui_core::core::EventContext& ecx,
                                           pembraui_core::core::AppContext& app,
                                           pembraui_core::core::Vector2F, el::ModifiersState mods) {
            // The hook may be unset, in which case the chip still reacts to hovering but does
            // nothing on a press.
            if (!target->on_link) return;
            // Cmd or Ctrl held at the press asks to open the link; a bare press selects it. The
            // click handler afterwards only reports that hints can be cleared.
            const bool open = mods.cmd || mods.ctrl;
            target->on_link(ecx, app,
                            {open ? LinkAction::Kind::Open : LinkAction::Kind::Select,
                             target->block_id, target->url});
          })
          .on_click([target](pembraui_core::core::EventContext& ecx,
                             pembraui_core::core::AppContext& app, pembraui_core::core::Vector2F) {
            if (target->on_link) {
              target->on_link(ecx, app,
                              {LinkAction::Kind::ClearHints, target->block_id, target->url});
            }
          }));
  if (!selected) return chip;
  return with_tip_above(std::move(chip), tip_card(look, "Press Ctrl+Click to open in browser"));
}

// Takes the events inside a paragraph, [start, end), without its start and end events. It gathers
// the whole text first and notes where links lie, then cuts it into plain segments and chips laid
// out in a wrapping row.
ElementPtr paragraph_with_links(std::span<const MarkdownEvent> events, std::size_t start,
                                std::size_t end, std::uint64_t block_id, RichContext& context) {
  const RichLook& look = context.look;
  // The gatherer counts its characters as each piece arrives, so a paragraph of many
  // links is not counted again from its start at each of them.
  InlineGatherer gatherer;
  // A reference and not a copy, so it shows the count at the moment it is read.
  const std::size_t& chars = gatherer.chars;
  struct OpenLink {
    std::size_t from = 0;
    std::size_t from_byte = 0;
    std::string url;
  };
  std::vector<OpenLink> open_links;
  std::vector<LinkSpan> spans;
  for (std::size_t i = start; i < end; ++i) {
    const MarkdownEvent& e = events[i];
    if (e.kind == MdEvent::LinkStart) {
      gatherer.feed(e);
      // The position is taken at the link's start and completed at its end. A stack is used so
      // that a link inside another is matched with its own start.
      open_links.push_back({chars, gatherer.text.size(), e.text});
      continue;
    }
    if (e.kind == MdEvent::LinkEnd) {
      gatherer.feed(e);
      if (open_links.empty()) continue;
      OpenLink link = std::move(open_links.back());
      open_links.pop_back();
      // A link without text or without a URL gets no chip. Its text, if it has any, stays in a
      // segment and keeps the link colour.
      if (link.from < chars && !link.url.empty()) {
        spans.push_back(
            {link.from, chars, link.from_byte, gatherer.text.size(), std::move(link.url)});
      }
      continue;
    }
    gatherer.feed(e);
  }
  // Characters [from, to), which start at byte b0 and end at byte b1.
  const auto segment = [&](std::size_t from, std::size_t to, std::size_t b0, std::size_t b1) {
    std::optional<std::vector<MarkdownCharStyle>> styles;
    if (gatherer.styles) {
      // One style per gathered character makes these iterators valid for any span taken from the
      // counts; the text itself is cut by the byte bounds.
      styles.emplace(gatherer.styles->begin() + static_cast<std::ptrdiff_t>(from),
                     gatherer.styles->begin() + static_cast<std::ptrdiff_t>(to));
    }
    return styled_text(gatherer.text.substr(b0, b1 - b0), styles, kParagraph, look);
  };
  if (spans.empty())
    return styled_text(std::move(gatherer.text), gatherer.styles, kParagraph, look);
  const std::size_t n = chars;
  std::vector<ElementPtr> pieces;
  std::size_t p = 0, p_byte = 0;
  // `p` is how far the text has been drawn. Spans come in the order the links closed, inner before
  // outer: with an outer link [0, 10) and an inner [3, 6), the segment [0, 3) is drawn as text,
  // then the chip [3, 6), and the outer link gets the chip [6, 10).
  for (const LinkSpan& span : spans) {
    if (p < span.start) pieces.push_back(segment(p, span.start, p_byte, span.start_byte));
    // A link inside an earlier one shows only its part past that one.
    const std::size_t s = std::max(span.start, p);
    // If the start was moved up to `p`, its byte is the one reached so far; the span's own start
    // byte would repeat text already drawn.
    const std::size_t s_byte = s == span.start ? span.start_byte : p_byte;
    if (s < span.end) {
      pieces.push_back(link_chip(gatherer.text.substr(s_byte, span.end_byte - s_byte), span.url,
                                 block_id, context));
    }
    if (span.end > p) p = span.end, p_byte = span.end_byte;
  }
  if (p < n) pieces.push_back(segment(p, n, p_byte, gatherer.text.size()));
  // A paragraph that is one link needs no wrapping row. The list cannot be empty here, since the
  // first span always yields a chip.
  if (pieces.size() == 1) return std::move(pieces.front());
  auto wrap = el::Wrap::row();
  for (ElementPtr& piece : pieces) wrap.add_child(std::move(piece));
  return el::boxed(std::move(wrap));
}

// True only if the fence's info text is the single word, in any ASCII case and with spaces around
// it ignored: "Mermaid " matches, "mermaid dark" does not. The size test also keeps the loop
// inside both strings.
bool is_mermaid_info(std::string_view info) {
  info = trim_unicode_space(info);
  if (info.size() != 7) return false;
  constexpr std::string_view kMermaid = "mermaid";
  for (std::size_t i = 0; i < 7; ++i) {
    char c = info[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kMermaid[i]) return false;
  }
  return true;
}

// Always returns an element, so an empty message gives a zero-size one and not null.
ElementPtr stack_blocks(std::vector<ElementPtr> blocks) {
  if (blocks.empty()) return empty_element();
  auto column =
      el::Flex::column().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  for (ElementPtr& block : blocks) column.add_child(std::move(block));
  return el::boxed(std::move(column));
}

}  // namespace

// Handles top-level paragraphs and fenced diagrams itself and leaves the rest to
// `render_markdown_blocks`. Links in headings, lists, quotes and tables are therefore coloured
// text without a chip.
ElementPtr render_markdown_message(std::string_view text, std::uint64_t block_id,
                                   RichContext& context, bool finished) {
  // Held for the whole function because `events` refers to what it points at.
  const auto parsed = context.state.markdown_events(text);
  const std::vector<MarkdownEvent>& events = *parsed;
  std::vector<ElementPtr> blocks;
  std::size_t i = 0;
  while (i < events.size()) {
    const MarkdownEvent& e = events[i];
    if (e.kind == MdEvent::ParagraphStart) {
      std::size_t end = i + 1;
      while (end < events.size() && events[end].kind != MdEvent::ParagraphEnd) ++end;
      blocks.push_back(paragraph_with_links(events, i + 1, end, block_id, context));
      // Steps past the paragraph's end event. If that event is missing, `end` is the size and `i`
      // goes one beyond it, which the loop's comparison allows for.
      i = end + 1;
      continue;
    }
    if (e.kind == MdEvent::CodeBlockStart && e.fenced && is_mermaid_info(e.text)) {
      auto [source, consumed] = code_block_text(events, i);
      trim_trailing_space(source);
      // The index of the block's start event goes along with the block id, so two diagrams in one
      // message have different positions.
      blocks.push_back(render_mermaid_block(context, source, block_id, i, finished));
      i += consumed;
      continue;
    }
    BlockResult block = render_markdown_blocks(events, i, context.look);
    if (block.element) blocks.push_back(std::move(block.element));
    // At least one event is taken each time, so the loop ends whatever count a renderer reports.
    i += std::max<std::size_t>(block.consumed, 1);
  }
  return stack_blocks(std::move(blocks));
}

// Needs only a look, with no context for hover state or hooks. Links are coloured text and a
// diagram's fence is drawn as an ordinary code block. The text is parsed again on every call.
ElementPtr render_markdown_plain(std::string_view text, const RichLook& look) {
  const std::vector<MarkdownEvent> events = collect_markdown_events(text);
  std::vector<ElementPtr> blocks;
  std::size_t i = 0;
  while (i < events.size()) {
    BlockResult block = render_markdown_blocks(events, i, look);
    if (block.element) blocks.push_back(std::move(block.element));
    i += std::max<std::size_t>(block.consumed, 1);
  }
  return stack_blocks(std::move(blocks));
}

}  // namespace kelmora::terminal::rich_output
