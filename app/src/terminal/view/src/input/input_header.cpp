/*
 * Builds the element tree of the pane's input header from the view's state: a bar of chips, the
 * attached blocks, the input row with its agent toolbar, and lines for searches, workflows and
 * corrections. render_input_header puts the whole together from smaller builders, which return
 * elements and send presses and clicks back as typed actions instead of changing the view's menus
 * or modes themselves. Hover looks depend on mouse states kept in view.element_states under string
 * ids, so an id has to stay the same from build to build. Session state is read under the
 * session's mutex, in short scopes that end before elements are built. Editor state that can
 * change without the pane being told is read later, by an element that builds its child at layout.
 */
#include "kelmora/terminal/view/input/input_header.hpp"

#include "input/header_kit.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "console/text_util.hpp"
#include "fmt/format.h"
#include "input_editor/input_bar_text.hpp"
#include "kelmora/git_status/status_model.hpp"
#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/terminal/rich_output/tool_tip.hpp"
#include "kelmora/terminal/view/input/slash_commands.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/popups/model_menu.hpp"
#include "kelmora/terminal/view/popups/pane_menus.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/elements/wrap.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;
using rich_output::RichLook;
using rich_output::text_colour;
using rich_output::tint;
using rich_output::to_color;
using rich_output::with_alpha;

namespace kit {

el::Decoration framed(std::optional<sc::ColorU> background, std::optional<sc::ColorU> border,
                      float radius) {
  el::Decoration d;
  if (background) d.background = sc::Fill::solid(*background);
  // An absent border and a fully transparent one differ: the transparent colour still sets the 1
  // px width. chip_button relies on this to keep a chip's size when its ring disappears.
  if (border) {
    d.border_fill = sc::Fill::solid(*border);
    d.border_width = 1;
    d.border_sides = {true, true, true, true};
  }
  d.corner_radius = sc::uniform_corner_radii(radius);
  return d;
}

// The family comes from the look, but the size is used as given. Callers pass look.scaled(...) for
// text that follows the terminal's font size and a plain number, such as the 11 of a tool tip, for
// text that keeps its size.
el::ElementPtr text(std::string content, float size, sc::ColorU color, const RichLook& look,
                    bool wrap) {
  pembraui_core::text_layout::LineStyle line;
  line.font_size = size;
  line.family = look.font;
  return std::make_unique<el::Text>(
      std::move(el::Text(std::move(content), line, color).with_soft_wrap(wrap)));
}

// One weight step heavier than the default text.
el::ElementPtr weighted(std::string content, float size, sc::ColorU color, const RichLook& look) {
  pembraui_core::text_layout::LineStyle line;
  line.font_size = size;
  line.family = look.font;
  return std::make_unique<el::Text>(
      el::Text(std::move(content), line, color)
          .with_soft_wrap(false)
          .with_font_properties(pembraui_core::fonts::FontStyle::Normal,
                                rich_output::kWeightMedium));
}

el::ElementPtr scrolling_list(el::ElementPtr column, const ScrollStateHandle& scroll,
                              float max_height, const theme::ThemeColors& c) {
  auto scrollable = el::boxed(el::Scrollable::vertical(
      scroll, std::move(column), el::ScrollbarWidth{},
      {sc::Fill::solid(tint(c, 16)), sc::Fill::solid(with_alpha(c.foreground, 153)),
       sc::Fill::solid(tint(c, 5))}));
  // The minimum of zero lets a short column keep its own height; the maximum makes a taller one
  // scroll. The infinite width adds no limit of its own, so the menu around the list decides how
  // wide it is.
  return std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(std::move(scrollable), core::Vector2F{0, 0},
                         core::Vector2F{std::numeric_limits<float>::infinity(), max_height}));
}

// The empty row inside draws nothing and has no size of its own; the exact constraint supplies it.
// resize_grip puts a decoration around such a box to get its bar.
el::ElementPtr blank_box(core::Vector2F size) {
  return el::ConstrainedBox::exactly(size, el::boxed(el::Flex::row()));
}

el::ElementPtr spinner_icon(std::uint64_t frame, sc::ColorU color, float size) {
  // The counter may run on without being reset, because the remainder picks the file: frame 11
  // gives spinner-11, frame 12 gives spinner-00 again. The two digits are part of the file names,
  // so frame 3 needs spinner-03.
  return el::ConstrainedBox::exactly(
      {size, size}, std::make_unique<el::Icon>(
                        fmt::format("icons/spinner-{:02}.svg", frame % kSpinnerIconFrames), color));
}

el::ElementPtr resize_grip(el::MouseStateHandle state, float padding, const theme::ThemeColors& c) {
  el::Decoration bar;
  bar.background = sc::Fill::solid(tint(c, 16));
  bar.corner_radius = sc::uniform_corner_radii(2);
  el::ElementPtr content = el::boxed(
      el::Container(el::boxed(el::Align(
                        {0, 0}, el::boxed(el::Container(blank_box({36, 4})).with_decoration(bar)))))
          .with_padding({padding, 0, padding, 0}));
  // The content is built beforehand and moved out of the closure, which is why the lambda is
  // mutable. It can hand the content over just once; a second run would return a null pointer.
  return el::boxed(el::Hoverable(std::move(state), [content = std::move(content)](
                                                       const el::MouseState&) mutable {
                     return std::move(content);
                   }).with_cursor(el::Cursor::ResizeUpDown));
}

el::ElementPtr push_on_left_press(el::ElementPtr child, TerminalAction action) {
  return el::boxed(
      el::EventHandler(std::move(child))
          .on_left_mouse_down([action = std::move(action)](core::EventContext& ecx,
                                                           core::AppContext&, core::Vector2F) {
            // The lambda is not mutable, so the action stays in the closure unchanged and a later
            // press on the same element sends it again.
            ecx.dispatch_typed_action_to_top_view(action);
            return true;
          }));
}

el::ElementPtr anchor_chip_popup(el::ElementPtr chip, el::ElementPtr popup) {
  el::PositionSpec x;
  x.policy = 2;
  el::PositionSpec y;
  // Y grows downwards, so the negative offset lifts the pop-up off the chip. Since the pop-up is
  // aligned by its end edge, a taller one grows upwards and its lower edge stays where it is.
  y.offset = -6;
  y.child_alignment = el::AnchorPoint::End;
  y.policy = 2;
  // The chips wrap onto rows that clip what they paint: the pop-up, which opens over the
  // block list, paints on an overlay layer of its own.
  return el::boxed(el::Stack()
                       .with_child(std::move(chip))
                       .with_positioned_child(el::boxed(el::Overlay(std::move(popup))),
                                              el::ChildPositioning(x, y)));
}

}  // namespace kit

namespace {

// An element built anew at each layout. The editor changes its vim mode and hints without
// telling the pane, and a pane's tree is built again only when the pane itself changes;
// what the header shows of the editor's state is therefore read as each frame is laid out.
class BuiltAtLayout final : public el::Element {
 public:
  using Build = std::function<el::ElementPtr(core::AppContext&)>;
  explicit BuiltAtLayout(Build build) : build_(std::move(build)) {}

  core::Vector2F layout(core::Vector2F min, core::Vector2F max, el::LayoutContext& ctx,
                        core::AppContext& app) override {
    // The child of the previous layout is destroyed here, so state that must outlast a frame, such
    // as hover, has to live outside the built tree. The result is used on the next line without a
    // test: the build function must not return null.
    child_ = build_(app);
    return child_->layout(min, max, ctx, app);
  }
  // Until the first layout there is no child. This call and paint then do nothing, size and origin
  // are none, and events are reported as not handled.
  void after_layout(el::AfterLayoutContext& ctx, core::AppContext& app) override {
    if (child_) child_->after_layout(ctx, app);
  }
  void paint(core::Vector2F origin, el::PaintContext& ctx, core::AppContext& app) override {
    if (child_) child_->paint(origin, ctx, app);
  }
  std::optional<core::Vector2F> size() const override {
    return child_ ? child_->size() : std::nullopt;
  }
  std::optional<el::ElementOrigin> origin() const override {
    return child_ ? child_->origin() : std::nullopt;
  }
  bool dispatch_event(const core::Event& event, core::EventContext& cx,
                      core::AppContext& app) override {
    return child_ && child_->dispatch_event(event, cx, app);
  }

 private:
  // Run at each layout, so it has to give a full result each time and must not use up what it
  // captured.
  Build build_;
  // Null before the first layout; afterwards the tree made by the latest one, owned by this
  // element.
  el::ElementPtr child_;
};

// `build` given the pane's main editor as the frame is laid out; nothing while the pane is
// gone.
el::ElementPtr from_editor_at_layout(const TerminalView& view,
                                     std::function<el::ElementPtr(const InputEditorPort&)> build) {
  // The closure keeps a weak handle, since the element may be laid out when the pane has already
  // closed and a captured reference to the view would then dangle. The handle is upgraded anew at
  // each layout.
  const core::WeakViewHandle<TerminalView> pane(view.own_view.window, view.own_view.view);
  return std::make_unique<BuiltAtLayout>(
      [pane, build = std::move(build)](core::AppContext& app) -> el::ElementPtr {
        const auto handle = app.upgrade(pane);
        const TerminalView* current = handle ? app.read_view(*handle) : nullptr;
        // An empty column stands in for the missing editor because BuiltAtLayout needs a child
        // that is not null.
        if (current == nullptr) return el::boxed(el::Flex::column());
        return build(current->input_editor());
      });
}

using kit::anchor_chip_popup;
using kit::framed;
using kit::push_on_left_press;
using kit::scrolling_list;
using kit::spinner_icon;
using kit::text;
using kit::weighted;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A theme with a translucent background (an image behind it) shows through the header.
sc::ColorU opaque_background(const theme::ThemeColors& c) {
  // Alpha 255 gives the theme's colour; a lower one, even 254, gives a fully transparent fill, not
  // a translucent one. The header's nested boxes each paint this fill, and translucent layers laid
  // over one another would add up to a darker or denser patch.
  return c.background.a == 255 ? to_color(c.background) : sc::ColorU{0, 0, 0, 0};
}

// A bar of the input area: the background, a faint rule along its top.
el::Decoration ruled_bar(const theme::ThemeColors& c) {
  el::Decoration d;
  d.background = sc::Fill::solid(opaque_background(c));
  d.border_fill = sc::Fill::solid(tint(c, 16));
  d.border_width = 1;
  // The first flag is the top side and the third the bottom one; popup_list_row sets the third to
  // draw its rule under a row.
  d.border_sides = {true, false, false, false};
  return d;
}

struct ChatModeRow {
  std::string_view name;
  std::string_view description;
};
// The order is a contract with ChatMode: agent_toolbar casts the picked row's index to that type
// and casts the view's mode back to find its row. Picking Plan, at index 1, sends the mode with
// value 1. Moving a row means moving its enumerator too, and adding one also means raising the
// literal 5 in the toolbar's bounds test.
constexpr std::array<ChatModeRow, 5> kChatModes = {{
    {"Agent", "Autonomous multi-step execution"},
    {"Plan", "Research and a reviewable plan first"},
    {"Debug", "Reproduce, instrument, and root-cause bugs"},
    {"Multitask", "Fan out parallel sub-agents"},
    {"Ask", "Read-only questions and answers"},
}};

// Stands in for the rows of a pop-up list that has none to show, either because the list is still
// loading or because the folder has no subdirectories.
el::ElementPtr note_row(std::string content, const RichLook& look) {
  return el::boxed(
      el::Container(text(std::move(content), look.scaled(11), text_colour(look.colors, 102), look))
          .with_padding({8, 8, 8, 8}));
}

// The card does not remove itself. A dismissal sends the close action to the top view, and the
// card is gone once the header is built again with the menu's open flag off.
el::ElementPtr dismissable(el::ElementPtr card, TerminalAction close) {
  return el::boxed(
      el::Dismiss(std::move(card))
          .on_dismiss([close = std::move(close)](core::EventContext& ecx, core::AppContext&) {
            ecx.dispatch_typed_action_to_top_view(close);
          }));
}

// The working-directory chip, with the folder picker above it while that is open.
el::ElementPtr folder_chip(TerminalView& view, const std::filesystem::path& cwd,
                           const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const bool open = view.git_panel.folder_menu_open;
  auto chip = chip_button(view.element_states, look, "folder-chip", el::IconKind::Folder,
                          text_colour(c, open ? 229 : 153),
                          console::input_editor::abbreviate_cwd(cwd.string()), open,
                          actions::ToggleFolderMenu{}, "Working directory — click to change");
  if (!open) return chip;
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // The farthest of four ancestors first, the parent last.
  std::vector<std::filesystem::path> ancestors;
  // Each step goes to the parent, four at most. For /a/b the walk stores /a, then /, and ends
  // there because a root has no relative part. For the same reason it stores nothing when cwd is
  // the root itself. For /a/b/c/d/e it stores /a/b/c/d down to /a and leaves the root out.
  for (std::filesystem::path p = cwd; p.has_relative_path() && ancestors.size() < 4;) {
    p = p.parent_path();
    ancestors.push_back(p);
    if (!p.has_relative_path()) break;
  }
  // The walk stored the parent first, so the list is read backwards to put the farthest ancestor
  // on top. The test compares k before lowering it: with three ancestors k runs 2, 1, 0, and with
  // none the body never runs, so the unsigned index cannot wrap inside it.
  for (std::size_t k = ancestors.size(); k-- > 0;) {
    const std::filesystem::path& ancestor = ancestors[k];
    // A root path has no filename, so its whole text is used as the name.
    const std::string name =
        ancestor.has_filename() ? ancestor.filename().string() : ancestor.string();
    column.add_child(menu_row(view.element_states, look, "folder-up-" + std::to_string(k),
                              "../" + name, el::IconKind::ArrowUp, text_colour(c, 153),
                              actions::ChangeDirectory{ancestor.string()}));
  }
  // An absent listing and an empty one mean different things: the first is still being read, the
  // second has arrived without a name in it.
  if (!view.git_panel.folder_list) {
    column.add_child(note_row("Loading…", look));
  } else if (view.git_panel.folder_list->names.empty()) {
    column.add_child(note_row("No subdirectories", look));
  } else {
    // Targets are joined to the directory the listing was taken from, not to cwd. Should the two
    // differ for a moment after a change of directory, a row still leads to the folder it names.
    const FolderListing& listing = *view.git_panel.folder_list;
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
      column.add_child(
          menu_row(view.element_states, look, "folder-in-" + std::to_string(i), listing.names[i],
                   el::IconKind::Folder, text_colour(c, 229),
                   actions::ChangeDirectory{(listing.dir / listing.names[i]).string()}));
    }
  }
  auto card =
      menu_frame(scrolling_list(el::boxed(std::move(column)), view.scrolls.folder_list, 240, c),
                 c.background, c.foreground);
  return anchor_chip_popup(std::move(chip),
                           dismissable(std::move(card), actions::CloseFolderMenu{}));
}

// The branch chip, with the branch picker above it while that is open.
el::ElementPtr branch_chip(TerminalView& view, const std::string& branch, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const bool open = view.git_panel.branch_menu_open;
  auto chip = chip_button(view.element_states, look, "branch-chip", el::IconKind::GitBranch,
                          to_color(c.accent), branch, open, actions::ToggleBranchMenu{},
                          "Current branch — click to switch or create");
  if (!open) return chip;
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  auto list = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  // As with the folders, an absent list means that the branches are still being read. An empty
  // list that has arrived shows no row and no note, just the name field under the rule.
  if (!view.git_panel.branch_list) {
    list.add_child(note_row("Loading branches…", look));
  } else {
    const auto& names = *view.git_panel.branch_list;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The current branch is found by comparing names with the one in the git status. The check
      // mark is added to the label alone; the action carries the bare name, so the mark cannot end
      // up in the name of a branch.
      const bool current = names[i] == branch;
      list.add_child(menu_row(view.element_states, look, "branch-" + std::to_string(i),
                              current ? names[i] + "  ✓" : names[i], el::IconKind::GitBranch,
                              current ? to_color(c.accent) : text_colour(c, 229),
                              actions::SwitchBranch{names[i], false}));
    }
  }
  // The names scroll inside their own box of at most 220 px. The rule, the name field and its hint
  // are added to the outer column, so they stay in view however long the list is.
  column.add_child(scrolling_list(el::boxed(std::move(list)), view.scrolls.branch_list, 220, c));
  el::Decoration rule;
  rule.background = sc::Fill::solid(tint(c, 16));
  // An empty column has no height of its own; the minimum of 1 makes the rule show, and the equal
  // maximum keeps it a hairline.
  column.add_child(el::boxed(el::Container(std::make_unique<el::ConstrainedBox>(el::ConstrainedBox(
                                               el::boxed(el::Flex::column()), core::Vector2F{0, 1},
                                               core::Vector2F{kInfinity, 1})))
                                 .with_margin({4, 0, 4, 0})
                                 .with_decoration(rule)));
  el::ElementPtr field;
  // An editor that has a view is embedded as a child view. One without a view is drawn as its
  // current text. render_input_header makes the same choice for the main input.
  if (auto editor = view.branch_name_editor().view_id()) {
    field = std::make_unique<el::ChildView>(*editor);
  } else {
    field = text(view.branch_name_editor().text(), look.scaled(12), text_colour(c, 229), look);
  }
  column.add_child(el::boxed(el::Container(std::move(field))
                                 .with_padding({4, 8, 4, 8})
                                 .with_decoration(framed(tint(c, 10), tint(c, 16), 5))));
  column.add_child(el::boxed(
      el::Container(text("Enter to create branch", look.scaled(10), text_colour(c, 102), look))
          .with_padding({3, 8, 0, 0})));
  auto card = menu_frame(el::boxed(std::move(column)), c.background, c.foreground);
  return anchor_chip_popup(std::move(chip),
                           dismissable(std::move(card), actions::CloseBranchMenu{}));
}

el::ElementPtr diff_chip(TerminalView& view, std::uint32_t added, std::uint32_t removed,
                         const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const auto green = to_color(c.normal[2]);
  el::MouseStateHandle state = view.element_states.mouse_state_for("chip-diff");
  // Hover is copied out before the handle is moved into the Hoverable, because the builder lambda
  // and the tool tip below both need it. The lambda ignores its own mouse argument, so the chip's
  // look and its tip cannot disagree within one build.
  const bool hovered = state.get().is_hovered;
  const bool active = view.git_panel.branch_diff_open || hovered;
  // The panel opens on the press, as the toolbar's buttons act.
  auto chip = push_on_left_press(
      el::boxed(el::Hoverable(
                    std::move(state),
                    [&](const el::MouseState&) -> el::ElementPtr {
                      auto label = el::Flex::row().with_spacing(5);
                      label.add_child(
                          text("+" + std::to_string(added), look.scaled(12), green, look));
                      label.add_child(text("-" + std::to_string(removed), look.scaled(12),
                                           to_color(c.normal[1]), look));
                      // Both looks have the same padding, radius and 1 px border, so the chip and
                      // its neighbours do not shift when it lights up. A change to chip_frame's
                      // measures has to be repeated in the lit branch.
                      if (!active)
                        return chip_frame(el::boxed(std::move(label)), c.background, c.foreground);
                      return el::boxed(el::Container(el::boxed(std::move(label)))
                                           .with_padding({4, 9, 4, 9})
                                           .with_decoration(framed(tint(c, 15), green, 5)));
                    })
                    .with_cursor(el::Cursor::PointingHand)),
      actions::ToggleBranchDiff{});
  return with_tooltip(std::move(chip), hovered, diff_chip_tool_tip(added, removed), look);
}

sc::ColorU count_color(GitCountChip::Color color, const theme::ThemeColors& c) {
  switch (color) {
    case GitCountChip::Color::Green:
      return to_color(c.normal[2]);
    case GitCountChip::Color::Yellow:
      return to_color(c.normal[3]);
    // Blue leaves the switch and shares the final return, which also gives a result for a value
    // outside the enumeration.
    case GitCountChip::Color::Blue:
      break;
  }
  return to_color(c.normal[4]);
}

// The shell's own prompt line, for a shell that reports neither hooks nor prompt marks;
// none otherwise.
std::optional<el::ElementPtr> prompt_line(TerminalView& view, const RichLook& look) {
  std::optional<model::OutputLine> line;
  {
    // The lock covers the reading of the session alone. The line is moved out as a value of its
    // own, and the text elements are built after the lock is released.
    std::lock_guard lock(view.session()->mutex);
    const model::TerminalSessionState& s = view.session()->state;
    // One sign of either kind is enough: a shell that reports its prompt gets none here, and the
    // input row then starts with its chevron.
    if (s.hooks_seen || s.prompt_marks_seen) return std::nullopt;
    std::vector<model::OutputLine> lines = session_cursor_row_line(s, view.colors);
    if (lines.empty()) return std::nullopt;
    line = std::move(lines.front());
  }
  auto column = el::Flex::column();
  std::string joined;
  std::vector<pembraui_core::text_layout::StyleRun> runs;
  // The spans become one string with one style run each, so that the prompt is laid out as a
  // single text. A run's start and end are byte offsets in the joined string: spans of 2 and 3
  // bytes give the runs 0 to 2 and 2 to 5. Empty spans are skipped, as their runs would cover
  // nothing. A span without a colour of its own takes the normal text colour.
  for (const auto& span : line->spans) {
    if (span.text.empty()) continue;
    pembraui_core::text_layout::StyleRun run;
    run.start = joined.size();
    joined += span.text;
    run.end = joined.size();
    run.family = look.font;
    run.run_style.color = span.fg ? sc::ColorU{span.fg->r, span.fg->g, span.fg->b, span.fg->a}
                                  : text_colour(look.colors, 229);
    runs.push_back(run);
  }
  // A line made of empty spans still returns an element, an empty one, so the input row then shows
  // neither a prompt nor the chevron.
  if (!joined.empty()) {
    pembraui_core::text_layout::LineStyle style;
    style.font_size = 14;
    style.family = look.font;
    column.add_child(std::make_unique<el::Text>(
        el::Text(std::move(joined), style, text_colour(look.colors, 229), std::move(runs))
            .with_soft_wrap(false)));
  }
  return el::boxed(el::Container(el::boxed(std::move(column))));
}

// Declared ahead because agent_toolbar, which comes before the definition, hangs this panel over
// its history button.
el::ElementPtr history_panel(TerminalView& view, const RichLook& look);

// The filled accent button of the toolbar's right end, its content cut out of the fill.
el::ElementPtr send_button_frame(el::ElementPtr content, std::uint8_t emphasis,
                                 TerminalAction action, const theme::ThemeColors& c) {
  // The emphasis is the alpha of the accent fill; the toolbar lowers it to fade the send button,
  // while stop_button passes the accent's own alpha.
  auto button = el::boxed(
      el::Container(
          el::boxed(el::Container(std::move(content)).with_padding({7.5f, 7.5f, 7.5f, 7.5f})))
          .with_decoration(framed(with_alpha(c.accent, emphasis), std::nullopt, 7)));
  // This padding lies outside the press handler, so a press in the gap beside the button does
  // nothing.
  return el::boxed(el::Container(push_on_left_press(std::move(button), std::move(action)))
                       .with_padding({0, 4, 0, 0}));
}

// The button that stops the agent's run: a square cut out of the accent fill.
el::ElementPtr stop_button(const theme::ThemeColors& c) {
  el::Decoration square;
  square.background = sc::Fill::solid(to_color(c.background));
  square.corner_radius = sc::uniform_corner_radii(2);
  // The empty row gives the square no size, so the equal minimum and maximum set it to 12 by 12.
  auto content = std::make_unique<el::ConstrainedBox>(el::ConstrainedBox(
      el::boxed(el::Container(el::boxed(el::Flex::row())).with_decoration(square)),
      core::Vector2F{12, 12}, core::Vector2F{12, 12}));
  return send_button_frame(std::move(content), c.accent.a, actions::StopAgentStream{}, c);
}

el::ElementPtr agent_toolbar(TerminalView& view, const AgentTurnCounts& agent,
                             const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU accent = to_color(c.accent);
  auto row =
      el::Flex::row().with_spacing(6).with_main_axis_size_max(true).with_cross_axis_alignment(
          el::CrossAxisAlignment::Center);

  // Attach.
  row.add_child(push_on_left_press(
      el::boxed(
          el::Container(
              el::Icon::of(el::IconKind::Plus,
                           view.pending_attachments.empty() ? text_colour(c, 153) : accent, 16))
              .with_padding({3, 5, 3, 5})),
      actions::OpenFilePicker{}));

  // The mode trigger, with its menu above it while open.
  const bool menu_open = view.popups.mode_menu_open;
  // The mode's number is also its row in kChatModes. A number outside the table shows the first
  // name on the trigger, and in the menu no row is marked as selected, since no index equals it.
  const std::size_t selected = static_cast<std::size_t>(view.chat_mode);
  el::MouseStateHandle trigger_state = view.element_states.mouse_state_for("mode-menu-trigger");
  // The handle is moved into the Hoverable below, so hover is read first. An open menu keeps its
  // trigger lit after the pointer has left it for the menu.
  const bool trigger_lit = menu_open || trigger_state.get().is_hovered;
  // The toolbar's buttons and the menu's rows act on the press, as the attach button does.
  auto trigger = push_on_left_press(
      el::boxed(
          el::Hoverable(
              std::move(trigger_state),
              [&](const el::MouseState&) -> el::ElementPtr {
                auto label = el::Flex::row().with_spacing(5).with_cross_axis_alignment(
                    el::CrossAxisAlignment::Center);
                label.add_child(weighted(std::string(kChatModes[selected < 5 ? selected : 0].name),
                                         look.scaled(11.5f), accent, look));
                label.add_child(el::Icon::of(
                    menu_open ? el::IconKind::ChevronDown : el::IconKind::ChevronUp, accent, 11));
                return el::boxed(el::Container(el::boxed(std::move(label)))
                                     .with_padding({3, 9, 3, 7})
                                     .with_decoration(framed(
                                         trigger_lit ? with_alpha(c.accent, 46) : tint(c, 10),
                                         std::nullopt, 6)));
              })
              .with_cursor(el::Cursor::PointingHand)),
      actions::ToggleModeMenu{});
  if (menu_open) {
    auto rows = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
    for (std::size_t i = 0; i < kChatModes.size(); ++i) {
      const ChatModeRow& mode = kChatModes[i];
      const bool is_selected = i == selected;
      rows.add_child(push_on_left_press(
          el::boxed(el::Hoverable(
                        view.element_states.mouse_state_for("mode-row-" + std::string(mode.name)),
                        [&](const el::MouseState& mouse) -> el::ElementPtr {
                          auto content =
                              el::Flex::column().with_spacing(1).with_cross_axis_alignment(
                                  el::CrossAxisAlignment::Start);
                          content.add_child(weighted(std::string(mode.name), look.scaled(12.5f),
                                                     is_selected ? accent : text_colour(c, 229),
                                                     look));
                          content.add_child(text(std::string(mode.description), look.scaled(10.5f),
                                                 text_colour(c, 153), look,
                                                 /*wrap=*/true));
                          // Selection outranks hover: the selected row keeps its accent fill while
                          // the pointer is on it, and the other rows go from tint 10 to tint 15.
                          const sc::ColorU fill = is_selected        ? with_alpha(c.accent, 30)
                                                  : mouse.is_hovered ? tint(c, 15)
                                                                     : tint(c, 10);
                          return el::boxed(el::Container(el::boxed(std::move(content)))
                                               .with_padding({6, 10, 6, 10})
                                               .with_decoration(framed(fill, std::nullopt, 5)));
                        })
                        .with_cursor(el::Cursor::PointingHand)),
          actions::SetChatMode{static_cast<ChatMode>(i)}));
    }
    auto menu = el::boxed(el::Container(el::boxed(std::move(rows)))
                              .with_padding({4, 4, 4, 4})
                              .with_decoration(framed(tint(c, 5), tint(c, 16), 8)));
    // The trigger is moved into a stack that takes its place, so the row gets exactly one child
    // whether the menu is open or not.
    trigger = anchor_chip_popup(
        std::move(trigger),
        std::make_unique<el::ConstrainedBox>(el::ConstrainedBox(
            std::move(menu), core::Vector2F{250, 0}, core::Vector2F{250, kInfinity})));
  }
  row.add_child(std::move(trigger));
  row.add_child(render_model_menu(view, look));

  // The conversation history button.
  el::MouseStateHandle history_state = view.element_states.mouse_state_for("history-panel-trigger");
  const bool history_hovered = history_state.get().is_hovered;
  const bool history_lit = view.popups.history_panel_open || history_hovered;
  auto history = push_on_left_press(
      el::boxed(
          el::Hoverable(std::move(history_state),
                        [&](const el::MouseState&) -> el::ElementPtr {
                          return el::boxed(
                              el::Container(el::Icon::of(el::IconKind::History,
                                                         history_lit ? accent : text_colour(c, 153),
                                                         15))
                                  .with_padding({4, 6, 4, 6})
                                  .with_decoration(framed(history_lit ? with_alpha(c.accent, 46)
                                                                      : sc::ColorU{0, 0, 0, 0},
                                                          std::nullopt, 6)));
                        })
              .with_cursor(el::Cursor::PointingHand)),
      actions::ToggleHistoryPanel{});
  // The panel and the tip would open in the same place above the button, so the tip is made only
  // while the panel is closed, even though the pointer is still on the button just after it opens.
  if (view.popups.history_panel_open) {
    history = anchor_chip_popup(std::move(history), history_panel(view, look));
  } else {
    history = with_tooltip(std::move(history), history_hovered, "Session history", look);
  }
  row.add_child(std::move(history));

  // How full the model's context is, once the controller has counted it for a model the
  // account knows.
  if (!agent.model.empty()) {
    // context_meter also gives none for a count or a window of zero, so the item is left out of
    // the row instead of reading 0%.
    if (auto meter = context_meter(agent.context_tokens, view.context_window_of(agent.model))) {
      const sc::ColorU color = meter->level == ContextMeter::Level::Full   ? to_color(c.normal[1])
                               : meter->level == ContextMeter::Level::High ? text_colour(c, 229)
                                                                           : text_colour(c, 153);
      row.add_child(
          el::boxed(el::Container(text(std::move(meter->text), look.scaled(11.5f), color, look))
                        .with_padding({3, 4, 3, 4})));
    }
  }

  // The free width, then voice and send or stop. In a pane too narrow for the whole row the
  // items before the free width give way, cut off at its end, so that voice and send stay
  // at the pane's right edge and nothing paints over the pane beside it. (The pop-ups of
  // those items paint on overlay layers of their own, above the cut.)
  auto toolbar =
      el::Flex::row().with_spacing(6).with_main_axis_size_max(true).with_cross_axis_alignment(
          el::CrossAxisAlignment::Center);
  // The minimum width of zero allows this box to be narrower than the items in it, and the clip
  // cuts off what then sticks out. Without the clip the items would paint over voice and send.
  toolbar.add_child(
      el::Flexible::tight(1, std::make_unique<el::ConstrainedBox>(
                                 el::ConstrainedBox(el::boxed(std::move(row)), core::Vector2F{0, 0},
                                                    core::Vector2F{kInfinity, kInfinity})
                                     .with_clip(true))));
  const sc::ColorU red = to_color(c.normal[1]);
  el::Decoration voice;
  voice.corner_radius = sc::uniform_corner_radii(4);
  sc::ColorU mic = text_colour(c, 153);
  // Outside these two states the microphone is dim and has no border. While starting, the accent
  // colours both icon and border; while listening, red does. One variable feeds both, so they
  // change together.
  if (view.dictation.voice == VoiceState::Starting ||
      view.dictation.voice == VoiceState::Listening) {
    mic = view.dictation.voice == VoiceState::Starting ? accent : red;
    voice.border_fill = sc::Fill::solid(mic);
    voice.border_width = 1;
    voice.border_sides = {true, true, true, true};
  }
  // While the engine starts, the spinner turns in place of the microphone.
  el::ElementPtr voice_icon = view.dictation.voice == VoiceState::Starting
                                  ? spinner_icon(view.dictation.spinner_frame, mic, 16)
                                  : el::Icon::of(el::IconKind::Microphone, mic, 16);
  toolbar.add_child(push_on_left_press(
      el::boxed(
          el::Container(std::move(voice_icon)).with_padding({3, 5, 3, 5}).with_decoration(voice)),
      actions::ToggleVoiceInput{}));
  // During a run the stop button takes the place of send. The early return keeps the two from
  // appearing together, so this button cannot submit a second request while the first is running.
  if (agent.run_active) {
    toolbar.add_child(stop_button(c));
    return el::boxed(std::move(toolbar));
  }
  std::uint8_t emphasis = c.accent.a;
  // Text that is empty after trimming fades the button to alpha 110. It is a matter of looks
  // alone: the button still sends Submit when pressed, and what happens with an empty input is up
  // to the handler of that action.
  if (console::trim_unicode(view.input_editor().text()).empty()) emphasis = 110;
  toolbar.add_child(
      send_button_frame(el::Icon::of(el::IconKind::ArrowUp, to_color(c.background), 16), emphasis,
                        actions::Submit{}, c));
  return el::boxed(std::move(toolbar));
}

// The offered correction of a failed command: the corrected line with the Enter key, and
// the Tab key that applies it.
el::ElementPtr correction_hint(const PaneCorrection& offer, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU dim = text_colour(c, 153);
  // Both key pictures go through this helper, so the Enter icon and the word Tab get the same
  // frame. The hint attaches no handler of its own; it merely tells which keys to use.
  const auto key_cap = [&](el::ElementPtr content) {
    return el::boxed(el::Container(std::move(content))
                         .with_padding({1, 5, 1, 5})
                         .with_decoration(framed(std::nullopt, tint(c, 16), 3)));
  };
  auto first =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  first.add_child(
      weighted(offer.correction.command, look.scaled(12.5f), text_colour(c, 229), look));
  first.add_child(key_cap(el::Icon::of(el::IconKind::CornerDownLeft, dim, 9)));
  auto second =
      el::Flex::row().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  second.add_child(key_cap(text("Tab", look.scaled(9), dim, look)));
  second.add_child(
      text("apply correction · " + offer.correction.label, look.scaled(11), dim, look));
  auto column =
      el::Flex::column().with_spacing(4).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  column.add_child(el::boxed(std::move(first)));
  column.add_child(el::boxed(std::move(second)));
  el::Decoration fill;
  fill.background = sc::Fill::solid(opaque_background(c));
  return el::boxed(
      el::Container(
          el::boxed(el::Container(el::boxed(std::move(column))).with_margin({8, 0, 0, 0})))
          .with_padding({0, 12, 12, 12})
          .with_decoration(fill));
}

// One row of a pop-up list above the input, on `background`, with a rule under every row but
// the list's last.
el::ElementPtr popup_list_row(el::Flex row, sc::ColorU background, bool last,
                              const theme::ThemeColors& c) {
  el::Decoration d;
  d.background = sc::Fill::solid(background);
  // The last row goes without a rule because the card's own border already closes the list there.
  if (!last) {
    d.border_fill = sc::Fill::solid(tint(c, 16));
    d.border_width = 1;
    d.border_sides = {false, false, true, false};
  }
  return el::boxed(
      el::Container(el::boxed(std::move(row))).with_padding({7, 10, 7, 10}).with_decoration(d));
}

// The framed card, 280 px wide, that holds a pop-up list's rows.
el::ElementPtr popup_list_card(el::Flex rows, const theme::ThemeColors& c) {
  // The width is fixed, while the height has no limit and nothing in the card scrolls, so the card
  // becomes as tall as its rows.
  auto card = el::boxed(el::Container(el::boxed(std::move(rows)))
                            .with_decoration(framed(tint(c, 5), tint(c, 16), 8)));
  return std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(std::move(card), core::Vector2F{280, 0}, core::Vector2F{280, kInfinity}));
}

// The slash commands the input's word begins, above the input area; none when it matches
// none.
el::ElementPtr slash_palette(TerminalView& view, const std::vector<const SlashCommand*>& matches,
                             const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  // The stored selection may date from a longer list, so it is held to the last row: a stored 7
  // with three matches lights row 2. The list must not be empty, since an unsigned 0 minus 1 wraps
  // to the largest value and limits nothing. render_input_header tests for that before it calls.
  const std::size_t highlighted = std::min(view.popups.slash_palette_selected, matches.size() - 1);
  auto rows = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  for (std::size_t i = 0; i < matches.size(); ++i) {
    // Hover state is kept under the command's name, not its position, so it stays with the command
    // while typing narrows the list and moves the rows.
    const SlashCommand& command = *matches[i];
    const bool lit = i == highlighted;
    const bool last = i + 1 == matches.size();
    // The row runs its command on the press, as the other pop-up lists over the input do.
    rows.add_child(kit::push_on_left_press(
        el::boxed(el::Hoverable(
                      view.element_states.mouse_state_for("slash-row-" + std::string(command.name)),
                      [&](const el::MouseState& mouse) -> el::ElementPtr {
                        auto row = el::Flex::row().with_spacing(10).with_cross_axis_alignment(
                            el::CrossAxisAlignment::Center);
                        row.add_child(weighted(std::string(command.name), look.scaled(12.5f),
                                               lit ? to_color(c.accent) : text_colour(c, 229),
                                               look));
                        row.add_child(std::make_unique<el::Flexible>(
                            1.0f, true,
                            text(std::string(command.description), look.scaled(10.5f),
                                 text_colour(c, 153), look)));
                        // The highlighted row keeps its accent fill under the pointer. Hover
                        // changes the tint of the other rows but not the stored selection.
                        return popup_list_row(std::move(row),
                                              lit                ? with_alpha(c.accent, 30)
                                              : mouse.is_hovered ? tint(c, 15)
                                                                 : tint(c, 5),
                                              last, c);
                      })
                      .with_cursor(el::Cursor::PointingHand)),
        actions::RunSlashCommand{std::string(command.name)}));
  }
  return popup_list_card(std::move(rows), c);
}

// The past conversations above the history button while its panel is open.
el::ElementPtr history_panel(TerminalView& view, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  auto rows = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  const auto& summaries = view.conversation_summaries;
  if (summaries.empty()) {
    rows.add_child(el::boxed(el::Container(text("No past conversations yet", look.scaled(11.5f),
                                                text_colour(c, 153), look))
                                 .with_padding({10, 10, 10, 10})));
  }
  // One reading of the clock serves the whole list, so the ages agree with one another. It is
  // taken in milliseconds since the epoch to match the summaries' creation times.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const auto& summary = summaries[i];
    // A creation time ahead of this clock would give a negative age, and the cast to unsigned
    // below would turn that into an enormous one. Holding it at 0 shows "just now" instead. An age
    // of 90,000 ms becomes 90 seconds and reads "1m ago".
    const std::int64_t age_ms =
        std::max<std::int64_t>(0, now_ms - summary.first_created_at_unix_ms);
    const std::string age = relative_time_text(static_cast<std::uint64_t>(age_ms / 1000));
    // The agent port makes the title from the first stored kind. An empty string is passed as
    // none, so the port does not get an empty text to parse. Without a port each row gets the same
    // fixed title.
    const std::string title =
        view.agent_port() ? view.agent_port()->conversation_title(
                                summary.first_kind_json.empty()
                                    ? std::nullopt
                                    : std::optional<std::string_view>(summary.first_kind_json))
                          : std::string("Conversation");
    const bool last = i + 1 == summaries.size();
    // Hover is kept under the conversation's id, so it follows the conversation when the list
    // changes. Unlike the slash commands, these rows act on a click and not on the press.
    rows.add_child(el::boxed(
        el::Hoverable(view.element_states.mouse_state_for("history-row-" +
                                                          summary.conversation_id.to_string()),
                      [&](const el::MouseState& mouse) -> el::ElementPtr {
                        auto row = el::Flex::row().with_spacing(10).with_cross_axis_alignment(
                            el::CrossAxisAlignment::Center);
                        row.add_child(el::Flexible::tight(
                            1, text(title, look.scaled(12.5f), text_colour(c, 229), look)));
                        row.add_child(text(age, look.scaled(10.5f), text_colour(c, 153), look));
                        return popup_list_row(std::move(row),
                                              mouse.is_hovered ? tint(c, 15) : tint(c, 5), last, c);
                      })
            .with_cursor(el::Cursor::PointingHand)
            .on_click(push_on_click(actions::ResumeConversation{summary.conversation_id}))));
  }
  return popup_list_card(std::move(rows), c);
}

// One chip per attached block; a click anywhere on a chip detaches its block.
el::ElementPtr attached_blocks_row(TerminalView& view, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  auto chips = el::Wrap::row().with_spacing(6).with_run_spacing(6).with_main_axis_size_max(true);
  // The handlers outlive this call, so they capture the view's id and the block's id by value. The
  // action is addressed to this very pane, where push_on_left_press would send it to the view on
  // top.
  const core::EntityId own = view.own_view.view;
  for (const model::BlockId block : view.attached_blocks) {
    auto content =
        el::Flex::row().with_spacing(4).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    content.add_child(el::Icon::of(el::IconKind::Terminal, text_colour(c, 153), 12));
    content.add_child(text("Block #" + std::to_string(block), 11, text_colour(c, 153), look));
    content.add_child(el::Icon::of(el::IconKind::XClose, text_colour(c, 102), 12));
    chips.add_child(el::boxed(
        el::EventHandler(chip_frame(el::boxed(std::move(content)), c.background, c.foreground))
            .on_left_mouse_down(
                [own, block](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
                  ecx.dispatch_typed_action(own, TerminalAction{actions::DetachBlock{block}});
                  return true;
                })));
  }
  return el::boxed(el::Container(el::boxed(std::move(chips)))
                       .with_padding({8, 12, 8, 12})
                       .with_decoration(ruled_bar(c)));
}

// A line under the input that tells which search or workflow the input is in.
el::ElementPtr banner_line(std::string content, std::uint8_t alpha, const RichLook& look) {
  // The alpha sets how strongly the line reads: 102 for the notes on open searches, 153 for the
  // workflow line. The size of 11 does not follow the terminal's font size.
  el::Decoration fill;
  fill.background = sc::Fill::solid(opaque_background(look.colors));
  return el::boxed(
      el::Container(el::boxed(el::Container(text(std::move(content), 11,
                                                 text_colour(look.colors, alpha), look))
                                  .with_margin({4, 0, 0, 0})))
          .with_padding({0, 12, 12, 12})
          .with_decoration(fill));
}

}  // namespace

// An index past the last argument, or a workflow without arguments, leaves the quoted name empty
// instead of reading outside the list. With the arguments host and port, index 1 names port.
std::string workflow_argument_line(const std::string& workflow,
                                   const std::vector<std::string>& args, std::size_t index) {
  return "Workflow: " + workflow + " · Shift+Tab cycles args · editing `" +
         (index < args.size() ? args[index] : std::string()) + "`";
}

// The limits are exclusive and the divisions drop the remainder, so ages round down: 59 gives "59s
// ago", 60 gives "1m ago", 3599 gives "59m ago" and 172800 gives "2d ago". Days are the largest
// unit, however old the entry is.
std::string relative_time_text(std::uint64_t s) {
  if (s < 10) return "just now";
  if (s < 60) return std::to_string(s) + "s ago";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  if (s < 86400) return std::to_string(s / 3600) + "h ago";
  return std::to_string(s / 86400) + "d ago";
}

el::ElementPtr with_tooltip(el::ElementPtr child, bool show, std::string content,
                            const RichLook& look) {
  // A hidden tip adds no wrapper, so the tree changes shape as the pointer comes and goes. The
  // callers keep hover in a mouse state outside the tree, which is why it survives that change.
  if (!show) return child;
  const theme::ThemeColors& c = look.colors;
  // The tip keeps one size whatever the terminal's font size: it is the program's hint, not
  // the terminal's text.
  auto tip = el::boxed(el::Container(text(std::move(content), 11, text_colour(c, 229), look))
                           .with_padding({4, 8, 4, 8})
                           .with_decoration(framed(tint(c, 10), tint(c, 16), 4)));
  // The chips bar clips what its rows paint: the tip, above the bar, paints on an overlay
  // layer of its own.
  return rich_output::with_tip_above(std::move(child), el::boxed(el::Overlay(std::move(tip))));
}

// Without an action the chip is a plain label: it has no pointing hand, takes no click and does
// not light up on hover, though its tip still appears. Icon and label can each be left out. The id
// selects the stored hover state, so two chips shown together need different ids.
el::ElementPtr chip_button(ElementStateMaps& states, const RichLook& look, const std::string& id,
                           std::optional<el::IconKind> icon, sc::ColorU color,
                           std::optional<std::string> label, bool active,
                           std::optional<TerminalAction> action, std::string tool_tip) {
  const theme::ThemeColors& c = look.colors;
  el::MouseStateHandle state = states.mouse_state_for(id);
  const bool hovered = state.get().is_hovered;
  const bool highlighted = active || (action && hovered);
  // The lambda captures the parameters by reference and moves the label out. It therefore has to
  // run before this function returns, and a second run would find the label already moved away.
  el::Hoverable hoverable(std::move(state), [&](const el::MouseState&) -> el::ElementPtr {
    auto row =
        el::Flex::row().with_spacing(5).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    if (icon) row.add_child(el::Icon::of(*icon, color, 16));
    if (label) row.add_child(text(std::move(*label), look.scaled(12), color, look));
    return el::boxed(el::Container(el::boxed(std::move(row)))
                         .with_padding({4, 9, 4, 9})
                         // The highlight shows no ring; its border stays, unseen, so a chip
                         // keeps its size as it lights up.
                         .with_decoration(highlighted
                                              ? framed(tint(c, 15), sc::ColorU{0, 0, 0, 0}, 5)
                                              : framed(tint(c, 10), tint(c, 16), 5)));
  });
  el::ElementPtr chip;
  if (action) {
    chip = el::boxed(std::move(hoverable)
                         .with_cursor(el::Cursor::PointingHand)
                         .on_click(push_on_click(std::move(*action))));
  } else {
    chip = el::boxed(std::move(hoverable));
  }
  // The tip depends on hover and not on the highlight: a chip that stays lit because it is active
  // shows its tip only while the pointer is on it.
  return with_tooltip(std::move(chip), hovered, std::move(tool_tip), look);
}

// The callers here end the id with the row's index, so hover belongs to a place in the list and
// not to the entry now shown there. The label is moved into the text by the builder, as in
// chip_button.
el::ElementPtr menu_row(ElementStateMaps& states, const RichLook& look, const std::string& id,
                        std::string label, el::IconKind icon, sc::ColorU color,
                        TerminalAction action) {
  const theme::ThemeColors& c = look.colors;
  return el::boxed(
      el::Hoverable(states.mouse_state_for(id),
                    [&](const el::MouseState& mouse) -> el::ElementPtr {
                      auto row = el::Flex::row().with_spacing(6).with_cross_axis_alignment(
                          el::CrossAxisAlignment::Center);
                      row.add_child(el::Icon::of(icon, color, 12));
                      row.add_child(text(std::move(label), look.scaled(11.5f), color, look));
                      el::Decoration d;
                      // Without hover the row sets no background, and the fill of the menu's card
                      // shows through.
                      if (mouse.is_hovered) d.background = sc::Fill::solid(tint(c, 10));
                      d.corner_radius = sc::uniform_corner_radii(4);
                      return el::boxed(el::Container(el::boxed(std::move(row)))
                                           .with_padding({4, 8, 4, 8})
                                           .with_margin({0, 4, 0, 4})
                                           .with_decoration(d));
                    })
          .with_cursor(el::Cursor::PointingHand)
          .on_click(push_on_click(std::move(action))));
}

// The second colour is mixed into the first, 5% for the fill and 16% for the border. Callers pass
// background and foreground, so the card stands out slightly on a light theme and on a dark one.
// The width is fixed at 260 px but the height is free: a list that may grow long has to be wrapped
// in scrolling_list first.
el::ElementPtr menu_frame(el::ElementPtr child, theme::Rgba a, theme::Rgba b) {
  auto card = el::boxed(el::Container(std::move(child))
                            .with_padding({4, 4, 4, 4})
                            .with_decoration(framed(to_color(theme::mix(a, b, 0.05f)),
                                                    to_color(theme::mix(a, b, 0.16f)), 4)));
  return std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(std::move(card), core::Vector2F{260, 0}, core::Vector2F{260, kInfinity}));
}

// Padding, radius and border width equal those of chip_button and of the lit diff chip. The three
// have to change together, or chips in one bar will differ in size.
el::ElementPtr chip_frame(el::ElementPtr child, theme::Rgba background, theme::Rgba foreground) {
  return el::boxed(
      el::Container(std::move(child))
          .with_padding({4, 9, 4, 9})
          .with_decoration(framed(to_color(theme::mix(background, foreground, 0.10f)),
                                  to_color(theme::mix(background, foreground, 0.16f)), 5)));
}

// The notice, the editor's hints and the turn count go through this one builder, so the lines
// around the input share one size, colour and gap.
el::ElementPtr render_hint_line(std::string content, const RichLook& look) {
  return el::boxed(
      el::Container(text(std::move(content), look.scaled(11), text_colour(look.colors, 153), look))
          .with_padding({4, 0, 0, 0}));
}

std::string format_token_count(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  // One decimal, the tie going to the even tenth.
  const auto tenths = [](std::uint64_t value, std::uint64_t unit) {
    // The value is counted in tenths with integers, which avoids floating-point error at the ties.
    // For 1250 and unit 1000 the step is 100, q is 12 and r is 50, an exact half; 12 is even and
    // stays, giving 1.2. For 1350 q is 13, odd, and goes up to 14, giving 1.4. For 1260 r is 60,
    // above half, and the result is 1.3.
    const std::uint64_t step = unit / 10;
    std::uint64_t q = value / step;
    const std::uint64_t r = value % step;
    if (r * 2 > step || (r * 2 == step && q % 2 == 1)) ++q;
    return fmt::format("{}.{}", q / 10, q % 10);
  };
  // Below 1000 the number is shown exactly, without a unit. From there on one decimal is always
  // shown, so 1000 reads 1.0K and 1000000 reads 1.0M.
  if (n < 1'000'000) return tenths(n, 1000) + "K";
  return tenths(n, 1'000'000) + "M";
}

std::optional<ContextMeter> context_meter(std::uint64_t tokens, std::uint64_t window) {
  // A window of zero means there is nothing to measure against and would make the division below
  // meaningless; a count of zero means there is nothing to show yet.
  if (tokens == 0 || window == 0) return std::nullopt;
  const double share = std::round(static_cast<double>(tokens) / static_cast<double>(window) * 100);
  ContextMeter meter;
  // Clamped before the cast, so a count larger than the window reads 100% while the text beside it
  // still gives both real figures.
  meter.percent = static_cast<std::uint32_t>(std::clamp(share, 0.0, 100.0));
  // The level is chosen from the rounded percentage, so colour and number agree. 150000 of 200000
  // is 75% and High; 179200 of 200000 is 89.6%, which rounds to 90 and is Full.
  meter.level = meter.percent >= 90   ? ContextMeter::Level::Full
                : meter.percent >= 75 ? ContextMeter::Level::High
                                      : ContextMeter::Level::Normal;
  meter.text = fmt::format("{}% · {}/{}", meter.percent, format_token_count(tokens),
                           format_token_count(window));
  return meter;
}

InputModeTexts input_mode_texts(bool agent_mode, bool locked, bool autodetection) {
  const std::string mode = agent_mode ? "✦ agent" : "shell";
  InputModeTexts out;
  // For the label the lock comes before auto-detection: a pinned shell shows the lock even while
  // detection is on, and "auto" appears just when the mode may still change by itself.
  if (locked) {
    out.label = "🔒 " + mode;
  } else if (autodetection) {
    out.label = "auto · " + mode;
  } else {
    out.label = mode;
  }
  // The tip looks at the setting first, the reverse of the label's order. With detection off there
  // is no automatic mode to return to, so the lock makes no difference to the text.
  if (!autodetection) {
    out.tool_tip = "Auto-detection is off in Settings — click to switch mode";
  } else if (locked) {
    // The chip sends the same ToggleInputTypeLock in each state. These texts promise what the next
    // click does, a pinned shell going to pinned agent and a pinned agent back to automatic, so
    // they have to be kept in step with the handler of that action.
    out.tool_tip = agent_mode ? "Pinned to agent — click to return to auto-detect"
                              : "Pinned to shell — click to pin to agent";
  } else {
    out.tool_tip = std::string("Auto-detecting — currently ") + (agent_mode ? "agent" : "shell") +
                   ". Click to pin it.";
  }
  return out;
}

std::vector<GitCountChip> git_count_chips(const git_status::GitRepoStatus& s, GitOpState op) {
  std::vector<GitCountChip> chips;
  // Changed and untracked files are separate counts; the chip appears when their sum is not zero
  // and shows that sum.
  if (s.changed + s.untracked != 0) {
    GitCountChip chip;
    chip.id = "chip-changes";
    chip.label = "● " + std::to_string(s.changed + s.untracked);
    chip.tool_tip =
        fmt::format("{} staged · {} modified · {} untracked", s.staged, s.unstaged, s.untracked);
    // Green means that the next commit would take in everything: some files are staged and none is
    // left modified or untracked. With 3 staged files and 1 untracked one the chip is yellow.
    chip.color = s.staged != 0 && s.unstaged == 0 && s.untracked == 0 ? GitCountChip::Color::Green
                                                                      : GitCountChip::Color::Yellow;
    chips.push_back(std::move(chip));
  }
  // A running push shows its chip whatever the ahead count is, and the chip has no action, so a
  // second push cannot be started from it. Both forms share one id and with it one hover state.
  if (op == GitOpState::Pushing) {
    chips.push_back({"chip-ahead", "↑ pushing…", "Pushing to origin…", GitCountChip::Color::Blue,
                     true, std::nullopt});
  } else if (s.ahead != 0) {
    chips.push_back({"chip-ahead", "↑" + std::to_string(s.ahead),
                     std::to_string(s.ahead) + " commit(s) to push — click to push to origin",
                     GitCountChip::Color::Blue, false, actions::PushBranchChanges{}});
  }
  // Pulling follows the same pattern. The operation holds one value at a time, so during a push
  // this chip keeps its count and its action, and the ahead chip does the same during a pull.
  if (op == GitOpState::Pulling) {
    chips.push_back({"chip-behind", "↓ pulling…", "Pulling from origin…", GitCountChip::Color::Blue,
                     true, std::nullopt});
  } else if (s.behind != 0) {
    chips.push_back({"chip-behind", "↓" + std::to_string(s.behind),
                     std::to_string(s.behind) + " commit(s) to pull — click to pull from origin",
                     GitCountChip::Color::Blue, false, actions::PullBranchChanges{}});
  }
  return chips;
}

// The number is an index into the names, and one past the last reads NORMAL. This numbering is not
// the editor's, so render_input_header translates first. Mode 2 with the pending keys 2d gives
// "VIM VISUAL 2d".
std::string vim_badge_text(std::uint8_t mode, std::string_view pending_keys) {
  static constexpr std::string_view kNames[] = {"NORMAL", "INSERT", "VISUAL", "VLINE"};
  std::string out = "VIM " + std::string(kNames[mode < 4 ? mode : 0]);
  if (!pending_keys.empty()) out += " " + std::string(pending_keys);
  return out;
}

std::string diff_chip_tool_tip(std::uint32_t added, std::uint32_t removed) {
  return fmt::format("+{} / -{} uncommitted lines — click to review and commit", added, removed);
}

el::ElementPtr render_agent_command_bar(TerminalView& view) {
  AgentPort* agent = view.agent_port();
  // Null means that no bar is to be shown, so the caller has to test the result. The pointer is
  // tested first because the last condition goes through it.
  if (agent == nullptr || !view.runs_agent_command() || !agent->turn_counts().run_active) {
    return nullptr;
  }
  const theme::ThemeColors& c = view.theme;
  auto row =
      el::Flex::row().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  // An empty flexible item takes up the free width and so pushes the stop button to the far end of
  // the bar.
  row.add_child(el::Flexible::tight(1, el::boxed(el::Flex::row())));
  // The saved name includes the pane's id, so that bars in several panes do not share one entry.
  row.add_child(
      std::make_unique<el::SavePosition>("agent_command_stop_" + view.pane_id, stop_button(c)));
  return el::boxed(el::Container(el::boxed(std::move(row)))
                       .with_padding({6, 12, 6, 8})
                       .with_decoration(ruled_bar(c)));
}

el::ElementPtr render_input_header(TerminalView& view, core::AppContext& app) {
  const RichLook look{view.theme, view.font_family_id, terminal_font_size()};
  const theme::ThemeColors& c = look.colors;
  std::filesystem::path cwd;
  {
    // The state is used under the lock and the directory is copied out. The scope must end before
    // prompt_line runs, as that takes the same mutex. While a command's output is active there is
    // no header at all, and the caller gets null.
    std::lock_guard lock(view.session()->mutex);
    const model::TerminalSessionState& s = view.session()->state;
    if (command_output_active(s)) return nullptr;
    cwd = s.cwd;
  }
  std::optional<el::ElementPtr> leading = prompt_line(view, look);
  // Without a git port or without a snapshot the status is none, and the bar then holds just the
  // folder chip.
  const std::optional<git_status::GitRepoStatus> status =
      view.git_status() ? view.git_status()->git_status_snapshot() : std::nullopt;

  // The chips bar.
  auto chips = el::Wrap::row().with_spacing(6).with_run_spacing(6).with_main_axis_size_max(true);
  chips.add_child(folder_chip(view, cwd, look));
  if (status) {
    chips.add_child(branch_chip(view, status->branch, look));
    // The list is a temporary that lives as long as the loop, so label, action and tip can be
    // moved out of it instead of copied.
    for (GitCountChip& chip : git_count_chips(*status, view.git_panel.op)) {
      chips.add_child(chip_button(view.element_states, look, chip.id, std::nullopt,
                                  count_color(chip.color, c), std::move(chip.label), chip.active,
                                  std::move(chip.action), std::move(chip.tool_tip)));
    }
    if (status->added != 0 || status->removed != 0) {
      chips.add_child(diff_chip(view, status->added, status->removed, look));
    }
  }
  el::Decoration bar;
  bar.background = sc::Fill::solid(opaque_background(c));
  bar.border_fill = sc::Fill::solid(tint(c, 16));
  bar.border_width = 1;
  bar.border_sides = {true, false, false, false};
  auto chips_bar = el::boxed(el::Container(el::boxed(el::Container(el::boxed(std::move(chips)))))
                                 .with_padding({8, 12, 8, 12})
                                 .with_decoration(bar));

  // The input row.
  auto row = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  // The shell's own prompt, where there is one, takes the place of the chevron, so the input never
  // starts with two prompt signs.
  if (leading) {
    row.add_child(std::move(*leading));
  } else {
    row.add_child(
        el::boxed(el::Container(el::Icon::of(el::IconKind::ChevronRight, to_color(c.normal[2]), 14))
                      .with_padding({0, 0, 0, 8})));
  }
  const InputEditorPort& editor = view.input_editor();
  if (auto editor_view = editor.view_id()) {
    row.add_child(el::Flexible::tight(1, std::make_unique<el::ChildView>(*editor_view)));
  } else {
    const std::string typed = editor.text();
    // Without an editor view the typed text is drawn, or a placeholder when there is none. The
    // placeholder is fainter: 0x99 is 153 and 0xE5 is 229, the same two strengths the chips use.
    row.add_child(el::Flexible::tight(
        1, text(typed.empty() ? std::string(input_placeholder(view.agent_mode)) : typed,
                look.scaled(14), text_colour(c, typed.empty() ? 0x99 : 0xE5), look)));
  }
  // The closure runs at later layouts, when the locals of this function are gone, so it holds its
  // own copy of the look.
  row.add_child(from_editor_at_layout(view, [look](const InputEditorPort& editor) {
    const EditorKeyState keys = editor.key_state();
    if (!keys.vim_enabled) return el::boxed(el::Flex::row());
    const theme::ThemeColors& c = look.colors;
    // The editor counts insert as 0 and normal as 1; the badge names them the other way.
    const std::uint8_t mode = keys.vim_submode == 0   ? 1
                              : keys.vim_submode == 1 ? 0
                                                      : keys.vim_submode;
    auto badge = el::boxed(el::Container(text(vim_badge_text(mode, editor.vim_pending_keys()),
                                              look.scaled(12), to_color(c.background), look))
                               .with_padding({2, 6, 2, 6})
                               .with_decoration(framed(to_color(c.accent), std::nullopt, 4)));
    return el::boxed(el::Container(std::move(badge)).with_padding({0, 8, 0, 0}));
  }));
  const InputModeTexts mode = input_mode_texts(view.agent_mode, view.input_type_locked,
                                               view.editor_settings.input_autodetection_enabled);
  // The terminal icon is left out in agent mode because that label already carries a sign of its
  // own. The chip counts as active while the mode is pinned, which keeps it lit without hover.
  row.add_child(el::boxed(
      el::Container(
          chip_button(view.element_states, look, "chip-input-mode",
                      view.agent_mode ? std::nullopt : std::optional(el::IconKind::Terminal),
                      view.agent_mode ? to_color(c.accent) : text_colour(c, 153), mode.label,
                      view.input_type_locked, actions::ToggleInputTypeLock{}, mode.tool_tip))
          .with_padding({0, 6, 0, 0})));

  // The input area: notice, row, the editor's hints, the turn indicator.
  auto area = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  if (view.input_notice) area.add_child(render_hint_line(*view.input_notice, look));
  area.add_child(el::boxed(std::move(row)));
  area.add_child(from_editor_at_layout(view, [look](const InputEditorPort& editor) {
    auto lines = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
    for (std::string& hint : editor.hint_lines())
      lines.add_child(render_hint_line(std::move(hint), look));
    return el::boxed(std::move(lines));
  }));
  // One set of counts serves the turn line and the toolbar, so both describe the same moment.
  // Without an agent port default counts stand in, and the toolbar can be built all the same.
  const AgentTurnCounts counts =
      view.agent_port() ? view.agent_port()->turn_counts() : AgentTurnCounts{};
  {
    if (counts.turns != 0) {
      area.add_child(render_hint_line(
          fmt::format("Turn {}/200 · ~{} tokens", counts.turns, format_token_count(counts.tokens)),
          look));
    }
  }
  if (view.agent_mode) {
    area.add_child(
        el::boxed(el::Container(agent_toolbar(view, counts, look)).with_padding({6, 0, 0, 0})));
  }
  el::Decoration area_fill;
  area_fill.background = sc::Fill::solid(opaque_background(c));
  // The handler wraps the whole area and not just the text, so a middle press on the padding or on
  // a hint line pastes the selection too.
  auto input_area = el::boxed(
      el::EventHandler(el::boxed(el::Container(el::boxed(std::move(area)))
                                     .with_padding({10, 12, 4, 12})
                                     .with_decoration(area_fill)))
          .on_middle_mouse_down([](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
            ecx.dispatch_typed_action_to_top_view(
                TerminalAction{actions::Paste{.selection = true}});
            return true;
          }));

  // Children are stacked from top to bottom in the order they are added: chips, attached blocks,
  // input area, then the lines for searches, workflow and correction.
  auto header = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  header.add_child(std::move(chips_bar));
  if (!view.attached_blocks.empty()) header.add_child(attached_blocks_row(view, look));
  // The text is read while the header is built and not at layout, so the palette follows typing
  // only if the pane is built again after an edit.
  const std::vector<const SlashCommand*> matches = slash_command_matches(editor.text());
  if (!matches.empty())
    input_area = anchor_chip_popup(std::move(input_area), slash_palette(view, matches, look));
  header.add_child(std::move(input_area));
  // The lines below do not exclude one another; each condition that holds adds its own.
  if (view.history_search.open) {
    header.add_child(banner_line("Ctrl+R — history search active · ESC to close", 102, look));
  }
  if (view.workflow_search.open) {
    header.add_child(banner_line("Ctrl/Cmd+Shift+P — workflow search · Esc to close", 102, look));
  }
  if (view.pending_workflow) {
    std::vector<std::string> names;
    // Only the names are needed for the line. The index is passed on unchecked, since
    // workflow_argument_line handles one past the end.
    for (const auto& arg : view.pending_workflow->workflow.arguments) names.push_back(arg.name);
    header.add_child(banner_line(workflow_argument_line(view.pending_workflow->workflow.name, names,
                                                        view.workflow_arg_index),
                                 153, look));
  }
  if (view.correction) header.add_child(correction_hint(*view.correction, look));
  el::Decoration outer;
  outer.background = sc::Fill::solid(opaque_background(c));
  (void)app;
  return el::boxed(el::Container(el::boxed(el::Container(el::boxed(std::move(header)))))
                       .with_margin({0, 0, 8, 0})
                       .with_decoration(outer));
}

}  // namespace kelmora::terminal::view
