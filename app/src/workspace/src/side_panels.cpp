/*
 * Keeps the left tab panel and the project sidebar in step with the workspace. The create step
 * builds both views and the project model; until it has run, the other calls do nothing or answer
 * with nothing. On a sync the workspace's tabs are summarised, turned into panel entries and
 * pushed with a tinted palette, while the active terminal's folder goes to the project model. That
 * model's events lead back to the workspace's right-panel check. Actions reach the left panel
 * before_action, which can also put typed text into the workspace model.
 */
#include "workspace/side_panels.hpp"

#include "kelmora_common/ascii.hpp"
#include "kelmora_common/overloaded.hpp"
#include "workspace/workspace_tabs.hpp"
#include "workspace/workspace_titles.hpp"
#include "workspace/workspace_view.hpp"

namespace kelmora::workspace {

namespace core = pembraui_core::core;
using left_panel::LeftPanelView;
using project_sidebar::ProjectSidebarModel;
using project_sidebar::ProjectSidebarView;

// Rows are copied into strings inside the session's read call, so the result does not depend on
// the session's state afterwards. An unknown block, one still running and one without output all
// give an empty list.
std::vector<std::string> block_output_lines(const terminal::view::TerminalSessionModel& session,
                                            terminal::model::BlockId block) {
  // The last rows, newest first, are where a command reports what went wrong; the rows are
  // counted before blank ones are left out.
  constexpr std::size_t kRows = 40;
  return session.read([&](const terminal::model::TerminalSessionState& s) {
    std::vector<std::string> lines;
    const auto* found = s.find_block(block);
    if (found == nullptr || found->status.kind == terminal::model::BlockStatus::Kind::Running ||
        !found->output) {
      return lines;
    }
    const std::size_t rows = found->output->size();
    // With 100 rows this gives 60, so rows 99 down to 60 are read; with 12 rows it gives 0 and all
    // are read.
    const std::size_t first = rows > kRows ? rows - kRows : 0;
    // The test compares before it decrements, so the body starts at rows - 1 and ends at first.
    // With zero rows the body is never entered, although the index is unsigned.
    for (std::size_t i = rows; i-- > first;) {
      const std::string_view text = found->output->line_text(i);
      // Trimming serves the blank test only; a kept line retains its indentation.
      if (!kelmora_common::ascii_trim(text).empty()) lines.emplace_back(text);
    }
    return lines;
  });
}

// The names shift here: the summary's label becomes the entry's title, while the summary's own
// title goes to tab_title.
left_panel::LeftPanelEntry left_panel_entry(const TabSummary& summary) {
  left_panel::LeftPanelEntry entry;
  entry.title = summary.label;
  entry.tab_title = summary.title;
  entry.cwd = summary.directory;
  entry.last_command = summary.detail;
  entry.tab_id = summary.id;
  entry.color = summary.color;
  entry.busy = summary.running;
  entry.agent = summary.ai_cli;
  return entry;
}

void SidePanels::create(Context& cx, const theme::ThemeColors& palette,
                        pembraui_core::fonts::FamilyId ui_font,
                        pembraui_core::fonts::FamilyId terminal_font,
                        pembraui_core::elements::ResizeStateHandle left_width) {
  // The context is the workspace view's, so this id is the workspace's; both panels are given it.
  const core::EntityId workspace = cx.view_id();
  left_ = cx.add_view<LeftPanelView>([&](LeftPanelView::Context& pcx) {
    return std::make_unique<LeftPanelView>(workspace, ui_font, palette, std::move(left_width), pcx);
  });
  // The model has to exist before the sidebar, whose constructor receives it through the
  // dereferenced handle.
  project_model_ = cx.app().add_model<ProjectSidebarModel>(
      [](ProjectSidebarModel::Context&) { return ProjectSidebarModel(); });
  sidebar_ = cx.add_view<ProjectSidebarView>([&](ProjectSidebarView::Context& scx) {
    return std::make_unique<ProjectSidebarView>(*project_model_, workspace, palette, ui_font,
                                                terminal_font, scx);
  });
  // The event's content is ignored: whatever changed in the model, the workspace checks the right
  // panel again.
  cx.subscribe_to_model(*project_model_, [](WorkspaceView& view, const auto&,
                                            const project_sidebar::ProjectSidebarEvent&,
                                            Context& wcx) { view.check_right_panel(wcx); });
}

// Brings the left panel in line with an action. Kinds without a branch of their own fall to the
// catch-all at the end and leave the panel alone.
void SidePanels::before_action(const WorkspaceAction& request, WorkspaceModel& model, Context& cx) {
  if (!left_) return;
  // Runs op on the left view through update_view. The early return above is what makes
  // dereferencing left_ valid here.
  auto panel = [&](auto&& op) {
    cx.app().update_view(*left_,
                         [&](LeftPanelView& view, LeftPanelView::Context& pcx) { op(view, pcx); });
  };
  auto close_menu = [&] {
    panel([](LeftPanelView& v, LeftPanelView::Context& pcx) { v.close_tab_menu(pcx); });
  };
  namespace ac = action;
  std::visit(
      kelmora_common::Overloaded{
          [&](const ac::SelectTab& a) {
            // An id the model does not know leaves the panel as it is.
            if (model.find(a.tab_id) != nullptr) {
              panel([](LeftPanelView& v, LeftPanelView::Context& pcx) { v.reset(pcx); });
            }
          },
          [&](const ac::ToggleTabMenu& a) {
            panel([&](LeftPanelView& v, LeftPanelView::Context& pcx) {
              v.toggle_tab_menu(a.tab_id, pcx);
            });
          },
          [&](const ac::CloseTabMenu&) { close_menu(); },
          [&](const ac::CloseOtherTabs&) { close_menu(); },
          [&](const ac::MoveTabUp&) { close_menu(); },
          [&](const ac::MoveTabDown&) { close_menu(); },
          [&](const ac::SetTabColor&) { close_menu(); },
          [&](const ac::CopyTabTitle&) { close_menu(); },
          [&](const ac::CopyTabCwd&) { close_menu(); },
          [&](const ac::SplitActiveTabHorizontal&) { close_menu(); },
          [&](const ac::SplitActiveTabVertical&) { close_menu(); },
          [&](const ac::FocusSidebarSearch&) {
            panel([](LeftPanelView& v, LeftPanelView::Context& pcx) { v.focus_search(pcx); });
          },
          [&](const ac::SidebarSearchInput&) {
            panel([](LeftPanelView& v, LeftPanelView::Context& pcx) { v.refresh(pcx); });
          },
          [&](const ac::SetSidebarViewMode& a) {
            panel([&](LeftPanelView& v, LeftPanelView::Context& pcx) {
              v.set_list_mode(a.mode, pcx);
            });
          },
          [&](const ac::StartRenameTab& a) {
            const WorkspaceTab* tab = model.find(a.tab_id);
            if (tab == nullptr) return;
            // A tab titled "bash" with the custom label "build" starts the edit with "build";
            // without a label it starts with "bash".
            const std::string name = tab->custom_label.value_or(tab->title);
            panel([&](LeftPanelView& v, LeftPanelView::Context& pcx) {
              v.start_rename(a.tab_id, name, pcx);
            });
          },
          [&](const ac::CommitRenameTab& a) {
            std::string text;
            panel([&](LeftPanelView& v, LeftPanelView::Context& pcx) {
              text = v.commit_rename(pcx);
            });
            // The action carries only the tab id; the typed text lives in the panel. It is fetched
            // first and then stored in the model beside the id.
            model.rename = RenameState{a.tab_id, std::move(text)};
          },
          [&](const ac::CancelRenameTab&) {
            panel([](LeftPanelView& v, LeftPanelView::Context& pcx) { v.cancel_rename(pcx); });
          },
          [&](const ac::BlurAll&) {
            panel([](LeftPanelView& v, LeftPanelView::Context& pcx) { v.blur(pcx); });
          },
          [](const auto&) {},
      },
      request.value);
}

namespace {

// The panels' palettes come from one theme and, tinted, differ in the background only.
bool same_palette(const theme::ThemeColors& a, const theme::ThemeColors& b) {
  // Two tabs with different tints share the id but not the background, so switching between them
  // counts as a change. A palette differing in another colour under the same id would be taken as
  // unchanged, so this test holds only while the rule above does.
  return a.id == b.id && a.background == b.background;
}

}  // namespace

// Takes the full list, not a difference, and may be called with nothing new. The sidebar shows no
// entries, so it receives just the palette, with its own comparison.
void SidePanels::set_entries(std::vector<left_panel::LeftPanelEntry> entries,
                             std::uint64_t active_tab_id, const theme::ThemeColors& tinted,
                             Context& cx) {
  if (left_) {
    cx.app().update_view(*left_, [&](LeftPanelView& view, LeftPanelView::Context& pcx) {
      // All three have to match to skip the update: selecting another tab with identical entries
      // still goes through.
      if (view.entries() == entries && view.active_tab_id() == active_tab_id &&
          same_palette(view.colors(), tinted)) {
        return;
      }
      view.set_entries(std::move(entries), active_tab_id, tinted, pcx);
    });
  }
  set_sidebar_colors(tinted, cx);
}

// For a palette change alone: the left panel keeps its entries and active tab.
void SidePanels::set_colors(const theme::ThemeColors& palette, Context& cx) {
  if (left_) {
    cx.app().update_view(*left_, [&](LeftPanelView& view, LeftPanelView::Context& pcx) {
      if (!same_palette(view.colors(), palette)) view.set_colors(palette, pcx);
    });
  }
  set_sidebar_colors(palette, cx);
}

// Goes past the equality checks in the setters, so the views are refreshed even when entries and
// colours are unchanged.
void SidePanels::redraw(Context& cx) {
  if (left_) {
    cx.app().update_view(
        *left_, [](LeftPanelView& view, LeftPanelView::Context& pcx) { view.refresh(pcx); });
  }
  if (sidebar_) {
    cx.app().update_view(
        *sidebar_, [](ProjectSidebarView&, ProjectSidebarView::Context& scx) { scx.notify(); });
  }
}

void SidePanels::set_sidebar_colors(const theme::ThemeColors& palette, Context& cx) {
  if (!sidebar_) return;
  cx.app().update_view(*sidebar_, [&](ProjectSidebarView& view, ProjectSidebarView::Context& scx) {
    if (!same_palette(view.colors(), palette)) view.set_colors(palette, scx);
  });
}

// A missing folder is passed on as well: the model then syncs to an empty list and no active
// folder, instead of keeping those of the previous tab.
void SidePanels::set_active_dir(const std::optional<std::filesystem::path>& dir, Context& cx) {
  if (!project_model_) return;
  std::vector<std::filesystem::path> dirs;
  if (dir) dirs.push_back(*dir);
  cx.app().update_model(*project_model_,
                        [&](ProjectSidebarModel& model, ProjectSidebarModel::Context& mcx) {
                          model.sync(dirs, dir, mcx);
                        });
}

void SidePanels::record_output(std::vector<std::string> lines, Context& cx) {
  if (!project_model_ || lines.empty()) return;
  cx.app().update_model(*project_model_,
                        [&](ProjectSidebarModel& model, ProjectSidebarModel::Context& mcx) {
                          model.record_output_issues({std::move(lines)}, mcx);
                        });
}

// Looks for a git root from the model's active folder and stores the answer for project_view. It
// has to run again after the folder changes, or project_view goes on using the earlier answer. No
// active folder counts as no repository.
bool SidePanels::check_repository(Context& cx) {
  if (!project_model_) return false;
  const auto& model = cx.app().read_model(*project_model_);
  active_in_repository_ =
      model.active_dir && project_sidebar::find_git_root(*model.active_dir).has_value();
  return active_in_repository_;
}

std::optional<core::EntityId> SidePanels::left_view() const {
  if (!left_) return std::nullopt;
  return left_->id();
}

// Having a sidebar is not enough: its id is given out only if the last check_repository found a
// repository. The view stays alive meanwhile.
std::optional<core::EntityId> SidePanels::project_view() const {
  if (!sidebar_ || !active_in_repository_) return std::nullopt;
  return sidebar_->id();
}

// The pointer leads into the view itself, so it must not outlive the view. It is null before the
// left panel exists or when the app has no such view to read.
window::MouseStates* SidePanels::menu_states(const core::AppContext& app) const {
  if (!left_) return nullptr;
  const LeftPanelView* view = app.read_view(*left_);
  return view ? &view->mouse_states() : nullptr;
}

// --- the workspace's side of the panels ------------------------------------------------------

void WorkspaceView::sync_side_panels(Context& cx) {
  // The entries are rebuilt from the model on each call; set_entries decides whether they differ
  // from what is shown.
  if (!side_panels_.created()) return;
  auto& app = cx.app();
  std::vector<SummaryTab> tabs;
  tabs.reserve(model_.tabs.size());
  for (const auto& tab : model_.tabs) {
    SummaryTab summary{tab.id, tab.title, tab.custom_label, std::nullopt, std::nullopt};
    // The tab's colour is copied as red, green and blue; 255 makes it fully opaque.
    if (tab.color) summary.color = theme::Rgba{tab.color->r, tab.color->g, tab.color->b, 255};
    if (tab.content == TabContent::Terminal) summary.terminal = pane(tab.view);
    tabs.push_back(std::move(summary));
  }
  std::vector<left_panel::LeftPanelEntry> entries;
  for (const auto& summary : summarize_tabs(tabs, app))
    entries.push_back(left_panel_entry(summary));
  const WorkspaceTab* active = model_.active_tab();
  // The active tab's colour tints both panels; with no active tab, or one without a colour,
  // nullopt is passed as the tint.
  side_panels_.set_entries(std::move(entries), model_.active_tab_id,
                           tinted_palette(palette_, active ? active->color : std::nullopt), cx);

  std::optional<std::filesystem::path> dir;
  if (active != nullptr && active->content == TabContent::Terminal) {
    if (auto handle = pane(active->view)) {
      auto cwd = pane_cwd(app, *handle);
      // An empty path means the folder is not known, so dir stays nullopt and the model is told
      // there is no active folder.
      if (!cwd.empty()) dir = std::move(cwd);
    }
  }
  side_panels_.set_active_dir(dir, cx);
}

}  // namespace kelmora::workspace
