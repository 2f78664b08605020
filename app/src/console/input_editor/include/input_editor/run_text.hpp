#pragma once

// A text element whose pieces carry their own colour, style and weight: how the
// command input colours its line token by token and how panels pick out matched
// characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::console::input_editor {

// Characters [start, end) drawn in their own colour, style and weight.
struct ColorRun {
  std::size_t start = 0;
  std::size_t end = 0;
  pembraui_core::scene::ColorU color;
  pembraui_core::fonts::FontStyle style = pembraui_core::fonts::FontStyle::Normal;
  std::uint8_t weight = pembraui_core::fonts::kWeightNormal;
  friend bool operator==(const ColorRun&, const ColorRun&) = default;
};

class RunText : public pembraui_core::elements::ElementBase {
 public:
  // Opaque white, line-height ratio 1.2, regular weight, soft wrap on, no runs.
  RunText(std::string text, pembraui_core::fonts::FamilyId family, float font_size);

  // Appends `piece` as a run from the current character count; runs count characters.
  void push_run(std::string_view piece, pembraui_core::scene::ColorU color,
                pembraui_core::fonts::FontStyle style = pembraui_core::fonts::FontStyle::Normal,
                std::uint8_t weight = pembraui_core::fonts::kWeightNormal);
  void set_color(pembraui_core::scene::ColorU color) { color_ = color; }
  void set_soft_wrap(bool on) { soft_wrap_ = on; }
  void set_line_height_ratio(float ratio) { style_.line_height_ratio = ratio; }
  // A single line wider than the width it is given ends in "…" at the last character that
  // fits, instead of being cut through a glyph by the clip around it.
  void set_ellipsis(bool on) { ellipsis_ = on; }
  bool ellipsis() const { return ellipsis_; }

  const std::string& text() const { return text_; }
  const std::vector<ColorRun>& runs() const { return runs_; }
  pembraui_core::scene::ColorU color() const { return color_; }
  std::size_t char_count() const { return chars_; }
  // The laid-out lines (after layout).
  const pembraui_core::text_layout::TextFrame& frame() const { return *frame_; }

  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext& ctx,
                                       pembraui_core::core::AppContext& app) override;
  void after_layout(pembraui_core::elements::AfterLayoutContext&,
                    pembraui_core::core::AppContext&) override {}
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override;

 private:
  pembraui_core::scene::ColorU color_at(std::size_t char_index) const;

  std::string text_;
  std::size_t chars_ = 0;
  pembraui_core::text_layout::LineStyle style_;
  pembraui_core::scene::ColorU color_{255, 255, 255, 255};
  std::vector<ColorRun> runs_;
  bool soft_wrap_ = true;
  bool ellipsis_ = false;
  pembraui_core::text_layout::SharedFrame frame_ =
      std::make_shared<const pembraui_core::text_layout::TextFrame>();
};

}  // namespace kelmora::console::input_editor
