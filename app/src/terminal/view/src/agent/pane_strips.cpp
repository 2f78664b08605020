/*
 * Turns the state of one terminal view into element trees: the card of files the agent changed,
 * the strips of background tasks and self-heal work, the row of pending attachments, and the image
 * viewer laid over the pane. The render functions return nullptr when they have nothing to show,
 * while with_image_viewer always hands the pane back, wrapped or not. Presses and clicks do no
 * work here; they are sent on as TerminalActions. Saved positions have ids ending in the pane id,
 * which keeps the same element in two panes apart.
 */
#include "kelmora/terminal/view/agent/pane_strips.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "input/header_kit.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/git/git_changes_panel.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/popups/pane_menus.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/elements/wrap.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;
using rich_output::RichLook;
using rich_output::text_colour;
using rich_output::tint;
using rich_output::to_color;
using rich_output::with_alpha;

namespace {

// Built anew in each render, so a changed theme, font family or terminal font size shows at the
// next one.
RichLook pane_look(const TerminalView& view) {
  return RichLook{view.theme, view.font_family_id, terminal_font_size()};
}

// A run of text at a base size the terminal font size scales, in `weight`, never wrapped.
el::ElementPtr label(std::string content, float size, sc::ColorU color, const RichLook& look,
                     std::uint8_t weight = pembraui_core::fonts::kWeightNormal) {
  pembraui_core::text_layout::LineStyle line;
  line.font_size = look.scaled(size);
  line.family = look.font;
  line.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  return std::make_unique<el::Text>(
      el::Text(std::move(content), line, color)
          .with_soft_wrap(false)
          .with_font_properties(pembraui_core::fonts::FontStyle::Normal, weight));
}

// An empty flexible child that takes the width left over in a row. What is added after it ends up
// at the right edge; as the first child, as in the card's button row, it moves the whole row
// there.
el::ElementPtr spacer() {
  return el::Flexible::tight(1, el::boxed(el::Flex::row()));
}

// Without a background only the rule is set, which leaves the fill of the surrounding card visible
// behind the rows of the edits card.
el::Decoration top_rule(std::optional<sc::ColorU> background, const theme::ThemeColors& c) {
  el::Decoration d;
  if (background) d.background = sc::Fill::solid(*background);
  d.border_fill = sc::Fill::solid(tint(c, 16));
  d.border_width = 1;
  d.border_sides = {true, false, false, false};
  return d;
}

// A strip of stacked rows over the input: tint 5 %, a rule on top.
el::ElementPtr strip(el::ElementPtr column, const theme::ThemeColors& c) {
  return el::boxed(el::Container(std::move(column))
                       .with_padding({5, 12, 5, 12})
                       .with_decoration(top_rule(to_color(c.tint_5()), c)));
}

// The 18 px square close button of a strip row, red while hovered.
el::ElementPtr strip_close_button(el::MouseStateHandle state, TerminalAction action,
                                  const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  return el::boxed(
      el::Hoverable(
          std::move(state),
          [&](const el::MouseState& mouse) {
            const sc::ColorU red = to_color(c.normal[1]);
            const sc::ColorU border = mouse.is_hovered ? red : tint(c, 16);
            const sc::ColorU icon = mouse.is_hovered ? red : text_colour(c, 0x99);
            // The size is the same in both states, so hovering recolours the button without
            // shifting the row.
            return el::ConstrainedBox::exactly(
                {18, 18},
                el::boxed(el::Container(el::boxed(el::Align(
                                            {0, 0}, el::Icon::of(el::IconKind::XClose, icon, 10))))
                              .with_decoration(kit::framed(std::nullopt, border, 5))));
          })
          // A click, press and release on the button: a press dragged off it cancels nothing.
          .on_click(push_on_click(std::move(action))));
}

// The "… and N more…" line under the fourth row.
el::ElementPtr more_line(std::size_t hidden, std::string_view tail, const RichLook& look) {
  // The tail brings its own leading space: 3 hidden rows with " more running" read "… and 3 more
  // running".
  return label("… and " + std::to_string(hidden) + std::string(tail), 11,
               text_colour(look.colors, 153), look);
}

// The background-task strip takes its row limit from the self-heal constant, so a change to that
// constant changes this strip too.
constexpr std::size_t kStripRows = kSelfHealStripRows;

bool path_edited(const std::string& status_path, const std::vector<std::string>& edited) {
  return std::ranges::any_of(edited, [&](const std::string& path) {
    if (path == status_path) return true;
    // The size test has to come first and has to be strict: it leaves at least one character in
    // front of the suffix, so the index on the next line cannot wrap below zero.
    return path.size() > status_path.size() && path.ends_with(status_path) &&
           path[path.size() - status_path.size() - 1] == '/';
  });
}

}  // namespace

// --- the agent edits card

std::vector<git_status::GitFileStat> agent_changed_files(
    const std::vector<git_status::GitFileStat>& status, const std::vector<std::string>& edited) {
  // The result keeps git's entries in git's order; an edited path that git does not list drops
  // out. Entries with an empty path are skipped because path_edited would match them against any
  // edited path that ends in '/'.
  std::vector<git_status::GitFileStat> files;
  for (const git_status::GitFileStat& entry : status) {
    if (!entry.path.empty() && path_edited(entry.path, edited)) files.push_back(entry);
  }
  return files;
}

// The card needs an agent port, at least one edited file and a git snapshot that lists one of
// them, and it stays away while the branch diff is open. Git decides which files appear; the
// agent's own line counts take precedence over git's where they exist.
el::ElementPtr render_agent_edits_card(TerminalView& view) {
  if (view.git_panel.branch_diff_open) return nullptr;
  AgentPort* agent = view.agent_port();
  if (agent == nullptr) return nullptr;
  const std::vector<std::string> edited = agent->edited_files();
  if (edited.empty()) return nullptr;
  // Closed from its header, the card comes back once the agent edited a further file.
  if (view.git_panel.diff_open && edited.size() <= view.agent_change_count) return nullptr;
  const git_status::GitRepoStatusModel* git = view.git_status();
  if (git == nullptr || !git->git_status_snapshot()) return nullptr;
  // The files the agent made are new to git: its diff against HEAD leaves them out.
  std::vector<git_status::GitFileStat> known = git->git_status_snapshot()->files;
  const auto& made = git->git_status_snapshot()->new_files;
  // The list is a copy of the snapshot's, so appending the new files leaves the snapshot as it
  // was.
  known.insert(known.end(), made.begin(), made.end());
  std::vector<git_status::GitFileStat> files = agent_changed_files(known, edited);
  if (files.empty()) return nullptr;
  // Lines the user wrote after the agent are not the agent's: where the agent's own
  // changes are known, the card counts those instead of the file's whole diff.
  for (const auto& agent_file : agent->agent_line_counts()) {
    for (auto& file : files) {
      // The agent's path goes in as a list of one, so the same suffix rule applies here as in
      // agent_changed_files. Files the agent has no counts for keep git's numbers.
      if (path_edited(file.path, {agent_file.path})) {
        file.added = agent_file.added;
        file.removed = agent_file.removed;
      }
    }
  }

  const RichLook look = pane_look(view);
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU green = to_color(c.normal[2]);
  const sc::ColorU red = to_color(c.normal[1]);
  const sc::ColorU bright = text_colour(c, 229);
  const sc::ColorU dim = text_colour(c, 153);
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  // The totals are summed only after the agent's counts have replaced git's; summed earlier, the
  // header would disagree with the rows below it.
  for (const auto& file : files) {
    added += file.added;
    removed += file.removed;
  }

  auto header =
      el::Flex::row().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  header.add_child(label(changed_files_summary(files.size()), 12.5f, bright, look));
  header.add_child(
      label("+" + std::to_string(added), 12.5f, green, look, rich_output::kWeightMedium));
  header.add_child(
      label("-" + std::to_string(removed), 12.5f, red, look, rich_output::kWeightMedium));
  header.add_child(spacer());
  header.add_child(el::Icon::of(el::IconKind::XClose, text_colour(c, 0x99), 12));

  auto card = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // The whole header is the press target. The cross in it is only an icon without a handler of its
  // own, so a press on it or beside it sends the same ToggleGitDiff.
  card.add_child(std::make_unique<el::SavePosition>(
      "agent_edits_header_" + view.pane_id,
      kit::push_on_left_press(
          el::boxed(el::Container(el::boxed(std::move(header))).with_padding({8, 12, 8, 12})),
          TerminalAction{actions::ToggleGitDiff{}})));
  for (const git_status::GitFileStat& file : files) {
    const FileBadge badge = file_badge(file.name);
    auto row =
        el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    // A badge without a colour is filled with the dim text colour, so its white letter still has a
    // ground to stand on.
    row.add_child(el::boxed(el::Container(label(badge.letter, 10, {255, 255, 255, 255}, look))
                                .with_padding({2, 4, 2, 4})
                                .with_decoration(kit::framed(
                                    badge.color ? to_color(*badge.color) : dim, std::nullopt, 3))));
    row.add_child(label(file.name, 12.5f, bright, look, rich_output::kWeightMedium));
    row.add_child(label(file.dir, 11.5f, dim, look));
    row.add_child(spacer());
    row.add_child(
        label("+" + std::to_string(file.added), 12, green, look, rich_output::kWeightMedium));
    row.add_child(
        label("-" + std::to_string(file.removed), 12, red, look, rich_output::kWeightMedium));
    card.add_child(el::boxed(el::Container(el::boxed(std::move(row)))
                                 .with_padding({6, 12, 6, 12})
                                 .with_decoration(top_rule(std::nullopt, c))));
  }

  // The pane id is appended straight to the id, which is why the ids passed in end in an
  // underscore. The lambda holds the view by reference and is used only while this function runs.
  const auto button = [&](std::string id, el::ElementPtr content, el::EdgeInsets padding,
                          el::Decoration decoration, TerminalAction action) {
    return std::make_unique<el::SavePosition>(
        std::move(id) + view.pane_id,
        kit::push_on_left_press(el::boxed(el::Container(std::move(content))
                                              .with_padding(padding)
                                              .with_decoration(decoration)),
                                std::move(action)));
  };
  auto buttons =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  buttons.add_child(spacer());
  buttons.add_child(button("agent_edits_review_", label("Review", 12, bright, look), {4, 8, 4, 8},
                           kit::framed(tint(c, 10), tint(c, 16), 4),
                           TerminalAction{actions::ContinueAgent{}}));
  // The revert button depends on the agent having a last checkpoint; Review and Accept All are
  // there whenever the card is.
  if (agent->last_checkpoint()) {
    buttons.add_child(button(
        "agent_edits_revert_", label("\u27f2 Revert agent edits", 12, red, look), {4, 8, 4, 8},
        kit::framed(std::nullopt, tint(c, 16), 4), TerminalAction{actions::RevertLastAgentTurn{}}));
  }
  buttons.add_child(
      button("agent_edits_accept_",
             label("Accept All", 12, to_color(c.background), look, rich_output::kWeightSemibold),
             {4, 10, 4, 10}, kit::framed(to_color(c.accent), std::nullopt, 4),
             TerminalAction{actions::AcceptAllAgentChanges{}}));
  card.add_child(el::boxed(el::Container(el::boxed(std::move(buttons)))
                               .with_padding({8, 12, 8, 12})
                               .with_decoration(top_rule(std::nullopt, c))));
  return el::boxed(el::Container(el::boxed(std::move(card)))
                       .with_margin({0, 10, 4, 10})
                       .with_decoration(kit::framed(to_color(c.tint_5()), tint(c, 16), 12)));
}

// --- the background-task strip

std::string background_task_label(std::string_view command) {
  // The label is the first two words at most and stops early at a path or an option: "cargo build
  // --release" gives "cargo build", "npm run dev" gives "npm run" and "cat src/a.txt" gives "cat".
  // Words are split on whitespace alone, so quotes have no meaning here. They are views into the
  // command and are copied only when joined into the text.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < command.size()) {
    const auto begin = command.find_first_not_of(" \t\r\n\f\v", at);
    // Only whitespace was left, so trailing blanks end the loop and add no empty word.
    if (begin == std::string_view::npos) break;
    auto end = command.find_first_of(" \t\r\n\f\v", begin);
    if (end == std::string_view::npos) end = command.size();
    words.push_back(command.substr(begin, end - begin));
    at = end;
  }
  std::string text;
  std::size_t taken = 0;
  for (const std::string_view word : words) {
    if (taken == 2 || word.find_first_of("/\\") != std::string_view::npos || word.starts_with('-'))
      break;
    if (taken > 0) text += ' ';
    text += word;
    ++taken;
  }
  if (taken == 0) {
    // Nothing was taken because the first word is itself a path or an option, or because there are
    // no words. The part after the last slash is kept: "./tools/run.sh --fast" gives "run.sh",
    // "-x" stays whole, and a blank command reads "command".
    const std::string_view first = words.empty() ? std::string_view("command") : words.front();
    const auto slash = first.find_last_of("/\\");
    text = std::string(slash == std::string_view::npos ? first : first.substr(slash + 1));
  }
  // The limit counts bytes, not characters, so the cut goes through utf8_prefix; a plain substr
  // could split a multi-byte character. The ellipsis comes on top of the 32 bytes.
  if (text.size() > 32) {
    text = std::string(utf8_prefix(text, 32)) + "\u2026";
  }
  return text;
}

// 59 gives "59s", 65 gives "1m 05s" and 3725 gives "62m 05s": there is no hour part, the minutes
// simply go on. Below ten the seconds get a leading zero, so the text does not jump in width as
// they pass from 9 to 10.
std::string background_elapsed_text(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  const std::uint64_t rest = seconds % 60;
  return std::to_string(seconds / 60) + "m " + (rest < 10 ? "0" : "") + std::to_string(rest) + "s";
}

std::string background_task_row_text(const BackgroundTask& task) {
  // The spinner keeps no state of its own: the elapsed seconds pick the frame, so 10 seconds show
  // frame 10 % 8 = 2. It advances one frame a second, and only if the row is rendered again.
  static constexpr std::array<std::string_view, 8> kFrames = {
      "\u280b", "\u2819", "\u2839", "\u2838", "\u283c", "\u2834", "\u2826", "\u2827"};
  std::string text(kFrames[task.elapsed_secs % kFrames.size()]);
  text += " agent running `" + background_task_label(task.command) + "` \u2014 " +
          background_elapsed_text(task.elapsed_secs);
  if (task.worker) text += " \u00b7 background";
  return text;
}

// Rows follow the order in which the agent port lists its tasks. The strip works on its own copy
// of that list, taken once, so the rows and the count of hidden tasks agree within a render.
el::ElementPtr render_background_task_strip(TerminalView& view) {
  AgentPort* agent = view.agent_port();
  if (agent == nullptr) return nullptr;
  const std::vector<BackgroundTask> tasks = agent->running_background_tasks();
  if (tasks.empty()) return nullptr;
  const RichLook look = pane_look(view);
  auto column =
      el::Flex::column().with_spacing(2).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  for (std::size_t i = 0; i < tasks.size() && i < kStripRows; ++i) {
    const BackgroundTask& task = tasks[i];
    auto row =
        el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    row.add_child(label(background_task_row_text(task), 11.5f, to_color(look.colors.accent), look));
    row.add_child(spacer());
    // The task id rather than the row number names the hover state, so the state stays with its
    // task when an earlier one ends and the rows move up.
    const std::string key = "strip-cancel-" + task.task_id;
    row.add_child(std::make_unique<el::SavePosition>(
        key + "_" + view.pane_id,
        strip_close_button(view.element_states.mouse_state_for(key),
                           TerminalAction{actions::CancelAgentCommand{task.task_id}}, look)));
    column.add_child(el::boxed(std::move(row)));
  }
  // Tested first because the sizes are unsigned: with fewer tasks than rows the subtraction would
  // wrap to a huge number.
  if (tasks.size() > kStripRows) {
    column.add_child(more_line(tasks.size() - kStripRows, " more running", look));
  }
  return strip(el::boxed(std::move(column)), look.colors);
}

// --- the self-heal strip

el::ElementPtr render_self_heal_strip(TerminalView& view, const SelfHealEntries& entries) {
  // self_heal_strip_rows chooses which entries get a row, and self_heal_progress_rows further down
  // gives the full number. Both must be called on the same entries for the "more" line to be
  // right.
  const std::vector<SelfHealProgressRow> rows = self_heal_strip_rows(entries);
  if (rows.empty()) return nullptr;
  const RichLook look = pane_look(view);
  const theme::ThemeColors& c = look.colors;
  auto column =
      el::Flex::column().with_spacing(2).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  for (const SelfHealProgressRow& progress : rows) {
    // Work in progress takes the accent colour; a row that is not fixing takes the theme's red,
    // the same normal[1] the close button uses. The dot and the text share this tone.
    const theme::Rgba tone = progress.fixing ? c.accent : c.normal[1];
    const std::string id = std::to_string(progress.block_id);
    auto row =
        el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    row.add_child(
        el::boxed(el::Container(kit::blank_box({6, 6}))
                      .with_decoration(kit::framed(with_alpha(tone, 160), std::nullopt, 3))));
    row.add_child(label("Self-heal \u00b7 " + progress.label + " #" + id + "\u2026", 11.5f,
                        to_color(tone), look));
    row.add_child(spacer());
    // As in the task strip, the key follows the block and not the row, so dismissing one row does
    // not hand its hover state to the next.
    const std::string key = "heal-strip-dismiss-" + id;
    row.add_child(std::make_unique<el::SavePosition>(
        "self_heal_dismiss_" + id + "_" + view.pane_id,
        strip_close_button(view.element_states.mouse_state_for(key),
                           TerminalAction{actions::DismissBlockFix{progress.block_id}}, look)));
    column.add_child(el::boxed(std::move(row)));
  }
  const std::size_t all = self_heal_progress_rows(entries).size();
  // The comparison guards the unsigned subtraction and leaves the line out when each entry already
  // has a row.
  if (all > rows.size()) column.add_child(more_line(all - rows.size(), " more", look));
  return strip(el::boxed(std::move(column)), c);
}

// --- the pending attachments and the image viewer

std::vector<const PromptAttachment*> image_attachments(
    const std::vector<PromptAttachment>& attachments) {
  // The pointers refer into the caller's vector, so they hold only until that vector is changed or
  // destroyed. The order is kept, and a position in this result is the image number that
  // OpenImageViewer and the viewer state use.
  std::vector<const PromptAttachment*> images;
  for (const PromptAttachment& attachment : attachments) {
    if (attachment.kind == PromptAttachment::Kind::Image) images.push_back(&attachment);
  }
  return images;
}

// Gives the smallest and largest size the shown image may take. A pane of 1000 by 800 gives a
// maximum of 920 by 656 and a minimum of 360 by 260. A pane of 200 by 200 is treated as 400 by
// 300, which gives 368 by 246 and about 147 by 98.
ViewerImageBounds viewer_image_bounds(core::Vector2F pane) {
  core::Vector2F room{400, 300};
  // Comparisons with NaN are false, so std::max(pane.x, 400.0f) would pass a NaN on. A pane with
  // an unknown side keeps the 400 by 300 default for both sides.
  if (!std::isnan(pane.x) && !std::isnan(pane.y)) {
    room = {std::max(pane.x, 400.0f), std::max(pane.y, 300.0f)};
  }
  core::Vector2F max{room.x * 0.92f, room.y * 0.82f};
  // The upper limits matter on large panes: 3000 by 2000 would give 2760 by 1640 and is held to
  // 1600 by 1100.
  max = {std::clamp(max.x, 320.0f, 1600.0f), std::clamp(max.y, 240.0f, 1100.0f)};
  // The minimum is derived from the clamped maximum and is at most 0.4 of it, so it cannot exceed
  // it.
  core::Vector2F min{std::min(0.4f * max.x, 360.0f), std::min(0.4f * max.y, 260.0f)};
  if (std::isnan(min.x) || std::isnan(min.y)) min = {360, 260};
  return {min, max};
}

el::ElementPtr render_pending_attachments_row(TerminalView& view) {
  if (view.pending_attachments.empty()) return nullptr;
  const RichLook look = pane_look(view);
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU text_color = text_colour(c, 229);
  auto items = el::Wrap::row().with_spacing(8).with_run_spacing(8).with_main_axis_size_max(true);
  // Two counters run side by side. index counts all attachments and is what
  // RemovePendingAttachment takes; image_index counts images only and is what OpenImageViewer
  // takes. For a text file followed by an image, the image has index 1 but image_index 0, and
  // mixing them up would open or remove the wrong one.
  std::size_t image_index = 0;
  for (std::size_t index = 0; index < view.pending_attachments.size(); ++index) {
    const PromptAttachment& attachment = view.pending_attachments[index];
    const std::string id = std::to_string(index) + "_" + view.pane_id;
    const TerminalAction remove{actions::RemovePendingAttachment{index}};
    // An attachment that is not an image becomes a text chip. The cross is part of its label, so a
    // press anywhere on the chip removes it. The continue also skips the image count at the end of
    // the loop.
    if (attachment.kind != PromptAttachment::Kind::Image) {
      items.add_child(std::make_unique<el::SavePosition>(
          "attachment_chip_" + id,
          kit::push_on_left_press(
              el::boxed(el::Container(
                            label("\u2261 " + attachment.name + " \u00d7", 11, text_color, look))
                            .with_padding({3, 8, 3, 8})
                            .with_decoration(kit::framed(tint(c, 10), tint(c, 16), 9))),
              remove)));
      continue;
    }
    auto thumbnail = kit::push_on_left_press(
        el::boxed(el::Container(el::ConstrainedBox::exactly(
                                    {46, 46}, std::make_unique<el::Image>(
                                                  pembraui_core::assets::AssetSource::local_file(
                                                      attachment.path.string()))))
                      .with_decoration(kit::framed(tint(c, 10), tint(c, 16), 6))),
        TerminalAction{actions::OpenImageViewer{image_index}});
    auto badge = kit::push_on_left_press(
        el::boxed(el::Container(label("\u00d7", 11, text_color, look))
                      .with_padding({0, 4, 0, 4})
                      .with_decoration(kit::framed(sc::ColorU{0, 0, 0, 190}, std::nullopt, 7))),
        remove);
    // On the x axis the end of the badge is tied to the end of the thumbnail, so the badge keeps
    // to that corner whatever its own width; the small offsets then shift it from there.
    el::PositionSpec x;
    x.anchor_alignment = el::AnchorPoint::End;
    x.child_alignment = el::AnchorPoint::End;
    x.offset = 2;
    el::PositionSpec y;
    y.offset = -4;
    // The badge overlaps the thumbnail and each has its own press handler. Asking the top child
    // first makes a press on the badge remove the image instead of opening it.
    items.add_child(el::boxed(
        el::Stack()
            .with_dispatch_top_first(true)
            .with_child(
                std::make_unique<el::SavePosition>("attachment_thumb_" + id, std::move(thumbnail)))
            .with_positioned_child(
                std::make_unique<el::SavePosition>("attachment_badge_" + id, std::move(badge)),
                el::ChildPositioning(x, y))));
    ++image_index;
  }
  return el::boxed(el::Container(el::boxed(std::move(items)))
                       .with_padding({8, 12, 8, 12})
                       .with_decoration(top_rule(to_color(c.tint_5()), c)));
}

// Takes ownership of the pane and gives it back as it came while no viewer is open. Otherwise it
// becomes the bottom child of a stack, with the dimmed viewer layer above it.
el::ElementPtr with_image_viewer(TerminalView& view, el::ElementPtr pane) {
  if (!view.popups.image_viewer) return pane;
  const std::vector<const PromptAttachment*> images = image_attachments(view.pending_attachments);
  // The layer takes the presses before the pane under it.
  auto stack = el::Stack().with_dispatch_top_first(true).with_child(std::move(pane));
  // The viewer can still be marked open after its last image was removed. The pane is then shown
  // without a layer, and the popup state is left alone.
  if (images.empty()) return el::boxed(std::move(stack));
  const RichLook look = pane_look(view);
  const theme::ThemeColors& c = look.colors;
  // The stored number can be too high once images have been removed: number 2 with two images left
  // shows number 1, the last. The empty case must have returned before this, since images.size() -
  // 1 would wrap around for zero.
  const std::size_t shown = std::min(*view.popups.image_viewer, images.size() - 1);
  const PromptAttachment& image = *images[shown];
  const ViewerImageBounds bounds = viewer_image_bounds({view.pane_width, view.pane_height});

  const auto viewer_button = [&](std::string id, std::string glyph, TerminalAction action) {
    return std::make_unique<el::SavePosition>(
        std::move(id) + view.pane_id,
        kit::push_on_left_press(
            el::boxed(el::Container(label(std::move(glyph), 16, text_colour(c, 229), look))
                          .with_padding({4, 12, 4, 12})
                          .with_decoration(kit::framed(tint(c, 10), std::nullopt, 6))),
            std::move(action)));
  };
  auto controls =
      el::Flex::row().with_spacing(14).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  // With a single image there is nothing to step to, so only the caption and the close button
  // remain.
  const bool several = images.size() >= 2;
  if (several) {
    controls.add_child(
        viewer_button("image_viewer_prev_", "\u2039", TerminalAction{actions::ImageViewerNav{-1}}));
  }
  // The position is stored from zero and shown from one: the first of three images reads "1 / 3".
  controls.add_child(label(image.name + "   \u00b7   " + std::to_string(shown + 1) + " / " +
                               std::to_string(images.size()),
                           12.5f, text_colour(c, 153), look));
  if (several) {
    // Both arrows are shown at the first and the last image too; the action carries just a step of
    // -1 or 1, and this function does not limit it.
    controls.add_child(
        viewer_button("image_viewer_next_", "\u203a", TerminalAction{actions::ImageViewerNav{1}}));
  }
  controls.add_child(
      viewer_button("image_viewer_close_", "\u2715", TerminalAction{actions::CloseImageViewer{}}));

  auto card =
      el::Flex::column().with_spacing(12).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  card.add_child(std::make_unique<el::SavePosition>(
      "image_viewer_image_" + view.pane_id,
      el::boxed(el::Container(
                    el::boxed(el::ConstrainedBox(
                        std::make_unique<el::Image>(
                            pembraui_core::assets::AssetSource::local_file(image.path.string())),
                        bounds.min, bounds.max)))
                    .with_padding({8, 8, 8, 8})
                    .with_decoration(kit::framed(to_color(c.tint_5()), std::nullopt, 8)))));
  card.add_child(el::boxed(std::move(controls)));
  // A press on the card stays there; one on the dimmed rest closes the viewer.
  auto held = el::boxed(el::EventHandler(el::boxed(std::move(card)))
                            .on_left_mouse_down([](core::EventContext&, core::AppContext&,
                                                   core::Vector2F) { return true; }));
  el::Decoration dim;
  dim.background = sc::Fill::solid(sc::ColorU{0, 0, 0, 190});
  auto layer = kit::push_on_left_press(
      el::boxed(el::Container(el::boxed(el::Align({0, 0}, std::move(held)))).with_decoration(dim)),
      TerminalAction{actions::CloseImageViewer{}});
  // Added after the pane because the later child lies on top, which both the drawing and the
  // top-first dispatch rely on.
  stack.add_child(std::move(layer));
  return el::boxed(std::move(stack));
}

}  // namespace kelmora::terminal::view
