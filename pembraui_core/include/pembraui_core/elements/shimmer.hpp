#pragma once

// One line of text over which a bright band sweeps from left to right, once per
// period, for as long as it is painted. The layout and the start of the sweep live
// in a shared state so that the animation runs on while the tree is rebuilt.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pembraui_core/core/input.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/shared_state.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui_core::elements {

struct ShimmerState {
  std::optional<std::string> cached_text;
  fonts::FamilyId cached_font = 0;
  float cached_font_size = 0;
  float cached_max_width = 0;
  // When the current sweep started.
  core::Instant start;
  // The character index of each glyph, by its position in layout order over all runs.
  std::vector<std::size_t> glyph_chars;
  std::shared_ptr<const text_layout::Line> layout;
};

// The shared, locked state of one shimmering text, kept by its view.
class ShimmerStateHandle : public SharedState<ShimmerState> {
 public:
  explicit ShimmerStateHandle(core::Instant now) : SharedState(starting_at(now)) {}

 private:
  static ShimmerState starting_at(core::Instant now) {
    ShimmerState state;
    state.start = now;
    return state;
  }
};

// Where the band's centre is, in glyph positions, for `glyph_count` glyphs at phase
// fraction `fraction` of the period (none without glyphs).
std::optional<double> shimmer_band_centre(std::size_t glyph_count, std::uint64_t band_padding,
                                          double fraction);
// How bright a glyph `distance` positions from the band's centre is (0 to 1).
double shimmer_intensity(double distance, std::uint64_t band_width);
// base + intensity x (highlight - base) per channel, rounded to the nearest (ties to even).
scene::ColorU shimmer_color(scene::ColorU base, scene::ColorU highlight, double intensity);

class ShimmeringText : public ElementBase {
 public:
  static constexpr std::chrono::milliseconds kFrameInterval{32};

  ShimmeringText(std::string text, ShimmerStateHandle state, fonts::FamilyId font_family,
                 float font_size, scene::ColorU base_color, scene::ColorU highlight_color)
      : text_(std::move(text)),
        state_(std::move(state)),
        font_family_(font_family),
        font_size_(font_size),
        base_color_(base_color),
        highlight_color_(highlight_color) {}
  ShimmeringText&& with_band_width(std::uint64_t glyphs) && {
    band_width_ = glyphs;
    return std::move(*this);
  }
  ShimmeringText&& with_band_padding(std::uint64_t glyphs) && {
    band_padding_ = glyphs;
    return std::move(*this);
  }
  ShimmeringText&& with_period(std::chrono::nanoseconds period) && {
    period_ = period;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  std::string text_;
  ShimmerStateHandle state_;
  fonts::FamilyId font_family_;
  float font_size_;
  scene::ColorU base_color_;
  scene::ColorU highlight_color_;
  std::uint64_t band_width_ = 3;
  std::uint64_t band_padding_ = 3;
  std::chrono::nanoseconds period_ = std::chrono::seconds(2);
};

}  // namespace pembraui_core::elements
