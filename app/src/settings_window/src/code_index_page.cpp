// The Code and index page: the indexed folders with their state, counts and age (four
// cards a page, searched by name or path, each with Re-index and Delete), the indexing
// switches, where embeddings are computed, and the user's ignore patterns. The code
// index is asked for its roots on every render; the page's 2-second refresh keeps them
// current while it is shown.

#include <string>
#include <utility>
#include <vector>

#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/wrap.hpp"
#include "pembraui_core/ui_components/builders.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window {
namespace {

namespace pe = pembraui_core::elements;
using kelmora_index::IndexState;
using kelmora_index::IndexStatus;
using pe::CrossAxisAlignment;
using pe::EdgeInsets;
using pe::Flex;
using pe::MainAxisAlignment;

// Page size used by indexed_folder_page for the page count and for the slice it shows.
constexpr std::size_t kFoldersPerPage = 4;

// The frame shared by the folder cards and the empty-state card, so both look alike when one takes
// the other's place.
ElementPtr folder_frame(const SettingsLook& look, ElementPtr child) {
  return settings_boxed(std::move(child), EdgeInsets::uniform(16),
                        settings_decoration(look.tint(5), 12, look.tint(16)), {12, 0, 0, 0});
}

// The clickable bar that folds and unfolds the list. The triangle points down while the list is
// open and right while it is closed. `count` is the number of indexed folders, whatever the search
// field holds.
ElementPtr accordion_header(const SettingsView& view, const SettingsLook& look, std::size_t count) {
  const std::string chevron = view.index_list_expanded() ? "\u25BE" : "\u25B8";
  auto face =
      pe::Hoverable(view.mouse_state("index_accordion_header"), [&](const pe::MouseState& s) {
        auto row = Flex::row()
                       .with_main_axis_size_max(true)
                       .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                       .with_cross_axis_alignment(CrossAxisAlignment::Center)
                       .with_child(
                           pe::Flexible::loose(1, settings_text(look, indexed_folders_title(count),
                                                                look.scaled(13.5f), look.strong())))
                       .with_child(settings_text(look, chevron, look.scaled(13), look.muted()));
        return settings_boxed(
            pe::boxed(std::move(row)), {12, 14, 12, 14},
            settings_decoration(s.is_hovered ? look.tint(10) : look.tint(5), 8, look.tint(16)));
      });
  return settings_element_at(
      "index_accordion_header",
      settings_clickable(std::move(face), look, settings_action::ToggleIndexList{}));
}

// Embeds the search editor by its id and gives it the width left beside the symbol. The typed text
// does not pass through here: render_indexed_folders reads it from the view.
ElementPtr folder_search_box(const SettingsView& view, const SettingsLook& look) {
  auto row = Flex::row()
                 .with_spacing(8)
                 .with_cross_axis_alignment(CrossAxisAlignment::Center)
                 .with_child(settings_text(look, "\u2315", look.scaled(14), look.faint()))
                 .with_child(pe::Flexible::tight(
                     1, std::make_unique<pe::ChildView>(view.index_search_editor().id())));
  return settings_boxed(pe::boxed(std::move(row)), {8, 12, 8, 12},
                        settings_decoration(look.tint(5), 8, look.tint(16)));
}

// Draws one indexed folder: a status dot, the two lines of text prepared by indexed_folder_card,
// and the two buttons. Texts and status colour are decided there, so this function deals with
// layout and actions.
ElementPtr folder_card(const SettingsView& view, const SettingsLook& look,
                       const IndexStatus& record) {
  const auto card = indexed_folder_card(look, record);
  // A corner radius of 4.5 on a square of 9 makes the dot round. The tile around it has equal
  // minimum and maximum sizes, so it stays 34 by 34 next to long texts.
  auto dot = pe::boxed(
      pembraui_core::ui_components::SizedBox({9, 9}, settings_decoration(card.status_color, 4.5f)));
  auto tile = pe::boxed(
      pe::ConstrainedBox(settings_boxed(pe::boxed(pe::Align({0, 0}, std::move(dot))), {},
                                        settings_decoration(look.tint(10), 8, look.tint(16))),
                         {34, 34}, {34, 34}));
  auto texts =
      Flex::column()
          .with_cross_axis_alignment(CrossAxisAlignment::Start)
          .with_child(settings_text(look, card.title, look.scaled(13.5f), look.strong()))
          .with_child(settings_boxed(
              settings_text(look, card.detail, look.scaled(12), look.muted()), {3, 0, 0, 0}));
  auto identity = Flex::row()
                      .with_spacing(14)
                      .with_cross_axis_alignment(CrossAxisAlignment::Center)
                      .with_child(std::move(tile))
                      .with_child(pe::Flexible::loose(1, pe::boxed(std::move(texts))));
  // The root path is part of the button ids, which keeps the mouse states of different folders
  // apart. The id given to mouse_state and the one given to settings_element_at are the same
  // string. The actions carry the path itself, not this text form.
  const std::string root = record.root.string();
  auto buttons =
      Flex::row()
          .with_spacing(8)
          .with_cross_axis_alignment(CrossAxisAlignment::Center)
          .with_child(settings_element_at(
              "reindex_" + root,
              settings_secondary_button(look, view.mouse_state("reindex_" + root), "Re-index",
                                        settings_action::ReindexRepo{record.root})))
          .with_child(settings_element_at(
              "delete_index_" + root,
              settings_destructive_button(look, view.mouse_state("delete_index_" + root), "Delete",
                                          settings_action::DeleteIndex{record.root})));
  // A wrapping row, so that the buttons can move to a second line, 12 below the first, when the
  // window is too narrow for both parts.
  auto content = pe::Wrap::row()
                     .with_spacing(16)
                     .with_run_spacing(12)
                     .with_main_axis_size_max(true)
                     .with_cross_axis_alignment(CrossAxisAlignment::Center)
                     .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                     .with_child(pe::WrapItem::fill(220, pe::boxed(std::move(identity))))
                     .with_child(pe::boxed(std::move(buttons)));
  return folder_frame(look, pe::boxed(std::move(content)));
}

// The choice between local and cloud embeddings. The closed control shows the stored setting.
ElementPtr embeddings_dropdown(const SettingsView& view, const SettingsLook& look) {
  const bool cloud = view.app_settings().index.embeddings == settings::EmbeddingsBackend::Cloud;
  std::vector<DropdownOption> options;
  options.push_back({"Local (on-device)",
                     settings_action::SelectEmbeddingsBackend{settings::EmbeddingsBackend::Local},
                     view.mouse_state("embeddings_local"), !cloud, true, "embeddings_local"});
  options.push_back({"Cloud (coming soon)",
                     settings_action::SelectEmbeddingsBackend{settings::EmbeddingsBackend::Cloud},
                     view.mouse_state("embeddings_cloud"), false, false, "embeddings_cloud"});
  // The list is open while the view's open picker is "embeddings". The toggle action below carries
  // the same word, and the two must stay equal for a click to open and close this list.
  return settings_element_at(
      "embeddings_btn",
      settings_dropdown(look, view.mouse_state("embeddings_btn"),
                        cloud ? "Cloud" : "Local (on-device)", 190,
                        view.open_picker() == std::optional<std::string>("embeddings"),
                        settings_action::TogglePicker{"embeddings"}, std::move(options)));
}

}  // namespace

// The last part of the path, for display. It is empty for a root such as "/" or a path that ends
// in a slash, and it may not be valid UTF-8; in these cases "repository" is shown. "/work/app"
// gives "app".
std::string indexed_folder_name(const std::filesystem::path& root) {
  const std::string name = root.filename().string();
  return !name.empty() && kelmora_common::is_valid_utf8(name) ? name : std::string("repository");
}

// Expects a query that is already trimmed and lower-cased, as indexed_folder_page passes it; a
// capital letter in it would find nothing, because name and path are lower-cased here. An empty
// query matches every folder. The name is tested first, then the whole path, so "work" finds
// "/work/app".
bool indexed_folder_matches(std::string_view query, const IndexStatus& record) {
  if (query.empty()) return true;
  if (unicode_lower(indexed_folder_name(record.root)).find(query) != std::string::npos) return true;
  // A path may hold bytes that are not valid UTF-8, so it is converted lossily before its case is
  // changed.
  return unicode_lower(kelmora_common::utf8_lossy(record.root.string())).find(query) !=
         std::string::npos;
}

// Shortens a count in three ranges: 999 stays "999", 1234 becomes "1,234", and from 10000 on
// thousands with one decimal are shown, so 12345 becomes "12.3k".
std::string format_compact_count(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n < 10000) {
    const std::string rest = std::to_string(n % 1000);
    // The remainder is padded to three digits; without the zeros 1005 would read "1,5" instead of
    // "1,005".
    return std::to_string(n / 1000) + "," + std::string(3 - rest.size(), '0') + rest;
  }
  // Tenths of a thousand, rounded to nearest in whole numbers so no float rounding creeps in.
  const std::uint64_t tenths = (n + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "k";
}

// Picks the largest unit that fits and drops the remainder, so 119 seconds is "1m ago" and 7199
// seconds is "1h ago". Below 10 seconds no number is shown.
std::string sync_age_text(std::uint64_t secs) {
  if (secs < 10) return "just now";
  if (secs < 60) return std::to_string(secs) + "s ago";
  if (secs < 3600) return std::to_string(secs / 60) + "m ago";
  if (secs < 86400) return std::to_string(secs / 3600) + "h ago";
  return std::to_string(secs / 86400) + "d ago";
}

// Only a count of exactly 1 takes the singular; 0 reads "0 indexed folders".
std::string indexed_folders_title(std::size_t count) {
  return "\U0001F4C1  " + std::to_string(count) + " indexed folder" + (count == 1 ? "" : "s");
}

// Filters the records, then cuts out one page. With 9 matches there are (9 + 3) / 4 = 3 pages; a
// stored page of 7 is brought back to index 2, which covers positions 8 to 9 and shows one folder.
// The result points into `records`, so these must outlive it.
IndexedFolderPage indexed_folder_page(std::span<const IndexStatus> records, std::string_view query,
                                      std::size_t stored_page) {
  IndexedFolderPage out;
  const std::string normalised = unicode_lower(kelmora_common::trim_unicode_white_space(query));
  std::vector<const IndexStatus*> matching;
  for (const auto& record : records) {
    if (indexed_folder_matches(normalised, record)) matching.push_back(&record);
  }
  out.matches = matching.size();
  // Without a match there are no pages, and `out.pages - 1` below would wrap around, so the
  // default result is returned here.
  if (matching.empty()) return out;
  out.pages = (matching.size() + kFoldersPerPage - 1) / kFoldersPerPage;
  // The stored page can lie past the end after a narrower search or a deleted folder. It is
  // corrected for this result and not written back to the view.
  out.page = stored_page < out.pages ? stored_page : out.pages - 1;
  const std::size_t first = out.page * kFoldersPerPage;
  const std::size_t end = std::min(first + kFoldersPerPage, matching.size());
  out.shown.assign(matching.begin() + static_cast<std::ptrdiff_t>(first),
                   matching.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

// Turns an index record into the title, detail line and status colour of its card. 1234 files,
// 12345 chunks, 3 pending and a sync 90 seconds ago give "1,234 files · 12.3k chunks · 3 pending ·
// synced 1m ago".
IndexedFolderCard indexed_folder_card(const SettingsLook& look, const IndexStatus& record) {
  IndexedFolderCard card;
  std::string status;
  // There is no default case: a state added to IndexState needs its own branch, or the status
  // stays empty and the title begins with the dash.
  switch (record.state) {
    case IndexState::Indexing:
      status = "Indexing…";
      card.status_color = color_of(look.palette.accent);
      break;
    case IndexState::Watching:
      // A watched folder counts as up to date only when nothing is pending. While changes wait it
      // borrows the accent colour of a running index.
      status = record.pending > 0 ? "Syncing changes…" : "Index up to date";
      card.status_color =
          record.pending > 0 ? color_of(look.palette.accent) : color_of(look.palette.normal[2]);
      break;
    case IndexState::Paused:
      status = "Paused — heavy churn detected";
      card.status_color = color_of(look.palette.normal[3]);
      break;
  }
  card.title = status + " — " + indexed_folder_name(record.root);
  card.detail = format_compact_count(record.files) + " files · " +
                format_compact_count(record.chunks) + " chunks";
  // The remaining parts are optional and are added whatever the state is, so a paused folder also
  // shows its pending changes. A folder without a sync time gets no age.
  if (record.pending > 0) card.detail += " · " + std::to_string(record.pending) + " pending";
  if (record.synced_secs_ago) card.detail += " · synced " + sync_age_text(*record.synced_secs_ago);
  if (record.capped) card.detail += " · file limit reached";
  return card;
}

// Builds a Prev or Next button. A disabled one is drawn without click data, so it has neither a
// mouse state nor an action.
ElementPtr render_index_pager_button(const SettingsView& view, std::string label, bool enabled,
                                     std::size_t target) {
  const SettingsLook look = view.look();
  if (!enabled) return index_pager_button(look, std::nullopt, std::move(label));
  // Target and label together form the id, so the two buttons keep separate mouse states. The id
  // is read for the mouse state first and moved away afterwards; that order has to stay.
  std::string id = "index_pager_" + std::to_string(target) + "_" + label;
  auto click = IndexPagerClick{view.mouse_state(id), settings_action::IndexListPage{target}};
  return settings_element_at(std::move(id),
                             index_pager_button(look, std::move(click), std::move(label)));
}

ElementPtr settings_empty_state_card(const SettingsLook& look, std::string title,
                                     std::string description) {
  return folder_frame(
      look, pe::boxed(Flex::column()
                          .with_cross_axis_alignment(CrossAxisAlignment::Start)
                          .with_child(settings_text(look, std::move(title), look.scaled(13.5f),
                                                    look.strong()))
                          .with_child(settings_boxed(settings_text(look, std::move(description),
                                                                   look.scaled(12), look.muted()),
                                                     {3, 0, 0, 0}))));
}

// Builds the folder list step by step and returns as soon as the rest does not apply: closed list,
// no match, or a single page. render_code_index_page calls it with at least one record, so an
// empty listing here means that the search found nothing.
ElementPtr render_indexed_folders(const SettingsView& view, std::span<const IndexStatus> records) {
  const SettingsLook look = view.look();
  auto column =
      Flex::column().with_spacing(10).with_cross_axis_alignment(CrossAxisAlignment::Stretch);
  column =
      decltype(column)(std::move(column).with_child(accordion_header(view, look, records.size())));
  // A closed list needs neither search nor paging, so the matching is skipped as well.
  if (!view.index_list_expanded()) return pe::boxed(std::move(column));
  // Added before the search result is looked at, so the field is still there to be edited when
  // nothing matches.
  column = decltype(column)(std::move(column).with_child(folder_search_box(view, look)));
  const auto listing =
      indexed_folder_page(records, view.index_search_query(), view.index_list_page());
  if (listing.shown.empty()) {
    // Trimmed like the query used for matching, but in the user's own spelling, since
    // indexed_folder_page lower-cases a separate copy.
    const std::string typed(kelmora_common::trim_unicode_white_space(view.index_search_query()));
    return pe::boxed(std::move(column).with_child(
        settings_boxed(settings_text(look, "No indexed folder matches \u201C" + typed + "\u201D.",
                                     look.scaled(13), look.muted()),
                       {8, 4, 8, 0})));
  }
  for (const auto* record : listing.shown)
    column = decltype(column)(std::move(column).with_child(folder_card(view, look, *record)));
  if (listing.pages < 2) return pe::boxed(std::move(column));
  // Page numbers count from 0 inside and from 1 on screen. On the first of three pages Prev is
  // disabled, the text reads "Page 1 of 3", and Next leads to index 1. The target of Prev is held
  // at 0 there, because subtracting from an unsigned 0 would wrap.
  auto pager = Flex::row()
                   .with_main_axis_size_max(true)
                   .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                   .with_cross_axis_alignment(CrossAxisAlignment::Center)
                   .with_child(render_index_pager_button(view, "\u2039 Prev", listing.page > 0,
                                                         listing.page == 0 ? 0 : listing.page - 1))
                   .with_child(settings_text(look,
                                             "Page " + std::to_string(listing.page + 1) + " of " +
                                                 std::to_string(listing.pages),
                                             look.scaled(12.5f), look.muted()))
                   .with_child(render_index_pager_button(
                       view, "Next \u203A", listing.page + 1 < listing.pages, listing.page + 1));
  return pe::boxed(
      std::move(column).with_child(settings_boxed(pe::boxed(std::move(pager)), {4, 0, 0, 0})));
}

// Puts the page together: the folders or a card that explains their absence, a status notice if
// there is one, the indexing settings, and the ignore patterns. The settings rows stand outside
// the enabled check, so indexing can be switched on again from here.
ElementPtr render_code_index_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  const auto& index = view.app_settings().index;
  auto page = Flex::column().with_cross_axis_alignment(CrossAxisAlignment::Stretch);
  // The column is consumed by with_child and moved back each time, so children appear in the order
  // of the calls.
  const auto add = [&](ElementPtr child) {
    page = decltype(page)(std::move(page).with_child(std::move(child)));
  };
  add(settings_page_header(look, "Code and Index",
                           "Manage how Kelmora indexes your codebase to give the agent context."));
  if (!index.enabled) {
    // Switched off, the index is not asked: its files stay on disk untouched.
    add(settings_empty_state_card(
        look, "Indexing is disabled",
        "The agent falls back to text search only. Enable indexing below to restore semantic "
        "context."));
  } else {
    // The status callable may be unset, which is treated like an index without folders. The result
    // needs a name of its own: render_indexed_folders takes a span over it and works with pointers
    // into it.
    const auto roots =
        view.services().index.status ? view.services().index.status() : std::vector<IndexStatus>{};
    if (roots.empty()) {
      add(settings_empty_state_card(
          look, "No repositories indexed yet",
          "Open a project folder in a terminal tab and the index builds automatically."));
    } else {
      add(render_indexed_folders(view, roots));
    }
  }
  // The notice is dereferenced only when the view has one; otherwise no space is taken.
  if (view.index_status())
    add(settings_boxed(settings_notice(look, *view.index_status()), {12, 0, 0, 0}));

  add(settings_section_title(look, "Indexing"));
  std::vector<ElementPtr> rows;
  rows.push_back(settings_element_at(
      "idx_enabled",
      settings_toggle_row(look, view.mouse_state("idx_enabled"), "Enable codebase indexing",
                          "Build a semantic index so the agent understands your whole project.",
                          index.enabled, settings_action::ToggleIndexingEnabled{})));
  rows.push_back(settings_element_at(
      "idx_auto",
      settings_toggle_row(
          look, view.mouse_state("idx_auto"), "Auto-index on changes",
          "Re-index files automatically as you edit. When off, use Re-index to refresh.",
          index.auto_index, settings_action::ToggleAutoIndex{})));
  rows.push_back(settings_row(look, "Embeddings",
                              "Where embeddings are computed. Local keeps code on your machine.",
                              embeddings_dropdown(view, look)));
  rows.push_back(settings_element_at(
      "idx_gitignore",
      settings_toggle_row(
          look, view.mouse_state("idx_gitignore"), "Respect .gitignore",
          "Skip files and folders excluded by your .gitignore. Changing this re-indexes.",
          index.respect_gitignore, settings_action::ToggleRespectGitignore{})));
  add(settings_row_group(look, std::move(rows)));

  add(settings_section_title(look, "Ignore patterns"));
  // The field and its save button depend on the editor, so both are left out while there is none;
  // the section title remains.
  if (view.ignore_editor()) {
    add(settings_boxed(std::make_unique<pe::ChildView>(view.ignore_editor()->id()),
                       EdgeInsets::uniform(13),
                       settings_decoration(look.tint(5), 12, look.tint(16))));
    // The hint takes the width the button leaves, which keeps the button at the right size at the
    // end of the row.
    auto footer =
        Flex::row()
            .with_spacing(12)
            .with_main_axis_size_max(true)
            .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
            .with_cross_axis_alignment(CrossAxisAlignment::Center)
            .with_child(pe::Flexible::tight(
                1, settings_text(look,
                                 "One glob pattern per line. These paths are never indexed or "
                                 "sent to the model.",
                                 look.scaled(11.5f), look.muted())))
            .with_child(settings_element_at(
                "idx_save_ignore",
                settings_secondary_button(look, view.mouse_state("idx_save_ignore"),
                                          "Save patterns", settings_action::SaveIgnorePatterns{})));
    add(settings_boxed(pe::boxed(std::move(footer)), {8, 0, 0, 0}));
  }
  return pe::boxed(std::move(page));
}

}  // namespace kelmora::settings_window
