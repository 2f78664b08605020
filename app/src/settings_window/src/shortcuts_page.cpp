// The Keyboard shortcuts page: the default bindings by group, filtered by the search
// field, each drawn by `shortcut_row`.

#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window {
namespace {

namespace pe = pembraui_core::elements;
using pe::CrossAxisAlignment;
using pe::Flex;
using pe::MainAxisAlignment;

// The keys as the program binds them here: Ctrl where a Mac binding has ⌘, so a row never
// names a chord that does something else (Ctrl+C interrupts; copying is Ctrl+⇧C).
const std::vector<ShortcutGroup> kShortcutGroups = {
    {"Tabs & windows",
     {{"New tab", "Ctrl+T"},
      {"New window", "Ctrl+N"},
      {"New agent tab", "Ctrl+⇧N"},
      {"Close tab", "Ctrl+W"},
      {"Split right", "Ctrl+D"},
      {"Split down", "Ctrl+⇧D"},
      {"Previous tab", "Ctrl+⇧["},
      {"Next tab", "Ctrl+⇧]"},
      {"Open / close settings", "Ctrl+,"}}},
    {"Terminal",
     {{"Copy output", "Ctrl+⇧C"},
      {"Paste", "Ctrl+V"},
      {"Interrupt running command (SIGINT)", "Ctrl+C"},
      {"Clear screen", "type “clear”"},
      {"Previous command (history)", "↑"},
      {"Next command (history)", "↓"},
      {"Accept autosuggestion", "→"},
      {"Autocomplete path / command", "Tab"},
      {"Autocomplete previous", "⇧Tab"}}},
    {"Search & palettes",
     {{"Command history search", "Ctrl+R"},
      {"Workflow / command palette", "Ctrl+⇧P"},
      {"Cycle input type (shell / agent)", "Ctrl+⇧I"},
      {"Accept search result", "Enter"},
      {"Close search / palette", "Esc"}}},
    {"Agent input",
     {{"Send message", "Enter"},
      {"Insert newline", "⇧Enter"},
      {"Toggle rich multiline input", "Ctrl+G"}}},
};

// The search hint in the middle is plain text in a box with no handler; typing goes to the editor
// that `render_shortcuts_page` puts above the list.
ElementPtr shortcut_table_header(const SettingsLook& look) {
  auto hint = settings_boxed(
      pe::boxed(Flex::row()
                    .with_spacing(6)
                    .with_cross_axis_alignment(CrossAxisAlignment::Center)
                    .with_child(pe::Icon::of(pe::IconKind::Search, look.faint(), 11))
                    .with_child(settings_text(look, "Search by name or by keys (ex. \"ctrl...\")",
                                              look.scaled(11), look.faint()))),
      {4, 8, 4, 16}, settings_decoration(look.tint(15), 5, look.tint(16)));
  // The room the flexible parts leave goes between them, so "Shortcut" ends at the right
  // edge, above the keys.
  auto row =
      Flex::row()
          .with_spacing(0)
          .with_main_axis_size_max(true)
          .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
          .with_cross_axis_alignment(CrossAxisAlignment::Center)
          .with_child(
              pe::Flexible::loose(1, settings_text(look, "Command", look.scaled(12), look.muted())))
          .with_child(pe::Flexible::loose(1, pe::boxed(Flex::row().with_child(std::move(hint)))))
          .with_child(settings_text(look, "Shortcut", look.scaled(12), look.muted()));
  // One border side and square corners rule the header off from the groups without framing it
  // inside the card.
  return settings_boxed(
      pe::boxed(std::move(row)), {14, 20, 14, 20},
      settings_decoration(look.tint(10), 0, look.tint(16), {false, false, true, false}));
}

}  // namespace

// Returns the table by reference, so pointers to its entries stay valid while the program runs.
// The vector is filled at start-up, so static initialisers in other source files must not call
// this.
const std::vector<ShortcutGroup>& shortcut_groups() {
  return kShortcutGroups;
}

// A case-blind substring test on the label and on the keys as written. "ctrl+n" finds "Ctrl+N" but
// not "Ctrl+⇧N", where the glyph stands between the plus and the letter. The query is not trimmed
// here; the caller does that.
bool shortcut_matches(std::string_view query, const ShortcutEntry& entry) {
  // An empty string would be found at position 0 anyway; returning first saves lowering the
  // strings of each entry.
  if (query.empty()) return true;
  const std::string q = unicode_lower(query);
  return unicode_lower(entry.label).find(q) != std::string::npos ||
         unicode_lower(entry.keys).find(q) != std::string::npos;
}

ElementPtr render_shortcuts_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  // Trimming makes a query of blanks alone count as empty, so it shows the whole table. The result
  // is a view: the text behind it must live until the no-match message is built.
  const std::string_view query =
      kelmora_common::trim_unicode_white_space(view.shortcut_search_query());

  auto list = Flex::column().with_spacing(0).with_cross_axis_alignment(CrossAxisAlignment::Stretch);
  list = decltype(list)(std::move(list).with_child(shortcut_table_header(look)));
  // Counted across groups, so the stripes go on past a group header: with no filter the first
  // group takes rows 0 to 8, and "Copy output" is row 9, unstriped.
  std::size_t shown_rows = 0;
  // Stays false until a group has a match. It picks the form of the first header drawn, which need
  // not be that of the first group, and afterwards tells whether the no-match message is needed.
  bool any_group = false;
  for (const auto& group : shortcut_groups()) {
    // Matches are gathered before anything is drawn, because a group without any gets no header
    // and the last row must be known to leave out its divider.
    std::vector<const ShortcutEntry*> matching;
    for (const auto& entry : group.entries) {
      if (shortcut_matches(query, entry)) matching.push_back(&entry);
    }
    if (matching.empty()) continue;
    list = decltype(list)(
        std::move(list).with_child(shortcut_group_header(look, group.title, !any_group)));
    any_group = true;
    for (std::size_t i = 0; i < matching.size(); ++i) {
      list = decltype(list)(
          std::move(list).with_child(shortcut_row(look, matching[i]->label, matching[i]->keys,
                                                  shown_rows % 2 == 0, i + 1 < matching.size())));
      ++shown_rows;
    }
  }
  // Reached only with a non-empty query, since each group in the table has entries. The message
  // quotes the trimmed query in the user's own case.
  if (!any_group) {
    list = decltype(list)(std::move(list).with_child(
        settings_boxed(settings_text(look, "No shortcuts match “" + std::string(query) + "”.",
                                     look.scaled(13), look.muted()),
                       {16, 16, 16, 0})));
  }

  // The field holds only the id of the view's editor, so rebuilding the page does not make a new
  // editor.
  auto search = settings_boxed(
      pe::boxed(Flex::row()
                    .with_spacing(8)
                    .with_cross_axis_alignment(CrossAxisAlignment::Center)
                    .with_child(settings_text(look, "⌕", look.scaled(14), look.faint()))
                    .with_child(pe::Flexible::loose(
                        1, std::make_unique<pe::ChildView>(view.shortcut_search_editor().id())))),
      {8, 12, 8, 12}, settings_decoration(look.tint(5), 8, look.tint(16)));

  // The card body already pads 14 px all round; the inner box adds only vertical room, so stripes
  // and dividers keep the card's inner width.
  return pe::boxed(
      Flex::column()
          .with_spacing(16)
          .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
          .with_child(settings_page_header(
              look, "Keyboard shortcuts",
              "All default shortcuts. Search to filter; custom rebinding is planned for a future "
              "release."))
          .with_child(std::move(search))
          .with_child(
              settings_card_body(look, settings_boxed(pe::boxed(std::move(list)), {4, 0, 6, 0}))));
}

}  // namespace kelmora::settings_window
