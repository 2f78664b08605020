// Link columns on output lines: bare URLs with their trailing punctuation trimmed,
// markdown links, and display columns that count wide characters twice and control
// characters once.

#include <gtest/gtest.h>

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
      // A markdown link followed by a space: the bare URL inside it is found first.
      {"[docs](https://d.io/p) next", "https://d.io/p", Columns{{7, 21}}},
      // Followed by other text the bare match differs, so the whole link counts.
      {"[docs](https://d.io/p)x", "https://d.io/p", Columns{{0, 22}}},
      {"https://a.io and https://a.io", "https://a.io", Columns{{0, 12}}},
      {"https://a.io", "https://b.io", std::nullopt},
      {"", "https://a.io", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_link_columns(testing::plain_line(c.line), c.url), c.expected) << c.line;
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
