#pragma once

// The pages of the settings window (Account, Models & keys, MCP servers with their rows,
// the agent's General page, Terminal & input, Code and index with its indexed folders,
// Keyboard shortcuts, Privacy, About, Appearance, the navigation column) and the rules of
// the render root's page body.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/theme/theme_file.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "settings_window/settings_view.hpp"

namespace kelmora::settings_window {

// --- page body: the page centred at 680 px on wide windows, padded less on narrow ones

struct PageBodyPadding {
  float horizontal = 40;
  float vertical = 40;
};
// `width_override` is the content width the view last heard of (0: none yet).
PageBodyPadding settings_page_padding(float width_override, float max_width);

// --- MCP server rows

struct McpStatusWord {
  std::string word;
  ColorU color;
};
McpStatusWord mcp_status_word(const SettingsLook& look, bool enabled, std::size_t tools,
                              std::size_t prompts, std::size_t resources, bool has_token,
                              bool has_connect, bool failed);

// What one row shows; the mouse states are the settings view's, by element id
// ("mcp_edit_", "mcp_toggle_", "mcp_remove_", "mcp_connect_", "mcp_disconnect_" and the
// server's position in the whole list, so the ids stay put while the search query changes).
struct McpRowInput {
  MouseStateHandle edit, toggle, remove;
  std::optional<MouseStateHandle> connect;
  std::optional<SettingsAction> connect_action;
  std::optional<MouseStateHandle> disconnect;
  std::string name;
  std::string subtitle;
  std::size_t index = 0;
  bool enabled = true;
  bool has_token = false;
  bool failed = false;  // the last connection attempt from this window failed
  McpServerFacts facts;
};
// The status word of the row, from its facts and flags.
McpStatusWord mcp_row_status(const SettingsLook& look, const McpRowInput& row);
ElementPtr mcp_server_row(const SettingsLook& look, McpRowInput row);
// The row's second line: "SSE · " and the URL, or the command and its arguments, then
// " · " and those of the tool, prompt and resource counts that are not 0.
std::string mcp_server_subtitle(const McpServerEntry& entry, const McpServerFacts& facts);
// "mcp_" + kind ("edit", "toggle", "remove", "connect", "disconnect") + "_" + index.
std::string mcp_row_element_id(std::string_view kind, std::size_t index);
// The row input of the server at `index` as the page builds it.
McpRowInput mcp_row_input(const SettingsView& view, std::size_t index);

// --- Models & keys

// The account's active models, then one per custom model (provider "custom").
std::vector<AccountModel> models_page_models(const std::vector<AccountModel>& account,
                                             const std::vector<settings::CustomModel>& custom);
// The distinct providers of `models` in first-seen order, "custom" left out.
std::vector<std::string> models_page_providers(const std::vector<AccountModel>& models);
// The name of the selected model, or its id when no model of the list has it.
std::string primary_model_label(const std::vector<AccountModel>& models,
                                const std::string& selected);

// --- Account

// The first characters of the name's first two words, upper-cased; "K" for a blank name.
std::string avatar_initials_text(std::string_view display_name);
// The 52 px accent disc with the initials.
ElementPtr avatar_initials(const SettingsLook& look, std::string initials);
// The picture (or the initials disc), the name and the subtitle in a bordered card, with
// the plan's badge at its end.
ElementPtr account_user_card(const SettingsLook& look, const AccountUser& user,
                             std::string plan_name);
// The badge name of a plan key; a key the table does not know shows the free plan's name.
std::string plan_display_name(std::string_view plan_key);
// One allowance: its label and percentage over a bar filled by used / cap (cap >= 1).
ElementPtr account_usage_row(const SettingsLook& look, std::string label, std::int64_t used,
                             std::int64_t cap);
// The percentage an allowance row shows: used / cap in 32-bit floats, clamped to 0..1,
// rounded half away from zero.
std::uint32_t usage_percent(std::int64_t used, std::int64_t cap);
// Whole purchased credits of a balance in mc: the fraction dropped, 0 below zero, every
// digit of a balance past 2^32 credits kept.
std::uint64_t whole_credits(std::int64_t deposit_balance_mc);
ElementPtr render_account_page(const SettingsView& view);

// --- Code and index

// The card that stands in for the folder list when there is nothing to list.
ElementPtr settings_empty_state_card(const SettingsLook& look, std::string title,
                                     std::string description);
// A root's name: its last component, "repository" when it has none or it is not UTF-8.
std::string indexed_folder_name(const std::filesystem::path& root);
// Whether a root is listed for the trimmed, lower-cased `query`: by its name, else by its
// whole path; an empty query lists every root.
bool indexed_folder_matches(std::string_view query, const kelmora_index::IndexStatus& record);
// 999, 1,005, 12.3k.
std::string format_compact_count(std::uint64_t n);
// "just now", "59s ago", "1m ago", "23h ago", "1d ago".
std::string sync_age_text(std::uint64_t secs);
// "📁  1 indexed folder", "📁  3 indexed folders".
std::string indexed_folders_title(std::size_t count);
// The roots on the page shown for a typed query: at most four, the stored page clamped to
// the last one.
struct IndexedFolderPage {
  std::vector<const kelmora_index::IndexStatus*> shown;
  std::size_t page = 0;
  std::size_t pages = 0;
  std::size_t matches = 0;
};
IndexedFolderPage indexed_folder_page(std::span<const kelmora_index::IndexStatus> records,
                                      std::string_view query, std::size_t stored_page);
// A root's card texts: status and name, counts, pending changes, sync age and the file
// limit; the status dot's colour.
struct IndexedFolderCard {
  std::string title;
  std::string detail;
  ColorU status_color;
};
IndexedFolderCard indexed_folder_card(const SettingsLook& look,
                                      const kelmora_index::IndexStatus& record);
ElementPtr render_index_pager_button(const SettingsView& view, std::string label, bool enabled,
                                     std::size_t target);
// The collapsible list of the code index's roots: header, search, cards and pager.
ElementPtr render_indexed_folders(const SettingsView& view,
                                  std::span<const kelmora_index::IndexStatus> records);
ElementPtr render_code_index_page(const SettingsView& view);

ElementPtr render_models_page(const SettingsView& view);
ElementPtr provider_key_control(const SettingsView& view, const std::string& provider);
ElementPtr render_mcp_servers_page(const SettingsView& view);
ElementPtr render_agent_page(const SettingsView& view);
ElementPtr render_terminal_page(const SettingsView& view);
// The Terminal & input page's choices: "System default" then each shell; Fira Code
// (bundled, the unset family) then each installed candidate; the three cursor styles.
std::vector<DropdownOption> shell_options(const std::optional<std::string>& current,
                                          const std::vector<ShellChoice>& shells,
                                          const MouseStateFor& states);
// The shell's name, its path when no installed shell has it, "System default" when unset.
std::string shell_label(const std::optional<std::string>& current,
                        const std::vector<ShellChoice>& shells);
std::vector<DropdownOption> font_family_options(const std::optional<std::string>& current,
                                                const std::vector<std::string>& installed,
                                                const MouseStateFor& states);
std::vector<SegmentOption> cursor_style_options(settings::CursorStyle current,
                                                const MouseStateFor& states);
// The font size's text: clamped to 10..20, its fraction cut, "px".
std::string font_size_text(float font_size);
// One default binding as the Keyboard shortcuts page lists it.
struct ShortcutEntry {
  std::string label;
  std::string keys;
};
struct ShortcutGroup {
  std::string title;
  std::vector<ShortcutEntry> entries;
};
const std::vector<ShortcutGroup>& shortcut_groups();
// An entry is listed when the (trimmed) query is empty or, lower-cased, is part of its
// lower-cased label or keys.
bool shortcut_matches(std::string_view query, const ShortcutEntry& entry);
ElementPtr render_shortcuts_page(const SettingsView& view);
// --- Appearance

// A theme's card: its name under a 104 px frame holding a small terminal scene in the
// theme's own colours (over its thumbnail, when it has a background image).
ElementPtr theme_preview_card(const SettingsLook& look, const theme::ThemeColors& colors,
                              const std::string& name,
                              const std::optional<pembraui_core::assets::AssetSource>& thumbnail,
                              bool selected, bool hovered);
// The card as a control: a click applies the theme `id`, selected or not.
ElementPtr settings_theme_row(const SettingsLook& look, const theme::ThemeColors& colors,
                              MouseStateHandle state, std::string name, std::string id,
                              bool selected,
                              std::optional<pembraui_core::assets::AssetSource> thumbnail);
// The themes the page lists for `query` (trimmed and lower-cased here), in list order,
// at most 60; `hidden` counts the matches past them.
struct ThemeListing {
  std::vector<const theme::ThemeEntry*> shown;
  std::size_t hidden = 0;
};
ThemeListing list_themes(std::span<const theme::ThemeEntry> themes, std::string_view query,
                         std::string_view current_id);
ElementPtr render_themes_page(const SettingsView& view);

ElementPtr render_privacy_page(const SettingsView& view);
ElementPtr render_about_page(const SettingsView& view);
// One entry of the navigation column; the table's order is the order the user sees, in
// the groups and among search results.
struct SettingsNavEntry {
  std::string_view label, icon;
  std::optional<std::string_view> group;  // "Agent" or "System"; the rest stand alone
  SettingsSection section;
};
inline constexpr SettingsNavEntry kSettingsNavEntries[] = {
    {"Account", "Account", std::nullopt, SettingsSection::Account},
    {"General", "Sliders", "Agent", SettingsSection::AgentGeneral},
    {"Models & keys", "Key", "Agent", SettingsSection::AgentModels},
    {"MCP servers", "Server", "Agent", SettingsSection::AgentMcp},
    {"Appearance", "Palette", std::nullopt, SettingsSection::Appearance},
    {"Terminal & input", "Terminal", std::nullopt, SettingsSection::TerminalInput},
    {"Code and index", "Code", std::nullopt, SettingsSection::CodeIndex},
    {"Keyboard shortcuts", "Keyboard", std::nullopt, SettingsSection::KeyboardShortcuts},
    {"Privacy", "Eye", "System", SettingsSection::Privacy},
    {"About", "Info", "System", SettingsSection::About},
};
// The section's name as element ids spell it ("AgentGeneral").
std::string_view settings_section_name(SettingsSection section);
// The entries the navigation search finds for `query` (trimmed, lower-cased here): those
// whose label or group contains it. None for a query of only white space, which shows
// the grouped list instead.
std::optional<std::vector<const SettingsNavEntry*>> search_nav_entries(std::string_view query);
ElementPtr render_nav(const SettingsView& view);

}  // namespace kelmora::settings_window
