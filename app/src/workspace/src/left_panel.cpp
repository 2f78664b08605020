/*
 * Holds the state behind a sidebar of tab rows with a search field and a rename field, plus the
 * text helpers that choose, name and shorten those rows. Edits in either field come back as
 * notices, which the constructor's translators turn into workspace actions; the methods here
 * change focus_, tab_menu_, entries_ or the colours and call notify so that the panel is drawn
 * again. focus_ decides which field receives the keyboard when the panel itself is focused. A
 * rename runs from start_rename to commit_rename or cancel_rename, both of which empty the field
 * and return focus_ to its default.
 */
#include "workspace/left_panel.hpp"

#include <cmath>
#include <filesystem>
#include <limits>

#include "kelmora/theme/unicode_case.hpp"
#include "kelmora_common/utf8.hpp"
#include "workspace/panel_text.hpp"

namespace kelmora::workspace::left_panel {

namespace core = pembraui_core::core;
namespace ie = console::input_editor;
using Tag = LeftPanelFocus::Tag;

namespace {

// Both fields: text in the foreground at alpha 229, placeholder at 102, the accent cursor.
core::ViewHandle<ie::InputEditor> panel_editor(LeftPanelView::Context& cx, std::string placeholder,
                                               float size, pembraui_core::fonts::FamilyId font,
                                               const theme::ThemeColors& colors,
                                               ie::InputEditorKind kind,
                                               ie::NoticeTranslator translator) {
  return cx.add_view<ie::InputEditor>([&](ie::InputEditor::Cx& ecx) {
    auto editor = std::make_unique<ie::InputEditor>(
        ecx, ie::InputEditorParams::themed(std::move(placeholder), font, size, colors, kind));
    editor->set_notice_translator(std::move(translator));
    return editor;
  });
}

}  // namespace

// The result points into entries, so it is good only while that vector is neither changed nor
// destroyed. An empty query keeps every entry, in the original order.
std::vector<const LeftPanelEntry*> filter_entries(const std::vector<LeftPanelEntry>& entries,
                                                  std::string_view query) {
  std::vector<const LeftPanelEntry*> kept;
  const std::string needle = theme::to_lower(query);
  for (const auto& entry : entries) {
    if (needle.empty() || theme::to_lower(entry.title).find(needle) != std::string::npos ||
        theme::to_lower(entry.tab_title).find(needle) != std::string::npos ||
        theme::to_lower(entry.cwd).find(needle) != std::string::npos) {
      kept.push_back(&entry);
    }
  }
  return kept;
}

// Estimates the character count from an average glyph width of 0.55 times the font size, with no
// font measured. Width 136 at size 15.5 gives 136 / 8.525 = 15.95, so 15 characters, ellipsis
// included.
std::string truncate_to_width(std::string_view text, float width, float size) {
  const double estimate = std::floor(static_cast<double>(width) / std::max(size * 0.55, 1.0));
  std::size_t n = 0;
  // Converting a double beyond the range of size_t is undefined, so huge widths are capped first.
  // A negative or NaN estimate fails both tests and leaves n at 0.
  if (estimate >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    n = std::numeric_limits<std::size_t>::max();
  } else if (estimate > 0) {
    n = static_cast<std::size_t>(estimate);
  }
  // Even a very narrow row keeps three characters and the ellipsis.
  if (n < 5) n = 4;
  return truncate_with_ellipsis(text, n);
}

std::string folder_title(const std::string& cwd, const std::string& home) {
  if (cwd.empty() || cwd == home) return "~";
  // The last component as a path's parts read it: a trailing "/" or "." is no component.
  std::string name;
  for (const auto& part : std::filesystem::path(cwd)) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    name = text;
  }
  // "/home/me/src/" gives "src". A path that ends in ".." or is just "/" has no telling last name,
  // so the whole path is shown.
  if (!name.empty() && name != ".." && name != "/") return name;
  return cwd;
}

std::string row_title(const LeftPanelEntry& entry, const std::string& home) {
  if (entry.agent != terminal::model::AiCliKind::None) return entry.title;
  if (entry.last_command == "settings") return "Settings";
  return folder_title(entry.cwd, home);
}

LeftPanelView::LeftPanelView(core::EntityId workspace_view, pembraui_core::fonts::FamilyId ui_font,
                             const theme::ThemeColors& colors,
                             pembraui_core::elements::ResizeStateHandle width, Context& cx)
    : colors_(colors),
      search_editor_(panel_editor(cx, "Search tabs...", 11.5f, ui_font, colors, ie::kind::Search{},
                                  [](ie::EditorNotice notice) {
                                    const auto* search =
                                        std::get_if<ie::notice::SidebarSearchInput>(&notice.value);
                                    return core::AnyAction::of(WorkspaceAction(
                                        action::SidebarSearchInput{search ? search->text : ""}));
                                  })),
      rename_editor_(panel_editor(
          cx, "Rename Tab\u2026", 13.5f, ui_font, colors, ie::kind::Rename{0},
          [](ie::EditorNotice notice) {
            if (const auto* commit = std::get_if<ie::notice::CommitRenameTab>(&notice.value)) {
              return core::AnyAction::of(WorkspaceAction(action::CommitRenameTab{commit->tab_id}));
            }
            // Every notice other than a commit ends the rename as a cancel.
            return core::AnyAction::of(WorkspaceAction(action::CancelRenameTab{}));
          })),
      width_state_(std::move(width)),
      workspace_view_(workspace_view),
      ui_font_(ui_font) {}

void LeftPanelView::focus_editor(const core::ViewHandle<ie::InputEditor>& editor,
                                 core::AppContext& app, core::WindowId window) {
  app.push_effect(core::FocusEffect{app.resolve_view_window(window, editor.id()), editor.id()});
}

void LeftPanelView::on_focus(std::optional<core::EntityId> descendant, core::ViewContextBase& cx) {
  // When a child already holds the focus, passing it on again would take it from that child.
  if (descendant) return;
  focus_editor(focus_.tag == Tag::Renaming ? rename_editor_ : search_editor_, cx.app(),
               cx.window_id());
}

void LeftPanelView::handle_action(const LeftPanelAction&, Context& cx) {
  // Focusing the panel itself makes on_focus run without a descendant, which passes the focus to
  // the field that focus_ selects.
  cx.focus_self();
}

void LeftPanelView::set_colors(const theme::ThemeColors& colors, Context& cx) {
  colors_ = colors;
  for (const auto* editor : {&search_editor_, &rename_editor_}) {
    cx.app().update_view(*editor, [&](ie::InputEditor& view, ie::InputEditor::Cx& ecx) {
      view.set_theme(colors, ecx);
    });
  }
  cx.notify();
}

void LeftPanelView::set_entries(std::vector<LeftPanelEntry> entries, std::uint64_t active_tab_id,
                                const theme::ThemeColors& colors, Context& cx) {
  entries_ = std::move(entries);
  active_tab_id_ = active_tab_id;
  // The search and rename fields draw in the panel's palette as well.
  if (colors.id != colors_.id || colors.background != colors_.background) {
    // set_colors already notifies, hence the early return.
    set_colors(colors, cx);
    return;
  }
  cx.notify();
}

void LeftPanelView::close_tab_menu(Context& cx) {
  tab_menu_.reset();
  cx.notify();
}

void LeftPanelView::reset(Context& cx) {
  tab_menu_.reset();
  focus_ = {};
  cx.notify();
}

void LeftPanelView::set_list_mode(SidebarViewMode mode, Context& cx) {
  list_mode_ = mode;
  cx.notify();
}

void LeftPanelView::focus_search(Context& cx) {
  focus_ = {Tag::Search, 0};
  tab_menu_.reset();
  cx.focus_child(search_editor_);
  cx.notify();
}

void LeftPanelView::refresh(Context& cx) {
  cx.notify();
}

// Pressing the button of the open menu closes it, and another tab's id replaces the open one, so
// at most one menu is open.
void LeftPanelView::toggle_tab_menu(std::uint64_t tab_id, Context& cx) {
  if (tab_menu_ == tab_id) {
    tab_menu_.reset();
  } else {
    tab_menu_ = tab_id;
  }
  cx.notify();
}

void LeftPanelView::start_rename(std::uint64_t tab_id, const std::string& name, Context& cx) {
  cx.app().update_view(rename_editor_, [&](ie::InputEditor& view, ie::InputEditor::Cx& ecx) {
    // The field was built with tab id 0; the real id has to be set here because the commit notice
    // carries it back to the workspace.
    view.set_rename_tab(tab_id, ecx);
    view.set_text(name, ecx);
  });
  cx.focus_child(rename_editor_);
  focus_ = {Tag::Renaming, tab_id};
  tab_menu_.reset();
  cx.notify();
}

// Returns the text without surrounding white space, possibly empty; what an empty name means is
// left to the caller.
std::string LeftPanelView::commit_rename(Context& cx) {
  std::string text;
  cx.app().update_view(rename_editor_, [&](ie::InputEditor& view, ie::InputEditor::Cx& ecx) {
    text = std::string(kelmora_common::trim_unicode_white_space(view.text()));
    view.set_text("", ecx);
  });
  focus_ = {};
  cx.notify();
  return text;
}

void LeftPanelView::cancel_rename(Context& cx) {
  cx.app().update_view(rename_editor_, [&](ie::InputEditor& view, ie::InputEditor::Cx& ecx) {
    view.set_text("", ecx);
  });
  focus_ = {};
  cx.notify();
}

void LeftPanelView::blur(Context& cx) {
  // Read before the resets below, which would otherwise hide that there was anything to redraw.
  const bool changed = focus_.tag != Tag::Idle || tab_menu_.has_value();
  focus_ = {};
  tab_menu_.reset();
  if (changed) cx.notify();
}

}  // namespace kelmora::workspace::left_panel
