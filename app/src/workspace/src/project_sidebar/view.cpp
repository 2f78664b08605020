/*
 * Draws the sidebar for the repository that holds the active directory. render reads the model,
 * picks the projects with the active root and stacks their sections, the quick actions of the
 * first one and the issue list in a scrollable column. The elements are built anew on each render;
 * what has to last between renders, namely hover and scroll state, sits in members of the view. A
 * model event only asks for a new render. A click on a quick action is dispatched to the workspace
 * view, which is known here by its id.
 */
#include "workspace/project_sidebar/view.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/theme/unicode_case.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/text.hpp"
#include "workspace/panel_palette.hpp"
#include "workspace/panel_text.hpp"
#include "workspace/window/window_parts.hpp"
#include "workspace/workspace_action.hpp"

namespace kelmora::workspace::project_sidebar {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace parts = window::parts;
using el::ElementPtr;
using pembraui_core::scene::ColorU;

namespace {

constexpr ColorU kBranchColor{180, 100, 220, 255};
// Limits the rows drawn, not the log: issues beyond it still count towards the error badge.
constexpr std::size_t kIssueRows = 10;

ElementPtr sidebar_text(std::string content, pembraui_core::fonts::FamilyId font, float size,
                        std::uint8_t weight, ColorU color) {
  return el::boxed(el::Text(std::move(content), parts::line_style(font, size), color)
                       .with_soft_wrap(false)
                       .with_font_properties(pembraui_core::fonts::FontStyle::Normal, weight));
}

// A path wider than the panel ends in an ellipsis where it is cut, so that it reads as cut.
ElementPtr sidebar_path_text(std::string path, pembraui_core::fonts::FamilyId font, ColorU color) {
  return el::boxed(
      el::Text(std::move(path), parts::line_style(font, 9.5f), color)
          .with_soft_wrap(false)
          .with_line_options(
              {.truncation = pembraui_core::text_layout::Truncation::AtEnd, .use_ellipsis = true})
          .with_font_properties(pembraui_core::fonts::FontStyle::Normal, 3));
}

ElementPtr gap(float height) {
  return el::boxed(el::ConstrainedBox(parts::empty(), {0, height}, {0, height}));
}

// Draws a border on one side only. side indexes border_sides, which has four entries, so it must
// be below 4; callers pass kLeftSide or kBottomSide. Without a fill the background keeps its
// default.
el::Decoration side_border(std::optional<ColorU> fill, ColorU color, float width,
                           std::size_t side) {
  el::Decoration d;
  if (fill) d.background = pembraui_core::scene::Fill::solid(*fill);
  d.border_fill = pembraui_core::scene::Fill::solid(color);
  d.border_width = width;
  d.border_sides = {false, false, false, false};
  d.border_sides[side] = true;
  return d;
}

constexpr std::size_t kLeftSide = 1;
constexpr std::size_t kBottomSide = 2;

el::Decoration frame(ColorU fill, ColorU border, float radius) {
  el::Decoration d = parts::outlined(fill, border, radius);
  return d;
}

std::string runtime_text(const RuntimeInfo& runtime) {
  return std::string(runtime_display_name(runtime.kind)) + " " + runtime.version;
}

}  // namespace

// Whole units, rounded down: 59 s gives "59s ago", 3599 s gives "59m ago" (3599 / 60) and 90000 s
// gives "25h ago", as hours are the largest unit. A negative span, from an issue stamped later
// than now, counts as 0.
std::string issue_age(std::chrono::nanoseconds elapsed) {
  const auto s =
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
  if (s < 60) return std::to_string(s) + "s ago";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  return std::to_string(s / 3600) + "h ago";
}

// Takes the first code point, not the first byte: for "élan" with a precomposed é,
// utf8proc_iterate reads 2 bytes and both are upper-cased as one letter. On ill-formed input it
// returns a negative length, and one byte is taken instead. The empty name is answered first, so
// substr always has a byte to take.
std::string avatar_letter(std::string_view name) {
  if (name.empty()) return "?";
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                  static_cast<utf8proc_ssize_t>(name.size()), &cp);
  // An ill-formed first byte is one character, which upper-casing shows as U+FFFD.
  return theme::upper_first(name.substr(0, n > 0 ? static_cast<std::size_t>(n) : 1));
}

ProjectSidebarView::ProjectSidebarView(core::ModelHandle<ProjectSidebarModel> model,
                                       core::EntityId workspace_view,
                                       const theme::ThemeColors& colors,
                                       pembraui_core::fonts::FamilyId ui_font,
                                       pembraui_core::fonts::FamilyId terminal_font, Context& cx)
    : model_(std::move(model)),
      workspace_view_(workspace_view),
      ui_font_(ui_font),
      terminal_font_(terminal_font),
      colors_(colors) {
  // Subscribes through model_, because the model parameter has been moved from by now.
  cx.subscribe_to_model(model_, [](ProjectSidebarView&, const auto&, const ProjectSidebarEvent&,
                                   Context& vcx) { vcx.notify(); });
}

void ProjectSidebarView::set_colors(const theme::ThemeColors& colors, Context& cx) {
  colors_ = colors;
  cx.notify();
}

// Builds one project section from top to bottom: heading, avatar with name and path, then a row
// for each fact that is known. home must be converted to UTF-8 in the same way as the directory,
// because it is compared as a text prefix.
ElementPtr ProjectSidebarView::render_project(const DetectedProject& project,
                                              const std::string& home) const {
  const PanelPalette c(colors_);
  // A dark, opaque shade of the accent: a tenth of each channel plus 8, so 200 becomes 28. The
  // largest result is 255 / 10 + 8 = 33, which fits the byte.
  const ColorU avatar_fill{static_cast<std::uint8_t>(c.accent.r / 10 + 8),
                           static_cast<std::uint8_t>(c.accent.g / 10 + 8),
                           static_cast<std::uint8_t>(c.accent.b / 10 + 8), 255};
  // The one text of the panel that follows the terminal font size.
  const float letter_size = window::scaled_font_size(11, terminal::view::terminal_font_size());
  auto avatar = el::boxed(el::ConstrainedBox(
      el::boxed(
          el::Container(el::boxed(el::Align(
                            {0.5f, 0.5f}, sidebar_text(avatar_letter(project.name), terminal_font_,
                                                       letter_size, 6, c.accent))))
              .with_decoration(frame(avatar_fill, c.tint(26), 6))),
      {26, 26}, {26, 26}));

  // A path may hold bytes that are not valid UTF-8. The lossy form is for display only;
  // project.dir stays the real path.
  const std::string dir = kelmora_common::utf8_lossy(project.dir.native());
  // With home "/home/u", "/home/u/src/app" becomes "~/src/app". That form is not shortened here;
  // sidebar_path_text cuts it at the width it is given.
  const std::string path =
      dir.starts_with(home) ? "~" + dir.substr(home.size()) : truncate_with_ellipsis(dir, 24);
  auto names = el::Flex::column()
                   .with_cross_axis_alignment(el::CrossAxisAlignment::Start)
                   .with_child(sidebar_text(truncate_with_ellipsis(project.name, 22), ui_font_, 12,
                                            5, c.fg(229)))
                   .with_child(sidebar_path_text(path, ui_font_, c.fg(153)));
  auto header = el::Flex::row()
                    .with_spacing(8)
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Start)
                    .with_child(std::move(avatar))
                    .with_child(el::Flexible::loose(1, el::boxed(std::move(names))));

  auto details =
      el::Flex::column().with_spacing(4).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // Adds a row with the label at one end and the value at the other. Rows appear in the order of
  // the calls, so the order below is the order on screen.
  auto detail = [&](const char* label, ElementPtr value) {
    details.add_child(el::boxed(el::Flex::row()
                                    .with_spacing(4)
                                    .with_main_axis_alignment(el::MainAxisAlignment::SpaceBetween)
                                    .with_main_axis_size_max(true)
                                    .with_child(sidebar_text(label, ui_font_, 10, 3, c.fg(153)))
                                    .with_child(std::move(value))));
  };
  auto value = [&](const std::string& text, ColorU color) {
    return sidebar_text(truncate_with_ellipsis(text, 20), terminal_font_, 10, 3, color);
  };
  if (!project.runtimes.empty()) {
    detail("Runtime", value(runtime_text(project.runtimes.front()), c.green));
  }
  if (project.runtimes.size() > 1) {
    std::string also;
    // Starts at 1, since entry 0 is already in the Runtime row. Three runtimes give an "Also" row
    // with the second and third joined by ", "; value then limits the joined text as a whole.
    for (std::size_t i = 1; i < project.runtimes.size(); ++i) {
      if (i > 1) also += ", ";
      also += runtime_text(project.runtimes[i]);
    }
    detail("Also", value(also, c.fg(153)));
  }
  if (project.branch) {
    detail("Branch",
           el::boxed(el::Flex::row()
                         .with_spacing(4)
                         .with_child(el::Icon::of(el::IconKind::GitBranch, kBranchColor, 12))
                         .with_child(sidebar_text(truncate_with_ellipsis(*project.branch, 18),
                                                  terminal_font_, 10, 3, kBranchColor))));
  }
  if (project.upstream_status) detail("Status", value(*project.upstream_status, c.accent));
  if (project.is_monorepo) detail("Type", value("monorepo", c.fg(153)));

  auto column = el::Flex::column()
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                    .with_child(sidebar_text("Project", ui_font_, 9, 6, c.fg(102)))
                    .with_child(gap(7))
                    .with_child(el::boxed(std::move(header)))
                    .with_child(gap(9))
                    .with_child(el::boxed(std::move(details)));
  return el::boxed(el::Container(el::boxed(std::move(column)))
                       .with_padding({12, 13, 11, 13})
                       .with_decoration(side_border(std::nullopt, c.accent, 1, kBottomSide)));
}

ElementPtr ProjectSidebarView::render_quick_actions(const DetectedProject& project) {
  const PanelPalette c(colors_);
  const core::EntityId workspace = workspace_view_;
  auto buttons =
      el::Flex::column().with_spacing(4).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  for (const QuickAction& action : project.quick_actions) {
    // The state is keyed by command text, so it still finds its button if the actions change
    // order. Two actions with the same command share one hover state.
    auto& state = action_mouse_states_[action.command];
    auto button =
        el::Hoverable(
            state,
            [&](const el::MouseState& s) {
              auto row =
                  el::Flex::row()
                      .with_main_axis_alignment(el::MainAxisAlignment::SpaceBetween)
                      .with_main_axis_size_max(true)
                      .with_child(el::boxed(
                          el::Flex::row()
                              .with_spacing(6)
                              .with_child(el::Icon::of(el::IconKind::Terminal, c.accent, 12))
                              .with_child(sidebar_text(action.label, ui_font_, 10, 3, c.fg(229)))))
                      .with_child(sidebar_text(truncate_with_ellipsis(action.command, 16),
                                               terminal_font_, 9, 3, c.fg(102)));
              // Hover changes only the colours, not the padding or the radius, so the button keeps
              // its size under the pointer.
              const ColorU fill =
                  s.is_hovered ? PanelPalette::with_alpha(c.accent, 25) : c.tint_keeping_alpha(10);
              const ColorU border =
                  s.is_hovered ? PanelPalette::with_alpha(c.accent, 89) : c.tint(26);
              return el::boxed(el::Container(el::boxed(std::move(row)))
                                   .with_padding({5, 8, 5, 8})
                                   .with_decoration(frame(fill, border, 5)));
            })
            .with_cursor(el::Cursor::PointingHand)
            .on_click([workspace, command = action.command, words = action.words](
                          core::EventContext& ecx, core::AppContext&, core::Vector2F) {
              // Runs after this render has ended, possibly when a newer detection has replaced the
              // project, so the handler holds its own copies of command and words. The action
              // carries both forms.
              ecx.dispatch_typed_action(
                  workspace, WorkspaceAction(action::RunActivePaneCommand{command, words}));
            });
    buttons.add_child(el::boxed(std::move(button)));
  }
  auto column = el::Flex::column()
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                    .with_child(sidebar_text("Quick Actions", ui_font_, 9, 6, c.fg(102)))
                    .with_child(gap(7))
                    .with_child(el::boxed(std::move(buttons)));
  return el::boxed(el::Container(el::boxed(std::move(column)))
                       .with_padding({12, 13, 11, 13})
                       .with_decoration(side_border(std::nullopt, c.tint(26), 1, kBottomSide)));
}

// The badge and the rows cover different things: the badge counts errors in the whole log, while
// the rows show issues of either colour up to the limit. With 3 errors among 12 issues the badge
// says 3 and 10 rows are drawn.
ElementPtr ProjectSidebarView::render_errors(const ProjectSidebarModel& model, core::Instant now) {
  const PanelPalette c(colors_);
  const auto errors =
      std::ranges::count(model.issue_log.issues, IssueKind::Error, &OutputIssue::severity);
  auto title = el::Flex::row()
                   .with_main_axis_alignment(el::MainAxisAlignment::SpaceBetween)
                   .with_main_axis_size_max(true)
                   .with_child(sidebar_text("Errors", ui_font_, 9, 6, c.fg(102)));
  if (errors > 0) {
    title.add_child(
        el::boxed(el::Container(sidebar_text(std::to_string(errors), ui_font_, 8.5f, 3, c.red))
                      .with_padding({0, 5, 0, 5})
                      .with_decoration(frame(PanelPalette::with_alpha(c.red, 20),
                                             PanelPalette::with_alpha(c.red, 38), 3))));
  }
  auto rows =
      el::Flex::column().with_spacing(7).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  std::size_t position = 0;
  // Walks from the back of the log, so the last entries come first and the front of a long log is
  // left out.
  for (auto it = model.issue_log.issues.rbegin();
       it != model.issue_log.issues.rend() && position < kIssueRows; ++it, ++position) {
    const OutputIssue& issue = *it;
    const ColorU color = issue.severity == IssueKind::Error ? c.red : c.yellow;
    // Keyed by row, not by issue: the hover state stays with the place under the pointer when a
    // new issue pushes the rows down, and no more than kIssueRows states are created here.
    auto& state = issue_mouse_states_[position];
    rows.add_child(el::boxed(
        el::Hoverable(state, [&](const el::MouseState& s) {
          auto lines = el::Flex::column()
                           .with_cross_axis_alignment(el::CrossAxisAlignment::Start)
                           .with_child(sidebar_text(truncate_with_ellipsis(issue.text, 32),
                                                    terminal_font_, 10, 3, color))
                           .with_child(gap(1))
                           .with_child(sidebar_text(issue_age(now - issue.seen_at), ui_font_, 8.5f,
                                                    3, c.fg(102)));
          std::optional<ColorU> fill;
          if (s.is_hovered) fill = PanelPalette::with_alpha(color, 10);
          return el::boxed(el::Container(el::boxed(std::move(lines)))
                               .with_padding({0, 7, 0, 0})
                               .with_decoration(side_border(fill, color, 2, kLeftSide)));
        }).with_cursor(el::Cursor::PointingHand)));
  }
  // Tests the whole log rather than the error count, so a log with warnings alone shows its rows
  // and not this text.
  if (model.issue_log.issues.empty())
    rows.add_child(sidebar_text("No errors", ui_font_, 10, 3, c.fg(102)));
  auto column = el::Flex::column()
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                    .with_child(el::boxed(std::move(title)))
                    .with_child(gap(7))
                    .with_child(el::boxed(std::move(rows)));
  return el::boxed(el::Container(el::boxed(std::move(column))).with_padding({12, 13, 11, 13}));
}

// Returns nullptr, and so draws no sidebar, when there is no active directory or no git root is
// found for it. The root is looked up again on each render, as the model stores only the
// directory.
core::ElementBox ProjectSidebarView::render(core::ViewContextBase& cx) {
  auto& app = cx.app();
  const ProjectSidebarModel& model = app.read_model(model_);
  if (!model.active_dir) return nullptr;
  const auto root = find_git_root(*model.active_dir);
  if (!root) return nullptr;
  const PanelPalette c(colors_);
  const std::string home = kelmora_common::utf8_lossy(kelmora_common::paths::home_dir().native());

  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  const DetectedProject* first = nullptr;
  for (const auto& project : model.projects) {
    // The model also holds projects of other open directories, which are passed over here. While
    // the detection of a new root is pending no project matches, but the issue list below is still
    // drawn.
    if (!same_path(project.root, *root)) continue;
    if (first == nullptr) first = &project;
    column.add_child(render_project(project, home));
  }
  if (first != nullptr && !first->quick_actions.empty()) {
    column.add_child(render_quick_actions(*first));
  }
  column.add_child(render_errors(model, app.clock().now()));

  // scroll_state_ belongs to the view, so the scroll position outlasts this element, which is
  // rebuilt on each render.
  auto scroll = el::Scrollable::vertical(
      scroll_state_, el::boxed(std::move(column)), el::ScrollbarWidth{},
      {pembraui_core::scene::Fill::solid(PanelPalette::with_alpha(c.foreground, 102)),
       pembraui_core::scene::Fill::solid(PanelPalette::with_alpha(c.foreground, 153)),
       pembraui_core::scene::Fill::solid(c.tint_keeping_alpha(4))});
  return el::boxed(
      el::Container(el::boxed(std::move(scroll)))
          .with_decoration(side_border(c.tint_keeping_alpha(4), c.tint(26), 1, kLeftSide)));
}

}  // namespace kelmora::workspace::project_sidebar
