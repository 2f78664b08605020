// The rules the settings window draws by: the page body's padding, the styling tints,
// the MCP rows' status word, the Models & keys lists, key chips and slider values; and
// every page drawn headless with the forms open over it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/testing/log_capture.hpp"
#include "settings/editor_settings.hpp"
#include "settings_view_fixture.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window {
namespace {

// The first argument wins when it is above 0, and at 0 the second decides. Wide pages centre a
// column of 680: at 1000 each side gets (1000 - 680) / 2 = 160, at 761 it gets 40.5. The steps
// below are inclusive at their lower end: 700 still has 40, 699 drops to 24, 500 keeps 24 and 499
// falls to 12.
TEST(SettingsPagesTest, PageBodyPaddingFollowsTheWidth) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, float> cases[] = {{1000, 160}, {761, 40.5f}, {760, 40}, {700, 40},
                                           {699, 24},   {500, 24},    {499, 12}};
  for (const auto& [width, padding] : cases) {
    EXPECT_FLOAT_EQ(settings_page_padding(width, inf).horizontal, padding) << width;
    EXPECT_FLOAT_EQ(settings_page_padding(0, width).horizontal, padding) << width;
  }
  // With no width known from either argument the padding settles on 40 and does not grow without
  // bound, which the centring sum would do on an infinite width.
  EXPECT_FLOAT_EQ(settings_page_padding(0, inf).horizontal, 40);
  EXPECT_FLOAT_EQ(settings_page_padding(1000, 300).vertical, 40);
}

TEST(SettingsPagesTest, TintsOfTheDarkAndLightPalettes) {
  SettingsLook dark;
  // On the dark palette a tint is that percentage of 255, rounded to nearest: 5 gives 12.75 and so
  // 13, 10 gives 25.5 and so 26, 16 gives 40.8 and so 41.
  EXPECT_EQ(dark.tint(5), (ColorU{13, 13, 13, 255}));
  EXPECT_EQ(dark.tint(10), (ColorU{26, 26, 26, 255}));
  EXPECT_EQ(dark.tint(15), (ColorU{38, 38, 38, 255}));
  EXPECT_EQ(dark.tint(16), (ColorU{41, 41, 41, 255}));
  SettingsLook light;
  light.palette = theme::kLightThemeColors;
  // The light result is not a pure grey, blue being 2 above the others, so a tint has to be worked
  // out per channel from the palette's own colours.
  EXPECT_EQ(light.tint(16), (ColorU{210, 210, 212, 255}));
  dark.terminal_font_size = 20;
  // Sizes scale with the terminal font relative to 14: 13.5 * 20 / 14 = 19.2857.
  EXPECT_NEAR(dark.scaled(13.5f), 19.2857f, 1e-3);
  // A font size of 0 must leave the size unscaled; a plain ratio would shrink all text to nothing.
  dark.terminal_font_size = 0;
  EXPECT_EQ(dark.scaled(13.5f), 13.5f);
}

TEST(SettingsPagesTest, McpStatusWord) {
  SettingsLook look;
  // The palette's normal colours stand in the usual ANSI order: 1 is red, 2 is green and 3 is
  // yellow.
  const ColorU green = color_of(look.palette.normal[2]);
  const ColorU yellow = color_of(look.palette.normal[3]);
  const ColorU red = color_of(look.palette.normal[1]);
  struct Case {
    bool enabled;
    std::size_t tools, prompts;
    bool token, connect, failed;
    std::string word;
    ColorU color;
  };
  // The rows pin down which fact wins. Disabled beats everything, even an earlier failure. Any
  // tools mean Connected, also after a failure. A failure beats a pending connect. Prompts alone
  // do not change the word, but they turn the colour of Needs setup and Connecting… to green.
  const Case cases[] = {
      {false, 3, 0, false, false, false, "Disabled", look.faint()},
      {false, 0, 0, false, false, true, "Disabled", look.faint()},
      {true, 3, 0, false, false, false, "Connected", green},
      {true, 3, 0, false, false, true, "Connected", green},  // connected since, at start-up
      {true, 0, 0, true, false, false, "Authorized", green},
      {true, 0, 0, false, true, false, "Needs setup", yellow},
      {true, 0, 2, false, true, false, "Needs setup", green},
      {true, 0, 0, false, true, true, "Failed to connect", red},  // its Connect tries again
      {true, 0, 2, false, false, false, "Connecting…", green},
      {true, 0, 0, false, false, false, "Connecting…", look.faint()},
      {true, 0, 0, false, false, true, "Failed to connect", red},
  };
  for (const auto& c : cases) {
    // The count passed after the prompts stays 0 in every row, so this table says nothing about
    // its effect.
    const auto word =
        mcp_status_word(look, c.enabled, c.tools, c.prompts, 0, c.token, c.connect, c.failed);
    EXPECT_EQ(word.word, c.word);
    EXPECT_EQ(word.color, c.color) << c.word;
  }
}

TEST(SettingsPagesTest, McpRowSubtitleShowsTheCommandAndOnlyCountsThatAreNotZero) {
  const auto entry = [](McpTransport transport, std::string command,
                        std::vector<std::string> args) {
    McpServerEntry e;
    e.name = "s";
    e.transport = transport;
    e.command = std::move(command);
    e.args = std::move(args);
    return e;
  };
  // Only the number of entries matters to the subtitle, so each list is filled with copies of one
  // placeholder name.
  const auto facts = [](std::size_t tools, std::size_t prompts, std::size_t resources) {
    McpServerFacts f;
    f.tools.assign(tools, "t");
    f.prompts.assign(prompts, "p");
    f.resources.assign(resources, "r");
    return f;
  };
  // Counts follow in the order tools, prompts, resources, and the last separator goes away when
  // all of them are 0. The noun stays plural for a count of 1. Arguments are joined by blanks
  // without quoting, so the single argument "a b" reads like two: the subtitle is for reading, not
  // for running. For SSE the command field holds the address.
  struct Case {
    McpServerEntry entry;
    McpServerFacts facts;
    std::string subtitle;
  } cases[] = {
      {entry(McpTransport::Stdio, "npx", {"-y", "pkg"}), facts(3, 0, 2),
       "npx -y pkg · 3 tools, 2 resources"},
      {entry(McpTransport::Stdio, "node", {}), facts(0, 0, 0), "node"},
      // A hand-edited definition without a command: the arguments still follow a blank.
      {entry(McpTransport::Stdio, "", {"-y", "pkg"}), facts(0, 0, 0), " -y pkg"},
      {entry(McpTransport::Stdio, "node", {"a b"}), facts(1, 1, 1),
       "node a b · 1 tools, 1 prompts, 1 resources"},
      {entry(McpTransport::Sse, "https://mcp.example/sse", {}), facts(0, 0, 0),
       "SSE · https://mcp.example/sse"},
      {entry(McpTransport::Sse, "https://mcp.example/sse", {}), facts(0, 4, 0),
       "SSE · https://mcp.example/sse · 4 prompts"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_server_subtitle(c.entry, c.facts), c.subtitle);
}

TEST(SettingsPagesTest, ModelsPageListsActiveModelsThenCustomOnes) {
  const std::vector<AccountModel> account = {
      {"claude-sonnet-4-6", "Claude Sonnet", "anthropic", true},
      {"gpt-4o", "GPT-4o", "openai", true},
      {"old", "Old", "openai", false},
      {"claude-haiku", "Claude Haiku", "anthropic", true}};
  const std::vector<settings::CustomModel> custom = {
      {"Local", "http://localhost:8000/v1", "my-model", {}}};
  const auto models = models_page_models(account, custom);
  // Three of the four account models are active, and the one custom model follows them, which
  // makes 4.
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models.back().provider, "custom");
  // The provider list leaves out "custom" and names each account provider once, although anthropic
  // has two active models here.
  EXPECT_EQ(models_page_providers(models), (std::vector<std::string>{"anthropic", "openai"}));
  // The lookup goes by model id and returns the display name. An id that is not in the list, such
  // as the inactive "old", is shown as it stands, so a stored choice never turns into a blank
  // label.
  EXPECT_EQ(primary_model_label(models, "my-model"), "Local");
  EXPECT_EQ(primary_model_label(models, "old"), "old");
  EXPECT_EQ(primary_model_label({}, "claude-sonnet-4-6"), "claude-sonnet-4-6");
}

TEST(SettingsPagesTest, ShortcutKeysAsChipsOrAPill) {
  using Chips = std::vector<std::vector<std::string>>;
  // The outer list holds the alternatives on either side of " / ", the inner one the chips of
  // each. ⌘ and ⇧ always get a chip of their own and cut the text around them, while other text
  // stays whole, "Ctrl+C" included. Each alternative is trimmed, Unicode blanks too, and an empty
  // one stays as an empty list. Text with none of ⌘, ⇧ or "Ctrl" yields no chips and is drawn as a
  // pill.
  const std::pair<std::string, std::optional<Chips>> cases[] = {
      {"⌘T", Chips{{"⌘", "T"}}},
      {"⌘⇧N", Chips{{"⌘", "⇧", "N"}}},
      {"⇧Tab", Chips{{"⇧", "Tab"}}},
      {"Ctrl+C", Chips{{"Ctrl+C"}}},
      {"Ctrl", Chips{{"Ctrl"}}},
      {"Ctrl+⇧C", Chips{{"Ctrl+", "⇧", "C"}}},
      {"⌘C  ·  Ctrl+⇧C", Chips{{"⌘", "C  ·  Ctrl+", "⇧", "C"}}},
      {"⌘R / Ctrl+R", Chips{{"⌘", "R"}, {"Ctrl+R"}}},
      {"⌘ / ", Chips{{"⌘"}, {}}},
      {"⌘R\u00A0 / \u3000Ctrl+R", Chips{{"⌘", "R"}, {"Ctrl+R"}}},
      {"Ctr", std::nullopt},
      {"Enter", std::nullopt},
      {"⌥X", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [keys, chips] : cases) EXPECT_EQ(shortcut_key_chips(keys), chips) << keys;
}

TEST(SettingsPagesTest, LineHeightSliderValuesRoundAndSaturate) {
  EXPECT_EQ(line_height_of_slider(137.5f), 138u);
  EXPECT_EQ(line_height_of_slider(137.4f), 137u);
  // Values beyond either end must be clamped before the conversion, since casting a float that
  // does not fit an unsigned integer is undefined behaviour in C++. Negative input ends at 0 and
  // huge input at the largest 32-bit value.
  EXPECT_EQ(line_height_of_slider(-3), 0u);
  EXPECT_EQ(line_height_of_slider(1e12f), 4294967295u);
}

TEST(SettingsPagesTest, UnknownIconNamesDrawTheSlidersIcon) {
  // The lookup is case-sensitive: "Key" is known, while "key" falls back to the sliders icon like
  // any other unknown name.
  EXPECT_EQ(nav_icon_for_name("Key"), pembraui_core::elements::IconKind::Key);
  EXPECT_EQ(nav_icon_for_name("key"), pembraui_core::elements::IconKind::Sliders);
}

TEST(SettingsPagesTest, OptionListsMarkTheCurrentValue) {
  settings::AgentAutonomySettings agent;
  // The option builders ask for a mouse state by id. No pointer is involved here, so each request
  // gets a fresh, idle one.
  const MouseStateFor states = [](std::string_view) { return MouseStateHandle(); };
  const auto steps = max_steps_options({10, 25, 50, 100, 200}, agent.max_agent_steps, states);
  ASSERT_EQ(steps.size(), 5u);
  // The default step limit equals the last choice, 200. Changing that default, or the list
  // offered, moves the mark and fails here.
  EXPECT_TRUE(steps.back().selected);
  EXPECT_EQ(std::ranges::count_if(steps, [](const auto& o) { return o.selected; }), 1);
  // A stored value that is not among the choices, here 30, marks nothing; it is not moved to the
  // nearest choice.
  EXPECT_EQ(std::ranges::count_if(max_steps_options({10, 25}, 30, states),
                                  [](const auto& o) { return o.selected; }),
            0);
  const auto scopes = context_scope_options(agent, states);
  EXPECT_EQ(scopes[1].label, "Workspace");
  EXPECT_TRUE(scopes[1].selected);
  EXPECT_EQ(approval_mode_options(agent, states)[1].label, "Suggest");
}

// Which option is marked, by label, and what the trigger reads.
std::vector<std::string> marked(const std::vector<DropdownOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) {
    if (o.selected) out.push_back(o.label);
  }
  return out;
}

TEST(SettingsPagesTest, MonospaceChoicesAreTheListedFamiliesThisMachineCanLoad) {
  using pembraui_core::fonts::FontStore;
  // A new store has loaded none of the listed families yet, so the first result depends on what
  // the machine can supply.
  auto fonts = FontStore::create();
  ASSERT_TRUE(fonts) << fonts.error().message();
  // The machine has the JetBrains Mono and Hack packages; Cascadia Code and Consolas are
  // not installed, and the families fontconfig would put in their place do not count.
  EXPECT_EQ(available_monospace_families(**fonts),
            (std::vector<std::string>{"JetBrains Mono", "Hack"}));

  // A family the cache already holds counts too, in the list's order.
  auto other = FontStore::create();
  ASSERT_TRUE(other);
  auto hack = (*other)->load_system_family("Hack");
  ASSERT_TRUE(hack) << hack.error().message();
  const auto* faces = (*other)->family_fonts(*hack);
  ASSERT_TRUE(faces && !faces->empty());
  // Hack's font data is registered under the name "Consolas". That puts a family of that name into
  // the cache without the font being installed, and it must then appear between the other two,
  // where the list has it, not at the end.
  ASSERT_TRUE((*fonts)->load_family({"Consolas", {(*other)->font_source(faces->front())}}));
  EXPECT_EQ(available_monospace_families(**fonts),
            (std::vector<std::string>{"JetBrains Mono", "Consolas", "Hack"}));
}

TEST(SettingsPagesTest, TerminalPageShowsStoredValuesItDoesNotOffer) {
  const MouseStateFor states = [](std::string_view) { return MouseStateHandle(); };
  const std::vector<ShellChoice> shells = {{"bash", "/bin/bash"}, {"zsh", "/usr/bin/zsh"}};
  struct ShellCase {
    std::optional<std::string> stored;
    std::string label;
    std::vector<std::string> marked;
  };
  // A shell is stored by its path and shown by its name. A path that is not among the offered
  // shells is shown as it is and marks no option; with nothing stored, the system default is
  // marked.
  const ShellCase shell_cases[] = {
      {std::nullopt, "System default", {"System default"}},
      {"/usr/bin/zsh", "zsh", {"zsh"}},
      {"/opt/fish", "/opt/fish", {}},
  };
  for (const auto& c : shell_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell_label(c.stored, shells), c.label);
    const auto options = shell_options(c.stored, shells, states);
    // Two shells plus the system default make 3. The unlisted path adds no row of its own.
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(marked(options), c.marked);
  }

  struct FontCase {
    std::optional<std::string> stored;
    std::vector<std::string> installed;
    std::vector<std::string> marked;
  };
  // With nothing stored the bundled font is marked, even if no other family is installed. A stored
  // family that is not installed marks nothing, so the page does not claim that the bundled font
  // was chosen.
  const FontCase font_cases[] = {
      {std::nullopt, {"Hack"}, {"Fira Code (bundled)"}},
      {"Hack", {"JetBrains Mono", "Hack"}, {"Hack"}},
      {"Comic Mono", {"Hack"}, {}},
      {std::nullopt, {}, {"Fira Code (bundled)"}},
  };
  for (const auto& c : font_cases) {
    const auto options = font_family_options(c.stored, c.installed, states);
    EXPECT_EQ(options.size(), c.installed.size() + 1);
    EXPECT_EQ(options.front().label, "Fira Code (bundled)");
    EXPECT_EQ(marked(options), c.marked) << c.stored.value_or("(unset)");
  }
  // Choosing the bundled font leaves the family unset.
  EXPECT_EQ(std::get<settings_action::SelectTerminalFont>(
                font_family_options("Hack", {"Hack"}, states).front().action.value)
                .family,
            std::nullopt);

  // Sizes are held between 10 and 20 and cut to whole pixels, not rounded: 14.6 reads "14px".
  const std::pair<float, std::string> sizes[] = {{9, "10px"}, {14.6f, "14px"}, {25, "20px"}};
  for (const auto& [size, text] : sizes) EXPECT_EQ(font_size_text(size), text) << size;
  EXPECT_TRUE(cursor_style_options(settings::CursorStyle::Bar, states)[1].selected);
}

// The labels the shortcuts page lists for a query, by group title.
std::vector<std::string> listed_shortcuts(std::string_view query) {
  std::vector<std::string> out;
  for (const auto& group : shortcut_groups()) {
    for (const auto& entry : group.entries) {
      // The group title goes into the result so that the cases can tell where a match came from,
      // but it is not passed to the matcher.
      if (shortcut_matches(query, entry)) out.push_back(group.title + ": " + entry.label);
    }
  }
  return out;
}

TEST(SettingsPagesTest, ShortcutSearchMatchesLabelsAndKeysNotGroupTitles) {
  // An empty query matches every entry, so this is the total number of shortcuts and has to change
  // whenever one is added or removed.
  EXPECT_EQ(listed_shortcuts("").size(), 26u);
  using L = std::vector<std::string>;
  // Both the label and the key text are searched, without regard to case. "TAB" finds the two
  // Autocomplete entries by their keys alone, as their labels lack the word. "windows" stands only
  // in a group title and finds nothing, and "cmd" does not find ⌘, because keys match as they are
  // written.
  const std::pair<std::string, L> cases[] = {
      {"TAB",
       {"Tabs & windows: New tab", "Tabs & windows: New agent tab", "Tabs & windows: Close tab",
        "Tabs & windows: Previous tab", "Tabs & windows: Next tab",
        "Terminal: Autocomplete path / command", "Terminal: Autocomplete previous"}},
      {"paste", {"Terminal: Paste"}},
      {"⇧enter", {"Agent input: Insert newline"}},
      {"windows", {}},
      {"cmd", {}},
  };
  for (const auto& [query, labels] : cases) EXPECT_EQ(listed_shortcuts(query), labels) << query;
}

theme::ThemeEntry theme_entry(std::string_view id, std::string name, bool image = false) {
  theme::ThemeEntry e{std::move(name), std::nullopt, theme::kDarkThemeColors, id};
  if (image) e.background_image = theme::ThemeBackgroundImage{"themes/x.jpg"};
  return e;
}

std::vector<std::string> listed_ids(const ThemeListing& listing) {
  std::vector<std::string> out;
  // The listing holds pointers to entries, so the ids are copied out and the comparison works on
  // plain strings.
  for (const auto* e : listing.shown) out.emplace_back(e->id);
  return out;
}

TEST(SettingsPagesTest, NavigationSearchMatchesLabelsAndGroupsTrimmedAndCaseBlind) {
  using Names = std::vector<std::string_view>;
  // No value and an empty list mean different things: a blank query has no value and keeps the
  // grouped navigation, while a query without a match gives an empty result list. A match may come
  // from the entry's own label or from its group's name, which is how "agent" finds General and
  // "SYS" finds Privacy. It may also lie inside a word, as "in" does in "index".
  struct Case {
    std::string query;
    std::optional<Names> labels;  // none: the grouped list is shown
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t \n", std::nullopt},
      // No-break and ideographic spaces are white space too.
      {"\u00A0\u3000", std::nullopt},
      {"\u00A0keys\u2003", Names{"Models & keys"}},
      {"acc", Names{"Account"}},
      {"ACC", Names{"Account"}},
      {"  keys ", Names{"Models & keys"}},
      {"agent", Names{"General", "Models & keys", "MCP servers"}},
      {"SYS", Names{"Privacy", "About"}},
      {"in", Names{"Terminal & input", "Code and index"}},
      {"&", Names{"Models & keys", "Terminal & input"}},
      {"mcp servers", Names{"MCP servers"}},
      // The Workspace heading is no group: nothing is found by it.
      {"workspace", Names{}},
      {"zzz", Names{}},
  };
  for (const auto& c : cases) {
    const auto found = search_nav_entries(c.query);
    // Both sides must agree on having a value before either is dereferenced below; reading an
    // empty optional is undefined.
    ASSERT_EQ(found.has_value(), c.labels.has_value()) << "'" << c.query << "'";
    if (!found) continue;
    Names labels;
    for (const auto* e : *found) labels.push_back(e->label);
    EXPECT_EQ(labels, *c.labels) << "'" << c.query << "'";
  }
  EXPECT_EQ(settings_section_name(SettingsSection::KeyboardShortcuts), "KeyboardShortcuts");
}

TEST(SettingsPagesTest, ThemeListShowsFeaturedImageAndCurrentThemesUntilSearched) {
  const std::vector<theme::ThemeEntry> themes = {
      theme_entry("dracula", "Dracula"), theme_entry("dracula_pro", "Dracula Pro"),
      theme_entry("lumon", "Lumon", true), theme_entry("zenburn", "Zenburn"),
      theme_entry("Upper", "Upper")};
  using Ids = std::vector<std::string>;
  struct Case {
    std::string query, current;
    Ids ids;
  };
  // Without a query only part of the themes is listed: "dracula" as a featured one, "lumon" for
  // its background image, and "zenburn" only while it is the current theme. A query is trimmed,
  // ignores case and searches the whole set, so "dracula_pro" turns up only then.
  const Case cases[] = {
      {"", "dark", {"dracula", "lumon"}},
      {"", "zenburn", {"dracula", "lumon", "zenburn"}},
      {"  DRACULA ", "dark", {"dracula", "dracula_pro"}},
      {"upper", "dark", {"Upper"}},  // by its name: the id keeps its capital
      {"zzz", "dark", {}},
  };
  for (const auto& c : cases) {
    const auto listing = list_themes(themes, c.query, c.current);
    EXPECT_EQ(listed_ids(listing), c.ids) << c.query << " / " << c.current;
    // Themes left out because they are not featured do not count as hidden; that number is only
    // for matches cut off by the limit.
    EXPECT_EQ(listing.hidden, 0u);
  }

  // theme_entry takes its id as a view, so all the strings are built before the first view is
  // taken. Growing the vector later could move them and leave earlier views dangling.
  std::vector<std::string> ids;
  for (int i = 0; i < 75; ++i) ids.push_back("theme_" + std::to_string(i));
  // The list stops at 60. Of 75 matches 15 are reported as hidden, and exactly 60 matches report
  // none, which guards the limit against being off by one.
  for (std::size_t total : {75u, 60u}) {
    std::vector<theme::ThemeEntry> many;
    for (std::size_t i = 0; i < total; ++i) many.push_back(theme_entry(ids[i], ids[i]));
    const auto listing = list_themes(many, "theme_", "dark");
    EXPECT_EQ(listing.shown.size(), 60u);
    EXPECT_EQ(listing.hidden, total - 60) << total;
  }
}

namespace sa = settings_action;
using testing::ServiceCalls;
using testing::SettingsViewTest;

TEST_F(SettingsViewTest, NavigationSearchResultsReplaceTheGroupsAndStayAfterAClick) {
  open();
  EXPECT_TRUE(drawn("nav_account"));
  EXPECT_TRUE(drawn("nav_agent_AgentMcp"));
  EXPECT_TRUE(drawn("nav_sys_About"));
  // The sidebar's search text travels through the same action as other text fields and is told
  // apart by the field name. The leading blank is deliberate: it must not affect the match.
  act(sa::UpdateProviderKey{"search_query", " MCP"});
  // Results use ids of their own with the prefix nav_search_, so the grouped entry for the same
  // page has to be gone while the result is there.
  EXPECT_FALSE(drawn("nav_account"));
  EXPECT_FALSE(drawn("nav_agent_AgentMcp"));
  EXPECT_FALSE(drawn("nav_search_Account"));
  ASSERT_TRUE(drawn("nav_search_AgentMcp"));
  click("nav_search_AgentMcp");
  EXPECT_EQ(view().selected_section(), SettingsSection::AgentMcp);
  // The query is kept as typed, blank included; trimming happens only when matching. Selecting a
  // result does not clear it, so the result list stays up.
  EXPECT_EQ(view().search_query(), " MCP");
  EXPECT_TRUE(drawn("nav_search_AgentMcp"));
  act(sa::UpdateProviderKey{"search_query", "acc"});
  EXPECT_TRUE(drawn("nav_search_Account"));
  act(sa::UpdateProviderKey{"search_query", "   "});
  EXPECT_TRUE(drawn("nav_account"));
}

// The dimmed backdrop of an open form takes the mouse: the navigation under it stays put.
TEST_F(SettingsViewTest, AClickOnTheNavigationUnderAnOpenFormDoesNothing) {
  open();
  const struct {
    const char* form;
    SettingsAction opens;
    SettingsSection shown;  // the MCP form opens over its own page
  } cases[] = {{"custom model", sa::AddCustomModel{}, SettingsSection::Account},
               {"MCP server", sa::ShowMcpForm{std::nullopt}, SettingsSection::AgentMcp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    act(sa::SelectSection{SettingsSection::Account});
    // The entry must be on screen before the form opens; otherwise the click below would have no
    // target and the unchanged section would prove nothing.
    ASSERT_TRUE(drawn("nav_sys_About"));
    act(c.opens);
    click("nav_sys_About");
    EXPECT_EQ(view().selected_section(), c.shown);
    // Both closing actions are sent whichever form was opened, so the next case starts without
    // one.
    act(sa::CloseCustomModelModal{});
    act(sa::HideMcpForm{});
  }
}

TEST_F(SettingsViewTest, McpPageWithoutServersShowsItsHeaderAndSearchOnly) {
  open();
  act(sa::SelectSection{SettingsSection::AgentMcp});
  ASSERT_TRUE(drawn("mcp_add_custom"));
  EXPECT_TRUE(drawn("mcp_import"));
  click("mcp_add_custom");
  EXPECT_TRUE(view().mcp_form());
}

// A control a user clicks, the page that draws it, the dropdown trigger clicked first
// when the control is one of its options, and what the settings files or the desktop
// show afterwards.
struct ClickCase {
  // This becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores only, as GoogleTest demands.
  std::string name;
  SettingsSection section;
  // The MCP cases use this for the button that opens the form, since the form's controls do not
  // exist before that click.
  std::optional<std::string> trigger;
  std::string control;
  std::function<void(const SettingsView&, const ServiceCalls&)> check;
};

// Most checks load the settings anew from disk instead of asking the view, so they pass only if
// the click was also saved. The expected values of the toggles are the opposite of their defaults:
// one click on auto_run_safe, which starts on, must leave false.
const ClickCase kClickCases[] = {
    {"AutoRunSafe", SettingsSection::AgentGeneral, std::nullopt, "auto_run_safe",
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_FALSE(settings::AppSettings::load().agent.auto_run_safe_commands);
     }},
    {"ProactiveScan", SettingsSection::AgentGeneral, std::nullopt, "proactive_scan",
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_TRUE(settings::AppSettings::load().agent.proactive_error_scanning);
     }},
    {"AutoFix", SettingsSection::AgentGeneral, std::nullopt, "auto_fix",
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_FALSE(settings::AppSettings::load().agent.auto_fix_on_failure);
     }},
    {"ContextScope", SettingsSection::AgentGeneral, "ctx_scope_btn", "ctx_scope_GitTracked",
     [](const SettingsView& v, const ServiceCalls&) {
       EXPECT_EQ(settings::AppSettings::load().agent.context_scope,
                 settings::ContextScope::GitTracked);
       // Choosing an option must also close the dropdown, not just store the value.
       EXPECT_FALSE(v.open_picker());
     }},
    {"VimKeybindings", SettingsSection::TerminalInput, std::nullopt, "keybind_vim",
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_TRUE(settings::EditorSettings::load().vim_mode_enabled);
     }},
    {"InputAutodetect", SettingsSection::TerminalInput, std::nullopt, "autodetect_terminal",
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_FALSE(settings::EditorSettings::load().input_autodetection_enabled);
     }},
    {"TerminalFont", SettingsSection::TerminalInput, "font_btn", "font_JetBrains Mono",
     [](const SettingsView& v, const ServiceCalls&) {
       // This option exists only where the JetBrains Mono font can be loaded, as the page offers
       // just the families it finds.
       EXPECT_EQ(settings::EditorSettings::load().terminal.font_family, "JetBrains Mono");
       EXPECT_FALSE(v.open_picker());
     }},
    {"PrivacyPage", SettingsSection::Privacy, std::nullopt, "privacy_link",
     [](const SettingsView&, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("open https://kelmora.dev/privacy"));
     }},
    {"AboutPrivacy", SettingsSection::About, std::nullopt, "about_privacy",
     [](const SettingsView&, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("open https://kelmora.dev/privacy"));
     }},
    {"EmbeddingsLocal", SettingsSection::CodeIndex, "embeddings_btn", "embeddings_local",
     [](const SettingsView& v, const ServiceCalls&) {
       // Local is the default as well, so the loaded value would be right even if nothing had been
       // written. Only the existence of the file shows that the click was saved.
       ASSERT_TRUE(std::filesystem::exists(settings::app_settings_path()));
       EXPECT_EQ(settings::AppSettings::load().index.embeddings,
                 settings::EmbeddingsBackend::Local);
       EXPECT_FALSE(v.open_picker());
     }},
    // Offered as coming soon: its row takes no click, so nothing is written and the list
    // stays open.
    {"EmbeddingsCloud", SettingsSection::CodeIndex, "embeddings_btn", "embeddings_cloud",
     [](const SettingsView& v, const ServiceCalls&) {
       EXPECT_FALSE(std::filesystem::exists(settings::app_settings_path()));
       EXPECT_EQ(v.app_settings().index.embeddings, settings::EmbeddingsBackend::Local);
       EXPECT_EQ(v.open_picker(), "embeddings");
     }},
    {"McpFormCancel", SettingsSection::AgentMcp, "mcp_add_custom", "mcp_form_cancel",
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_FALSE(v.mcp_form());
       // Cancelling must not only close the form but also leave the server list unsaved.
       EXPECT_EQ(c.server_saves, 0);
     }},
    {"McpTransportSse", SettingsSection::AgentMcp, "mcp_add_custom", "mcp_t_sse",
     [](const SettingsView& v, const ServiceCalls&) {
       // The form must still be open: picking a transport changes only its draft, and the
       // dereference below needs the form to exist.
       ASSERT_TRUE(v.mcp_form());
       EXPECT_EQ(v.mcp_form()->texts.transport, McpTransport::Sse);
     }},
};

// The fixture already brings GoogleTest's Test base, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SettingsClickTest : public SettingsViewTest,
                          public ::testing::WithParamInterface<ClickCase> {};

TEST_P(SettingsClickTest, AClickOnTheDrawnControlReachesItsSetting) {
  open();
  act(sa::SelectSection{GetParam().section});
  // Options are drawn only once their list is open, so the trigger has to be clicked before the
  // control can be found.
  if (GetParam().trigger) click(*GetParam().trigger);
  click(GetParam().control);
  GetParam().check(view(), *record);
}

INSTANTIATE_TEST_SUITE_P(Clicks, SettingsClickTest, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return info.param.name; });

// A toggle row stands in its group as the other rows do: its title starts where the title
// of the row below it starts, on the terminal page, the agent's and the code index's.
TEST_F(SettingsViewTest, ToggleRowsLineUpWithTheOtherRowsOfTheirGroup) {
  open();
  // The leftmost glyph drawn between the heights `top` and `bottom` from `left` on (the
  // page, not the navigation beside it).
  const auto leftmost = [&](float left, float top, float bottom) {
    const auto scene = render_frame();
    // Infinity stays as the answer when no glyph falls into the strip, so callers have to check
    // for it.
    float x = std::numeric_limits<float>::infinity();
    for (const auto* layer : scene->layers()) {
      for (const auto& glyph : layer->glyphs) {
        const auto at = glyph.position;
        if (at.x >= left && at.y > top && at.y < bottom) x = std::min(x, at.x);
      }
    }
    return x;
  };
  const struct {
    SettingsSection section;
    const char* toggle;
  } cases[] = {
      {SettingsSection::TerminalInput, "cursor_blink"},
      {SettingsSection::AgentGeneral, "auto_run_safe"},
      {SettingsSection::CodeIndex, "idx_auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toggle);
    act(sa::SelectSection{c.section});
    const auto row = drawn(c.toggle);
    ASSERT_TRUE(row);
    const float top = row->origin.y;
    // From a little left of the row: the group's edge lies 8 px before it at most.
    const float left = row->origin.x - 12;
    const float own = leftmost(left, top, top + row->size.y);
    const float bottom = top + row->size.y;
    // The strip of 32 px directly below the toggle is meant to catch the start of the next row's
    // title and nothing further down.
    const float below = leftmost(left, bottom, bottom + 32);
    // An infinite value means that a strip held no text, for instance when the toggle is the last
    // row. The two positions can be compared only if both were found.
    ASSERT_TRUE(std::isfinite(own) && std::isfinite(below));
    EXPECT_NEAR(own, below, 1.5f);
  }
}

// A drag of the font-size slider re-lays the page out at every step under a pointer that
// rests, as far as the replayed moves know, where the drag began (on the thumb). The
// slider's hover does not flip back and forth at each step, so no warning about
// back-to-back synthetic moves is logged while it is dragged.
TEST_F(SettingsViewTest, DraggingTheFontSizeSliderKeepsItsHoverSteady) {
  open();
  act(sa::SelectSection{SettingsSection::TerminalInput});
  const auto track = drawn(view().slider_state("font_size").track_id());
  ASSERT_TRUE(track);
  // The thumb (14 across) of the default size 14 sits at 0.4 of the usable track.
  const pembraui_core::core::Vector2F thumb{track->origin.x + 0.4f * (track->size.x - 14) + 7,
                                            track->origin.y + track->size.y / 2};
  kelmora_common::testing::LogCapture logs("warn");
  pembraui_core::core::MouseMoved moved;
  moved.position = thumb;
  loop->send_event(window, moved);
  // A frame is drawn between the move and the press, so the slider is laid out with the pointer
  // already on its thumb when the drag begins.
  render_frame();
  pembraui_core::core::LeftMouseDown down;
  down.position = thumb;
  loop->send_event(window, down);
  // Eight steps of 10 px move the pointer 80 px to the right at the same height, with a frame
  // after each, so every new size is laid out before the next step arrives.
  for (int step = 1; step <= 8; ++step) {
    pembraui_core::core::LeftMouseDragged dragged;
    dragged.position = {thumb.x + 10.0f * step, thumb.y};
    loop->send_event(window, dragged);
    render_frame();
  }
  // Counted before the button is released, so only the move, the press and the drag can add to it.
  EXPECT_EQ(logs.count("back-to-back synthetic"), 0) << logs.all();
  pembraui_core::core::LeftMouseUp up;
  up.position = {thumb.x + 80, thumb.y};
  loop->send_event(window, up);
  render_frame();
  // Without this check the test would also pass if the drag had never caught the thumb and no new
  // layout had taken place.
  EXPECT_GT(settings::EditorSettings::current()->terminal.font_size, 14.0f);
}

// The transport buttons follow the name field straight away: no caption of their own
// stands in the gap above them.
TEST_F(SettingsViewTest, TheMcpFormsTransportButtonsStandWithoutACaption) {
  open();
  act(sa::ShowMcpForm{});
  const auto stdio = drawn("mcp_t_stdio");
  const auto sse = drawn("mcp_t_sse");
  ASSERT_TRUE(stdio && sse);
  const auto scene = render_frame();
  // Glyphs are counted in a strip 14 px high right above the buttons, from the left edge of the
  // first to the right edge of the second. The bounds in height are strict, so text inside the
  // buttons is not counted.
  std::size_t glyphs_above = 0;
  for (const auto* layer : scene->layers()) {
    for (const auto& glyph : layer->glyphs) {
      const auto at = glyph.position;
      // The form's own gap between two items, at the buttons' left and right edges.
      if (at.y > stdio->origin.y - 14 && at.y < stdio->origin.y && at.x >= stdio->origin.x &&
          at.x <= sse->origin.x + sse->size.x) {
        ++glyphs_above;
      }
    }
  }
  EXPECT_EQ(glyphs_above, 0u);
}

TEST_F(SettingsViewTest, AFilteredServerRowKeepsItsPositionInTheWholeList) {
  record->servers = {McpServerEntry{.name = "alpha", .command = "node"},
                     McpServerEntry{.name = "beta", .command = "node"},
                     McpServerEntry{.name = "gamma", .command = "node"}};
  open();
  act(sa::SelectSection{SettingsSection::AgentMcp});
  // "gam" leaves only the third server, so its place among the rows shown is 0 while its place in
  // the whole list is 2. The two numberings therefore give different ids.
  act(sa::UpdateProviderKey{"mcp_search_query", "gam"});
  // The controls' ids and the action both carry the place in the whole list.
  EXPECT_FALSE(drawn("mcp_edit_0"));
  EXPECT_FALSE(drawn("mcp_edit_gamma"));
  ASSERT_TRUE(drawn("mcp_toggle_2"));
  click("mcp_edit_2");
  ASSERT_TRUE(view().mcp_form());
  // Index and name are checked together: the form must both point at the right entry and be filled
  // from it.
  EXPECT_EQ(view().mcp_form()->editing, std::optional<std::size_t>(2));
  EXPECT_EQ(view().mcp_form()->texts.name, "gamma");
}

TEST_F(SettingsViewTest, EveryPageAndBothFormsDraw) {
  record->servers = {McpServerEntry{.name = "docs", .command = "node"}};
  open();
  // The loop relies on the sections being numbered without gaps from 0 and on About being the
  // last. A section added after About would be skipped silently.
  for (int s = 0; s <= static_cast<int>(SettingsSection::About); ++s) {
    act(sa::SelectSection{static_cast<SettingsSection>(s)});
    render_frame();
  }
  act(sa::ShowMcpForm{0});
  render_frame();
  // The transport is chosen by the field name itself, and the form must draw again with the other
  // transport's fields.
  act(sa::UpdateMcpDraftField{"mcp_transport_sse", ""});
  EXPECT_EQ(view().mcp_form()->texts.transport, McpTransport::Sse);
  render_frame();
  // The custom model form is opened without closing the MCP form first, so this frame also covers
  // that change.
  act(sa::AddCustomModel{});
  render_frame();
  // The width probe reported the content column's width while laying out.
  EXPECT_GT(view().content_width(), 0);
}

}  // namespace
}  // namespace kelmora::settings_window
