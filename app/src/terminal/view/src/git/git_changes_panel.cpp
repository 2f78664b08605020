/*
 * Draws the panel of changed files with its commit controls, and the card that shows a failed
 * commit. Rendering reads the git status snapshot and the view's staged paths, operation state and
 * error; a click changes none of these here but dispatches a typed action for handlers to act on,
 * and the next render shows the outcome. The panel stacks a header, a scrolling file list, the
 * message row and a footer. Small text helpers decide labels, badges and the spinner frame apart
 * from the drawing.
 */
#include "kelmora/terminal/view/git/git_changes_panel.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "input/header_kit.hpp"
#include "kelmora/git_status/status_model.hpp"
#include "kelmora/terminal/view/git/commit_message.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/popups/pane_menus.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/elements/selectable.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/ui_components/tool_tip.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;
using kit::framed;
using kit::text;
using kit::weighted;
using rich_output::RichLook;
using rich_output::text_colour;
using rich_output::tint;
using rich_output::to_color;
using rich_output::with_alpha;

namespace {

// commit_spinner_index wraps at ten to match this array, so a change in the number of frames has
// to be made in both places.
constexpr std::array<std::string_view, 10> kSpinnerFrames = {"\u280b", "\u2819", "\u2839", "\u2838",
                                                             "\u283c", "\u2834", "\u2826", "\u2827",
                                                             "\u2807", "\u280f"};

// An empty row that takes the leftover width, which pushes the children added after it to the far
// end.
el::ElementPtr spacer() {
  return el::Flexible::tight(1, el::boxed(el::Flex::row()));
}

// Only the first side is switched on. File rows, the message row and the footer each draw their
// own line this way, so stacked parts are divided by one line and not two.
el::Decoration top_border(sc::ColorU color) {
  el::Decoration d;
  d.border_fill = sc::Fill::solid(color);
  d.border_width = 1;
  d.border_sides = {true, false, false, false};
  return d;
}

// The tool-tip centred 6 px under a hovered button, kept inside the window.
el::ElementPtr with_hover_tool_tip(el::ElementPtr child, bool hovered, std::string label,
                                   const RichLook& look) {
  // The stack and its overlay exist only while the pointer is over the button; otherwise the child
  // goes back unwrapped.
  if (!hovered) return child;
  const theme::ThemeColors& c = look.colors;
  pembraui_core::ui_components::ComponentStyle style;
  style.font_family = look.font;
  style.font_size = 11;
  style.text_color = text_colour(c, 229);
  style.background = sc::Fill::solid(tint(c, 10));
  style.border = sc::Fill::solid(tint(c, 16));
  style.border_width = 1;
  style.corner_radii = sc::uniform_corner_radii(6);
  style.padding = el::EdgeInsets{5, 8, 5, 8};
  el::PositionSpec x;
  x.anchor_alignment = el::AnchorPoint::Center;
  x.child_alignment = el::AnchorPoint::Center;
  x.policy = 2;
  el::PositionSpec y;
  y.anchor_alignment = el::AnchorPoint::End;
  y.child_alignment = el::AnchorPoint::Start;
  y.offset = 6;
  y.policy = 2;
  return el::boxed(el::Stack()
                       .with_child(std::move(child))
                       // Under a row at the foot of the file list the tip falls outside
                       // the list's clip: it paints on an overlay layer of its own.
                       .with_positioned_child(
                           el::boxed(el::Overlay(pembraui_core::ui_components::render_tool_tip(
                               style, std::move(label)))),
                           el::ChildPositioning(x, y)));
}

// A button with its own mouse state: `build` draws it for the hovered flag read once.
template <typename Build>
el::ElementPtr hover_button(TerminalView& view, const std::string& id, TerminalAction action,
                            std::string tool_tip, const RichLook& look, Build build) {
  // The state is looked up by id and outlives this element tree, which is how hovering carries
  // over from one render to the next. Two buttons sharing an id would light up together.
  el::MouseStateHandle state = view.element_states.mouse_state_for(id);
  const bool hovered = state.get().is_hovered;
  // Called straight away, before this function returns, so callers may pass lambdas that capture
  // their locals by reference.
  el::ElementPtr content = build(hovered);
  // The inner lambda refers to the local content and moves it out, so it can deliver the content
  // once and only while this function is running. The hovered flag was read earlier because the
  // state handle is moved away here.
  auto button = el::boxed(
      el::Hoverable(std::move(state), [&](const el::MouseState&) { return std::move(content); })
          .with_cursor(el::Cursor::PointingHand)
          .on_click(push_on_click(std::move(action))));
  // The tip is stacked beside the Hoverable, not put inside it, so it is not part of the button's
  // own content.
  return with_hover_tool_tip(std::move(button), hovered, std::move(tool_tip), look);
}

// A plain button: the left mouse press pushes the action (when there is one).
el::ElementPtr press_button(el::ElementPtr child, std::optional<TerminalAction> action) {
  // The action is copied into the handler because the press comes after this function has
  // returned.
  return el::boxed(
      el::EventHandler(std::move(child))
          .on_left_mouse_down([action = std::move(action)](core::EventContext& ecx,
                                                           core::AppContext&, core::Vector2F) {
            if (action) ecx.dispatch_typed_action_to_top_view(*action);
            // The result is the same with or without an action, so a disabled button answers a
            // press just as an enabled one does.
            return true;
          }));
}

// One line of the file list: badge, name, directory, line counts, then the stage and discard
// buttons. The staged flag comes from the view's own set of ticked paths, not from the git index.
el::ElementPtr git_change_row(TerminalView& view, const git_status::GitFileStat& file, bool staged,
                              const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU green = to_color(c.normal[2]);
  const sc::ColorU red = to_color(c.normal[1]);
  // A badge without a colour of its own falls back to a faded foreground colour below.
  const FileBadge badge = file_badge(file.name);
  auto row =
      el::Flex::row().with_spacing(7).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(el::boxed(
      el::Container(text(badge.letter, look.scaled(9), sc::ColorU{255, 255, 255, 255}, look))
          .with_padding({1, 3, 1, 3})
          .with_decoration(
              framed(badge.color ? to_color(*badge.color) : with_alpha(c.foreground, 153),
                     std::nullopt, 3))));
  row.add_child(weighted(file.name, look.scaled(12), text_colour(c, 229), look));
  row.add_child(text(file.dir, look.scaled(11), text_colour(c, 153), look));
  row.add_child(spacer());
  row.add_child(text(fmt::format("+{}", file.added), look.scaled(11.5f), green, look));
  row.add_child(text(fmt::format("-{}", file.removed), look.scaled(11.5f), red, look));
  // The path in the id gives each row its own hover state. The same action is pushed whether the
  // file is staged or not, so its handler has to work out the direction; only the sign, colours
  // and tip follow the flag here.
  row.add_child(hover_button(
      view, "stage_file_btn:" + file.path, TerminalAction{actions::StageBranchFile{file.path}},
      staged ? "Unstage" : "Stage", look, [&](bool) {
        return el::boxed(el::Container(text(staged ? "\u2212" : "+", look.scaled(14),
                                            staged ? text_colour(c, 153) : green, look))
                             .with_padding({3, 5, 3, 5})
                             .with_decoration(framed(tint(c, staged ? 10 : 5),
                                                     staged ? tint(c, 16) : green, 4)));
      }));
  row.add_child(hover_button(
      view, "discard_file_btn:" + file.path, TerminalAction{actions::DiscardBranchFile{file.path}},
      "Discard changes", look, [&](bool hovered) {
        return el::boxed(el::Container(el::Icon::of(el::IconKind::Undo2,
                                                    text_colour(c, hovered ? 229 : 153), 13))
                             .with_padding({3, 5, 3, 5})
                             .with_decoration(framed(tint(c, hovered ? 15 : 10), tint(c, 16), 4)));
      }));
  // The border and the fill share one decoration, and a staged row gets the stronger tint, 10
  // against 5.
  el::Decoration fill = top_border(tint(c, 16));
  fill.background = sc::Fill::solid(tint(c, staged ? 10 : 5));
  return el::boxed(
      el::Container(el::boxed(std::move(row))).with_padding({8, 12, 8, 12}).with_decoration(fill));
}

el::ElementPtr git_commit_row(TerminalView& view, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  auto row =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  // An empty row stands in until the commit editor has a view id, so the framed box is drawn
  // either way.
  el::ElementPtr editor = el::boxed(el::Flex::row());
  if (auto id = view.commit_editor().view_id()) editor = std::make_unique<el::ChildView>(*id);
  row.add_child(
      el::Flexible::tight(1, el::boxed(el::Container(std::move(editor))
                                           .with_padding({6, 10, 6, 10})
                                           .with_decoration(framed(tint(c, 10), tint(c, 16), 5)))));
  // While a message is being generated the label takes the place of the button, so a second
  // request cannot be started from here.
  if (view.git_panel.op == GitOpState::GeneratingCommitMessage) {
    const std::string frame(kSpinnerFrames[commit_spinner_index(std::chrono::system_clock::now())]);
    // Asks for a repaint after 100 ms, the same step commit_spinner_index uses for one frame.
    // Without it the spinner would move only when something else caused a redraw.
    row.add_child(std::make_unique<el::RepaintAfter>(
        std::chrono::milliseconds(100),
        el::boxed(el::Container(text(frame + " Generating\u2026", look.scaled(11.5f),
                                     text_colour(c, 102), look))
                      .with_padding({5, 8, 5, 8})
                      .with_decoration(framed(std::nullopt, tint(c, 16), 5)))));
  } else {
    row.add_child(press_button(
        el::boxed(
            el::Container(text("\u2726 Generate", look.scaled(11.5f), to_color(c.accent), look))
                .with_padding({5, 8, 5, 8})
                .with_decoration(framed(std::nullopt, to_color(c.accent), 5))),
        TerminalAction{actions::GenerateBranchCommitMsg{}}));
  }
  auto column =
      el::Flex::column().with_spacing(4).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(el::boxed(std::move(row)));
  // Tells the user what Generate would send before it is pressed. The text is empty when nothing
  // is staged, and the line is then left out instead of taking up space.
  const std::string scope = generate_scope_text(
      std::vector<std::string>(view.staged_paths.begin(), view.staged_paths.end()));
  if (!scope.empty()) {
    column.add_child(text(scope, look.scaled(11), text_colour(c, 102), look, true));
  }
  return el::boxed(el::Container(el::boxed(std::move(column)))
                       .with_padding({8, 10, 6, 10})
                       .with_decoration(top_border(tint(c, 16))));
}

el::ElementPtr git_changes_footer(TerminalView& view, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const std::size_t staged = view.staged_paths.size();
  const GitOpState op = view.git_panel.op;
  // Committing needs at least one staged path and no other git operation under way. Two staged
  // files during message generation, for example, still leave the button disabled.
  const bool enabled = staged > 0 && op == GitOpState::None;
  auto row =
      el::Flex::row().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(staged > 0 ? text(fmt::format("{} staged", staged), look.scaled(11),
                                  to_color(c.normal[2]), look)
                           : text("None staged", look.scaled(11), text_colour(c, 102), look));
  row.add_child(spacer());
  // When disabled, the button keeps its place with dimmer colours and carries no action, so a
  // press dispatches nothing.
  row.add_child(press_button(
      el::boxed(el::Container(text(commit_button_label(op, staged), look.scaled(11.5f),
                                   text_colour(c, enabled ? 229 : 102), look))
                    .with_padding({5, 10, 5, 10})
                    .with_decoration(framed(tint(c, enabled ? 10 : 5), tint(c, 16), 5))),
      enabled ? std::optional<TerminalAction>(actions::CommitBranchChanges{}) : std::nullopt));
  row.add_child(press_button(
      el::boxed(
          el::Container(text("\u2191 Commit & Push", look.scaled(11.5f),
                             op != GitOpState::None ? text_colour(c, 102) : to_color(c.normal[4]),
                             look))
              .with_padding({5, 10, 5, 10})
              .with_decoration(framed(std::nullopt, tint(c, 16), 5))),
      TerminalAction{actions::CommitAndPushBranch{}}));
  return el::boxed(el::Container(el::boxed(std::move(row)))
                       .with_padding({7, 10, 8, 10})
                       .with_decoration(top_border(tint(c, 16))));
}

}  // namespace

// Picks the badge from the text after the last dot, comparing case exactly: "main.rs" gives R,
// "MAIN.RS" gives the plain dot.
FileBadge file_badge(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so ".gitignore" gets the plain badge, as does a
  // name with no dot.
  if (dot == std::string_view::npos || dot == 0) return {"\u00b7", std::nullopt};
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "rs") return {"R", theme::Rgba{222, 110, 38, 255}};
  if (ext == "ts" || ext == "tsx") return {"T", theme::Rgba{49, 120, 198, 255}};
  if (ext == "js" || ext == "jsx") return {"J", theme::Rgba{247, 223, 30, 255}};
  if (ext == "py") return {"P", theme::Rgba{55, 118, 171, 255}};
  if (ext == "go") return {"G", std::nullopt};
  return {"\u00b7", std::nullopt};
}

std::string changed_files_summary(std::size_t count) {
  return fmt::format("{} {} changed", count, count == 1 ? "file" : "files");
}

// A running commit wins over the count. Otherwise 0 gives "Commit", 1 gives "Commit 1 file" and 3
// gives "Commit 3 files".
std::string commit_button_label(GitOpState op, std::size_t staged) {
  if (op == GitOpState::Committing) return "Committing\u2026";
  if (staged == 0) return "Commit";
  return fmt::format("Commit {} {}", staged, staged == 1 ? "file" : "files");
}

// For ".env" and "a.cpp" the line says the diff of 1 file is sent and that .env is left out. An
// empty list gives an empty string, which the message row takes as nothing to show.
std::string generate_scope_text(const std::vector<std::string>& staged) {
  if (staged.empty()) return {};
  // Uses the same split as commit_message_files, so the name rules live in one place.
  const CommitMessageFiles files = commit_message_files(staged);
  std::string line = files.sent.empty()
                         ? std::string("Generate sends nothing: every staged file looks secret")
                         : fmt::format("Generate sends the staged diff of {} {}", files.sent.size(),
                                       files.sent.size() == 1 ? "file" : "files");
  // The first left-out path brings the lead-in and later ones a comma; with none left out, the
  // line ends after the count.
  for (std::size_t i = 0; i < files.left_out.size(); ++i) {
    line += i == 0 ? " \u00b7 leaves out " : ", ";
    line += files.left_out[i];
  }
  return line;
}

// The frame comes from the clock alone, so no counter has to be stored. At 1234 ms since the
// epoch, 1234 / 100 is 12 and 12 % 10 picks frame 2.
std::size_t commit_spinner_index(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // A time before the epoch would give a negative remainder, which turns into a huge index once
  // cast to an unsigned type.
  if (ms.count() < 0) return 0;
  return static_cast<std::size_t>((ms.count() / 100) % 10);
}

el::ElementPtr render_git_changes_panel(TerminalView& view, core::AppContext& app) {
  (void)app;
  // A null element means there is no panel to place. The same answer covers a closed panel, a
  // missing model or snapshot, and an empty change list, so callers have to check for it.
  if (!view.git_panel.branch_diff_open) return nullptr;
  const auto* model = view.git_status();
  if (model == nullptr || !model->git_status_snapshot()) return nullptr;
  const std::vector<git_status::GitFileStat> files = model->git_status_snapshot()->files;
  if (files.empty()) return nullptr;

  const RichLook look{view.theme, view.font_family_id, terminal_font_size()};
  const theme::ThemeColors& c = look.colors;
  // Totals over all listed files, staged or not.
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  for (const auto& file : files) {
    added += file.added;
    removed += file.removed;
  }
  // A count, as the handlers keep it: a staged path the list no longer shows still counts.
  const bool all_staged = view.staged_paths.size() == files.size();

  auto header =
      el::Flex::row().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  header.add_child(weighted(changed_files_summary(files.size()), 12.5f, text_colour(c, 229), look));
  header.add_child(
      text(fmt::format("+{}", added), look.scaled(11.5f), to_color(c.normal[2]), look));
  header.add_child(
      text(fmt::format("-{}", removed), look.scaled(11.5f), to_color(c.normal[1]), look));
  header.add_child(spacer());
  // This id and the two below have no path in them, since each of these buttons appears once in
  // the panel.
  header.add_child(hover_button(
      view, "discard_all_btn", TerminalAction{actions::DiscardAllBranchChanges{}}, "Discard all",
      look, [&](bool hovered) {
        return el::boxed(el::Container(el::Icon::of(el::IconKind::Undo2, to_color(c.normal[1]), 16))
                             .with_padding({4, 4, 4, 4})
                             .with_decoration(framed(hovered ? tint(c, 15) : sc::ColorU{0, 0, 0, 0},
                                                     std::nullopt, 4)));
      }));
  // One button serves both directions: its action, tip and sign all turn on all_staged, so they
  // cannot disagree within a render.
  header.add_child(hover_button(
      view, "stage_all_btn",
      all_staged ? TerminalAction{actions::UnstageAllBranchFiles{}}
                 : TerminalAction{actions::StageAllBranchFiles{}},
      all_staged ? "Unstage all" : "Stage all", look, [&](bool hovered) {
        return el::boxed(
            el::Container(text(all_staged ? "\u2212" : "+", look.scaled(16),
                               all_staged ? text_colour(c, 153) : to_color(c.normal[2]), look))
                .with_padding({2, 5, 2, 5})
                .with_decoration(
                    framed(hovered ? tint(c, 15) : sc::ColorU{0, 0, 0, 0}, std::nullopt, 4)));
      }));
  header.add_child(hover_button(
      view, "branch_diff_close_btn", TerminalAction{actions::ToggleBranchDiff{}}, "Close", look,
      [&](bool hovered) {
        return el::boxed(el::Container(el::Icon::of(el::IconKind::XClose,
                                                    text_colour(c, hovered ? 229 : 153), 12))
                             .with_padding({4, 4, 4, 4}));
      }));

  auto list = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // Rows keep the snapshot's order, and each one looks up its path in the staged set.
  for (const auto& file : files) {
    list.add_child(git_change_row(view, file, view.staged_paths.contains(file.path), look));
  }

  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(
      el::boxed(el::Container(el::boxed(std::move(header))).with_padding({8, 12, 8, 8})));
  // Only the file list is inside the scrolling part, so the header, message row and footer stay in
  // view however many files changed. The scroll position is kept in the view between renders.
  column.add_child(
      kit::scrolling_list(el::boxed(std::move(list)), view.scrolls.branch_diff, 160, c));
  column.add_child(git_commit_row(view, look));
  column.add_child(git_changes_footer(view, look));
  return el::boxed(el::Container(el::boxed(std::move(column)))
                       .with_margin({0, 12, 6, 12})
                       .with_decoration(framed(tint(c, 5), tint(c, 16), 8)));
}

// Gives null when there is no error, which with_commit_error_card uses to leave the pane alone.
el::ElementPtr render_commit_error_card(TerminalView& view) {
  if (!view.git_panel.error) return nullptr;
  const GitPanelError& error = *view.git_panel.error;
  const RichLook look{view.theme, view.font_family_id, terminal_font_size()};
  const theme::ThemeColors& c = look.colors;
  auto header = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  header.add_child(
      el::Flexible::tight(1, text(error.title, 11.5f, to_color(c.normal[1]), look, true)));
  // Once the details have been copied, a label replaces the copy button for as long as the flag
  // stays set.
  if (view.git_panel.commit_error_copied) {
    header.add_child(el::boxed(el::Container(text("Copied!", 11, to_color(c.normal[2]), look))
                                   .with_padding({2, 4, 2, 4})));
  } else {
    // The action carries its own copy of the details, so it does not depend on the error still
    // being there when the press comes.
    header.add_child(press_button(
        el::boxed(el::Container(el::Icon::of(el::IconKind::Copy, text_colour(c, 102), 11))
                      .with_padding({2, 4, 2, 4})),
        TerminalAction{actions::CopyCommitError{error.details}}));
  }
  header.add_child(press_button(
      el::boxed(el::Container(el::Icon::of(el::IconKind::XClose, text_colour(c, 102), 13))
                    .with_padding({4, 8, 4, 4})),
      TerminalAction{actions::DismissCommitError{}}));
  // The selection lives in the view's panel state, so it is still there when the card is rebuilt.
  // The callback has nothing to do when the selection changes.
  auto details = el::boxed(el::SelectableArea(
      view.git_panel.error_selection,
      el::boxed(el::Container(text(error.details, 11, text_colour(c, 153), look, true))
                    .with_padding({6, 0, 0, 0})),
      [](std::optional<std::string>, core::EventContext&, core::AppContext&) {}));
  auto body = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  body.add_child(el::boxed(std::move(header)));
  body.add_child(kit::scrolling_list(std::move(details), view.scrolls.render_2, 200, c));
  // The card may be narrower than 360 but never wider, and the wrapped text folds within that.
  // Height has no bound here; the scrolling list around the details deals with long output.
  return std::make_unique<el::ConstrainedBox>(el::ConstrainedBox(
      el::boxed(el::Container(el::boxed(std::move(body)))
                    .with_padding({10, 12, 10, 12})
                    .with_decoration(framed(tint(c, 10), tint(c, 16), 6))),
      core::Vector2F{0, 0}, core::Vector2F{360, std::numeric_limits<float>::infinity()}));
}

el::ElementPtr with_commit_error_card(TerminalView& view, el::ElementPtr pane) {
  el::ElementPtr card = render_commit_error_card(view);
  // The pane is moved only after this check, so with no error it goes back to the caller
  // unwrapped.
  if (!card) return pane;
  el::PositionSpec x;
  // End to end with an offset of -12 puts the card's right edge 12 inside the pane's: at 788 in a
  // pane 800 wide.
  x.anchor_alignment = el::AnchorPoint::End;
  x.child_alignment = el::AnchorPoint::End;
  x.offset = -12;
  // Copied once x is complete, so the card sits the same 12 above the bottom edge. A change to x
  // meant for one axis has to come after this line.
  el::PositionSpec y = x;
  // The card is stacked over the pane, so showing it does not change the pane's layout.
  return el::boxed(el::Stack()
                       .with_child(std::move(pane))
                       .with_positioned_child(std::move(card), el::ChildPositioning(x, y)));
}

}  // namespace kelmora::terminal::view
