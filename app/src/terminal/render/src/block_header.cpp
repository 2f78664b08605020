/*
 * Words the status of a command block and paints its header: a bar at the left edge, the working
 * directory and the status on the upper line, the command below them. The layout step fixes the
 * size first, and painting then places the bar and the right-aligned status by it. Bar and status
 * share one colour, so both tell the block's state.
 */
#include "kelmora/terminal/render/block_header.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kelmora::terminal::render {

namespace sc = pembraui_core::scene;
using pembraui_core::core::Vector2F;

std::string header_status_text(const CommandHeader& header) {
  std::string duration;
  if (header.duration_ms)
    duration = fmt::format("{:.1f}s", static_cast<double>(*header.duration_ms) / 1000.0);
  // Running comes first, so a duration that is already known stays out. A failure without an exit
  // code falls through to the bare duration, or to an empty text when there is none.
  if (header.state == CommandHeader::State::Running) return "running";
  if (header.state == CommandHeader::State::Failed && header.exit_code) {
    // Exit code 2 after 1234 ms reads "exit 2 · 1.2s".
    return duration.empty() ? fmt::format("exit {}", *header.exit_code)
                            : fmt::format("exit {} \u00b7 {}", *header.exit_code, duration);
  }
  return duration;
}

Vector2F CommandHeaderElement::layout(Vector2F, Vector2F max,
                                      pembraui_core::elements::LayoutContext&,
                                      pembraui_core::core::AppContext&) {
  size_ = Vector2F{std::max(max.x, 0.0f), kHeight};
  return *size_;
}

void CommandHeaderElement::paint(Vector2F origin, pembraui_core::elements::PaintContext& ctx,
                                 pembraui_core::core::AppContext&) {
  record_origin(origin, ctx);
  const Vector2F size = size_for_paint();
  sc::Scene& scene = ctx.scene();
  sc::ColorU mark = color_u(colors_.accent);
  if (header_.state == CommandHeader::State::Failed) mark = color_u(colors_.normal[1]);
  if (header_.state == CommandHeader::State::Succeeded) mark = color_u(colors_.normal[2]);
  // A bar down the left edge in the state's colour, so a failed block shows at a glance.
  scene.push_rect({{origin.x, origin.y + 10}, {origin.x + 3, origin.y + size.y - 6}}).background =
      sc::Fill::solid(mark);
  if (!cache_) return;
  // Cell width and line height can be 0 because these texts go through paint_glyph_run, which
  // advances by the font size instead.
  const RowPainter painter{scene, fonts_.get(), *cache_, family_, font_size_, colors_, 0, 0};
  const float small = std::max(font_size_ * 0.85f, 9.0f);
  paint_glyph_run(painter, {origin.x + 14, origin.y + 14}, header_.cwd, small,
                  with_alpha(colors_.foreground, 153), 3);
  const std::string status = header_status_text(header_);
  if (!status.empty()) {
    // The advance has to match the 0.58 of paint_glyph_run. The lower limit of 14 keeps a long
    // status in a narrow header from starting left of the other texts.
    const float width = static_cast<float>(status.size()) * 0.58f * small;
    paint_glyph_run(painter, {origin.x + std::max(size.x - 16 - width, 14.0f), origin.y + 14},
                    status, small, mark, 3);
  }
  paint_glyph_run(painter, {origin.x + 14, origin.y + 38}, "$ " + header_.command, font_size_,
                  with_alpha(colors_.foreground, 229), 5);
}

}  // namespace kelmora::terminal::render
