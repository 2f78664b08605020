/*
 * Builds the panel that asks whether to restore a checkpoint: a header with the confirmation
 * lines, a scrolling list of files, and a row with Cancel and Restore. For a file row,
 * checkpoint_file_label first cuts the path into a name and a short directory, and
 * checkpoint_badge then picks the badge from that name. Nothing is kept here between calls: hover
 * state comes from the context, scroll state from the caller, and the click handlers are moved
 * into the finished elements.
 */
#include "kelmora/terminal/rich_output/checkpoint_preview.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "markdown_text.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/text.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using el::ElementPtr;

namespace {

constexpr float kPanelWidth = 320;
constexpr float kListMaxHeight = 160;
// As a maximum size, infinity leaves that direction without a limit of its own.
constexpr float kUnbounded = std::numeric_limits<float>::infinity();

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The folder's components; a leading "/" counts as one, as the root it is.
std::vector<std::string_view> components(std::string_view folder) {
  // The parts are views into `folder`, so they are valid only as long as its text is.
  std::vector<std::string_view> parts;
  if (!folder.empty() && folder.front() == '/') parts.push_back(folder.substr(0, 1));
  std::size_t start = 0;
  // The index runs one past the last character, so the final component is stored without a
  // separator behind it. "/home//u" gives "/", "home" and "u": the empty stretch between two
  // separators fails i > start and is skipped.
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i < folder.size() && !is_separator(folder[i])) continue;
    if (i > start) parts.push_back(folder.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// `base` is the size before the look's scaling. Soft wrapping is off unless asked for, which suits
// the rows and buttons; the confirmation lines turn it on.
ElementPtr line_text(std::string content, float base, std::uint8_t weight, sc::ColorU color,
                     const RichLook& look, bool wrap = false) {
  pembraui_core::text_layout::LineStyle line;
  line.font_size = look.scaled(base);
  line.family = look.font;
  return el::boxed(el::Text(std::move(content), line, color)
                       .with_soft_wrap(wrap)
                       .with_font_properties(pembraui_core::fonts::FontStyle::Normal, weight));
}

ElementPtr file_row(const CheckpointPreview::File& file, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const CheckpointFileLabel label = checkpoint_file_label(file.path);
  // The badge goes by the name and not the whole path, so a dot in a folder's name cannot pass for
  // an extension.
  const CheckpointBadge badge = checkpoint_badge(label.name, c.foreground);
  auto row =
      el::Flex::row().with_spacing(7).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  el::Decoration badge_box;
  badge_box.background = sc::Fill::solid(badge.color);
  badge_box.corner_radius = sc::uniform_corner_radii(3);
  row.add_child(el::boxed(
      el::Container(line_text(badge.letter, 9, kWeightRegular, {255, 255, 255, 255}, look))
          .with_padding({1, 3, 1, 3})
          .with_decoration(badge_box)));
  row.add_child(line_text(label.name, 12, kWeightMedium, text_colour(c, 229), look));
  row.add_child(line_text(label.directory, 11, kWeightRegular, text_colour(c, 153), look));
  // The flexible filler takes the free width of the row and so pushes the two counts to its right
  // end.
  row.add_child(el::Flexible::tight(1.0f, empty_line()));
  row.add_child(line_text(fmt::format("+{}", file.added), 11.5f, kWeightRegular,
                          to_color(c.normal[2]), look));
  row.add_child(line_text(fmt::format("-{}", file.removed), 11.5f, kWeightRegular,
                          to_color(c.normal[1]), look));
  // The rule on the top side divides a row from what stands above it, so the column of rows needs
  // no spacing. The first row's rule divides the list from the header.
  el::Decoration d = border_decoration(tint(c, 16), 1, kTopSide);
  d.background = sc::Fill::solid(tint(c, 5));
  return el::boxed(el::Container(el::boxed(std::move(row)))
                       .with_padding({8, 12, 8, 12})
                       .with_decoration(std::move(d)));
}

// A button whose hover state lives under "checkpoint-preview-" and `suffix`; its place
// is saved under the same key and the preview's owner.
ElementPtr preview_button(std::string label, sc::ColorU color, const std::string& suffix,
                          const CheckpointPreview& preview, RichContext& context, RowClick click) {
  const RichLook& look = context.look;
  const std::string id = "checkpoint-preview-" + suffix;
  // The builder captures locals and parameters by reference, so it may run only while this
  // function does. To call it later, it would need copies of the label, the colour and the look.
  auto hover = el::Hoverable(
      context.state.mouse_state_for(id), [&](const el::MouseState& mouse) -> ElementPtr {
        el::Decoration d;
        d.corner_radius = sc::uniform_corner_radii(4);
        if (mouse.is_hovered) {
          d.background = sc::Fill::solid(tint(look.colors, 10));
        }
        return el::boxed(el::Container(line_text(label, 12, kWeightMedium, color, look))
                             .with_padding({4, 10, 4, 10})
                             .with_decoration(d));
      });
  // For the suffix "cancel" and the owner "p1" the place is saved as
  // "checkpoint-preview-cancel-p1". The owner at the end keeps the saved places of two previews
  // apart.
  return std::make_unique<el::SavePosition>(
      id + "-" + preview.owner, el::boxed(clickable(std::move(hover), std::move(click))));
}

}  // namespace

// Cuts at the last separator of either kind. "src/app/a.cpp" gives "a.cpp" and "src/app";
// "/home/u/proj/src/a.cpp" gives "a.cpp" and "…/proj/src", as its folder has five components with
// the root.
CheckpointFileLabel checkpoint_file_label(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  // With no separator, or with one at the very end, there is no name to split off: the whole path
  // becomes the name and the directory stays empty. An empty path ends here too.
  if (cut == 0 || cut == path.size()) return {std::string(path), {}};
  CheckpointFileLabel label{std::string(path.substr(cut)), {}};
  // The root's own separator is its folder; any other ends at the one before the name.
  const std::string_view folder = path.substr(0, cut == 1 ? 1 : cut - 1);
  const auto parts = components(folder);
  // Up to three components are shown in full. The root counts as one, so "/a/b" stays as it is
  // while "/a/b/c" becomes "…/b/c".
  if (parts.size() >= 4) {
    // The two folders are joined as the path itself writes its folders: a POSIX path
    // never shows a backslash.
    const char separator = folder.find('/') == std::string_view::npos ? '\\' : '/';
    label.directory = "\u2026/" + std::string(parts[parts.size() - 2]) + separator +
                      std::string(parts[parts.size() - 1]);
  } else {
    label.directory = std::string(folder);
  }
  return label;
}

// The extension is what follows the last dot, compared with its case: "view.test.ts" gets the T,
// "VIEW.TS" the muted dot. A name whose last dot is its first character, such as ".ts", has no
// extension.
CheckpointBadge checkpoint_badge(std::string_view file_name, theme::Rgba foreground) {
  const std::size_t dot = file_name.rfind('.');
  const std::string_view ext =
      dot == std::string_view::npos || dot == 0 ? std::string_view{} : file_name.substr(dot + 1);
  const sc::ColorU muted = with_alpha(foreground, 153);
  if (ext == "ts" || ext == "tsx") return {"T", {49, 120, 198, 255}};
  if (ext == "js" || ext == "jsx") return {"J", {247, 223, 30, 255}};
  if (ext == "rs") return {"R", {222, 110, 38, 255}};
  if (ext == "py") return {"P", {55, 118, 171, 255}};
  if (ext == "go") return {"G", muted};
  return {"\u00b7", muted};
}

ElementPtr render_checkpoint_preview(const CheckpointPreview& preview, RichContext& context,
                                     const el::ScrollStateHandle& scroll,
                                     CheckpointPreviewClicks clicks) {
  const RichLook& look = context.look;
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU muted = text_colour(c, 153);

  auto header =
      el::Flex::column().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  header.add_child(
      line_text("Restore this checkpoint?", 13.5f, kWeightRegular, text_colour(c, 229), look));
  // The bullets get a column of their own, so they stand 2 apart while the title keeps its
  // distance of 6.
  auto lines =
      el::Flex::column().with_spacing(2).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  for (const std::string& line : preview.confirm_lines) {
    // The panel is narrow: a long line wraps rather than running under its edge.
    lines.add_child(line_text("\u2022 " + line, 12, kWeightRegular, muted, look, true));
  }
  header.add_child(el::boxed(std::move(lines)));

  auto rows = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  for (const auto& file : preview.files) rows.add_child(file_row(file, look));
  // The zero minimum lets a short list take less room; a long one stops at the maximum height and
  // scrolls. The width is left to the panel around it.
  auto list = std::make_unique<el::ConstrainedBox>(
      el::boxed(el::Scrollable::vertical(
          scroll, el::boxed(std::move(rows)), el::ScrollbarWidth{},
          {sc::Fill::solid(tint(c, 16)), sc::Fill::solid(muted), sc::Fill::solid(tint(c, 5))})),
      pembraui_core::core::Vector2F{0, 0},
      pembraui_core::core::Vector2F{kUnbounded, kListMaxHeight});

  // The row has to fill the panel's width: shrunk to its buttons, it would have no free space in
  // which to align them to the end.
  auto buttons =
      el::Flex::row().with_spacing(8).with_main_axis_size_max(true).with_main_axis_alignment(
          el::MainAxisAlignment::End);
  buttons.add_child(
      preview_button("Cancel", muted, "cancel", preview, context, std::move(clicks.cancel)));
  buttons.add_child(preview_button("Restore", to_color(c.normal[1]), "restore", preview, context,
                                   std::move(clicks.restore)));

  auto panel = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  panel.add_child(
      el::boxed(el::Container(el::boxed(std::move(header))).with_padding({10, 12, 10, 12})));
  panel.add_child(std::move(list));
  panel.add_child(el::boxed(el::Container(el::boxed(std::move(buttons)))
                                .with_padding({10, 12, 10, 12})
                                .with_decoration(border_decoration(tint(c, 16), 1, kTopSide))));
  el::Decoration frame = border_decoration(tint(c, 16), 1, sc::kAllSides, 8);
  frame.background = sc::Fill::solid(tint(c, 5));
  // Equal minimum and maximum widths fix the panel at 320, while its height follows the content.
  auto sized = std::make_unique<el::ConstrainedBox>(
      el::boxed(el::Container(el::boxed(std::move(panel))).with_decoration(std::move(frame))),
      pembraui_core::core::Vector2F{kPanelWidth, 0},
      pembraui_core::core::Vector2F{kPanelWidth, kUnbounded});
  // The handler owns the dismiss callback, because it runs after this function has returned. The
  // callback may be empty; dismissing then does nothing.
  return el::boxed(
      el::Dismiss(std::move(sized))
          .on_dismiss([dismiss = std::move(clicks.dismiss)](pembraui_core::core::EventContext& ecx,
                                                            pembraui_core::core::AppContext&) {
            if (dismiss) dismiss(ecx);
          }));
}

}  // namespace kelmora::terminal::rich_output
