/*
 * Checks the text an input shows: the colours of the parts of a command line, the runs of a styled
 * line and the shortened working directory. Expected colours come from readable, which applies the
 * theme's own legibility rule, while over blends a translucent colour onto the background so that
 * contrast is measured on the result. Offsets come in two units: colour spans index the line by
 * bytes, runs by characters. The directory test changes HOME for the whole process, so its fixture
 * puts the old value back.
 */
#include "input_editor/input_bar_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "input_editor/input_editor.hpp"
#include "kelmora/theme/catalogue.hpp"

namespace kelmora::console::input_editor {
namespace {

using kelmora::theme::kDarkThemeColors;
using pembraui_core::scene::ColorU;
const auto& T = kDarkThemeColors;

// Goes through legible_text so that a colour adjusted for contrast still matches. Dim text on the
// dark theme, asked for at alpha 102, is expected at the higher alpha this returns.
ColorU readable(kelmora::theme::Rgba c, std::uint8_t alpha) {
  return to_color(kelmora::theme::legible_text(T, c, alpha));
}

// `c` as the renderer blends it over an opaque `bg`.
kelmora::theme::Rgba over(ColorU c, kelmora::theme::Rgba bg) {
  const auto channel = [&](std::uint8_t top, std::uint8_t bottom) {
    // Adding 127 rounds to the nearest value: a top of 2 at alpha 102 over 0 gives (204 + 127) /
    // 255 = 1, where plain division gives 0. Alpha 255 returns the top channel unchanged.
    return static_cast<std::uint8_t>((top * c.a + bottom * (255 - c.a) + 127) / 255);
  };
  return {channel(c.r, bg.r), channel(c.g, bg.g), channel(c.b, bg.b), 255};
}

// "piece:colour name" for each span.
std::vector<std::string> colours(std::string_view line) {
  const auto green = readable(T.normal[2], 255);
  const auto blue = readable(T.bright[4], 255);
  const auto accent = readable(T.accent, 255);
  const auto dim = readable(T.foreground, 102);
  const auto plain = readable(T.foreground, 229);
  const auto paren = readable(T.foreground, 153);
  std::vector<std::string> out;
  for (const auto& s : command_colour_spans(line, T)) {
    // Colours are compared by value and the first match wins, so the names tell pieces apart only
    // while the six colours differ. A colour outside the six becomes "?", which no expected list
    // contains.
    std::string name = s.colour == green    ? "green"
                       : s.colour == blue   ? "blue"
                       : s.colour == accent ? "accent"
                       : s.colour == dim    ? "dim"
                       : s.colour == plain  ? "plain"
                       : s.colour == paren  ? "paren"
                                            : "?";
    if (name == "plain") continue;  // blanks, to keep the table readable
    out.push_back(std::string(line.substr(s.start, s.end - s.start)) + ":" + name);
  }
  return out;
}

// The table turns on where a command may start. The first word is green, and so is the word after
// `&&`, `||`, `|`, `;` or `&`, but after `>` the word is an argument and blue. Leading assignments
// are dim and leave the command still to come; `1A=x` begins with a digit, so it is the command
// itself. Inside `$(`, `date` is blue.
TEST(CommandColours, TokensGetTheirColours) {
  using V = std::vector<std::string>;
  struct Case {
    const char* line;
    V want;
  } cases[] = {
      {"FOO=1 make -j4 build && git status", V{"FOO=1:dim", "make:green", "-j4:dim", "build:blue",
                                               "&&:accent", "git:green", "status:blue"}},
      {"ls -la 'x' # note", V{"ls:green", "-la:dim", "'x':blue", "# note:dim"}},
      {"a; b || c | d & e", V{"a:green", ";:accent", "b:green", "||:accent", "c:green", "|:accent",
                              "d:green", "&:accent", "e:green"}},
      {"cat > out x", V{"cat:green", ">:accent", "out:blue", "x:blue"}},
      {"A=1 B=2 env", V{"A=1:dim", "B=2:dim", "env:green"}},
      {"1A=x", V{"1A=x:green"}},
      {"echo $(date)", V{"echo:green", "$(:paren", "date:blue", "):paren"}},
      {"", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(colours(c.line), c.want) << c.line;
  // Asked directly because colours() drops plain spans and would hide one returned for an empty
  // line.
  EXPECT_TRUE(command_colour_spans("", T).empty());
}

// Every colour the input draws text in reads on every built-in theme: each piece of a
// command line (the command, flags, paths, quotes, operators, comments, substitutions),
// plain text, "/agent", the typed text, the ghost text and the placeholder.
TEST(CommandColours, EveryColourOfTheInputReadsOnEveryBuiltInTheme) {
  const std::string_view line = "FOO=1 git commit -m 'msg' ~/src/a.txt | grep -v x > out # n $(ls)";
  for (const auto& entry : kelmora::theme::theme_list()) {
    SCOPED_TRACE(entry.id);
    const auto& theme = entry.colors;
    kelmora::theme::Rgba bg = theme.background;
    // over ignores the background's alpha and treats it as opaque; setting it here gives
    // contrast_ratio the same background.
    bg.a = 255;
    const auto reads = [&](ColorU c, std::string_view what) {
      EXPECT_GE(kelmora::theme::contrast_ratio(over(c, bg), bg), kelmora::theme::kReadableContrast)
          << what;
    };
    for (const auto& span : command_colour_spans(line, theme)) {
      reads(span.colour, line.substr(span.start, span.end - span.start));
    }
    // Looking at the first run alone is enough here: `/agent` is a single accent run, and with
    // colouring off the whole line is one run.
    reads(input_line_text("/agent", theme, 1, 14, true)->runs()[0].color, "/agent");
    reads(input_line_text("ls -la", theme, 1, 14, false)->runs()[0].color, "uncoloured text");
    const auto params = InputEditorParams::themed("Ask", 1, 14, theme, kind::TerminalInput{});
    reads(params.text_color, "typed text");
    reads(params.ghost_color, "ghost text");
    reads(params.placeholder_color, "placeholder");
  }
}

// Each piece is its theme colour at its own alpha wherever that reads; where it would not,
// the same colour is drawn at a higher alpha, and only a colour that reads at no alpha is
// changed. The dark theme shows all three: its green and parentheses as they are, its dim
// flags raised, and on the light theme the pale bright blue changed.
TEST(CommandColours, PiecesKeepTheirThemeColourAndAlphaWhereTheyRead) {
  const std::string_view line = "git -v x $(ls)";
  struct Want {
    std::string_view piece;
    kelmora::theme::Rgba colour;
    std::uint8_t alpha;
  };
  for (const auto& entry : kelmora::theme::theme_list()) {
    SCOPED_TRACE(entry.id);
    const auto& theme = entry.colors;
    kelmora::theme::Rgba bg = theme.background;
    bg.a = 255;
    // These are the raw theme values, before any adjustment for contrast. Pieces without a row,
    // such as `ls` and `)`, are skipped below.
    const Want wants[] = {{"git", theme.normal[2], 255},
                          {"-v", theme.foreground, 102},
                          {"x", theme.bright[4], 255},
                          {"$(", theme.foreground, 153},
                          {" ", theme.foreground, 229}};
    for (const auto& span : command_colour_spans(line, theme)) {
      const std::string_view piece = line.substr(span.start, span.end - span.start);
      const auto want = std::ranges::find(wants, piece, &Want::piece);
      if (want == std::end(wants)) continue;
      const ColorU given{want->colour.r, want->colour.g, want->colour.b, want->alpha};
      const bool given_reads =
          kelmora::theme::contrast_ratio(over(given, bg), bg) >= kelmora::theme::kReadableContrast;
      if (given_reads) {
        EXPECT_EQ(span.colour, given) << piece;
      } else if (span.colour.r == given.r && span.colour.g == given.g && span.colour.b == given.b) {
        EXPECT_GT(span.colour.a, given.a) << piece;
      } else {
        // Different channels are accepted only if the result is opaque and the original colour
        // fails even at alpha 255; otherwise a higher alpha would have been enough.
        EXPECT_EQ(span.colour.a, 255) << piece;
        EXPECT_LT(kelmora::theme::contrast_ratio(over({given.r, given.g, given.b, 255}, bg), bg),
                  kelmora::theme::kReadableContrast)
            << piece << ": changed though it reads opaque";
      }
    }
  }
  // Pins the outcomes to known themes, since the loop would pass even if no theme reached one of
  // its branches. Blanks are spans too, so the indices are `git` 0, `-v` 2, `x` 4 and `$(` 6.
  const auto spans = command_colour_spans(line, T);
  EXPECT_EQ(spans[0].colour, (ColorU{T.normal[2].r, T.normal[2].g, T.normal[2].b, 255}));
  EXPECT_EQ(spans[6].colour, (ColorU{255, 255, 255, 153}));
  // Red still at 255 with an alpha above 102 shows that the flag was raised, not recoloured.
  EXPECT_EQ(spans[2].colour.r, 255);
  EXPECT_GT(spans[2].colour.a, 102);
  const auto& light = kelmora::theme::kLightThemeColors;
  const auto light_spans = command_colour_spans(line, light);
  EXPECT_NE(light_spans[4].colour,
            (ColorU{light.bright[4].r, light.bright[4].g, light.bright[4].b, 255}));
}

TEST(InputLineText, SlashCommandsAndColouringSwitch) {
  // Blanks around `/agent` neither stop the match nor split the run. The whole word has to match:
  // `/agents` below gets the ordinary command green.
  auto agent = input_line_text("  /agent ", T, 1, 14, true);
  ASSERT_EQ(agent->runs().size(), 1u);
  EXPECT_EQ(agent->runs()[0].color, readable(T.accent, 255));
  EXPECT_EQ(agent->text(), "  /agent ");
  auto agents = input_line_text("/agents", T, 1, 14, true);
  EXPECT_EQ(agents->runs()[0].color, readable(T.normal[2], 255));
  auto off = input_line_text("ls -la", T, 1, 14, false);
  ASSERT_EQ(off->runs().size(), 1u);
  EXPECT_EQ(off->runs()[0].color, readable(T.foreground, 229));
  auto on = input_line_text("ls -la", T, 1, 14, true);
  // `ls`, the blank and `-la` are a run each; with colouring off the same line was one.
  EXPECT_EQ(on->runs().size(), 3u);
  EXPECT_EQ(input_line_text("", T, 1, 14, true)->text(), "");
}

TEST(RunTextBuilder, RunsCountCharacters) {
  RunText text("", 1, 12);
  EXPECT_EQ(text.color(), (ColorU{255, 255, 255, 255}));
  text.push_run("ab", {255, 0, 0, 255});
  text.push_run("c", {0, 0, 255, 255});
  EXPECT_EQ(text.text(), "abc");
  ASSERT_EQ(text.runs().size(), 2u);
  // Runs are half-open and follow on from each other: "ab" covers 0 to 2 and "c" covers 2 to 3.
  EXPECT_EQ(text.runs()[0].start, 0u);
  EXPECT_EQ(text.runs()[0].end, 2u);
  EXPECT_EQ(text.runs()[1].start, 2u);
  EXPECT_EQ(text.runs()[1].end, 3u);

  // "é" is two bytes in UTF-8 but one character, so the next run starts at 1. Text given to the
  // constructor gets no run of its own, which makes `x` the first.
  RunText accented("é", 1, 12);
  accented.push_run("x", {1, 2, 3, 255});
  accented.push_run("", {1, 2, 3, 255});
  EXPECT_EQ(accented.runs()[0].start, 1u);
  EXPECT_EQ(accented.runs()[1].start, accented.runs()[1].end) << "an empty piece, an empty run";
}

class AbbreviateCwd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  void TearDown() override {
    if (saved_) {
      // The last argument makes setenv replace the value the test left behind. TearDown runs after
      // a failed expectation too.
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  // Empty when HOME was not set at all, which differs from HOME set to an empty string and is
  // restored with unsetenv.
  std::optional<std::string> saved_;
};

// Home is replaced by `~`, and a path of more than two parts keeps its last two behind a mark. So
// `/home/ann/a` becomes `~/a` and stays whole, while `/usr/local/bin` has three parts and loses
// `usr`. The root and the empty path come back as they are.
TEST_F(AbbreviateCwd, HomeAndLastTwoParts) {
  setenv("HOME", "/home/ann", 1);
  struct Case {
    const char* path;
    const char* want;
  } with_home[] = {{"/home/ann", "~"},
                   {"/home/ann/a", "~/a"},
                   {"/home/ann/a/b", "~/../a/b"},
                   {"/home/annie/x", "~ie/x"},
                   {"/usr/local/bin", "…/local/bin"},
                   {"/", "/"},
                   {"", ""}};
  for (const auto& c : with_home) EXPECT_EQ(abbreviate_cwd(c.path), c.want) << c.path;
  // Without HOME there is nothing to replace, yet long paths are still shortened. `/tmp` has one
  // part and stays whole, as does the backslash path, which contains no `/` to split at.
  unsetenv("HOME");
  EXPECT_EQ(abbreviate_cwd("/usr/local/bin"), "…/local/bin");
  EXPECT_EQ(abbreviate_cwd("/tmp"), "/tmp");
  EXPECT_EQ(abbreviate_cwd("C:\\Users\\ann\\src"), "C:\\Users\\ann\\src");
}

}  // namespace
}  // namespace kelmora::console::input_editor
