#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>

#include "element_support.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui_core {
namespace {

using core::Vector2F;
using fonts::FontStore;
using fonts::FontStyle;
using scene::RectF;
using text_layout::LineStyle;
using text_layout::TextLayout;
constexpr float kInf = std::numeric_limits<float>::infinity();

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = FontStore::create();
    ASSERT_TRUE(created) << created.error().message();
    store = std::move(*created);
    auto fira_id = store->load_system_family("Fira Code");
    ASSERT_TRUE(fira_id) << fira_id.error().message();
    fira = *fira_id;
    auto jb_id = store->load_system_family("JetBrains Mono");
    ASSERT_TRUE(jb_id) << jb_id.error().message();
    jetbrains = *jb_id;
    layout = std::make_unique<TextLayout>(*store);
  }
  LineStyle style(fonts::FamilyId family, float size = 14) {
    LineStyle s;
    s.font_size = size;
    s.family = family;
    return s;
  }

  std::unique_ptr<FontStore> store;
  fonts::FamilyId fira = 0, jetbrains = 0;
  std::unique_ptr<TextLayout> layout;
};

TEST_F(FontTest, SelectsFacesByStyleAndWeight) {
  const auto regular = store->select_font(fira, FontStyle::Normal, fonts::kWeightNormal);
  const auto bold = store->select_font(fira, FontStyle::Normal, fonts::kWeightBold);
  EXPECT_NE(regular, bold);
  // Fira Code has no italic: CSS matching falls back to the upright face.
  EXPECT_EQ(store->select_font(fira, FontStyle::Italic, fonts::kWeightNormal), regular);
  EXPECT_EQ(store->select_font(fira, FontStyle::Normal, fonts::kWeightNormal), regular);
  // JetBrains Mono has italics.
  EXPECT_NE(store->select_font(jetbrains, FontStyle::Italic, fonts::kWeightNormal),
            store->select_font(jetbrains, FontStyle::Normal, fonts::kWeightNormal));
  EXPECT_TRUE(store->glyph_for_char(regular, 'm'));
  EXPECT_FALSE(store->glyph_for_char(regular, 0x4E2D));
  EXPECT_DEATH(store->select_font(fira + 1000, FontStyle::Normal, 3), "Font family must exist");
}

TEST_F(FontTest, FamiliesAreNotMergedButFacesAreShared) {
  const std::size_t faces = store->face_count();
  auto again = store->load_system_family("Fira Code");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, fira);
  EXPECT_EQ(*store->family_fonts(*again), *store->family_fonts(fira));
  EXPECT_EQ(store->face_count(), faces);
  EXPECT_FALSE(store->family_id_by_name("fira code"));
  EXPECT_TRUE(store->family_id_by_name("Fira Code"));
  EXPECT_FALSE(store->family_name(fira + 1000));
  auto missing = store->load_system_family("No Such Family Anywhere");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("No Such Family Anywhere"), std::string::npos);
}

TEST_F(FontTest, BadSourcesAndBytesFamilies) {
  kelmora_common::testing::TempHome home;
  const std::string junk = (home.root() / "junk.ttf").string();
  std::ofstream(junk) << "not a font";
  auto bad = store->load_source(fonts::PathSource{junk, 0, false});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("Loaded a font source that corresponds to 0 font faces"),
            std::string::npos);
  const std::string fira_path = "/usr/share/fonts/truetype/firacode/FiraCode-Regular.ttf";
  auto wrong_index = store->load_source(fonts::PathSource{fira_path, 5, false});
  ASSERT_FALSE(wrong_index);
  EXPECT_NE(wrong_index.error().message().find("Requested index"), std::string::npos);

  std::ifstream in(fira_path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto custom = store->load_family_from_bytes("My Terminal Font", {bytes});
  ASSERT_TRUE(custom) << custom.error().message();
  const auto font = store->family_fonts(*custom)->front();
  // The internal family name differs from the chosen one: always the first font.
  EXPECT_EQ(store->select_font(*custom, FontStyle::Normal, fonts::kWeightBold), font);
  EXPECT_EQ(store->describe_font(font),
            "Font(id=FontId(" + std::to_string(font) +
                "), internal=None, family=My Terminal Font, loaded=false)");
  EXPECT_FALSE(store->load_family_from_bytes("Broken", {{1, 2, 3}}));
}

TEST_F(FontTest, MonospaceAdvancesLineMetricsAndCaretStops) {
  // Fira Code: 1200 of 1950 units per cell; JetBrains Mono: 600 of 1000.
  for (auto [family, cell] : {std::pair{fira, 14 * 1200.0f / 1950}, {jetbrains, 14 * 0.6f}}) {
    auto line = *layout->layout_line("a->b", style(family), {});
    EXPECT_NEAR(line.width, 4 * cell, 0.01f);
    ASSERT_EQ(line.caret_stops.size(), 4u);  // the arrow ligature keeps one stop per cell
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(line.caret_stops[i].first, i);
      EXPECT_NEAR(line.caret_stops[i].x, cell * static_cast<float>(i), 0.01f);
    }
    EXPECT_GT(line.ascent, line.descent);
    EXPECT_GT(line.descent, 0);
    EXPECT_NEAR(line.height(), 14 * 1.2f, 0.001f);
    EXPECT_TRUE(line.missing_chars.empty());
  }
}

// The vertical metrics a face asks for: its typographic ascender and descender when its
// OS/2 table sets USE_TYPO_METRICS, else the 'hhea' ones, a zero one of those taken from
// OS/2 (typographic, else Windows). JetBrains Mono sets the flag and keeps all three pairs
// at 1020/-300; each case rewrites a copy of it.
TEST_F(FontTest, VerticalMetricsFollowTheFacesOwnTables) {
  std::ifstream in("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf",
                   std::ios::binary);
  const std::vector<std::uint8_t> original((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(original.size(), 12u);
  const auto read16 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
  };
  const auto write16 = [](std::vector<std::uint8_t>& b, std::size_t at, int v) {
    b.at(at) = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    b.at(at + 1) = static_cast<std::uint8_t>(v & 0xFF);
  };
  const auto table_at = [&](std::string_view tag) -> std::size_t {
    for (std::size_t i = 0; i < read16(original, 4); ++i) {
      const std::size_t record = 12 + 16 * i;
      if (std::string_view(reinterpret_cast<const char*>(&original.at(record)), 4) == tag) {
        return std::size_t{read16(original, record + 8)} << 16 | read16(original, record + 10);
      }
    }
    return 0;
  };
  const std::size_t hhea = table_at("hhea"), os2 = table_at("OS/2");
  ASSERT_TRUE(hhea && os2);
  ASSERT_TRUE(read16(original, os2 + 62) & 0x80) << "the face no longer sets USE_TYPO_METRICS";

  struct Case {
    const char* name;
    bool typo_flag;
    int hhea_ascent, hhea_descent;
    bool typo_descent_zero;
    float ascent, descent;
  };
  const Case cases[] = {
      {"Typo Flag Set", true, 900, -200, false, 1020, 300},
      {"Hhea Metrics", false, 900, -200, false, 900, 200},
      {"Hhea Descent Zero", false, 900, 0, false, 900, 300},
      {"Hhea Ascent Zero", false, 0, -200, false, 1020, 200},
      {"Windows Descent", false, 900, 0, true, 900, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = original;
    write16(bytes, hhea + 4, c.hhea_ascent);
    write16(bytes, hhea + 6, c.hhea_descent);
    if (!c.typo_flag) write16(bytes, os2 + 62, read16(bytes, os2 + 62) & ~0x80);
    if (c.typo_descent_zero) write16(bytes, os2 + 70, 0);
    auto family = store->load_family_from_bytes(c.name, {bytes});
    ASSERT_TRUE(family) << family.error().message();
    const auto metrics = store->font_metrics(store->family_fonts(*family)->front());
    EXPECT_EQ(metrics.ascent, c.ascent);
    EXPECT_EQ(metrics.descent, c.descent);
    // The line's ascent and descent place the baseline of the text set in the face.
    const auto line = *layout->layout_line("m", style(*family, 20), {});
    EXPECT_NEAR(line.ascent, 20 * c.ascent / 1000, 0.001f);
    EXPECT_NEAR(line.descent, 20 * c.descent / 1000, 0.001f);
  }
}

// Fira Code draws "------", ".." and "->" as ligatures through its contextual
// alternates; with the family's ligatures off each character keeps its own glyph.
TEST_F(FontTest, LigaturesFollowTheFamilysSwitch) {
  const auto font = store->select_font(fira, FontStyle::Normal, fonts::kWeightNormal);
  auto own_glyphs = [&](std::string_view text) {
    const auto line = *layout->layout_line(text, style(fira), {});
    std::size_t count = 0;
    bool own = true;
    for (const auto& run : line.runs) {
      for (const auto& glyph : run.glyphs) {
        ++count;
        own = own && glyph.glyph_id == store->glyph_for_char(font, text[glyph.char_index]);
      }
    }
    return own && count == text.size();
  };
  const std::string_view texts[] = {"drwx------", "..", "->"};
  EXPECT_TRUE(store->ligatures(fira));
  for (auto text : texts) EXPECT_FALSE(own_glyphs(text)) << text;
  store->set_ligatures(fira, false);
  EXPECT_FALSE(store->ligatures(fira));
  EXPECT_TRUE(store->ligatures(jetbrains));
  // The same layout shapes again: lines laid out with ligatures are not reused.
  for (auto text : texts) EXPECT_TRUE(own_glyphs(text)) << text;
  store->set_ligatures(fira, true);
  for (auto text : texts) EXPECT_FALSE(own_glyphs(text)) << text;
}

TEST_F(FontTest, SeparatorsKeepCharacterIndices) {
  auto line = *layout->layout_line("ab\r\ncd", style(jetbrains), {});
  EXPECT_NEAR(line.width, 4 * 8.4f, 0.01f);  // the separators take no space
  ASSERT_EQ(line.caret_stops.size(), 4u);
  EXPECT_EQ(line.caret_stops[2].first, 4u);
  EXPECT_EQ(line.caret_stops[3].first, 5u);

  auto frame = *layout->layout_wrapped("ab\r\ncd\n", style(jetbrains), {}, kInf, kInf);
  ASSERT_EQ(frame.lines.size(), 3u);
  EXPECT_EQ(frame.lines[1].first_char, 4u);
  EXPECT_EQ(frame.lines[1].caret_stops[0].first, 4u);
  EXPECT_EQ(frame.lines[1].x_for_index(4), 0);
  EXPECT_EQ(frame.lines[2].width, 0);
}

// A leading byte-order mark is not laid out, and the runs move down with the text: a
// file read with one shows no blank cell and keeps its colours on the right letters.
TEST_F(FontTest, LeadingByteOrderMarkIsNotLaidOut) {
  // [2, 4) of the text with its mark: "bc".
  text_layout::StyleRun red{2, 4, jetbrains};
  red.run_style.color = scene::ColorU{255, 0, 0, 255};
  const auto line = layout->layout_line(
      "\xEF\xBB\xBF"
      "abcd",
      style(jetbrains), std::span(&red, 1));
  EXPECT_EQ(line->end_char, 4u);
  EXPECT_NEAR(line->width, 4 * 8.4f, 0.01f);
  ASSERT_EQ(line->runs.size(), 3u);
  EXPECT_EQ(line->runs[0].glyphs.front().char_index, 0u);  // "a", uncoloured
  EXPECT_FALSE(line->runs[0].style.color.has_value());
  ASSERT_EQ(line->runs[1].glyphs.size(), 2u);
  EXPECT_EQ(line->runs[1].glyphs.front().char_index, 1u);
  EXPECT_TRUE(line->runs[1].style.color.has_value());

  const auto frame = layout->layout_wrapped(
      "\xEF\xBB\xBF"
      "ab\ncd",
      style(jetbrains), {}, kInf, kInf);
  ASSERT_EQ(frame->lines.size(), 2u);
  EXPECT_EQ(frame->lines[0].end_char, 2u);
  EXPECT_EQ(frame->lines[1].first_char, 3u);
  // A mark inside the text is the text's own.
  EXPECT_EQ(layout->layout_line("a\xEF\xBB\xBF", style(jetbrains), {})->end_char, 2u);
}

// Stops at 0, 10 and 20 (the last covering characters 2 and 3) on a line 40 wide;
// a zero-advance glyph of the character after the stops moves the end to its x.
text_layout::Line stepped_line(std::optional<float> glyph_after_stops) {
  text_layout::Line line;
  line.caret_stops = {{0, 0, 0}, {1, 1, 10}, {2, 3, 20}};
  line.width = 40;
  line.end_char = 5;
  if (glyph_after_stops) {
    line.runs.push_back({});
    line.runs.back().glyphs.push_back({*glyph_after_stops, 0, 4, 1, 0});
  }
  return line;
}

TEST(LineIndexForX, StepsToTheNearerStopAndTiesGoLater) {
  struct Case {
    std::optional<float> glyph_after_stops;
    float x;
    std::size_t index;
  };
  const Case cases[] = {
      {{}, -0.5f, 0}, {{}, 0, 0},     {{}, 4.9f, 0},  {{}, 5, 1},     {{}, 15, 2},
      {{}, 29.9f, 2}, {{}, 30, 2},    {{}, 30.1f, 4}, {{}, 40, 4},    {{}, 99, 4},
      {30.0f, 25, 2}, {30.0f, 26, 4}, {30.0f, 30, 4}, {30.0f, 39, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stepped_line(c.glyph_after_stops).index_for_x(c.x), c.index)
        << "x " << c.x << (c.glyph_after_stops ? " with the end at 30" : "");
  }

  // One stop on a later line of a frame: its own character, or the one after it.
  text_layout::Line single;
  single.caret_stops = {{7, 7, 0}};
  single.width = 10;
  single.first_char = 7;
  single.end_char = 8;
  EXPECT_EQ(single.index_for_x(4.9f), 7u);
  EXPECT_EQ(single.index_for_x(5.1f), 8u);
  // No stops: an empty line has only its start.
  text_layout::Line empty;
  empty.first_char = empty.end_char = 3;
  for (float x : {-1.0f, 0.0f, 5.0f}) EXPECT_EQ(empty.index_for_x(x), 3u);
}

TEST_F(FontTest, IndexForXOnShapedLigatures) {
  auto line = *layout->layout_line("a->b", style(fira), {});
  ASSERT_EQ(line.caret_stops.size(), 4u);
  const float cell = line.caret_stops[1].x;
  EXPECT_EQ(line.index_for_x(cell / 2), 1u);  // halfway between a and the arrow
  EXPECT_EQ(line.index_for_x(cell * 1.4f), 1u);
  EXPECT_EQ(line.index_for_x(cell * 2.6f), 3u);
  EXPECT_EQ(line.index_for_x(line.width), 4u);
  EXPECT_EQ(line.index_for_x(-1), 0u);
}

TEST_F(FontTest, FramesPlaceNarrowerLinesByTheirAlignment) {
  using text_layout::Alignment;
  const float cell = 14 * 0.6f;
  for (auto [alignment, offset] : {std::pair{Alignment::Left, 0.0f},
                                   {Alignment::Center, cell},
                                   {Alignment::Right, 2 * cell}}) {
    // The second call is served from the cache and still takes its own alignment.
    for (int call = 0; call < 2; ++call) {
      auto frame = *layout->layout_wrapped("a\nbbb", style(jetbrains), {}, kInf, kInf, alignment);
      ASSERT_EQ(frame.lines.size(), 2u);
      EXPECT_EQ(frame.alignment, alignment);
      EXPECT_NEAR(frame.placement().line_offset(frame.lines[0]), offset, 0.01f);
      EXPECT_EQ(frame.placement().line_offset(frame.lines[1]), 0);
    }
  }
  // Options set the line's cut; the same text without them is a line of its own.
  auto cut =
      layout->layout_line("abc", style(jetbrains), {}, {text_layout::Truncation::AtStart, true});
  EXPECT_EQ(cut->truncation, text_layout::Truncation::AtStart);
  EXPECT_TRUE(cut->use_ellipsis);
  EXPECT_EQ(layout->layout_line("abc", style(jetbrains), {})->truncation,
            text_layout::Truncation::Never);
}

// Hit tests find a character where its aligned frame draws it: "a" over the first
// cell when left-aligned, the second when centred, the third when right-aligned; the
// full-width "bbb" below is in the same place whatever the alignment.
TEST_F(FontTest, HitTestsFindCharactersWhereTheFramesAlignmentPlacesThem) {
  using text_layout::Alignment;
  const float cell = 14 * 0.6f;
  struct Case {
    Alignment alignment;
    float x;     // cells from the frame's left edge
    float line;  // lines from its top
    std::optional<std::size_t> under;
    std::size_t index;
  };
  const Case cases[] = {
      {Alignment::Left, 0.25f, 0.5f, 0, 0},
      {Alignment::Left, 0.75f, 0.5f, 0, 1},
      {Alignment::Left, 1.5f, 0.5f, std::nullopt, 1},
      {Alignment::Center, 0.5f, 0.5f, std::nullopt, 0},
      {Alignment::Center, 1.25f, 0.5f, 0, 0},
      {Alignment::Center, 1.75f, 0.5f, 0, 1},
      {Alignment::Center, 2.5f, 0.5f, std::nullopt, 1},
      {Alignment::Right, 1.5f, 0.5f, std::nullopt, 0},
      {Alignment::Right, 2.25f, 0.5f, 0, 0},
      {Alignment::Right, 2.75f, 0.5f, 0, 1},
      {Alignment::Center, 1.25f, 1.5f, 3, 3},
      {Alignment::Right, 0.25f, 1.5f, 2, 2},
      {Alignment::Right, 2.25f, -0.5f, std::nullopt, 0},  // above the frame
      {Alignment::Center, 1.25f, 2.5f, std::nullopt, 5},  // below it
  };
  for (const Case& c : cases) {
    auto frame = layout->layout_wrapped("a\nbbb", style(jetbrains), {}, kInf, kInf, c.alignment);
    ASSERT_EQ(frame->lines.size(), 2u);
    const float height = frame->lines[0].height();
    const Vector2F at{c.x * cell, c.line * height};
    const auto placed = frame->placement();
    EXPECT_EQ(placed.char_under(frame->lines, at), c.under)
        << int(c.alignment) << " at " << c.x << "," << c.line;
    EXPECT_EQ(placed.char_index_at(frame->lines, at), c.index)
        << int(c.alignment) << " at " << c.x << "," << c.line;
  }
}

TEST_F(FontTest, WrapsAtWordsThenInsideLongWordsAndDropsPastMaxHeight) {
  struct Case {
    const char* text;
    float width;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
  };
  const Case cases[] = {
      {"aaa bbb ccc", 60, {{0, 4}, {4, 11}}},
      {"abcdefghij", 30, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {"aaa bbb", 1000, {{0, 7}}},
      {"", 10, {{0, 0}}},
  };
  for (const auto& c : cases) {
    auto frame = *layout->layout_wrapped(c.text, style(jetbrains), {}, c.width, kInf);
    ASSERT_EQ(frame.lines.size(), c.lines.size()) << c.text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(frame.lines[i].first_char, c.lines[i].first) << c.text << " line " << i;
      EXPECT_EQ(frame.lines[i].end_char, c.lines[i].second) << c.text << " line " << i;
    }
  }
  // Only the last line of a frame may be cut; the ones above end where the wrap put them.
  auto wrapped = layout->layout_wrapped("abcdefghij", style(jetbrains), {}, 30, kInf);
  ASSERT_EQ(wrapped->lines.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(wrapped->lines[i].truncation, text_layout::Truncation::Never) << i;
  }
  EXPECT_EQ(wrapped->lines[3].truncation, text_layout::Truncation::AtEnd);
  EXPECT_FALSE(wrapped->lines[3].use_ellipsis);
  auto clipped = *layout->layout_wrapped("aaa\nbbbbbbb", style(jetbrains), {}, kInf, 20);
  ASSERT_EQ(clipped.lines.size(), 1u);
  EXPECT_NEAR(clipped.width, 7 * 8.4f, 0.01f);  // the first dropped line still counts
}

TEST_F(FontTest, EachWrappedLineCostsItsOwnLengthAndShapesAsOnItsOwn) {
  // A long reply: many short paragraphs, then one long paragraph that wraps into many lines.
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    text += "paragraph " + std::to_string(1000 + i) + " of a long reply: fn main() -> i32 { 0 }\n";
  }
  for (int i = 0; i < 2000; ++i) text += "word" + std::to_string(i % 10) + " ";
  const auto before = layout->shaped_code_points();
  const auto frame = layout->layout_wrapped(text, style(jetbrains), {}, 400, kInf);
  ASSERT_GT(frame->lines.size(), 1200u);
  // Every character is shaped with its paragraph and again with its line, each with a little
  // context: a small multiple of the text, not the text once per line.
  EXPECT_LE(layout->shaped_code_points() - before, 3 * text.size());

  for (const std::size_t k : {std::size_t{0}, std::size_t{500}, frame->lines.size() - 1}) {
    const text_layout::Line& wrapped = frame->lines[k];
    const std::string own = text.substr(wrapped.first_char, wrapped.end_char - wrapped.first_char);
    const auto alone = layout->layout_line(own, style(jetbrains), {});
    ASSERT_EQ(wrapped.runs.size(), alone->runs.size()) << k;
    for (std::size_t r = 0; r < alone->runs.size(); ++r) {
      const auto& got = wrapped.runs[r].glyphs;
      const auto& want = alone->runs[r].glyphs;
      ASSERT_EQ(got.size(), want.size()) << k;
      for (std::size_t g = 0; g < want.size(); ++g) {
        EXPECT_EQ(got[g].glyph_id, want[g].glyph_id) << k << " glyph " << g;
        EXPECT_FLOAT_EQ(got[g].x, want[g].x) << k << " glyph " << g;
        EXPECT_EQ(got[g].char_index, want[g].char_index + wrapped.first_char) << k;
      }
    }
    EXPECT_FLOAT_EQ(wrapped.width, alone->width) << k;
  }
}

TEST_F(FontTest, FallbackForEmojiAndMissingCharacters) {
  const auto base = store->select_font(fira, FontStyle::Normal, fonts::kWeightNormal);
  auto emoji = *layout->layout_line("a\U0001F600", style(fira), {});
  ASSERT_EQ(emoji.runs.size(), 2u);
  EXPECT_EQ(emoji.runs[0].font, base);
  EXPECT_NE(emoji.runs[1].font, base);
  EXPECT_TRUE(store->glyph_for_char(emoji.runs[1].font, 0x1F600));
  EXPECT_TRUE(emoji.missing_chars.empty());
  // A monochrome face has the smiley too (DejaVu Sans here); the colour one wins.
  const auto source = store->font_source(emoji.runs[1].font);
  ASSERT_TRUE(std::holds_alternative<fonts::PathSource>(source));
  EXPECT_NE(std::get<fonts::PathSource>(source).path.find("NotoColorEmoji"), std::string::npos)
      << std::get<fonts::PathSource>(source).path;

  // A CJK character goes to an installed CJK font, or is reported missing.
  auto cjk = *layout->layout_line("a\u4E2D", style(fira), {});
  const bool covered = cjk.runs.size() == 2 && cjk.runs[1].font != base;
  EXPECT_EQ(cjk.missing_chars.empty(), covered);
  if (!covered) {
    EXPECT_EQ(cjk.missing_chars, std::vector<char32_t>{0x4E2D});
  }
}

// Ids the store never issued are answered, not fatal: no fallbacks, neutral metrics, and
// a warning that names the id.
TEST_F(FontTest, UnknownFontIdsAreLoggedAndAnsweredEmpty) {
  constexpr fonts::FontId kNever = 999'999;
  kelmora_common::testing::LogCapture logs;
  EXPECT_TRUE(store->fallback_fonts(kNever, 'x').empty());
  EXPECT_TRUE(
      logs.contains("Unable to fetch fallback fonts for character 'x': No left entry found "
                    "for FontId(999999) in font_id_map"));
  EXPECT_EQ(store->font_metrics(kNever).units_per_em, 1000);
  EXPECT_TRUE(logs.contains("Tried to load font data Font(id=FontId(999999), internal=None"));
  const auto advance = store->glyph_advance(kNever, 1);
  ASSERT_FALSE(advance.has_value());
  EXPECT_EQ(advance.error().message(), "Tried to load font data. No font source");
  EXPECT_FALSE(store->glyph_for_char(kNever, 'm').has_value());
}

// Faces read from files are closed once registered and opened again when first used:
// a copy of Fira Code answers as the installed face does, and a copy whose file is gone
// by then answers as an unreadable font, logged once, and lays out without glyphs.
TEST_F(FontTest, FileFacesOpenWhenFirstUsedAndAVanishedFileIsUnreadable) {
  kelmora_common::testing::TempHome home;
  const std::string fira_path = "/usr/share/fonts/truetype/firacode/FiraCode-Regular.ttf";
  const std::string kept = (home.root() / "kept.ttf").string();
  const std::string gone = (home.root() / "gone.ttf").string();
  std::filesystem::copy_file(fira_path, kept);
  std::filesystem::copy_file(fira_path, gone);
  auto kept_family = store->load_family({"Kept", {fonts::PathSource{kept, 0, false}}});
  auto gone_family = store->load_family({"Gone", {fonts::PathSource{gone, 0, false}}});
  ASSERT_TRUE(kept_family && gone_family);
  std::filesystem::remove(gone);

  const auto installed = store->select_font(fira, FontStyle::Normal, fonts::kWeightNormal);
  const auto copy = store->family_fonts(*kept_family)->front();
  EXPECT_EQ(store->glyph_for_char(copy, 'm'), store->glyph_for_char(installed, 'm'));
  EXPECT_EQ(store->font_metrics(copy).ascent, store->font_metrics(installed).ascent);
  EXPECT_EQ(layout->layout_line("a->b", style(*kept_family), {})->width,
            layout->layout_line("a->b", style(fira), {})->width);

  kelmora_common::testing::LogCapture logs;
  const auto lost = store->family_fonts(*gone_family)->front();
  EXPECT_FALSE(store->glyph_for_char(lost, 'm'));
  EXPECT_EQ(store->font_metrics(lost).units_per_em, 1000);
  EXPECT_FALSE(store->glyph_advance(lost, 1));
  const auto line = layout->layout_line("abc", style(*gone_family), {});
  ASSERT_TRUE(line);
  for (const auto& run : line->runs) {
    if (run.font != lost) continue;
    for (const auto& glyph : run.glyphs) EXPECT_EQ(glyph.glyph_id, 0u);
  }
  std::size_t warnings = 0;
  for (const auto& record : logs.records()) {
    if (record.find("Tried to load font data Font(id=FontId(" + std::to_string(lost) +
                    "), internal=None, family=Gone, loaded=true), but was unable to load font "
                    "source (Path(\"" +
                    gone + "\"), 0) for id FontId(" + std::to_string(lost) + ")") !=
        std::string::npos) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1u);
}

// Outline glyphs have their outline's box, colour emoji their image's, a space none.
TEST_F(FontTest, TypographicBoundsOfOutlinesImagesAndBlanks) {
  const auto mono = store->select_font(jetbrains, FontStyle::Normal, fonts::kWeightNormal);
  const auto m = store->typographic_bounds(mono, *store->glyph_for_char(mono, 'm'));
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_GE(m->min_y, 0);  // on the baseline
  EXPECT_GT(m->max_y, m->min_y);
  EXPECT_GT(m->max_x, m->min_x);
  EXPECT_LT(m->max_y, store->font_metrics(mono).units_per_em);

  const auto space = *store->glyph_for_char(mono, ' ');
  const auto blank = store->typographic_bounds(mono, space);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "No bounding box for glyph id " + std::to_string(space));

  const auto emoji = layout->layout_line("\U0001F600", style(fira), {})->runs.at(0).font;
  const auto image = store->typographic_bounds(emoji, *store->glyph_for_char(emoji, 0x1F600));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  // About an em wide, in font units.
  const auto em = store->font_metrics(emoji).units_per_em;
  EXPECT_GT(image->max_x - image->min_x, em / 2);
  EXPECT_LT(image->max_x - image->min_x, 2 * em);
}

// Every installed family that maps 'm' is listed once, and registering them loads them.
TEST_F(FontTest, SystemFamiliesAreListedAndRegistered) {
  auto families = fonts::enumerate_system_families();
  const auto find = [&](std::string_view name) {
    return std::find_if(families.families.begin(), families.families.end(),
                        [&](const auto& f) { return f.first.name == name; });
  };
  const auto jb = find("JetBrains Mono");
  ASSERT_NE(jb, families.families.end());
  EXPECT_TRUE(jb->first.is_monospace);
  const auto sans = find("DejaVu Sans");
  ASSERT_NE(sans, families.families.end());
  EXPECT_FALSE(sans->first.is_monospace);
  EXPECT_GT(sans->second.sources.size(), 1u);  // the styles of one family go together
  EXPECT_EQ(find("Noto Color Emoji"), families.families.end());  // it has no 'm'
  std::set<std::string> names;
  for (const auto& [family, request] : families.families) {
    EXPECT_TRUE(names.insert(family.name).second) << family.name;
  }

  fonts::SystemFamilies two;
  two.families.push_back(*jb);
  two.families.push_back({fonts::SystemFamily{"Gone", false}, fonts::FamilyRequest{"Gone", {}}});
  const auto registered = store->register_system_families(std::move(two));
  ASSERT_EQ(registered.size(), 2u);
  ASSERT_TRUE(registered[0].first.has_value());
  EXPECT_EQ(store->family_name(*registered[0].first), "JetBrains Mono");
  EXPECT_FALSE(registered[1].first.has_value());
  EXPECT_EQ(registered[1].second.name, "Gone");
}

// The list is made on a worker; the store takes it when the main thread runs the result.
TEST(InstalledFamilies, ListedOnAWorkerAndRegisteredOnTheMainThread) {
  kelmora_common::ManualClock clock;
  auto loop = core::HeadlessLoop::create(clock, 1);
  ASSERT_TRUE(loop) << loop.error().message();
  auto start = [&](const fonts::FontCache& cache) {
    return loop->app().update([&](core::AppContext& cx) {
      return fonts::load_installed_families(cache, cx.shared_dispatcher(),
                                            cx.background_executor());
    });
  };
  auto created = FontStore::create();
  ASSERT_TRUE(created) << created.error().message();
  fonts::FontCache cache{std::shared_ptr<FontStore>(std::move(*created))};
  const std::size_t faces_before = cache.store->face_count();
  ASSERT_TRUE(start(cache));
  ASSERT_TRUE(loop->run_until([&] { return cache.installed->loaded; }));
  EXPECT_GT(cache.store->face_count(), faces_before);
  auto jb = std::find_if(cache.installed->families.begin(), cache.installed->families.end(),
                         [](const auto& f) { return f.name == "JetBrains Mono"; });
  ASSERT_NE(jb, cache.installed->families.end());
  EXPECT_TRUE(jb->is_monospace);
  EXPECT_EQ(cache.store->family_name(jb->family), "JetBrains Mono");
  loop->shut_down();
}

TEST_F(FontTest, FallbackChoicesAreBounded) {
  TextLayout small(*store, 64, 2);
  const auto base = store->select_font(fira, FontStyle::Normal, fonts::kWeightNormal);
  const auto emoji_font = small.layout_line("\U0001F600", style(fira), {})->runs.at(0).font;
  ASSERT_NE(emoji_font, base);
  // Many distinct characters keep the cache at its bound and each still gets a font that
  // has it; a character whose choice was dropped gets the same font again.
  for (char32_t ch = 0x1F601; ch < 0x1F640; ++ch) {
    std::string text;
    kelmora_common::append_utf8(text, ch);
    const auto font = small.layout_line(text, style(fira), {})->runs.at(0).font;
    EXPECT_TRUE(store->glyph_for_char(font, ch)) << static_cast<std::uint32_t>(ch);
    EXPECT_LE(small.cached_fallbacks(), 2u);
  }
  EXPECT_EQ(small.layout_line("x\U0001F600", style(fira), {})->runs.at(1).font, emoji_font);
}

TEST_F(FontTest, StyleRunsPickFacesAndLinesAreCached) {
  text_layout::StyleRun bold{2, 4, fira, FontStyle::Normal, fonts::kWeightBold};
  auto line = *layout->layout_line("abcdef", style(fira), std::span(&bold, 1));
  ASSERT_EQ(line.runs.size(), 3u);
  EXPECT_EQ(line.runs[1].font, store->select_font(fira, FontStyle::Normal, fonts::kWeightBold));
  EXPECT_EQ(line.runs[1].glyphs.front().char_index, 2u);

  // Lines live while some frame uses them and go after a frame without use.
  TextLayout frames(*store);
  const auto first = frames.layout_line("one", style(fira), {});
  EXPECT_EQ(frames.layout_line("one", style(fira), {}), first);  // shared, not shaped again
  EXPECT_EQ(frames.cached_lines(), 1u);
  frames.end_frame();
  frames.layout_line("two", style(fira), {});
  EXPECT_EQ(frames.cached_lines(), 2u);
  frames.end_frame();
  EXPECT_EQ(frames.cached_lines(), 1u);  // "one" was not used in the last frame
  frames.layout_line("two", style(fira), {});
  frames.end_frame();
  EXPECT_EQ(frames.cached_lines(), 1u);
  frames.layout_wrapped("one two", style(fira), {}, 20, 1000);
  frames.layout_wrapped("one two", style(fira), {}, 20, 1000);
  EXPECT_EQ(frames.cached_frames(), 1u);
  frames.layout_wrapped("one two", style(fira), {}, 200, 1000);
  EXPECT_EQ(frames.cached_frames(), 2u);

  // A layout whose frames never end stays within twice its capacity.
  TextLayout small(*store, 2);
  for (const char* text : {"a", "b", "c", "d", "e"}) small.layout_line(text, style(fira), {});
  EXPECT_LE(small.cached_lines(), 4u);
  // Different colours split runs of the same font and are kept apart in the cache.
  text_layout::StyleRun red{0, 2, fira};
  red.run_style.color = scene::ColorU{255, 0, 0, 255};
  auto coloured = *layout->layout_line("abcd", style(fira), std::span(&red, 1));
  ASSERT_EQ(coloured.runs.size(), 2u);
  EXPECT_EQ(coloured.runs[0].style.color, red.run_style.color);
  EXPECT_FALSE(coloured.runs[1].style.color);
  EXPECT_EQ(layout->layout_line("abcd", style(fira), {})->runs.size(), 1u);
}

TEST_F(FontTest, UncoveredCharactersRequestTheirFamilyWithTheLayoutsToForget) {
  using fonts::LayoutInvalidation;
  constexpr char32_t kUncovered = 0x10FFFD;
  auto requests = std::make_shared<fonts::FallbackRequests>();
  layout->set_fallback_requests(requests);
  std::string text = "a";
  kelmora_common::append_utf8(text, kUncovered);
  // Without the application's character-to-family function nothing is requested.
  layout->layout_line(text, style(fira), {});
  EXPECT_EQ(requests->pending_count(), 0u);
  layout->end_frame();
  layout->end_frame();

  requests->set_family_for_char([](char32_t ch) -> std::optional<fonts::FallbackFamily> {
    if (ch != 0x10FFFD) return std::nullopt;
    return fonts::FallbackFamily{"Extra", {"extra.ttf"}};
  });
  const auto line = *layout->layout_line(text, style(fira), {});
  layout->layout_line(text, style(fira), {});  // cached: asks nothing more
  layout->layout_wrapped(text, style(fira), {}, 500, kInf);
  const std::size_t lines = layout->cached_lines(), frames = layout->cached_frames();
  const std::size_t fallbacks = layout->cached_fallbacks();
  auto pending = requests->take_pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].family.name, "Extra");
  EXPECT_EQ(pending[0].family.files, std::vector<std::string>{"extra.ttf"});
  const auto& invalidations = pending[0].invalidations;
  ASSERT_EQ(invalidations.size(), 3u);  // the glyph choice once, then each layout
  EXPECT_EQ(invalidations[0].kind, LayoutInvalidation::Kind::GlyphFallback);
  EXPECT_EQ(invalidations[0].font, line.runs.back().font);
  EXPECT_EQ(invalidations[0].ch, kUncovered);
  EXPECT_EQ(invalidations[1].kind, LayoutInvalidation::Kind::Line);
  EXPECT_EQ(invalidations[2].kind, LayoutInvalidation::Kind::WrappedLine);
  for (const auto& invalidation : invalidations) layout->invalidate(invalidation);
  EXPECT_EQ(layout->cached_lines(), lines - 1);
  EXPECT_EQ(layout->cached_frames(), frames - 1);
  EXPECT_EQ(layout->cached_fallbacks(), fallbacks - 1);

  // A loaded fallback family is asked for no more, and is tried before the system's
  // fallback: the CJK face loaded from bytes wins over the installed file.
  requests->record_loaded("Extra", jetbrains);
  layout->layout_line(text + " ", style(fira), {});
  EXPECT_EQ(requests->pending_count(), 0u);
  auto zen = store->load_system_family("WenQuanYi Zen Hei");
  ASSERT_TRUE(zen) << zen.error().message();
  const auto zen_face = store->select_font(*zen, FontStyle::Normal, fonts::kWeightNormal);
  auto bytes =
      kelmora_common::read_file(std::get<fonts::PathSource>(store->font_source(zen_face)).path);
  ASSERT_TRUE(bytes);
  auto own = store->load_family_from_bytes(
      "Own CJK", {std::vector<std::uint8_t>(bytes->begin(), bytes->end())});
  ASSERT_TRUE(own) << own.error().message();
  requests->record_loaded("Own CJK", *own);
  const auto cjk = *layout->layout_line("\u4e2d", style(fira), {});
  ASSERT_EQ(cjk.runs.size(), 1u);
  EXPECT_EQ(cjk.runs[0].font, store->family_fonts(*own)->front());
}

class TextElementTest : public elements::testing::ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    store = std::move(*FontStore::create());
    family = *store->load_system_family("JetBrains Mono");
    layout = std::make_unique<TextLayout>(*store);
  }
  std::unique_ptr<scene::Scene> text_frame(elements::Element& root, core::Vector2F max) {
    auto scene = std::make_unique<scene::Scene>(1.0f);
    loop->app().update([&](core::AppContext& app) {
      elements::LayoutContext layout_cx({1000, 1000}, layout.get());
      root.layout({0, 0}, max, layout_cx, app);
      elements::PaintContext paint_cx(*scene, {1000, 1000});
      root.paint({10, 20}, paint_cx, app);
    });
    return scene;
  }
  elements::Text plain(std::string s) {
    LineStyle st;
    st.font_size = 14;
    st.family = family;
    return elements::Text(std::move(s), st, scene::ColorU{255, 255, 255, 255});
  }
  std::unique_ptr<elements::Text> text(std::string s) {
    return std::make_unique<elements::Text>(plain(std::move(s)));
  }

  std::unique_ptr<FontStore> store;
  fonts::FamilyId family = 0;
  std::unique_ptr<TextLayout> layout;
};

TEST_F(TextElementTest, PaintBeforeLayoutIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto t = text("never laid out");
  EXPECT_DEATH(loop->app().update([&](core::AppContext& app) {
    scene::Scene scene(1.0f);
    elements::PaintContext paint_cx(scene, {100, 100});
    t->paint({0, 0}, paint_cx, app);
  }),
               "layout\\(\\) should have been called before paint\\(\\)");
}

TEST_F(TextElementTest, WrapsToWidthAndPaintsGlyphsOnBaselines) {
  auto t = text("aaa bbb");
  auto scene = text_frame(*t, {40, kInf});
  ASSERT_EQ(t->lines().size(), 2u);
  EXPECT_NEAR(t->size()->y, 2 * 16.8f, 0.01f);
  const auto& glyphs = scene->active_layer().glyphs;
  ASSERT_EQ(glyphs.size(), 7u);
  EXPECT_NEAR(glyphs[0].position.x, 10, 0.01f);
  EXPECT_NEAR(glyphs[4].position.x, 10, 0.01f);  // "bbb" starts the second line
  EXPECT_NEAR(glyphs[4].position.y - glyphs[0].position.y, 16.8f, 0.01f);
  EXPECT_GT(glyphs[0].position.y, 20);
  EXPECT_EQ(glyphs[0].glyph_key.font_size, 14);
}

// The text outside every run takes the element's style and weight; two elements with the
// same text and style share one laid-out frame.
// Painted at (10, 20), ten lines of "aaa" 16.8 high: line k spans 20 + 16.8k to
// 20 + 16.8(k + 1). Only the lines the window and the layer's clip show get glyphs, at
// the places a full paint gives them, and the whole text still answers hit tests.
TEST_F(TextElementTest, OnlyTheLinesInViewDrawTheirGlyphs) {
  struct Case {
    const char* what;
    core::Vector2F window;
    std::optional<scene::RectF> clip;
    std::vector<int> lines;
  };
  const std::vector<Case> cases{
      {"tall window", {1000, 1000}, std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"window cuts below line 2", {1000, 60}, std::nullopt, {0, 1, 2}},
      {"clip inside line 1", {1000, 1000}, scene::RectF{{0, 40}, {1000, 45}}, {1}},
      {"clip over lines 5 to 7", {1000, 1000}, scene::RectF{{0, 110}, {1000, 150}}, {5, 6, 7}},
      {"window without a height", {1000, 0}, std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  std::string ten;
  for (int k = 0; k < 10; ++k) ten += k == 0 ? "aaa" : "\naaa";
  for (const Case& c : cases) {
    auto t = text(ten);
    scene::Scene scene(1.0f);
    loop->app().update([&](core::AppContext& app) {
      elements::LayoutContext layout_cx({1000, 1000}, layout.get());
      t->layout({0, 0}, {500, kInf}, layout_cx, app);
      elements::PaintContext paint_cx(scene, c.window);
      if (c.clip) scene.push_layer(scene::ClipBounds::exactly(*c.clip));
      t->paint({10, 20}, paint_cx, app);
    });
    ASSERT_EQ(t->lines().size(), 10u) << c.what;
    const auto& glyphs = scene.active_layer().glyphs;
    ASSERT_EQ(glyphs.size(), 3 * c.lines.size()) << c.what;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const float top = 20 + 16.8f * static_cast<float>(c.lines[i]);
      EXPECT_GT(glyphs[3 * i].position.y, top) << c.what << " line " << c.lines[i];
      EXPECT_LT(glyphs[3 * i].position.y, top + 16.8f) << c.what << " line " << c.lines[i];
      EXPECT_NEAR(glyphs[3 * i].position.x, 10, 0.01f) << c.what;
    }
    // The last line, out of view in most cases, is still where a press finds it.
    EXPECT_EQ(t->char_index_at({10 + 8.4f, 20 + 16.8f * 9.5f}), std::optional<std::size_t>(37))
        << c.what;
  }
}

TEST_F(TextElementTest, FontPropertiesSetTheUnrunTextAndLayoutsAreShared) {
  auto bold = std::make_unique<elements::Text>(
      plain("ab").with_font_properties(fonts::FontStyle::Normal, fonts::kWeightBold));
  auto regular = text("ab");
  auto scene = text_frame(*bold, {500, kInf});
  text_frame(*regular, {500, kInf});
  const auto& glyphs = scene->active_layer().glyphs;
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_EQ(glyphs[0].glyph_key.font_id,
            store->select_font(family, fonts::FontStyle::Normal, fonts::kWeightBold));
  EXPECT_NE(bold->lines()[0].runs.at(0).font, regular->lines()[0].runs.at(0).font);

  auto again = text("ab");
  text_frame(*again, {500, kInf});
  EXPECT_EQ(again->lines().data(), regular->lines().data());
}

TEST_F(TextElementTest, ASingleLineFitsItsHeightShrinksOrShowsNothing) {
  struct Case {
    float max_height;
    std::optional<float> min_font_size;
    float shown_size;  // 0: nothing laid out
  };
  const Case cases[] = {
      {kInf, {}, 14}, {16.8f, {}, 14}, {16.7995f, {}, 14},    {16.79f, {}, 0},
      {13, 8.0f, 10}, {13, 12.0f, 0},  {16.7f, 13.5f, 13.5f}, {kInf, 8.0f, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "max height " << c.max_height);
    auto t = std::make_unique<elements::Text>(
        c.min_font_size
            ? plain("abc").with_soft_wrap(false).with_autofit_min_font_size(*c.min_font_size)
            : plain("abc").with_soft_wrap(false));
    auto scene = text_frame(*t, {500, c.max_height});
    const auto& glyphs = scene->active_layer().glyphs;
    if (c.shown_size == 0) {
      EXPECT_TRUE(t->lines().empty());
      EXPECT_EQ(*t->size(), (Vector2F{0, 0}));
      EXPECT_TRUE(glyphs.empty());
      continue;
    }
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].glyph_key.font_size, c.shown_size);
    EXPECT_NEAR(t->size()->x, 3 * 0.6f * c.shown_size, 0.01f);
    EXPECT_NEAR(t->size()->y, 1.2f * c.shown_size, 0.001f);
  }
}

TEST_F(TextElementTest, TheMinimumHeightIsNotTakenButTheMinimumWidthIs) {
  for (bool wrap : {true, false}) {
    elements::Text t = plain("ab").with_soft_wrap(wrap);
    loop->app().update([&](core::AppContext& app) {
      elements::LayoutContext layout_cx({1000, 1000}, layout.get());
      const Vector2F size = t.layout({200, 100}, {500, 500}, layout_cx, app);
      EXPECT_EQ(size.x, 200);
      EXPECT_NEAR(size.y, 16.8f, 0.001f) << "soft wrap " << wrap;
    });
  }
}

TEST_F(TextElementTest, AnOverflowingSingleLineFadesOrEndsInAnEllipsis) {
  // The separator takes no space: 10 cells.
  auto faded = std::make_unique<elements::Text>(plain("a\nbcdefghij").with_soft_wrap(false));
  auto scene = text_frame(*faded, {40, kInf});
  ASSERT_EQ(faded->lines().size(), 1u);
  EXPECT_EQ(faded->lines()[0].truncation, text_layout::Truncation::AtEnd);
  EXPECT_EQ(faded->size()->x, 40);
  const auto& fading = scene->active_layer().glyphs;
  ASSERT_FALSE(fading.empty());
  ASSERT_TRUE(fading[0].fade);
  EXPECT_EQ(fading[0].fade->end, 50);  // the right edge of the bounds at x 10

  auto cut = std::make_unique<elements::Text>(
      plain("abcdefghij")
          .with_soft_wrap(false)
          .with_line_options({text_layout::Truncation::AtEnd, true}));
  scene = text_frame(*cut, {40, kInf});
  const auto& glyphs = scene->active_layer().glyphs;
  const auto font = cut->lines()[0].runs.at(0).font;
  ASSERT_EQ(glyphs.size(), 4u);  // three cells of letters, then the ellipsis
  EXPECT_EQ(glyphs.back().glyph_key.glyph_id, store->glyph_for_char(font, U'\u2026'));
  EXPECT_FALSE(glyphs.back().fade);
}

TEST_F(TextElementTest, ABaselineRulePlacesTheGlyphs) {
  auto t = std::make_unique<elements::Text>(
      plain("ab").with_baseline_rule([](const text_layout::LineMetrics&) {
        return text_layout::Baseline{5, 4};
      }));
  auto scene = text_frame(*t, {500, kInf});
  ASSERT_EQ(scene->active_layer().glyphs.size(), 2u);
  EXPECT_EQ(scene->active_layer().glyphs[0].position.y, 25);
}

TEST_F(TextElementTest, SelectionAcrossTextElementsInAColumn) {
  elements::Flex column = elements::Flex::column();
  elements::Text* first = nullptr;
  auto a = text("hello");
  first = a.get();
  column.add_child(std::move(a));
  column.add_child(text("world"));
  auto scene = text_frame(column, {500, 500});
  auto all = column.get_selection({0, 0}, {1000, 1000}, elements::SelectionMode::Linear);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].text, "hello");
  EXPECT_EQ((*all)[1].text, "\n");
  EXPECT_EQ((*all)[2].text, "world");

  // From the middle of "hello" (x 10 + 2 cells) to its end.
  auto part =
      first->get_selection({10 + 2 * 8.4f, 25}, {1000, 25}, elements::SelectionMode::Linear);
  ASSERT_TRUE(part);
  EXPECT_EQ((*part)[0].text, "llo");
  auto rects =
      first->selection_rects({10 + 2 * 8.4f, 25}, {1000, 25}, elements::SelectionMode::Linear);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NEAR(rects[0].min.x, 10 + 2 * 8.4f, 0.01f);
  EXPECT_NEAR(rects[0].max.x, 10 + 5 * 8.4f, 0.01f);
  EXPECT_EQ(first->compare_points({11, 25}, {30, 25}), elements::PointOrder::Before);
  // A point outside is ordered by its side of the text; two outside cannot be.
  EXPECT_EQ(first->compare_points({11, 25}, {900, 900}), elements::PointOrder::Before);
  EXPECT_EQ(first->compare_points({11, 25}, {11, 0}), elements::PointOrder::NotBefore);
  EXPECT_EQ(first->compare_points({11, 0}, {11, 25}), elements::PointOrder::Before);
  EXPECT_EQ(first->compare_points({0, 900}, {900, 900}), elements::PointOrder::Unknown);
}

// JetBrains Mono at 14: cells 8.4 wide, lines 16.8 high; texts are painted at (10, 20).
constexpr float kCell = 8.4f, kLine = 16.8f, kLeft = 10, kTop = 20;
core::Vector2F cell(float column, float line) {
  return {kLeft + column * kCell, kTop + line * kLine + kLine / 2};
}

TEST_F(TextElementTest, RectangularSelectionTakesTheSameColumnsOnEveryLine) {
  auto t = text("abcdef\nghijkl\nmnopqr");
  text_frame(*t, {500, 500});
  ASSERT_EQ(t->lines().size(), 3u);
  using elements::SelectionMode;
  // Either corner may come first.
  for (auto [a, b] : {std::pair{cell(1.1f, 0), cell(4, 2)}, std::pair{cell(4, 2), cell(1.1f, 0)},
                      std::pair{cell(4, 0), cell(1.1f, 2)}}) {
    auto picked = t->get_selection(a, b, SelectionMode::Rectangular);
    ASSERT_TRUE(picked);
    ASSERT_EQ(picked->size(), 1u);
    EXPECT_EQ((*picked)[0].text, "bcd\nhij\nnop");
    auto rects = t->selection_rects(a, b, SelectionMode::Rectangular);
    ASSERT_EQ(rects.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(rects[i].min.x, kLeft + kCell, 0.01f);
      EXPECT_NEAR(rects[i].max.x, kLeft + 4 * kCell, 0.01f);
      EXPECT_NEAR(rects[i].min.y, kTop + i * kLine, 0.01f);
    }
  }
  // The same points flowing take everything between them, line breaks included.
  auto flowing = t->get_selection(cell(1.1f, 0), cell(4, 2), SelectionMode::Linear);
  ASSERT_TRUE(flowing);
  EXPECT_EQ((*flowing)[0].text, "bcdef\nghijkl\nmnop");
  // Columns with no characters on any line select nothing.
  EXPECT_FALSE(t->get_selection(cell(7, 0), cell(9, 2), SelectionMode::Rectangular));
}

TEST_F(TextElementTest, AFlowingSelectionShowsItsLineBreaksAsHalfAFontSize) {
  auto t = text("abcdef\nghijkl");
  text_frame(*t, {500, 500});
  using elements::SelectionMode;
  auto rects = t->selection_rects(cell(2, 0), cell(3, 1), SelectionMode::Linear);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_NEAR(rects[0].min.x, kLeft + 2 * kCell, 0.01f);
  EXPECT_NEAR(rects[0].max.x, kLeft + 6 * kCell, 0.01f);
  // After the first line's end, 7 wide (half of 14), as tall as the line.
  EXPECT_NEAR(rects[1].min.x, kLeft + 6 * kCell, 0.01f);
  EXPECT_NEAR(rects[1].max.x, kLeft + 6 * kCell + 7, 0.01f);
  EXPECT_NEAR(rects[1].max.y - rects[1].min.y, kLine, 0.01f);
  EXPECT_NEAR(rects[2].min.y, kTop + kLine, 0.01f);
  EXPECT_NEAR(rects[2].max.x, kLeft + 3 * kCell, 0.01f);
  // Ending on the last line's end (or below the text) has no break to show.
  EXPECT_EQ(t->selection_rects(cell(2, 1), {900, 900}, SelectionMode::Linear).size(), 1u);
  // A selection from the end of the first line only covers its break.
  auto at_end = t->selection_rects(cell(6, 0), cell(0, 1), SelectionMode::Linear);
  ASSERT_EQ(at_end.size(), 1u);
  EXPECT_NEAR(at_end[0].max.x - at_end[0].min.x, 7, 0.01f);
  // Painting draws the same rects in the selection colour, behind the glyphs.
  auto scene = std::make_unique<scene::Scene>(1.0f);
  loop->app().update([&](core::AppContext& app) {
    elements::PaintContext paint_cx(*scene, {1000, 1000});
    paint_cx.current_selection = elements::SelectionSnapshot{cell(2, 0), cell(3, 1), false};
    t->paint({kLeft, kTop}, paint_cx, app);
  });
  EXPECT_EQ(scene->active_layer().rects.size(), 2u);  // rectangular: no break shown
}

// Word characters around the byte offset, as a selection area's owner would find them.
elements::SmartSelectRules word_rules(std::vector<std::string>* seen = nullptr) {
  return {[seen](std::string_view line,
                 std::size_t at) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (seen) seen->emplace_back(line);
    auto word = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(line[i])); };
    if (at >= line.size() || !word(at)) return std::nullopt;
    std::size_t from = at, to = at;
    while (from > 0 && word(from - 1)) --from;
    while (to < line.size() && word(to)) ++to;
    return std::pair{from, to};
  }};
}

TEST_F(TextElementTest, SmartSelectFindsTheRangeAroundTheCharacterOnItsLine) {
  auto single = text("foo bar baz");
  text_frame(*single, {500, 500});
  const core::Vector2F on_bar{kLeft + 5 * kCell + 1, kTop + 3};
  auto range = single->smart_select(on_bar, word_rules());
  ASSERT_TRUE(range);
  EXPECT_NEAR(range->first.x, kLeft + 4 * kCell, 0.01f);
  EXPECT_NEAR(range->second.x, kLeft + 7 * kCell, 0.01f);
  EXPECT_EQ(range->first.y, on_bar.y);  // a single line answers at the point's height
  EXPECT_FALSE(single->smart_select({kLeft - 1, kTop + 3}, word_rules()));
  EXPECT_FALSE(single->smart_select(cell(3.5f, 0), word_rules()));  // on the space
  EXPECT_FALSE(single->smart_select(on_bar, {}));

  std::vector<std::string> seen;
  auto wrapped = text("one two\nthree four");
  text_frame(*wrapped, {500, 500});
  auto four = wrapped->smart_select({kLeft + 7 * kCell, kTop + kLine + 2}, word_rules(&seen));
  ASSERT_TRUE(four);
  EXPECT_EQ(seen, std::vector<std::string>{"three four"});
  EXPECT_NEAR(four->first.x, kLeft + 6 * kCell, 0.01f);
  EXPECT_NEAR(four->second.x, kLeft + 10 * kCell, 0.01f);
  EXPECT_NEAR(four->first.y, kTop + 1.5f * kLine, 0.01f);
  EXPECT_EQ(four->second.y, four->first.y);

  // A range that ends inside a character's bytes cannot be shown.
  auto accented = text("caf\u00e9");
  text_frame(*accented, {500, 500});
  elements::SmartSelectRules cut{[](std::string_view, std::size_t) {
    return std::optional(std::pair<std::size_t, std::size_t>{0, 4});
  }};
  EXPECT_FALSE(accented->smart_select(cell(1, 0), cut));
  elements::SmartSelectRules whole{[](std::string_view line, std::size_t) {
    return std::optional(std::pair<std::size_t, std::size_t>{0, line.size()});
  }};
  auto all = accented->smart_select(cell(1, 0), whole);
  ASSERT_TRUE(all);
  EXPECT_NEAR(all->second.x, kLeft + 4 * kCell, 0.01f);
}

TEST_F(TextElementTest, OnlyPointsOnTheGlyphsAreUnderACharacter) {
  auto t = text("abc");
  text_frame(*t, {500, 500});
  struct Case {
    core::Vector2F point;
    std::optional<std::size_t> index;
  };
  for (const Case& c : std::vector<Case>{
           {{kLeft + 0.5f, kTop + 1}, 0},
           {{kLeft + 2 * kCell + 1, kTop + 1}, 2},
           {{kLeft + 3 * kCell + 1, kTop + 1}, std::nullopt},  // past the last glyph
           {{kLeft - 1, kTop + 1}, std::nullopt},
           {{kLeft + 1, kTop - 1}, std::nullopt},
           {{kLeft + 1, kTop + kLine}, 0},  // the bottom edge is on the line
           {{kLeft + 1, kTop + kLine + 1}, std::nullopt},
       }) {
    EXPECT_EQ(t->char_under(c.point), c.index) << c.point.x << "," << c.point.y;
  }
  // Selection positions are lenient where hits are strict.
  EXPECT_EQ(t->char_index_at({kLeft + 9 * kCell, kTop + 1}), 3u);
  EXPECT_EQ(t->char_index_at({kLeft, kTop + 5 * kLine}), 3u);
}

TEST_F(TextElementTest, PositionMarkersSaveTheirCharactersBoxes) {
  LineStyle st;
  st.font_size = 14;
  st.family = family;
  elements::Text t = elements::Text("ab\ncd", st, scene::ColorU{255, 255, 255, 255})
                         .with_position_marker("b", 1)
                         .with_position_marker("d", 4)
                         .with_position_marker("break", 2)  // the separator is on no line
                         .with_position_marker("past", 9)
                         .with_selectable(false);
  EXPECT_EQ(t.as_selectable(), nullptr);
  auto scene = std::make_unique<scene::Scene>(1.0f);
  loop->app().update([&](core::AppContext& app) {
    elements::LayoutContext layout_cx({1000, 1000}, layout.get());
    t.layout({0, 0}, {500, 500}, layout_cx, app);
    elements::PaintContext paint_cx(*scene, {1000, 1000});
    paint_cx.current_selection = elements::SelectionSnapshot{cell(0, 0), cell(2, 1), true};
    t.paint({kLeft, kTop}, paint_cx, app);
    paint_cx.end_stack();  // what the frame saved reaches the window's positions
    auto near = [](std::optional<RectF> got, RectF want) {
      ASSERT_TRUE(got);
      EXPECT_NEAR(got->min.x, want.min.x, 0.01f);
      EXPECT_NEAR(got->min.y, want.min.y, 0.01f);
      EXPECT_NEAR(got->max.x, want.max.x, 0.01f);
      EXPECT_NEAR(got->max.y, want.max.y, 0.01f);
    };
    near(paint_cx.position("b"), {{kLeft + kCell, kTop}, {kLeft + 2 * kCell, kTop + kLine}});
    near(paint_cx.position("d"),
         {{kLeft + kCell, kTop + kLine}, {kLeft + 2 * kCell, kTop + 2 * kLine}});
    EXPECT_FALSE(paint_cx.position("break"));
    EXPECT_FALSE(paint_cx.position("past"));
  });
  EXPECT_TRUE(scene->active_layer().rects.empty()) << "not selectable, so no selection drawn";
}

TEST_F(TextElementTest, RangesHearPressesAndHoversOverTheirCharacters) {
  LineStyle st;
  st.font_size = 14;
  st.family = family;
  std::vector<std::string> heard;
  auto hover = std::make_shared<elements::HoverState>();
  auto built = std::make_unique<elements::Text>(
      elements::Text("see docs here", st, scene::ColorU{255, 255, 255, 255})
          .with_clickable_range(
              {[&](const core::ModifiersState& m, core::EventContext&, core::AppContext&) {
                 heard.push_back(m.cmd ? "click cmd" : "click");
               },
               4, 8})
          .with_hoverable_range({[&](bool on, core::EventContext&, core::AppContext&) {
                                   heard.push_back(on ? "enter" : "leave");
                                 },
                                 hover, 4, 8, 1}));
  elements::Text* t = built.get();
  text_frame(*t, {500, 500});
  std::unordered_map<core::EntityId, core::ElementBox> trees;
  const core::EntityId view = 7;
  trees[view] = std::move(built);

  auto send = [&](const core::Event& event) {
    core::EventContext cx(trees);
    bool handled = true;
    loop->app().update(
        [&](core::AppContext& app) { handled = cx.dispatch_to_view(view, event, app); });
    EXPECT_FALSE(handled);  // a text never takes the event
    return cx.take_outcome().cursor;
  };
  core::ModifiersState cmd;
  cmd.cmd = true;
  send(core::LeftMouseDown{cell(5, 0), cmd, 1});
  send(core::LeftMouseDown{cell(5, 0), {}, 2});  // double clicks select, they do not click
  send(core::LeftMouseDown{cell(1, 0), {}, 1});
  send(core::LeftMouseDown{{kLeft + 5 * kCell, kTop + kLine + 2}, {}, 1});
  EXPECT_EQ(heard, std::vector<std::string>{"click cmd"});
  heard.clear();

  auto entered = send(core::MouseMoved{cell(5.2f, 0)});
  ASSERT_TRUE(std::holds_alternative<core::CursorSet>(entered));
  EXPECT_EQ(std::get<core::CursorSet>(entered).style, 1);
  EXPECT_EQ(std::get<core::CursorSet>(entered).region, view);
  EXPECT_TRUE(hover->hovered);
  auto inside = send(core::LeftMouseDragged{cell(6.2f, 0), {}});
  EXPECT_TRUE(std::holds_alternative<core::CursorUnchanged>(inside));
  auto left = send(core::MouseMoved{cell(1, 0)});
  EXPECT_TRUE(std::holds_alternative<core::CursorReset>(left));
  EXPECT_EQ(heard, (std::vector<std::string>{"enter", "leave"}));
  EXPECT_FALSE(hover->hovered);
}

}  // namespace
}  // namespace pembraui_core
