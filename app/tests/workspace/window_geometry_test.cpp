// The workspace window's pure rules: where a dragged tab drops on a pane, the sizes
// split members and panels may take, the window tint, and the texts the pieces derive.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "workspace/window/close_confirmation.hpp"
#include "workspace/window/split_panes.hpp"
#include "workspace/window/window_style.hpp"
#include "workspace/window/workspace_window.hpp"

namespace kelmora::workspace::window {
namespace {

using pembraui_core::core::Vector2F;
using pembraui_core::scene::RectF;

// The order of the flags matters: the first two are the sides beside a pane, the last two those
// above and below it.
constexpr AcceptedSides kAllFour{true, true, true, true};
constexpr AcceptedSides kBesides{true, true, false, false};
constexpr AcceptedSides kAboveBelow{false, false, true, true};

TEST(WindowDropZones, SidesAcceptedFollowTheSplitOrientation) {
  struct SidesCase {
    std::size_t members;
    bool side_by_side;
    AcceptedSides expected;
  };
  // With no member or one there is no split direction yet, so all four sides are accepted whatever
  // the flag says. From two members on, only the sides along the existing split remain, and
  // further members change nothing.
  const SidesCase cases[] = {
      {0, true, kAllFour}, {1, false, kAllFour},    {2, true, kBesides},
      {3, true, kBesides}, {2, false, kAboveBelow}, {5, false, kAboveBelow},
  };
  for (const SidesCase& c : cases) {
    EXPECT_EQ(accepted_drop_sides(c.members, c.side_by_side), c.expected)
        << c.members << " members, side by side " << c.side_by_side;
  }
}

TEST(WindowDropZones, ZoneRectanglesTileThePaneAroundItsCentre) {
  // For a 400 by 200 pane, the top and bottom zones take the full width and a quarter of the
  // height (50). The left and right ones take a quarter of the width (100) and only the height
  // between those two, 50 to 150, so no point lies in two zones. The middle, from {100, 50} to
  // {300, 150}, belongs to none.
  const RectF pane = RectF::from_origin_size({0, 0}, {400, 200});
  EXPECT_EQ(drop_zone_rect(pane, DropSide::Top), (RectF{{0, 0}, {400, 50}}));
  EXPECT_EQ(drop_zone_rect(pane, DropSide::Bottom), (RectF{{0, 150}, {400, 200}}));
  EXPECT_EQ(drop_zone_rect(pane, DropSide::Left), (RectF{{0, 50}, {100, 150}}));
  EXPECT_EQ(drop_zone_rect(pane, DropSide::Right), (RectF{{300, 50}, {400, 150}}));
}

TEST(WindowSizes, SplitMembersAndPanelsKeepTheirBounds) {
  // The pair is minimum, then maximum. Both results fit a maximum of the length less 100, raised
  // to the minimum: 1000 gives 900, while 120 would give 20 and so becomes 50.
  EXPECT_EQ(split_member_bounds(1000), (std::pair{50.0f, 900.0f}));
  EXPECT_EQ(split_member_bounds(120), (std::pair{50.0f, 50.0f}));  // never below the minimum
  // A panel may take up to half the width, but the minimum wins: half of 300 is 150, which is
  // raised to 180.
  EXPECT_EQ(side_panel_bounds(1000), (std::pair{180.0f, 500.0f}));
  EXPECT_EQ(side_panel_bounds(300), (std::pair{180.0f, 180.0f}));
}

TEST(WindowTint, ActiveTabColourRaisesTheBackgroundBySixPercentSaturating) {
  const theme::Rgba background{250, 10, 0, 255};
  // Six percent of 255 is 15.3, cut to 15 and added to each channel: 250 stops at 255 instead of
  // wrapping round, 10 becomes 25 and 0 becomes 15.
  EXPECT_EQ(tinted_background(background, theme::Rgba{255, 255, 255, 255}),
            (theme::Rgba{255, 25, 15, 255}));
  EXPECT_EQ(tinted_background(background, std::nullopt), background);
  // The theme's alpha stays (a translucent background lets an image through).
  EXPECT_EQ(tinted_background({0, 0, 0, 96}, theme::rgb(0x3780e9)), (theme::Rgba{3, 7, 13, 96}));
}

TEST(WindowBackground, ThePictureIsTheThemesOwnBuiltInOrOnDisk) {
  namespace pa = pembraui_core::assets;
  std::vector<theme::ThemeEntry> themes(3);
  themes[0].id = "pictured";
  // The flag after the path chooses the source: true names a bundled asset, false a file on disk.
  themes[0].background_image = theme::ThemeBackgroundImage{"kelmora/onyx_bg.jpg", true, 18};
  themes[1].id = "users";
  themes[1].background_image = theme::ThemeBackgroundImage{"/home/u/themes/sea.png", false, 100};
  themes[2].id = "plain";
  struct Case {
    std::string_view id;
    std::optional<pa::AssetSource> source;
    // Rows without a picture leave this at zero; it is not compared for them.
    float opacity_percent = 0;
  };
  const Case cases[] = {
      {"pictured", pa::AssetSource::bundled("kelmora/onyx_bg.jpg"), 18},
      {"users", pa::AssetSource::local_file("/home/u/themes/sea.png"), 100},
      {"plain", std::nullopt},
      {"unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto image = theme_background(themes, c.id);
    // A mismatch ends the test here, so the source below is dereferenced only when both sides hold
    // a value.
    ASSERT_EQ(image.has_value(), c.source.has_value()) << c.id;
    if (!image) continue;
    EXPECT_EQ(image->source, *c.source) << c.id;
    EXPECT_EQ(image->opacity_percent, c.opacity_percent) << c.id;
  }
  EXPECT_FALSE(theme_background({}, "pictured"));
}

TEST(WindowFontSizes, BaseSizesFollowTheGlobalSize) {
  EXPECT_FLOAT_EQ(scaled_font_size(12, 0), 12);
  EXPECT_FLOAT_EQ(scaled_font_size(11.5f, 0), 11.5f);
  // Base sizes are scaled by the global size over 14, so 12 at 28 doubles to 24. A global size of
  // 0 leaves the base as it is.
  EXPECT_FLOAT_EQ(scaled_font_size(12, 28), 24);
  EXPECT_FLOAT_EQ(scaled_font_size(13, 16), 16.0f * 13 / 14);
}

TEST(WindowTexts, CommandsAreCutAfterFortyEightCharacters) {
  const std::string forty_nine(49, 'x');
  std::string accented;
  // Each é is two bytes in UTF-8, so the string has 98 bytes; a cut at byte 48 would keep only 24
  // characters.
  for (int i = 0; i < 49; ++i) accented += "é";
  struct CutCase {
    std::string command;
    std::string shown;
  };
  // Exactly 48 characters pass uncut. The ellipsis is added after the 48 that are kept, so a cut
  // text shows 49.
  const CutCase cases[] = {
      {"", ""},
      {std::string(48, 'a'), std::string(48, 'a')},
      {forty_nine, std::string(48, 'x') + "…"},
      // Characters, not bytes: 49 two-byte characters keep 48 of them.
      {accented, accented.substr(0, 96) + "…"},
      {"sleep 100", "sleep 100"},
  };
  for (const CutCase& c : cases) EXPECT_EQ(shortened_command(c.command), c.shown) << c.command;
}

TEST(WindowTexts, SplitMembersShowTheirLabelOrTheirHomeShortenedDirectory) {
  struct LabelCase {
    // Optional, because no custom label and an empty one give different results.
    std::optional<std::string> custom;
    std::string directory;
    std::optional<std::string> home;
    std::string label;
  };
  const LabelCase cases[] = {
      {std::nullopt, "/home/me/src/app", "/home/me", "~/src/app"},
      {std::nullopt, "/home/me", "/home/me", "~"},
      {std::nullopt, "/srv/data", "/home/me", "/srv/data"},
      {std::nullopt, "/home/me/x", std::nullopt, "/home/me/x"},
      {"build", "/home/me/src", "/home/me", "build"},
      {"", "/home/me/src", "/home/me", ""},  // an empty custom label still wins
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(split_member_label(c.custom, c.directory, c.home), c.label) << c.directory;
  }
}

}  // namespace
}  // namespace kelmora::workspace::window
