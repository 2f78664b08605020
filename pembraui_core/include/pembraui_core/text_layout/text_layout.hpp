#pragma once

// Shaping and line layout over the font store: a string with a style and style runs
// becomes a `Line` of glyph runs (one font each) with caret stops, or a `TextFrame`
// of lines wrapped at a width. Characters a run's font lacks go to the first
// fallback font that has them; characters no font has are reported missing.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pembraui_core/core/frame_cache.hpp"
#include "pembraui_core/fonts/fallback_requests.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui_core::text_layout {

using fonts::FamilyId;
using fonts::FontId;

struct LineStyle {
  float font_size = 13;
  float line_height_ratio = 1.2f;
  float ascent_ratio = 0.8f;
  // Text outside every style run is set in this family, style and weight.
  FamilyId family = 0;
  fonts::FontStyle font_style = fonts::FontStyle::Normal;
  std::uint8_t weight_index = fonts::kWeightNormal;
};

using scene::ColorU;

// A box drawn behind a run: as high as the line box, or a percentage of the font size.
struct BackgroundBox {
  enum class Kind : std::uint8_t { LineHeight = 0, Percent = 1 };
  Kind kind = Kind::LineHeight;
  std::uint8_t height_percent = 100;
  ColorU border_color;
  std::uint8_t corner_radius = 0;  // logical pixels
  std::uint8_t border_width = 0;   // logical pixels
  friend bool operator==(const BackgroundBox&, const BackgroundBox&) = default;
};

// How a run is drawn: its colours (`color` wins over `fallback_color`, both over the
// frame's default) and its decorations.
struct RunStyle {
  std::uint32_t style_word = 0;
  std::optional<BackgroundBox> background_box;
  std::optional<ColorU> color;
  std::optional<ColorU> fallback_color;
  std::optional<ColorU> background_color;
  std::optional<ColorU> dashed_underline_color;
  bool strikethrough = false;
  // A bar under every glyph of the run.
  std::optional<ColorU> glyph_underline_color;
  friend bool operator==(const RunStyle&, const RunStyle&) = default;
};

// Characters [start, end) set in a family at a style and weight, drawn in a style.
struct StyleRun {
  std::size_t start = 0;
  std::size_t end = 0;
  FamilyId family = 0;
  fonts::FontStyle style = fonts::FontStyle::Normal;
  std::uint8_t weight_index = fonts::kWeightNormal;
  RunStyle run_style;
};

struct ShapedGlyph {
  float x = 0;  // from the line start
  float y = 0;  // from the baseline
  std::size_t char_index = 0;
  std::uint32_t glyph_id = 0;
  float advance = 0;
};

// Glyphs of one font and one style run.
struct GlyphRun {
  FontId font = 0;
  std::vector<ShapedGlyph> glyphs;
  float width = 0;
  RunStyle style;
};

// Where a line too long for its bounds is cut when painted.
enum class Truncation : std::uint8_t { AtEnd = 0, AtStart = 1, Never = 2 };

// What a single line does when it is wider than its bounds.
struct LineOptions {
  Truncation truncation = Truncation::Never;
  bool use_ellipsis = false;
};

// Where the lines of a frame narrower than the frame sit.
enum class Alignment : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// The characters [first, last] start at x.
struct CaretStop {
  std::size_t first = 0;
  std::size_t last = 0;
  float x = 0;
  friend bool operator==(const CaretStop&, const CaretStop&) = default;
};

struct Line {
  std::vector<GlyphRun> runs;
  std::vector<CaretStop> caret_stops;
  std::vector<char32_t> missing_chars;
  float width = 0;
  float font_size = 0;
  float line_height_ratio = 1;
  float ascent_ratio = 0.8f;
  float ascent = 0;
  float descent = 0;
  std::size_t first_char = 0;  // index of the line's first character in the text
  std::size_t end_char = 0;    // one past its last
  Truncation truncation = Truncation::Never;
  // Overflow is cut with an ellipsis instead of fading out.
  bool use_ellipsis = false;
  float height() const { return font_size * line_height_ratio; }
  // The x of the caret before character `index` (the line's end past its last).
  float x_for_index(std::size_t index) const;
  // The caret stop nearest to x (a tie goes to the later one); left of the line its
  // first character, at or past its end the position after the last stop's
  // characters.
  std::size_t index_for_x(float x) const;
};

// How lines stacked from a top-left corner are placed across: each within `width` by
// `alignment`. Painting and hit tests place them alike; hit tests take points relative
// to that corner.
struct LinePlacement {
  float width = 0;
  Alignment alignment = Alignment::Left;
  // How far `line` is drawn from the left edge.
  float line_offset(const Line& line) const;
  // The character drawn under `at`, none off the glyphs (clicks and hovers).
  std::optional<std::size_t> char_under(std::span<const Line> lines, core::Vector2F at) const;
  // The character boundary nearest to `at`: above the lines the first one's start,
  // below them the end of the last one.
  std::optional<std::size_t> char_index_at(std::span<const Line> lines, core::Vector2F at) const;
};

struct TextFrame {
  std::vector<Line> lines;
  float width = 0;
  Alignment alignment = Alignment::Left;
  float height() const;
  LinePlacement placement() const { return {width, alignment}; }
};

// Laid-out text shared between the cache and the elements that asked for it.
using SharedLine = std::shared_ptr<const Line>;
using SharedFrame = std::shared_ptr<const TextFrame>;

class TextLayout {
 public:
  explicit TextLayout(fonts::FontStore& store, std::size_t cache_capacity = 4096,
                      std::size_t fallback_capacity = 8192)
      : store_(store),
        fallback_capacity_(fallback_capacity == 0 ? 1 : fallback_capacity),
        line_cache_(cache_capacity),
        frame_cache_(cache_capacity) {}

  // One line, no wrapping. Paragraph separators are laid out as zero-width spaces,
  // one for one, so character indices stay those of `text`.
  // The options become the line's truncation mode and ellipsis flag. A leading U+FEFF
  // is not laid out (the runs' indices count from the character after it).
  SharedLine layout_line(std::string_view text, const LineStyle& style,
                         std::span<const StyleRun> runs, LineOptions options = {});
  // Paragraphs wrapped at word boundaries (inside a word longer than the width);
  // lines past `max_height` are dropped. Only the last line is cut (at its end, fading)
  // when wider than the frame. A leading U+FEFF is dropped as for a single line.
  SharedFrame layout_wrapped(std::string_view text, const LineStyle& style,
                             std::span<const StyleRun> runs, float wrap_width, float max_height,
                             Alignment alignment = Alignment::Left);

  fonts::FontStore& store() const { return store_; }

  // Ends a frame of both caches: layouts unused for a whole frame are dropped.
  void end_frame() {
    line_cache_.finish_frame();
    frame_cache_.finish_frame();
  }
  std::size_t cached_lines() { return line_cache_.size(); }
  std::size_t cached_frames() { return frame_cache_.size(); }
  std::size_t cached_fallbacks() const { return fallback_index_.size(); }
  // Code points handed to the shaper so far, context included: what shaping has cost.
  std::uint64_t shaped_code_points() const { return shaped_code_points_; }

  // Where text with characters no font covers files its fallback requests; the
  // loaded fallback families are tried before the system's fallback.
  void set_fallback_requests(std::shared_ptr<fonts::FallbackRequests> requests) {
    fallback_requests_ = std::move(requests);
  }
  // Forgets a layout made before a fallback family was loaded.
  void invalidate(const fonts::LayoutInvalidation& invalidation);

 private:
  TextFrame wrap(std::string_view text, const LineStyle& style, std::span<const StyleRun> runs,
                 float wrap_width, float max_height);
  Line shape_range(const std::u32string& chars, std::size_t begin, std::size_t end,
                   const LineStyle& style, std::span<const StyleRun> runs);
  FontId font_for(const std::u32string& chars, std::size_t index, const LineStyle& style,
                  std::span<const StyleRun> runs);
  static const StyleRun* run_at(std::size_t index, std::span<const StyleRun> runs);
  FontId resolve_char(FontId base, char32_t ch);
  // The font of each character of [begin, end), a cluster's characters in one font.
  std::vector<FontId> cluster_fonts(const std::u32string& chars, std::size_t begin, std::size_t end,
                                    const LineStyle& style, std::span<const StyleRun> runs);
  // Whether `font` has a glyph for each character of `cluster` that needs one.
  bool draws_cluster(FontId font, std::u32string_view cluster) const;
  // Requests fallback families for the glyphs the line lacks.
  void request_fallbacks(const Line& line, const std::u32string& chars,
                         fonts::LayoutInvalidation::Kind kind, const std::string& key);

  fonts::FontStore& store_;
  // Which font draws a character its run's font lacks, least recently used last: output
  // full of distinct characters (a binary file sent to the terminal) must not grow it
  // without end, and asking the system again is slow, so the choices in use stay.
  using FallbackKey = std::pair<FontId, char32_t>;
  std::size_t fallback_capacity_;
  std::list<std::pair<FallbackKey, FontId>> fallback_order_;
  std::map<FallbackKey, std::list<std::pair<FallbackKey, FontId>>::iterator> fallback_index_;
  // Keyed by text, style and runs (and for frames the wrap width and height).
  core::FrameCache<std::string, Line> line_cache_;
  core::FrameCache<std::string, TextFrame> frame_cache_;
  std::shared_ptr<fonts::FallbackRequests> fallback_requests_;
  std::uint64_t shaped_code_points_ = 0;
};

// The characters of UTF-8 text (each invalid byte reads as U+FFFD) and, when asked,
// the byte offset of each character followed by the text's length.
std::u32string decode_utf8(std::string_view text, std::vector<std::size_t>* byte_offsets = nullptr);

}  // namespace pembraui_core::text_layout
