/*
 * Checks the colours that the rich input's overlay takes from the terminal underneath it. Each
 * case writes bytes to an emulator, then compares the sampled palette as a whole.
 */
#include "kelmora/terminal/view/rich_input/rich_input_overlay.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

using model::Rgba;

struct PaletteCase {
  const char* name;
  std::string screen;  // bytes the program wrote
  theme::Rgba theme_background;
  ScreenPalette palette;
};

// The tints are mixes from the sampled colour towards a grey: from black, a tenth of the way to
// 240 gives 24; from white, a tenth of the way to 20 gives 231.5, rounded to 232.
TEST(ScreenPalette, TheDominantBackgroundAndItsTintsTowardsAContrastingGrey) {
  model::ColorTable table = model::ColorTable::default_dark();
  table.colors[model::ColorTable::kBackground] = Rgba{0, 0, 0, 255};
  const PaletteCase cases[] = {
      {"default background",
       "plain text\r\nmore",
       {0, 0, 0, 255},
       {Rgba{0, 0, 0, 255}, {24, 24, 24, 255}, {43, 43, 43, 255}, {240, 240, 240, 35}}},
      {"white screen",
       "\x1b[48;2;255;255;255m\x1b[2Jwhite everywhere",
       {0, 0, 0, 255},
       {Rgba{255, 255, 255, 255}, {232, 232, 232, 255}, {213, 213, 213, 255}, {20, 20, 20, 35}}},
      // The sampled colour still gives the tints under a translucent theme.
      {"translucent theme",
       "text",
       {0, 0, 0, 96},
       {Rgba{0, 0, 0, 0}, {24, 24, 24, 255}, {43, 43, 43, 255}, {240, 240, 240, 35}}},
  };
  for (const PaletteCase& c : cases) {
    // A new emulator for each case keeps the white fill out of the next one.
    auto terminal = kelmora_terminal::Terminal::with_size(24, 80, 100);
    terminal.process_bytes(c.screen);
    theme::ThemeColors theme = theme::kDarkThemeColors;
    theme.background = c.theme_background;
    EXPECT_EQ(sample_screen_palette(terminal, table, theme), c.palette) << c.name;
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
