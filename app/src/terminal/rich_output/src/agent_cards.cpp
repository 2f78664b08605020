#include "kelmora/terminal/rich_output/agent_cards.hpp"

#include <utility>
#include <vector>

#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
namespace tl = pembraui_core::text_layout;
using el::ElementPtr;

namespace {

constexpr std::size_t kPreviewLines = 20;

}  // namespace

ElementPtr render_agent_result_header(std::string title, theme::Rgba color, const RichLook& look) {
  auto row = el::Flex::row()
                 .with_spacing(8)
                 .with_cross_axis_alignment(el::CrossAxisAlignment::Center)
                 .with_main_axis_alignment(el::MainAxisAlignment::Start);
  el::Decoration dot;
  dot.background = sc::Fill::solid(to_color(color));
  dot.corner_radius = radii(3);
  row.add_child(el::boxed(el::Container(el::ConstrainedBox::exactly({6, 6}, el::boxed(el::Rect())))
                              .with_decoration(dot)));
  row.add_child(plain_text(std::move(title), 14, kWeightSemibold, to_color(color), look));
  auto bar = el::Container(el::boxed(std::move(row)))
                 .with_padding({12, 10, 12, 13})
                 .with_decoration(border_decoration(to_color(color), 3, kLeftSide));
  return el::boxed(el::Container(el::boxed(std::move(bar)))
                       .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide)));
}

ElementPtr render_agent_result_body(ElementPtr header, ElementPtr body, theme::Rgba color) {
  auto column = el::Flex::column()
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                    .with_main_axis_alignment(el::MainAxisAlignment::Start);
  column.add_child(std::move(header));
  column.add_child(el::boxed(
      el::Container(std::move(body))
          .with_decoration(border_decoration({color.r, color.g, color.b, 50}, 3, kLeftSide))));
  return el::boxed(std::move(column));
}

std::string result_status_label(std::optional<std::int32_t> exit_code) {
  if (!exit_code) return "done";
  return "exit " + std::to_string(*exit_code);
}

std::pair<std::string, bool> result_preview_lines(std::string_view preview) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < preview.size()) {
    std::size_t end = preview.find('\n', start);
    if (end == std::string_view::npos) end = preview.size();
    std::string_view line = preview.substr(start, end - start);
    if (end < preview.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::string shown;
  for (std::size_t i = 0; i < lines.size() && i < kPreviewLines; ++i) {
    if (i > 0) shown += '\n';
    shown += lines[i];
  }
  return {std::move(shown), lines.size() > kPreviewLines};
}

ElementPtr render_agent_result_block(std::string_view command,
                                     std::optional<std::int32_t> exit_code,
                                     std::string_view output_preview, const RichLook& look) {
  const theme::Rgba color =
      (exit_code && *exit_code != 0) ? look.colors.normal[1] : look.colors.normal[2];
  auto header = render_agent_result_header("Agent \u00b7 Result", color, look);
  auto command_row = el::Flex::row()
                         .with_spacing(8)
                         .with_cross_axis_alignment(el::CrossAxisAlignment::Center)
                         .with_main_axis_alignment(el::MainAxisAlignment::Start);
  command_row.add_child(plain_text("$ " + std::string(command), 13, kWeightRegular,
                                   with_alpha(look.colors.foreground, 229), look));
  command_row.add_child(el::Flexible::tight(1.0f, empty_line()));
  command_row.add_child(
      plain_text(result_status_label(exit_code), 12, kWeightSemibold, to_color(color), look));
  auto body = el::Flex::column()
                  .with_spacing(6)
                  .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                  .with_main_axis_alignment(el::MainAxisAlignment::Start);
  body.add_child(el::boxed(std::move(command_row)));
  if (!output_preview.empty()) {
    auto [shown, more] = result_preview_lines(output_preview);
    auto output = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
    output.add_child(plain_text(std::move(shown), 12.5f, kWeightRegular,
                                with_alpha(look.colors.foreground, 153), look));
    if (more) {
      output.add_child(plain_text("\u2026 output truncated", 11.5f, kWeightRegular,
                                  with_alpha(look.colors.foreground, 102), look));
    }
    el::Decoration box = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 6);
    box.background = sc::Fill::solid(tint(look.colors, 5));
    body.add_child(el::boxed(el::Container(el::boxed(std::move(output)))
                                 .with_padding({7, 10, 7, 10})
                                 .with_decoration(std::move(box))));
  }
  auto padded = el::boxed(el::Container(el::boxed(std::move(body))).with_padding({8, 16, 10, 13}));
  return render_agent_result_body(std::move(header), std::move(padded), color);
}

}  // namespace kelmora::terminal::rich_output
