// The built-in themes carry the colours of the published schemes they are named after:
// well-known themes are compared with the source package's own files (read here, from
// the installed npm packages), and every file says where its colours come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "embedded_theme_files.hpp"
#include "kelmora/theme/catalogue.hpp"
#include "kelmora/theme/colors.hpp"
#include "kelmora/theme/theme_file.hpp"
#include "kelmora_assets/assets.hpp"
#include "kelmora_common/files.hpp"
#include "test_support.hpp"

namespace kelmora::theme {
namespace {

using kelmora_assets::Store;

// Root of the installed npm packages. The build has to define the macro, and each reader below
// appends its package's own layout to this path.
const std::filesystem::path kPaletteNpmModules = KELMORA_TEST_NPM_MODULES;

// One row of SOURCES.tsv without its path, which serves as the map key. An empty `package` marks a
// palette designed by hand, with `scheme` then telling how it was made. `licence` is a file name
// under LICENSES/.
struct PaletteSourceRow {
  std::string package;
  std::string version;
  std::string scheme;
  std::string licence;
};

// SOURCES.tsv: path, package, version, scheme (or how the palette was made), licence file.
std::map<std::string, PaletteSourceRow> palette_source_rows() {
  // An ASSERT cannot be used in a function that returns a value, so a missing table is recorded
  // with EXPECT and gives an empty map.
  auto asset = kelmora_assets::find_asset(Store::Themes, "SOURCES.tsv");
  EXPECT_TRUE(asset);
  std::map<std::string, PaletteSourceRow> rows;
  if (!asset) return rows;
  // The asset is a run of bytes with a size, so the length is passed rather than relying on a
  // terminating zero.
  std::string text(reinterpret_cast<const char*>(asset->content.data()), asset->content.size());
  std::size_t start = text.find('\n') + 1;  // past the header
  while (start < text.size()) {
    // If the last line has no newline, `end` is npos; substr() then stops at the end of the text
    // and `start` is set to the size, which ends the loop.
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    std::array<std::string, 5> cells;
    std::size_t from = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The fifth cell does not look for a tab and takes the rest of the line.
      std::size_t tab = i + 1 < cells.size() ? line.find('\t', from) : std::string::npos;
      cells[i] = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
      from = tab + 1;
    }
    rows[cells[0]] = {cells[1], cells[2], cells[3], cells[4]};
  }
  return rows;
}

// Takes bare hex digits without "#" or "0x" in front; "ff8000" becomes an opaque Rgba of 255, 128,
// 0. std::stoul throws if there is no digit to read.
Rgba hex_colour(const std::string& text) {
  return rgb(static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)));
}

// The package's own values of one scheme, under the keys background, foreground and
// normal0..7, bright0..7.
using SchemeValues = std::map<std::string, Rgba>;

// Reads lines such as "terminal:brightRed=#rrggbb" into a map by colour name, then renames them by
// index: red becomes normal1 and brightRed becomes bright1. An unreadable file fails the test and
// returns an empty map, which the caller checks for.
SchemeValues electerm_scheme(const std::string& scheme) {
  auto text = kelmora_common::read_file(
      kPaletteNpmModules / "@electerm/electerm-themes/dist/themes" / (scheme + ".txt"));
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  if (!text) return {};
  std::map<std::string, Rgba> raw;
  // The iterator keeps a pointer to the regex, so this must be a named object that outlives the
  // loop.
  std::regex line(R"(terminal:(\w+)=#([0-9a-fA-F]{6}))");
  for (auto it = std::sregex_iterator(text->begin(), text->end(), line);
       it != std::sregex_iterator(); ++it) {
    raw[(*it)[1]] = hex_colour((*it)[2]);
  }
  // The order is that of the ANSI colours 0 to 7. The position in this array becomes the number in
  // the key, so it must match the order of ThemeColors::normal and bright.
  const std::array<const char*, 8> names = {"black", "red",     "green", "yellow",
                                            "blue",  "magenta", "cyan",  "white"};
  SchemeValues values{{"background", raw["background"]}, {"foreground", raw["foreground"]}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Capitalises the first letter and appends the rest: for "black", 'b' - 'a' + 'A' is 'B' and
    // names[i] + 1 points at "lack", giving "brightBlack". This works only for lower-case ASCII
    // names.
    std::string bright =
        std::string("bright") + static_cast<char>(names[i][0] - 'a' + 'A') + (names[i] + 1);
    // at() throws for a colour the file does not define, so a gap fails the test instead of
    // comparing against a default colour.
    values["normal" + std::to_string(i)] = raw.at(names[i]);
    values["bright" + std::to_string(i)] = raw.at(bright);
  }
  return values;
}

// base16 schemes as base16 shells map them onto the terminal.
SchemeValues base16_scheme(const std::string& scheme) {
  auto text = kelmora_common::read_file(kPaletteNpmModules / "base16/src" / (scheme + ".js"));
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  if (!text) return {};
  std::map<std::string, Rgba> base;
  // Only the last digit of the slot is captured, so base0B is stored under "B". The digit has to
  // be upper case, as in the two tables below.
  std::regex line(R"(base0([0-9A-F]): '#([0-9a-fA-F]{6})')");
  for (auto it = std::sregex_iterator(text->begin(), text->end(), line);
       it != std::sregex_iterator(); ++it) {
    base[(*it)[1]] = hex_colour((*it)[2]);
  }
  // Each entry is the base16 slot for the ANSI colour at that index. Green, index 2, is base0B in
  // both rows; the rows differ only at the ends, where black is base00 or base03 and white is
  // base05 or base07.
  const std::array<const char*, 8> normal = {"0", "8", "B", "A", "D", "E", "C", "5"};
  const std::array<const char*, 8> bright = {"3", "8", "B", "A", "D", "E", "C", "7"};
  SchemeValues values{{"background", base.at("0")}, {"foreground", base.at("5")}};
  for (std::size_t i = 0; i < normal.size(); ++i) {
    values["normal" + std::to_string(i)] = base.at(normal[i]);
    values["bright" + std::to_string(i)] = base.at(bright[i]);
  }
  return values;
}

// Alacritty's TOML schemes: [colors.primary] background and foreground, [colors.normal] and
// [colors.bright] by colour name, written "#rrggbb" or "0xrrggbb".
SchemeValues alacritty_scheme(const std::string& scheme) {
  // Walks the file line by line because the same colour names occur in several tables; the current
  // section is put in front of each key, so "normal.red" and "bright.red" stay apart.
  auto text = kelmora_common::read_file(kPaletteNpmModules / "alacritty-themes/themes" /
                                        (scheme + ".toml"));
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  if (!text) return {};
  std::map<std::string, Rgba> raw;  // "section.key"
  std::regex header(R"(^\[colors\.(\w+)\]\s*$)");
  // The raw string needs its own delimiter `re`, because the pattern contains `)"`, which would
  // otherwise end it.
  std::regex entry(R"re(^(\w+)\s*=\s*"(?:#|0x)([0-9a-fA-F]{6})"\s*$)re");
  std::string section;
  std::size_t start = 0;
  while (start < text->size()) {
    // Without a final newline find() gives npos, and min() turns that into the text size. `start`
    // then moves one past the size and the loop ends.
    std::size_t end = std::min(text->find('\n', start), text->size());
    std::string line = text->substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (line.starts_with("[")) {
      // A header outside [colors.*] clears the section, so entries below it are skipped until the
      // next colour table. A [font] table, for instance, adds nothing.
      section = std::regex_match(line, m, header) ? m[1].str() : "";
    } else if (!section.empty() && std::regex_match(line, m, entry)) {
      raw[section + "." + m[1].str()] = hex_colour(m[2]);
    }
  }
  const std::array<const char*, 8> names = {"black", "red",     "green", "yellow",
                                            "blue",  "magenta", "cyan",  "white"};
  // A scheme without [colors.primary] values throws here.
  SchemeValues values{{"background", raw.at("primary.background")},
                      {"foreground", raw.at("primary.foreground")}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    values["normal" + std::to_string(i)] = raw.at(std::string("normal.") + names[i]);
    values["bright" + std::to_string(i)] = raw.at(std::string("bright.") + names[i]);
  }
  return values;
}

// An editor theme's colour, "#rgb", "#rrggbb" or "#rrggbbaa", as it shows over `under`.
Rgba editor_colour(std::string text, Rgba under) {
  // Drops the "#", so the lengths tested below count digits only.
  text = text.substr(1);
  // Doubles each digit: "abc" becomes "aabbcc". The braces build the string from six single
  // characters.
  if (text.size() == 3) text = {text[0], text[0], text[1], text[1], text[2], text[2]};
  Rgba c = hex_colour(text.substr(0, 6));
  if (text.size() == 6) return c;
  // The last two digits are the alpha. With "80" it is 128 / 255, about 0.502, so a channel of 255
  // over 0 comes out as 128.
  double alpha = std::stoul(text.substr(6), nullptr, 16) / 255.0;
  // This local `mix` hides the theme library's function of that name; it blends one channel and
  // rounds to the nearest integer.
  auto mix = [alpha](std::uint8_t top, std::uint8_t bottom) {
    return static_cast<std::uint8_t>(std::lround(top * alpha + bottom * (1 - alpha)));
  };
  // The result is opaque, because the blend has already used up the alpha. It can therefore be
  // compared directly with the solid colours of a theme file.
  return {mix(c.r, under.r), mix(c.g, under.g), mix(c.b, under.b), 255};
}

// Editor themes' terminal colours (terminal.ansiBlack ... terminal.ansiBrightWhite), on the
// terminal's background and foreground or, where the theme leaves those unset, the editor's.
SchemeValues editor_theme_scheme(const std::string& package, const std::string& scheme) {
  auto text =
      kelmora_common::read_file(kPaletteNpmModules / package / "themes" / (scheme + ".json"));
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  if (!text) return {};
  auto colors = nlohmann::json::parse(*text).at("colors");
  // The editor's colour is looked up first, as the default argument, so that key must exist even
  // when the terminal's own key is set; at() throws otherwise.
  auto pick = [&](const char* terminal, const char* editor) {
    return colors.value(terminal, colors.at(editor).get<std::string>());
  };
  // The background has to be resolved first, since the foreground and all sixteen ANSI colours are
  // blended over it. It is itself blended over black.
  Rgba bg = editor_colour(pick("terminal.background", "editor.background"), {0, 0, 0, 255});
  SchemeValues values{
      {"background", bg},
      {"foreground", editor_colour(pick("terminal.foreground", "editor.foreground"), bg)}};
  const std::array<const char*, 8> names = {"Black", "Red",     "Green", "Yellow",
                                            "Blue",  "Magenta", "Cyan",  "White"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    values["normal" + std::to_string(i)] =
        editor_colour(colors.at(std::string("terminal.ansi") + names[i]), bg);
    values["bright" + std::to_string(i)] =
        editor_colour(colors.at(std::string("terminal.ansiBright") + names[i]), bg);
  }
  return values;
}

// Chooses the reader by package name, as each package has its own file format. A name not listed
// falls through to the electerm reader, so a new package needs a branch here.
SchemeValues package_scheme(std::string_view package, const std::string& scheme) {
  if (package == "base16") return base16_scheme(scheme);
  if (package == "alacritty-themes") return alacritty_scheme(scheme);
  if (package == "tm-themes" || package == "theme-vitesse") {
    return editor_theme_scheme(std::string(package), scheme);
  }
  return electerm_scheme(scheme);
}

// `id` is looked up in the catalogue and `path` in SOURCES.tsv, while `scheme` is the file name in
// the package without its extension.
struct PaletteSourceCase {
  const char* id;
  const char* path;
  const char* package;
  const char* scheme;
};

// Compares three things for each theme: the row in SOURCES.tsv, the values in the npm package and
// the palette the program serves. A colour edited in a theme file alone therefore fails here.
TEST(PaletteSources, WellKnownThemesMatchTheirSourcePackage) {
  const PaletteSourceCase cases[] = {
      {"dracula", "standard/dracula.yaml", "@electerm/electerm-themes", "Dracula"},
      {"solarized_dark", "standard/solarized_dark.yaml", "@electerm/electerm-themes",
       "iTerm2 Solarized Dark"},
      {"gruvbox_dark", "standard/gruvbox_dark.yaml", "@electerm/electerm-themes", "GruvboxDark"},
      {"nord", "standard/nord.yaml", "@electerm/electerm-themes", "nord"},
      {"base16_ocean", "base16/base16_ocean.yaml", "base16", "ocean"},
      {"kanagawa", "standard/kanagawa.yaml", "alacritty-themes", "Kanagawa"},
      {"one_dark", "standard/one_dark.yaml", "alacritty-themes", "One-Dark"},
      {"xterm", "standard/xterm.yaml", "alacritty-themes", "XTerm"},
      {"campbell", "standard/campbell.yaml", "alacritty-themes", "Campbell"},
      // Sets no terminal background or foreground: the editor's are taken.
      {"night_owl", "standard/night_owl.yaml", "tm-themes", "night-owl"},
      {"github_dark_dimmed", "standard/github_dark_dimmed.yaml", "tm-themes", "github-dark-dimmed"},
      // Its foreground and white are translucent over the background.
      {"vitesse_dark", "standard/vitesse_dark.yaml", "theme-vitesse", "vitesse-dark"},
      {"base16_windows_10", "base16/base16_windows_10.yaml", "alacritty-themes", "Campbell"},
  };
  auto rows = palette_source_rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Must come before the lookups below, because operator[] would insert an empty row for an
    // unknown path.
    ASSERT_TRUE(rows.contains(c.path));
    EXPECT_EQ(rows[c.path].package, c.package);
    EXPECT_EQ(rows[c.path].scheme, c.scheme);
    SchemeValues expected = package_scheme(c.package, c.scheme);
    // The readers return an empty map for a file they could not open; going on would compare
    // against default colours.
    ASSERT_FALSE(expected.empty());
    ThemeColors colors = theme_colors_for_id(c.id);
    // An unknown id yields the dark palette with the id "dark", so a theme that failed to load is
    // caught here and not as a list of colour differences.
    ASSERT_EQ(colors.id, c.id);
    EXPECT_EQ(colors.background, expected["background"]);
    EXPECT_EQ(colors.foreground, expected["foreground"]);
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(colors.normal[i], expected["normal" + std::to_string(i)]) << "normal " << i;
      EXPECT_EQ(colors.bright[i], expected["bright" + std::to_string(i)]) << "bright " << i;
    }
  }
}

TEST(PaletteSources, EveryFileNamesItsSourceAndEveryPackageItsLicence) {
  auto rows = palette_source_rows();
  for (std::string_view path : detail::kEmbeddedThemeFiles) {
    SCOPED_TRACE(path);
    auto row = rows.find(std::string(path));
    ASSERT_NE(row, rows.end());
    auto text = detail::embedded_theme_text(path);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("# Colours: ")) << *text;
    // A palette designed by hand has no package, and so no version or licence to check.
    if (row->second.package.empty()) {
      EXPECT_TRUE(row->second.scheme.starts_with("designed by hand")) << row->second.scheme;
      continue;
    }
    EXPECT_FALSE(row->second.version.empty());
    // The theme file must contain package and version exactly as in its row, separated by one
    // space, so a version changed in only one of the two places is noticed.
    EXPECT_NE(text->find(row->second.package + " " + row->second.version), std::string::npos);
    EXPECT_TRUE(kelmora_assets::find_asset(Store::Themes, "LICENSES/" + row->second.licence))
        << row->second.licence;
  }
}

// WCAG 2 relative luminance and contrast ratio.
double palette_luminance(Rgba c) {
  // Turns an 8-bit sRGB channel into linear light: a straight line near black, a power curve above
  // it. 128 gives about 0.216, well under half.
  auto channel = [](std::uint8_t v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so white has a luminance of 1 and black of 0.
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The order of the arguments does not matter, as the lighter colour is always put on top. White on
// black gives 1.05 / 0.05 = 21, equal colours give 1. Alpha is not taken into account.
double palette_contrast(Rgba a, Rgba b) {
  double la = palette_luminance(a), lb = palette_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Published schemes keep their authors' colours; the palettes designed here must be
// readable: text on background at least 4.5:1, whatever picture shows through.
TEST(PaletteSources, HandDesignedPalettesHaveReadableText) {
  auto rows = palette_source_rows();
  int checked = 0;
  for (std::string_view path : detail::kEmbeddedThemeFiles) {
    // operator[] gives an empty row for a path the table lacks, so such a file is treated as
    // designed by hand; the test above is the one that reports the missing row.
    if (!rows[std::string(path)].package.empty()) continue;
    auto text = detail::embedded_theme_text(path);
    ASSERT_TRUE(text) << path;
    auto entry = theme_from_yaml("hand", "Hand", path, *text);
    if (!entry) continue;  // one of the files kept in a shape the reader rejects
    ++checked;
    EXPECT_GE(palette_contrast(entry->colors.foreground, entry->colors.background), 4.5) << path;
  }
  // Keeps the test from passing with nothing compared, for example if every hand-made file stopped
  // loading.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kelmora::theme
