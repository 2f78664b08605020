/*
 * Lays out and paints a UTF-8 text whose pieces can differ in colour, font style and weight. Each
 * appended piece records its character range, which layout turns into style runs and painting
 * searches for a colour. Layout keeps the shaped frame in frame_, and painting walks that same
 * frame, so layout has to come first.
 */
#include "input_editor/run_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora_common/log.hpp"

namespace kelmora::console::input_editor {
namespace {
namespace tl = pembraui_core::text_layout;
using pembraui_core::core::Vector2F;
constexpr float kInf = std::numeric_limits<float>::infinity();
}  // namespace

RunText::RunText(std::string text, pembraui_core::fonts::FamilyId family, float font_size)
    : text_(std::move(text)), chars_(tl::decode_utf8(text_).size()) {
  style_.font_size = font_size;
  style_.line_height_ratio = 1.2f;
  style_.family = family;
}

// Runs are half-open character ranges, placed end to end because chars_ is the running count.
// After a 3-character initial text, a 2-character piece gets [3, 5). The count is in decoded
// characters, not bytes, to match the char_index that glyphs carry.
void RunText::push_run(std::string_view piece, pembraui_core::scene::ColorU color,
                       pembraui_core::fonts::FontStyle style, std::uint8_t weight) {
  const std::size_t n = tl::decode_utf8(piece).size();
  runs_.push_back({chars_, chars_ + n, color, style, weight});
  text_.append(piece);
  chars_ += n;
}

// Characters outside the runs, such as the constructor's text, take color_.
pembraui_core::scene::ColorU RunText::color_at(std::size_t char_index) const {
  for (const auto& run : runs_) {
    if (char_index >= run.start && char_index < run.end) return run.color;
  }
  return color_;
}

Vector2F RunText::layout(Vector2F min, Vector2F max, pembraui_core::elements::LayoutContext& ctx,
                         pembraui_core::core::AppContext&) {
  tl::TextLayout* layout = ctx.text_layout();
  if (layout == nullptr) {
    kelmora_common::log_error("kelmora::console::input_editor",
                              "text laid out without a text layout; it takes no space");
    // An empty frame, not a null one, lets paint walk its lines and draw nothing.
    frame_ = std::make_shared<const tl::TextFrame>();
    size_ = min;
    return min;
  }
  std::vector<tl::StyleRun> style_runs;
  for (const auto& run : runs_) {
    if (run.style != pembraui_core::fonts::FontStyle::Normal ||
        run.weight != pembraui_core::fonts::kWeightNormal) {
      style_runs.push_back({run.start, run.end, style_.family, run.style, run.weight});
    }
  }
  const float max_height = std::isnan(max.y) ? kInf : max.y;
  const bool wraps = soft_wrap_ && !ellipsis_;
  // A text to be cut with an ellipsis is first shaped on one unbounded line, so its full width can
  // be compared with max.x.
  frame_ = layout->layout_wrapped(text_, style_, style_runs, wraps ? max.x : kInf, max_height);
  if (ellipsis_ && std::isfinite(max.x) && frame_->width > max.x) {
    // The longest start of the text that fits with the ellipsis after it; only a cut text
    // is laid out again, so a text that fits costs one layout.
    std::vector<std::size_t> offsets;  // of each character, then the text's length
    const std::size_t count = tl::decode_utf8(text_, &offsets).size();
    auto cut = [&](std::size_t chars) {
      std::string shown = text_.substr(0, offsets[chars]);
      while (!shown.empty() && shown.back() == ' ') shown.pop_back();
      return layout->layout_wrapped(shown + "\u2026", style_, {}, kInf, max_height);
    };
    // Zero characters plus the ellipsis is the fallback, kept even when that alone is wider than
    // max.x. The search can leave out the full count, already known not to fit. With 8 characters
    // of which 5 fit, it tries 4, 6, 5 and keeps 5.
    tl::SharedFrame best = cut(0);
    for (std::size_t lo = 1, hi = count; lo < hi;) {
      const std::size_t mid = lo + (hi - lo) / 2;
      tl::SharedFrame tried = cut(mid);
      if (tried->width <= max.x) {
        best = std::move(tried);
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    frame_ = std::move(best);
  }
  // The lower bound wins if the two conflict, and a NaN upper bound leaves v as it is.
  auto fit = [](float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); };
  size_ = Vector2F{fit(frame_->width, min.x, max.x), fit(frame_->height(), min.y, max.y)};
  return *size_;
}

void RunText::paint(Vector2F origin, pembraui_core::elements::PaintContext& ctx,
                    pembraui_core::core::AppContext&) {
  size_for_paint();
  record_origin(origin, ctx);
  float top = origin.y;
  for (const auto& line : frame_->lines) {
    // Glyphs are centred in the line height, as every text of the interface.
    const float baseline = top + (line.height() - line.ascent - line.descent) / 2 + line.ascent;
    for (const auto& run : line.runs) {
      for (const auto& glyph : run.glyphs) {
        ctx.scene().push_glyph({origin.x + glyph.x, baseline + glyph.y}, glyph.glyph_id, run.font,
                               line.font_size, color_at(glyph.char_index));
      }
    }
    top += line.height();
  }
}

}  // namespace kelmora::console::input_editor
