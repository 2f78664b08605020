// Link columns on output lines: bare URLs with their trailing punctuation trimmed,
// markdown links, and display columns that count wide characters twice and control
// characters once.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "block_list_fixture.hpp"
#include "kelmora/terminal/render/links.hpp"

namespace kelmora::terminal::render {
namespace {

using Columns = std::optional<std::pair<std::size_t, std::size_t>>;

TEST(Links, TrimsTrailingPunctuation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://a.io/x.", "https://a.io/x"},
      {"https://a.io/x),", "https://a.io/x"},
      {"https://a.io/x\"'>]}", "https://a.io/x"},
      {"https://a.io/x;y", "https://a.io/x;y"},
      {".,;)", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases)
    EXPECT_EQ(trim_url_trailing_punctuation(text), trimmed) << text;
}

TEST(Links, FindsColumnsOfTheStoredUrl) {
  struct Case {
    std::string line;
    std::string url;
    Columns expected;
  };
  const Case cases[] = {
      {"see https://a.io/x.", "https://a.io/x", Columns{{4, 18}}},
      {"(https://a.io/x)", "https://a.io/x", Columns{{1, 15}}},
      {"\u6f22\u5b57 https://a.io", "https://a.io", Columns{{5, 17}}},  // two wide characters
      {"\x01 https://a.io", "https://a.io", Columns{{2, 14}}},          // a control character
      {"https://a.io/(x)", "https://a.io/(x)", std::nullopt},           // never stored with ")"
      // A markdown link counts from its '[' through its ')', whatever follows it.
      {"[docs](https://d.io/p) next", "https://d.io/p", Columns{{0, 22}}},
      {"[docs](https://d.io/p)x", "https://d.io/p", Columns{{0, 22}}},
      // The same address bare before it is the leftmost.
      {"https://d.io/p or [docs](https://d.io/p)", "https://d.io/p", Columns{{0, 14}}},
      {"https://a.io and https://a.io", "https://a.io", Columns{{0, 12}}},
      {"https://a.io", "https://b.io", std::nullopt},
      {"", "https://a.io", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_link_columns(testing::plain_line(c.line), c.url), c.expected) << c.line;
  }
}

// Every column of a line is hit by the pointer exactly when it lies under a painted link,
// and the hit names that link's columns.
TEST(Links, APointerHitsALinkExactlyWhereItIsPainted) {
  const std::string lines[] = {
      "see https://a.io/x. ok",
      "(https://a.io/x), and \"https://b.io/y\";",
      "[docs](https://d.io/p) next https://e.io/q.",
      "[docs](https://d.io/p)x",
      "\u6f22 https://w.io/z) \x01 https://c.io",
  };
  for (const std::string& text : lines) {
    const model::OutputLine line = testing::plain_line(text);
    std::size_t hit_columns = 0;
    std::set<std::string> urls;
    for (std::size_t column = 0; column < text.size() + 2; ++column) {
      const auto hit = link_at_column(line, 1, column);
      if (!hit) continue;
      ++hit_columns;
      urls.insert(hit->url);
      EXPECT_EQ(find_link_columns(line, hit->url), (Columns{{hit->start, hit->end}}))
          << text << " @" << column;
      EXPECT_TRUE(hit->start <= column && column < hit->end) << text << " @" << column;
    }
    std::size_t painted_columns = 0;
    for (const std::string& url : urls) {
      const auto columns = find_link_columns(line, url);
      ASSERT_TRUE(columns) << url;
      painted_columns += columns->second - columns->first;
    }
    EXPECT_EQ(hit_columns, painted_columns) << text;
  }
}

TEST(Links, JoinsSpansBeforeSearching) {
  model::OutputLine line;
  line.spans.push_back({"go to https://", std::nullopt, std::nullopt, 0});
  line.spans.push_back({"a.io/y now", model::Rgba{1, 2, 3, 255}, std::nullopt, 0});
  EXPECT_EQ(find_link_columns(line, "https://a.io/y"), (Columns{{6, 20}}));
}

}  // namespace
}  // namespace kelmora::terminal::render
