/*
 * Feeds YAML text to the theme reader and checks the resulting entry, or the reason there is none.
 * Most tests start from one complete document, change a single piece with replaced() or append a
 * line, and pass the result to load(), which fixes the id and name. The last test also runs each
 * text through the raw parser, which separates documents that cannot be read from those that read
 * well but hold a bad colour.
 */
#include "kelmora/theme/theme_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "embedded_theme_files.hpp"
#include "raw_theme.hpp"

namespace kelmora::theme {
namespace {

// A complete theme document; tests swap one piece of it at a time.
constexpr std::string_view kTheme = R"(background: "#102030"
accent: "#ff8800"
foreground: "#f0f0f0"
terminal_colors:
  normal:
    black: "#000000"
    red: "#aa0000"
    green: "#00aa00"
    yellow: "#aaaa00"
    blue: "#0000aa"
    magenta: "#aa00aa"
    cyan: "#00aaaa"
    white: "#aaaaaa"
  bright:
    black: "#555555"
    red: "#ff5555"
    green: "#55ff55"
    yellow: "#ffff55"
    blue: "#5555ff"
    magenta: "#ff55ff"
    cyan: "#55ffff"
    white: "#ffffff"
)";

// Changes the first occurrence only, so a piece that appears in both colour groups needs enough
// context to pick the right one. A piece that is not found fails the test, since the unchanged
// document would otherwise be tested in its place; the failure is not fatal and the original text
// is returned.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// With the default empty source there is no folder to put in front of a bare picture name.
std::optional<ThemeEntry> load(std::string_view text, std::string_view source = "") {
  return theme_from_yaml("t", "T", source, text);
}

// Blanks come first, then any number of hash signs, then six hex digits in either case. What
// follows the sixth digit is ignored, so "#1a2b3c80" gives the same opaque colour as "#1a2b3c" and
// the 80 is not taken as alpha.
TEST(ParseHexColor, ReadsSixDigitsAfterBlanksAndHashSigns) {
  const Rgba want = rgb(0x1a2b3c);
  for (std::string_view text :
       {"#1a2b3c", "1a2b3c", "##1a2b3c", "  #1A2B3C\t", "\u00a0#1a2b3c\u3000", "#1a2b3c80",
        "#1a2b3cxyz", "\n1A2b3C\n", "\u0085\u2028\u202f#1a2b3c\u2029"}) {
    EXPECT_EQ(parse_hex_color(text), want) << text;
  }
  // Blanks are skipped before the hash signs but not after them, so "# 1a2b3c" fails. "0x1a2b3c"
  // fails because its x falls within the first six characters, and a sign is no digit either.
  for (std::string_view text : {"#000", "#12345", "#12345g", "", "#", "  ", "# 1a2b3c", "0x1a2b3c",
                                "+1a2b3c", "g1a2b3c", "#1a 2b3c",
                                // A zero-width space is no white space; a lone 0x85 byte is no NEL.
                                "\u200b#1a2b3c", "\x85#1a2b3c", "\u3000\u00a0"}) {
    EXPECT_FALSE(parse_hex_color(text)) << '"' << text << '"';
  }
}

TEST(ThemeFromYaml, ReadsTheReferenceDocument) {
  // The reference document, as embedded.
  auto dark_city = detail::embedded_theme_text("pembra_bundled/dark_city.yaml");
  // Fatal on purpose: the next statement dereferences the text.
  ASSERT_TRUE(dark_city);
  auto entry =
      theme_from_yaml("dark_city", "Dark City", "pembra_bundled/dark_city.yaml", *dark_city);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Dark City");
  EXPECT_EQ(entry->id, "dark_city");
  EXPECT_EQ(entry->colors.id, "dark_city");
  // The alpha of 96 goes with having a picture; the same kind of solid background without one is
  // opaque, as the next test shows.
  EXPECT_EQ(entry->colors.background, (Rgba{0x0c, 0x28, 0x31, 96}));
  EXPECT_EQ(entry->colors.foreground, rgb(0xffffff));
  EXPECT_EQ(entry->colors.accent, rgb(0xe9072d));
  EXPECT_TRUE(entry->colors.is_dark);
  EXPECT_EQ(entry->colors.normal[0], rgb(0x616161));
  EXPECT_EQ(entry->colors.normal[7], rgb(0xf1f1f1));
  EXPECT_EQ(entry->colors.bright[1], rgb(0xffc4bd));
  EXPECT_EQ(entry->colors.bright[6], rgb(0xe5e6fe));
  EXPECT_EQ(entry->background_image,
            (ThemeBackgroundImage{"pembra_bundled/dark_city_bg.jpg", true, 20}));
}

TEST(ThemeFromYaml, SolidBackgroundWithoutImageIsOpaque) {
  auto entry = load(kTheme);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->colors.background, rgb(0x102030));
  EXPECT_FALSE(entry->background_image);
  // Colours are indexed in the order black, red, green, yellow, blue, magenta, cyan, white, so
  // normal[1] is red and bright[4] is blue.
  EXPECT_EQ(entry->colors.normal[1], rgb(0xaa0000));
  EXPECT_EQ(entry->colors.bright[4], rgb(0x5555ff));
}

// The background text is pasted right after "background: ", so a mapping has to begin with a line
// break and indent its keys, while a scalar or a bracketed sequence follows on the same line. The
// details text is appended to the end of the document and brings its own line break.
struct ToneCase {
  const char* background;
  const char* details;  // the `details` line, or empty for none
  Rgba expected_background;
  bool expected_dark;
};

TEST(ThemeFromYaml, BackgroundAndToneFromDetailsOrLuminance) {
  // A gradient is averaged per channel: ff and 00 give 255 / 2 = 127.5, cut to 127 or 7f, and 20
  // with 40 gives 30. The tone turns light between luminance 127 and 128, so 7f7f7f is dark and
  // 808080 is light. A recognised details word wins over the luminance: the same 7f7f7f counts as
  // light with "lighter".
  const ToneCase cases[] = {
      // Mean of a gradient, rounded down; luminance 127.0 is dark.
      {"\n  top: \"#ffffff\"\n  bottom: \"#000000\"", "", rgb(0x7f7f7f), true},
      {"\n  top: \"#ffffff\"\n  bottom: \"#000000\"", "details: lighter\n", rgb(0x7f7f7f), false},
      // An unreadable or absent bottom leaves the top alone; other keys are ignored.
      {"\n  top: \"#f0f0f0\"\n  bottom: \"#000\"", "", rgb(0xf0f0f0), false},
      {"\n  top: \"#f0f0f0\"\n  left: 1\n  right: [2]", "", rgb(0xf0f0f0), false},
      {"\n  top: \"#f0f0f0\"\n  bottom: ~", "", rgb(0xf0f0f0), false},
      {"[\"#202020\", \"#404040\"]", "", rgb(0x303030), true},  // a gradient as a sequence
      // Luminance 128.0 (a grey of 128) is light.
      {"\"#808080\"", "", rgb(0x808080), false},
      {"\"#ffffff\"", "details: darker\n", rgb(0xffffff), true},
      {"\"#000000\"", "details: lighter\n", rgb(0x000000), false},
      // Only the exact words count; anything else leaves it to the luminance.
      {"\"#ffffff\"", "details: Darker\n", rgb(0xffffff), false},
      {"\"#000000\"", "details: LIGHTER\n", rgb(0x000000), true},
      {"\"#000000\"", "details: ~\n", rgb(0x000000), true},
      {"\"#ffffff\"", "details: 7\n", rgb(0xffffff), false},
  };
  for (const ToneCase& c : cases) {
    std::string text =
        replaced(kTheme, "background: \"#102030\"", std::string("background: ") + c.background) +
        c.details;
    auto entry = load(text);
    ASSERT_TRUE(entry) << text;
    EXPECT_EQ(entry->colors.background, c.expected_background) << text;
    EXPECT_EQ(entry->colors.is_dark, c.expected_dark) << text;
  }
}

// The image text is a YAML flow value, either a mapping or a sequence with the path first and the
// opacity second.
struct ImageCase {
  const char* source_path;
  const char* image;  // the background_image record
  ThemeBackgroundImage expected;
};

TEST(ThemeFromYaml, BackgroundImagePathAndOpacity) {
  // A bare file name takes the folder of the theme's own path: "img.jpg" in "a/b/c.yaml" becomes
  // "a/b/img.jpg". A path that has a slash is kept as written, and "top.yaml" has no folder to
  // add. A missing or null opacity means 100 and larger values are capped at 100, up to
  // 4294967295; one more than that is refused, as the malformed cases show. Hexadecimal is read
  // too, so 0x10 is 16.
  const ImageCase cases[] = {
      {"special_edition/lumon.yaml",
       "{path: lumon.jpg, opacity: 35}",
       {"special_edition/lumon.jpg", true, 35}},
      {"a/b/c.yaml", "{path: img.jpg}", {"a/b/img.jpg", true, 100}},
      {"a/b/c.yaml", "{path: x/y.jpg, opacity: 0}", {"x/y.jpg", true, 0}},
      {"top.yaml", "{path: bare.jpg, opacity: 100}", {"bare.jpg", true, 100}},
      {"", "{path: bare.jpg, opacity: 150}", {"bare.jpg", true, 100}},
      {"", "{path: /abs/pic.png, opacity: 4294967295}", {"/abs/pic.png", true, 100}},
      {"", "{path: p.jpg, opacity: +40}", {"p.jpg", true, 40}},
      {"", "{path: p.jpg, opacity: 0x10}", {"p.jpg", true, 16}},
      {"", "{path: p.jpg, opacity: ~}", {"p.jpg", true, 100}},
      {"", "[p.jpg, 30]", {"p.jpg", true, 30}},
      {"", "[p.jpg]", {"p.jpg", true, 100}},
  };
  for (const ImageCase& c : cases) {
    std::string text = std::string(kTheme) + "background_image: " + c.image + "\n";
    auto entry = load(text, c.source_path);
    ASSERT_TRUE(entry) << c.image;
    EXPECT_EQ(entry->background_image, c.expected) << c.image;
    // The background's alpha does not follow the picture's opacity: it is 96 even where the
    // opacity is 0.
    EXPECT_EQ(entry->colors.background.a, 96) << c.image;
  }
}

TEST(ThemeFromYaml, RecordsMayBeSequencesInFieldOrder) {
  // accent, background, foreground, details, terminal_colors: the image is left off.
  constexpr std::string_view kAsSequences = R"(- "#ff8800"
- "#102030"
- "#f0f0f0"
- lighter
- - ["#000000", "#aa0000", "#00aa00", "#aaaa00", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa"]
  - ["#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff"]
)";
  // Position alone decides the field here, and the order differs from the one in kTheme: accent
  // comes before background.
  auto entry = load(kAsSequences);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->colors.accent, rgb(0xff8800));
  EXPECT_FALSE(entry->colors.is_dark);
  EXPECT_EQ(entry->colors.bright[7], rgb(0xffffff));
  EXPECT_FALSE(entry->background_image);

  // A required value missing from the end of a sequence is missing.
  EXPECT_FALSE(load("[\"#ff8800\", \"#102030\", \"#f0f0f0\", darker]"));
  // Cuts the first row to seven colours, which leaves the normal group without its white.
  EXPECT_FALSE(load(replaced(kAsSequences, ", \"#aaaaaa\"]", "]")));
}

TEST(ThemeFromYaml, UnknownKeysAreIgnored) {
  // "name" stands twice because repeats are refused just for known keys. The "#zzz" under an
  // unknown key is not read as a colour, and "Red" is a different key from "red", so it is no
  // duplicate.
  std::string text = "name: Something\ncursor: {color: \"#zzz\"}\nname: twice is fine\n" +
                     replaced(kTheme, "    white: \"#aaaaaa\"",
                              "    white: \"#aaaaaa\"\n    orange: 1\n    Red: 1");
  EXPECT_TRUE(load(text));
}

// The text is an owned string since most cases are assembled at run time; the other two members
// point to literals.
struct MalformedCase {
  const char* what;
  std::string text;
  const char* reason;  // a piece of the reader's message; empty when the document reads but a
                       // colour does not
};

TEST(ThemeFromYaml, MalformedDocumentsYieldNoEntry) {
  // Some cases work through the rule that unknown keys are ignored: "brite" is skipped, so what
  // gets reported is the missing "bright". For terminal colours as a string, the new "ignored:"
  // key takes over the eight colours and leaves "normal" as a plain string. The sequence of seven
  // is one longer than the six fields. The cases with an empty reason are well-formed YAML whose
  // colours have too few digits or a letter that is no hex digit.
  const MalformedCase cases[] = {
      {"empty text", "", "no document"},
      {"only a comment", "# nothing\n", "no document"},
      {"two documents", std::string(kTheme) + "---\n" + std::string(kTheme), "more than one"},
      {"YAML syntax", replaced(kTheme, "accent: \"#ff8800\"", "accent: [\"#ff8800\""), "yaml-cpp"},
      {"a bare scalar", "\"#ffffff\"\n", "struct RawTheme"},
      {"an empty document", "---\n", "struct RawTheme"},
      {"missing accent", replaced(kTheme, "accent: \"#ff8800\"\n", ""), "missing field `accent`"},
      {"keys are case-sensitive", replaced(kTheme, "accent:", "Accent:"), "missing field `accent`"},
      {"missing terminal colours", std::string(kTheme.substr(0, kTheme.find("terminal_colors"))),
       "missing field `terminal_colors`"},
      {"missing bright", replaced(kTheme, "  bright:", "  brite:"), "missing field `bright`"},
      {"missing an ANSI colour", replaced(kTheme, "    cyan: \"#00aaaa\"\n", ""),
       "missing field `cyan`"},
      {"duplicate accent", std::string(kTheme) + "accent: \"#ff8800\"\n",
       "duplicate field `accent`"},
      {"duplicate ANSI colour",
       replaced(kTheme, "    red: \"#aa0000\"", "    red: \"#aa0000\"\n    red: \"#aa0000\""),
       "duplicate field `red`"},
      {"accent as a mapping",
       replaced(kTheme, "accent: \"#ff8800\"",
                "accent:\n  left: \"#ff8800\"\n  right: \"#ff0088\""),
       "`accent`"},
      {"details as a mapping", std::string(kTheme) + "details:\n  tone: darker\n", "`details`"},
      {"details as a sequence", std::string(kTheme) + "details: [darker]\n", "`details`"},
      {"background fits no form", replaced(kTheme, "background: \"#102030\"", "background: ~"),
       "untagged enum RawBackground"},
      {"gradient without top",
       replaced(kTheme, "background: \"#102030\"", "background:\n  bottom: \"#102030\""),
       "untagged enum RawBackground"},
      {"gradient bottom as a mapping",
       replaced(kTheme, "background: \"#102030\"",
                "background:\n  top: \"#102030\"\n  bottom: {a: 1}"),
       "untagged enum RawBackground"},
      {"terminal colours as a string",
       replaced(kTheme, "  normal:", "  normal: \"#000000\"\n  ignored:"), "struct RawAnsi"},
      {"opacity as a word",
       std::string(kTheme) + "background_image: {path: a.jpg, opacity: half}\n", "`opacity`"},
      {"opacity quoted", std::string(kTheme) + "background_image: {path: a.jpg, opacity: \"20\"}\n",
       "`opacity`"},
      {"opacity negative", std::string(kTheme) + "background_image: {path: a.jpg, opacity: -1}\n",
       "`opacity`"},
      {"opacity fraction", std::string(kTheme) + "background_image: {path: a.jpg, opacity: 2.5}\n",
       "`opacity`"},
      {"opacity past 32 bits",
       std::string(kTheme) + "background_image: {path: a.jpg, opacity: 4294967296}\n", "`opacity`"},
      {"image without path", std::string(kTheme) + "background_image: {opacity: 20}\n",
       "missing field `path`"},
      {"sequence too long", "[a, b, c, d, e, f, g]\n", "invalid length 7"},
      {"three-digit foreground",
       replaced(kTheme, "foreground: \"#f0f0f0\"", "foreground: \"#fff\""), ""},
      {"bad accent", replaced(kTheme, "\"#ff8800\"", "\"#ff880g\""), ""},
      {"bad solid background", replaced(kTheme, "\"#102030\"", "\"#10203\""), ""},
      {"bad gradient top",
       replaced(kTheme, "background: \"#102030\"",
                "background:\n  top: \"#000\"\n  bottom: \"#102030\""),
       ""},
      {"one bad terminal colour of sixteen", replaced(kTheme, "\"#55ffff\"", "\"#55fff\""), ""},
      {"nested 200,000 deep",
       std::string(kTheme) + "extra: " + std::string(200'000, '[') + std::string(200'000, ']'),
       "nested deeper than 256 levels"},
  };
  // load() only tells that there is no entry, so the raw parser is asked as well, to see at which
  // stage the text was turned down.
  for (const MalformedCase& c : cases) {
    EXPECT_FALSE(load(c.text)) << c.what;
    auto raw = detail::parse_raw_theme(c.text);
    if (*c.reason == '\0') {
      // The raw document must read, which leaves the colour check as the step that refused it. The
      // message after the expectation is evaluated only on failure, when an error is present.
      EXPECT_TRUE(raw) << c.what << ": " << raw.error().message();
    } else {
      // Must be fatal: calling error() on a result that holds a value is undefined. It also ends
      // the loop, so later cases do not run.
      ASSERT_FALSE(raw) << c.what;
      EXPECT_NE(raw.error().message().find(c.reason), std::string::npos)
          << c.what << ": " << raw.error().message();
    }
  }
}

}  // namespace
}  // namespace kelmora::theme
