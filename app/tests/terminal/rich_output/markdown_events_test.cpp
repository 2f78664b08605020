// The parser's events as the builders read them, and the inline walk over them.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <md4c-html.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::terminal::rich_output {
namespace {

// The kinds of an event list, with texts, in one line per event.
std::string trace(const std::vector<MarkdownEvent>& events) {
  // The array is indexed by the number behind `e.kind`, so its entries must stand in the order in
  // which MdEvent declares its kinds. A kind added in the middle of the enum needs its name at the
  // same place here, or the later names shift by one.
  static constexpr const char* kNames[] = {
      "p",     "/p",    "h",     "/h",    "quote",  "/quote",  "code",   "/code", "list",
      "/list", "item",  "/item", "table", "/table", "thead",   "/thead", "tr",    "/tr",
      "cell",  "/cell", "em",    "/em",   "strong", "/strong", "del",    "/del",  "a",
      "/a",    "text",  "icode", "soft",  "hard",   "rule",    "other"};
  std::string out;
  for (const MarkdownEvent& e : events) {
    out += kNames[static_cast<int>(e.kind)];
    // A level of 0 prints nothing, so only events that carry a level show a digit, as in `h1` and
    // `/h1`.
    if (e.level) out += std::to_string(e.level);
    // Tested as an optional, not as a number, so a list that starts at 0 would still print `#0`,
    // while a list without a start stays plain `list`. For `7. x` the line reads `list#7`.
    if (e.start) out += "#" + std::to_string(*e.start);
    if (e.kind == MdEvent::CodeBlockStart) out += e.fenced ? "(fenced)" : "(indented)";
    if (!e.text.empty()) out += "[" + e.text + "]";
    // The blank follows the last event too, which is why the expected strings below end in one. An
    // empty event list gives an empty string.
    out += ' ';
  }
  return out;
}

TEST(MarkdownEventsTest, BlocksAndSpansArriveInDocumentOrder) {
  struct Case {
    const char* markdown;
    const char* events;
  };
  // A run of plain text is expected as one event even where character references sit inside it: `a
  // &amp; &#x41; &bogus;` is a single `text`, not five. The table row `| c |` has one cell under
  // two heads, and the cell it lacks still arrives as an empty `cell /cell` pair.
  const Case cases[] = {
      {"a *b* **c** ~~d~~ `e`",
       "p text[a ] em text[b] /em text[ ] strong text[c] /strong "
       "text[ ] del text[d] /del text[ ] icode[e] /p "},
      {"# T\n\n###### six", "h1 text[T] /h1 h6 text[six] /h6 "},
      {"7. x\n8. y", "list#7 item text[x] /item item text[y] /item /list "},
      {"- x\n  - y", "list item text[x] list item text[y] /item /list /item /list "},
      {"```Mermaid \ngraph\n```", "code(fenced)[Mermaid] text[graph\n] /code "},
      {"    indented", "code(indented) text[indented\n] /code "},
      {"[go](https://x.y/a)", "p a[https://x.y/a] text[go] /a /p "},
      {"l1\nl2  \nl3", "p text[l1] soft text[l2] hard text[l3] /p "},
      {"| h | i |\n|---|---|\n| c |",
       "table thead tr cell text[h] /cell cell text[i] /cell /tr "
       "/thead tr cell text[c] /cell cell /cell /tr /table "},
      {"a &amp; &#x41; &bogus;", "p text[a & A &bogus;] /p "},
      // Character references decode as HTML5 defines them, in text, link destinations and
      // info strings alike.
      {"&eacute;&times;&AElig;&ouml;&Omega;", "p text[\u00e9\u00d7\u00c6\u00f6\u03a9] /p "},
      // One name, two code points.
      {"&NotEqualTilde;", "p text[\u2242\u0338] /p "},
      // Names are case-sensitive and need their semicolon.
      {"&Eacute; &EACUTE; &eacute x", "p text[\u00c9 &EACUTE; &eacute x] /p "},
      {"&#0; &#xD800; &#1114112; &#x1F600;", "p text[\uFFFD \uFFFD \uFFFD \U0001F600] /p "},
      {"`&eacute;`", "p icode[&eacute;] /p "},
      {"[x](https://a.test/?q=1&amp;r=2&#61;3)", "p a[https://a.test/?q=1&r=2=3] text[x] /a /p "},
      {"```c&#43;&#43;\ny\n```", "code(fenced)[c++] text[y\n] /code "},
      {"---", "rule "},
      // Extensions that stay off reach the text as written.
      {"- [ ] task $x$ [^1]", "list item text[[ ] task $x$ [^1]] /item /list "},
      {"<div>x</div>", "other other other other "},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trace(collect_markdown_events(c.markdown)), c.events) << c.markdown;
  }
}

// The events written back as the parser's own HTML renderer writes its document, for what
// the events carry: no link titles, table alignments or image sources, which the
// reference's output loses before the two are compared.
std::string events_as_html(const std::vector<MarkdownEvent>& events) {
  // Escapes the four characters that md4c's HTML renderer escapes in text; an apostrophe stays as
  // it is. One more or one fewer here would make the comparison with the reference fail on
  // ordinary prose.
  const auto escaped = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '&') {
        out += "&amp;";
      } else if (c == '<') {
        out += "&lt;";
      } else if (c == '>') {
        out += "&gt;";
      } else if (c == '"') {
        out += "&quot;";
      } else {
        out += c;
      }
    }
    return out;
  };
  // Works on bytes: those in kKept and the alphanumerics pass, `&` becomes an entity because the
  // address stands inside an attribute, and the rest turn into `%XX`. An `é` in UTF-8 comes out as
  // `%C3%A9`. The percent sign itself is kept, so an address that already holds `%20` is not
  // escaped twice.
  const auto url_escaped = [](std::string_view url) {
    static constexpr std::string_view kKept = "~-_.+!*(),%#@?=;:/,+$";
    std::string out;
    // The byte is taken as unsigned because `std::isalnum` is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (unsigned char c : url) {
      if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
        out += static_cast<char>(c);
      } else if (c == '&') {
        out += "&amp;";
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  };
  // Events that always read the same.
  static const std::map<MdEvent, std::string_view> kFixed = {
      {MdEvent::ParagraphStart, "<p>"},
      {MdEvent::ParagraphEnd, "</p>\n"},
      {MdEvent::BlockQuoteStart, "<blockquote>\n"},
      {MdEvent::BlockQuoteEnd, "</blockquote>\n"},
      {MdEvent::CodeBlockEnd, "</code></pre>\n"},
      {MdEvent::ItemStart, "<li>"},
      {MdEvent::ItemEnd, "</li>\n"},
      {MdEvent::TableStart, "<table>\n"},
      {MdEvent::TableRowEnd, "</tr>\n"},
      {MdEvent::EmphasisStart, "<em>"},
      {MdEvent::EmphasisEnd, "</em>"},
      {MdEvent::StrongStart, "<strong>"},
      {MdEvent::StrongEnd, "</strong>"},
      {MdEvent::StrikethroughStart, "<del>"},
      {MdEvent::StrikethroughEnd, "</del>"},
      {MdEvent::LinkEnd, "</a>"},
      {MdEvent::SoftBreak, "\n"},
      {MdEvent::HardBreak, "<br>\n"},
      {MdEvent::Rule, "<hr>\n"},
  };
  std::string html;
  // A stack with one entry per open list. The end of a list is written from this stack and not
  // from the event, so an inner `<ul>` can close before the `<ol>` around it.
  std::vector<bool> ordered;
  // `in_head` chooses between `<th>` and `<td>`; `in_body` remembers that a `<tbody>` is open and
  // has to be closed with the table.
  bool in_head = false;
  bool in_body = false;
  for (const MarkdownEvent& e : events) {
    // The fixed strings are looked up first, so the switch below only sees kinds whose HTML
    // depends on the event's fields or on the state above. A kind entered in both places would
    // never reach its case.
    if (const auto fixed = kFixed.find(e.kind); fixed != kFixed.end()) {
      html += fixed->second;
      continue;
    }
    switch (e.kind) {
      case MdEvent::HeadingStart:
        html += fmt::format("<h{}>", e.level);
        break;
      case MdEvent::HeadingEnd:
        html += fmt::format("</h{}>\n", e.level);
        break;
      case MdEvent::CodeBlockStart: {
        // The class names the info string's first word.
        const std::string_view info = e.text;
        html += "<pre><code";
        if (!info.empty()) {
          // Without a blank in the info string, `find` gives npos and `substr` takes it whole.
          // `c++ extra` and `c++` both give `language-c++`.
          html += " class=\"language-" + escaped(info.substr(0, info.find(' '))) + "\"";
        }
        html += ">";
        break;
      }
      case MdEvent::ListStart:
        ordered.push_back(e.start.has_value());
        if (!e.start) {
          html += "<ul>\n";
        } else if (*e.start == 1) {
          // HTML counts from 1 by default, so the attribute is left out there; a list starting at
          // 7 is written `<ol start="7">`.
          html += "<ol>\n";
        } else {
          html += fmt::format("<ol start=\"{}\">\n", *e.start);
        }
        break;
      case MdEvent::ListEnd:
        // Relies on the events being balanced: a ListStart has pushed an entry before its ListEnd
        // reads and removes it.
        html += ordered.back() ? "</ol>\n" : "</ul>\n";
        ordered.pop_back();
        break;
      case MdEvent::TableEnd:
        if (in_body) html += "</tbody>\n";
        // Reset here so that the next table in the document opens a body of its own.
        in_body = false;
        html += "</table>\n";
        break;
      case MdEvent::TableHeadStart:
      case MdEvent::TableHeadEnd:
        // One branch serves both events: the start sets the flag, the end clears it, and the cells
        // that follow the head then become `<td>`.
        in_head = e.kind == MdEvent::TableHeadStart;
        html += in_head ? "<thead>\n" : "</thead>\n";
        break;
      case MdEvent::TableRowStart:
        // The rows after the head make the body; a table of a head alone has none.
        if (!in_head && !in_body) {
          in_body = true;
          html += "<tbody>\n";
        }
        html += "<tr>\n";
        break;
      case MdEvent::TableCellStart:
        html += in_head ? "<th>" : "<td>";
        break;
      case MdEvent::TableCellEnd:
        html += in_head ? "</th>\n" : "</td>\n";
        break;
      case MdEvent::LinkStart:
        html += "<a href=\"" + url_escaped(e.text) + "\">";
        break;
      case MdEvent::Text:
        html += escaped(e.text);
        break;
      case MdEvent::InlineCode:
        html += "<code>" + escaped(e.text) + "</code>";
        break;
      default:
        break;  // images and HTML: what the events leave out
    }
  }
  return html;
}

// Two independent routes from one fixture have to meet: the collected events written back by
// events_as_html, and md4c's own renderer. An event that is lost, doubled or out of order shows up
// as a difference in the HTML.
TEST(MarkdownEventsTest, EventsTellWhatTheParsersOwnHtmlRendererWrites) {
  const auto fixture = kelmora_common::testing::source_dir() /
                       "app/tests/terminal/rich_output/fixtures/markdown_reference.md";
  // Opened as binary so that the bytes reach both routes unchanged, line endings included.
  std::ifstream in(fixture, std::ios::binary);
  ASSERT_TRUE(in) << fixture;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string markdown = buffer.str();

  std::string reference;
  // md4c hands its output over in pieces, so the callback appends to the string that `&reference`
  // passes through as user data; a C callback leaves no room for a capturing lambda. The extension
  // flags have to match what collect_markdown_events turns on, or the two outputs would differ on
  // tables and struck text.
  const int status = md_html(
      markdown.data(), static_cast<MD_SIZE>(markdown.size()),
      [](const MD_CHAR* text, MD_SIZE size, void* out) {
        static_cast<std::string*>(out)->append(text, size);
      },
      &reference, MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH, 0);
  ASSERT_EQ(status, 0);
  // Attributes go first because the image pattern below allows only `src` and `alt`: an image that
  // still had its title would not match. The value pattern can't run past its closing quote, since
  // quotes inside a value are written as `&quot;`.
  reference = std::regex_replace(reference, std::regex(R"re( (title|align)="[^"]*")re"), "");
  // An image shrinks to its alt text, which is what the events keep of it: `<img src="x.png"
  // alt="the alt">` becomes `the alt`.
  reference =
      std::regex_replace(reference, std::regex(R"re(<img src="[^"]*" alt="([^"]*)">)re"), "$1");

  EXPECT_EQ(events_as_html(collect_markdown_events(markdown)), reference);
}

TEST(MarkdownEventsTest, ImageAltTextComesThroughAsText) {
  // The image's start and end both read as `other`, and the alt text between them is an ordinary
  // text event. A builder that skips `other` therefore still draws the alt text.
  EXPECT_EQ(trace(collect_markdown_events("see ![the alt](x.png) here")),
            "p text[see ] other text[the alt] other text[ here] /p ");
}

// One paragraph with the text and the styles expected from it. For `a **b** c` the text is `a b c`
// and the styles are `..b..`, one letter for each character of the text and none for the markers.
struct RunCase {
  const char* name;
  const char* markdown;
  const char* text;
  // One letter per character: . plain, b bold, i italic, B bold italic, c code, s struck,
  // l link; empty when the block had no styled content.
  const char* styles;
};

// The order of the tests decides which letter wins where several styles overlap: link, then code,
// then struck, then bold and italic. `*[go](u)*` thus reads `ll` although it is also emphasised.
// Styles that are absent give an empty string.
std::string style_letters(const std::optional<std::vector<MarkdownCharStyle>>& styles) {
  if (!styles) return "";
  std::string out;
  for (const MarkdownCharStyle& s : *styles) {
    out += s.link                 ? 'l'
           : s.code               ? 'c'
           : s.strikethrough      ? 's'
           : (s.bold && s.italic) ? 'B'
           : s.bold               ? 'b'
           : s.italic             ? 'i'
                                  : '.';
  }
  return out;
}

TEST(MarkdownInlineRunsTest, StylesFollowTheDepthOfEachSpan) {
  const RunCase cases[] = {
      {"strong in the middle", "a **b** c", "a b c", "..b.."},
      {"emphasis inside strong", "**one *two***", "one two", "bbbbBBB"},
      {"code loses the bold around it", "`x` **`y`**", "x y", "c.c"},
      {"link inside emphasis", "*[go](u)*", "go", "ll"},
      {"nested emphasis counts depth", "*a _b_ c*", "a b c", "iiiii"},
      {"plain text has no records", "just words", "just words", ""},
      {"breaks only", "a\\\nb", "a\nb", ""},
      {"struck", "~~gone~~ kept", "gone kept", "ssss....."},
  };
  for (const RunCase& c : cases) {
    const auto events = collect_markdown_events(c.markdown);
    // An assertion, not an expectation: `events.size() - 1` below would wrap around on an empty
    // list.
    ASSERT_FALSE(events.empty()) << c.name;
    // The walk starts at 1 to step over the paragraph's start and stops at its end, which counts
    // as consumed. `just words` gives three events, so `consumed` is 2.
    const InlineRuns runs = collect_inline_runs(
        events, 1, [](const MarkdownEvent& e) { return e.kind == MdEvent::ParagraphEnd; });
    EXPECT_EQ(runs.text, c.text) << c.name;
    EXPECT_EQ(style_letters(runs.styles), c.styles) << c.name;
    EXPECT_EQ(runs.consumed, events.size() - 1) << c.name;
  }
}

TEST(MarkdownInlineRunsTest, AnUnmatchedEndNeverDrivesADepthBelowZero) {
  // Written by hand because the parser closes only spans it has opened. If the stray StrongEnd
  // took the depth below zero, the later text could count as bold and read `B` instead of `i`.
  const std::vector<MarkdownEvent> events = {
      {MdEvent::StrongEnd, "", 0, false, std::nullopt},
      {MdEvent::EmphasisStart, "", 0, false, std::nullopt},
      {MdEvent::Text, "x", 0, false, std::nullopt},
  };
  const InlineRuns runs =
      collect_inline_runs(events, 0, [](const MarkdownEvent&) { return false; });
  EXPECT_EQ(style_letters(runs.styles), "i");
  // Ran out before the stop: what was walked.
  EXPECT_EQ(runs.consumed, 3u);
}

TEST(MarkdownInlineRunsTest, StylesCountCharactersNotBytes) {
  const auto events = collect_markdown_events("é **ü**");
  const InlineRuns runs = collect_inline_runs(
      events, 1, [](const MarkdownEvent& e) { return e.kind == MdEvent::ParagraphEnd; });
  // The text has three characters in five bytes. Counted by bytes, the styles would read `...bb`.
  EXPECT_EQ(style_letters(runs.styles), "..b");
}

TEST(MarkdownTableTest, ColumnWidthsHaveAFloorOf50) {
  const std::size_t counts[] = {3, 10, 0};
  // The estimate is 8.5 px per character plus 16 px. Ten characters give 85 + 16 = 101; three give
  // 41.5 and none gives 16, and both of those are raised to 50.
  EXPECT_EQ(table_column_widths(counts, 1.0f), (std::vector<float>{50.0f, 101.0f, 50.0f}));
  const std::size_t wide[] = {10};
  // The scale applies to the width of the characters and not to the 16 px around them: about 121.4
  // + 16 at a scale of 20/14.
  EXPECT_FLOAT_EQ(table_column_widths(wide, 20.0f / 14.0f)[0], 8.5f * (20.0f / 14.0f) * 10 + 16);
  // A font wider than the estimate: "Stage" at Fira Code's 14 px advance keeps its line.
  const std::size_t stage[] = {5};
  EXPECT_FLOAT_EQ(table_column_widths(stage, 1.0f, 8.615f)[0], 8.615f * 5 + 16);
  // A narrower font does not shrink the column: the larger of 8.5 and the given advance counts, so
  // this one is 58.5 wide, against 59.075 for the wider font.
  EXPECT_FLOAT_EQ(table_column_widths(stage, 1.0f, 7.0f)[0], 8.5f * 5 + 16);
}

TEST(MarkdownLinksTest, OnlyHttpAndHttpsOpenInTheBrowser) {
  struct Case {
    const char* url;
    bool opens;
  };
  // The scheme is matched in either case, but nothing is trimmed or repaired: a blank in front, a
  // blank inside or a newline at the end refuses the address. `https:` also needs its slashes and
  // something after them.
  const Case cases[] = {
      {"https://example.org/a?b=c", true},
      {"HTTP://example.org", true},
      {"kelmora://auth?token=x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"docs/intro.md", false},
      {"https:no-host", false},
      {"https://", false},
      {" https://example.org", false},
      {"ssh://host", false},
      {"https://a b", false},
      {"https://x\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(link_opens_in_browser(c.url), c.opens) << c.url;
  // The id is built from the block and the address, so the same address in two blocks gives two
  // ids, while two chips for it in one block share an id.
  EXPECT_EQ(link_chip_id(42, "docs/intro.md"), "agent-link:42:docs/intro.md");
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
