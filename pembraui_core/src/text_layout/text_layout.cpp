#include "pembraui_core/text_layout/text_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "fonts/face_data.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/text/char_offsets.hpp"

namespace pembraui_core::text_layout {

namespace {

constexpr char32_t kZeroWidthSpace = 0x200B;
// Code points either side of a line handed to the shaper as context. HarfBuzz reads no more
// than five around an item; the rest of the text cannot change the line's glyphs.
constexpr std::size_t kShapingContext = 8;

// Paragraph separators (bidi class B).
bool is_paragraph_separator(char32_t ch) {
  return ch == '\n' || ch == '\r' || ch == 0x1C || ch == 0x1D || ch == 0x1E || ch == 0x85 ||
         ch == 0x2029;
}

std::string cache_key(std::string_view text, const LineStyle& style, std::span<const StyleRun> runs,
                      const fonts::FontStore& store) {
  std::string key;
  key.reserve(text.size() + 32 + runs.size() * sizeof(StyleRun));
  auto put = [&](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
  put(style.font_size);
  put(style.line_height_ratio);
  put(style.ascent_ratio);
  put(style.family);
  put(style.font_style);
  put(style.weight_index);
  key.push_back(store.ligatures(style.family) ? '\1' : '\0');
  // The run count makes the key's layout unambiguous whatever bytes the text holds.
  put(runs.size());
  auto put_color = [&](const std::optional<ColorU>& c) {
    key.push_back(c ? '\1' : '\0');
    if (c) put(*c);
  };
  for (const auto& r : runs) {
    put(r.start);
    put(r.end);
    put(r.family);
    key.push_back(store.ligatures(r.family) ? '\1' : '\0');
    put(r.style);
    put(r.weight_index);
    const RunStyle& rs = r.run_style;
    put(rs.style_word);
    key.push_back(rs.background_box ? '\1' : '\0');
    if (const auto& box = rs.background_box) {
      put(box->kind);
      put(box->height_percent);
      put(box->border_color);
      put(box->corner_radius);
      put(box->border_width);
    }
    put_color(rs.color);
    put_color(rs.fallback_color);
    put_color(rs.background_color);
    put_color(rs.dashed_underline_color);
    put(rs.strikethrough);
    put_color(rs.glyph_underline_color);
  }
  key.push_back('\0');
  key.append(text);
  return key;
}

// Ligatures and contextual alternates off over the whole buffer.
constexpr hb_feature_t kNoLigatures[] = {
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

}  // namespace

std::u32string decode_utf8(std::string_view text, std::vector<std::size_t>* byte_offsets) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (byte_offsets) byte_offsets->push_back(pos);
    out.push_back(text::decode_utf8(text, pos));
  }
  if (byte_offsets) byte_offsets->push_back(text.size());
  return out;
}

float Line::x_for_index(std::size_t index) const {
  // The stops follow the characters in order, so the first one that reaches the index is
  // found by halving: a wrap asks this for every character of a paragraph.
  const auto stop =
      std::partition_point(caret_stops.begin(), caret_stops.end(),
                           [&](const CaretStop& s) { return index > s.first && index > s.last; });
  return stop == caret_stops.end() ? width : stop->x;
}

std::size_t Line::index_for_x(float x) const {
  // A line without stops has only its start (an empty line, or one of zero-width
  // characters that ends where the line does).
  if (caret_stops.empty()) return x >= width && x >= 0 ? end_char : first_char;
  const CaretStop& last = caret_stops.back();
  const std::size_t end_index = last.last + 1;
  float end_x = width;
  for (const auto& run : runs) {
    for (const auto& glyph : run.glyphs) {
      if (glyph.char_index == end_index) end_x = glyph.x;
    }
  }
  if (x < 0) return caret_stops.front().first;
  if (x >= width || x >= end_x) return end_index;
  if (end_x - x < std::abs(x - last.x)) return end_index;
  // The last stop at or left of x and the one after it; a tie goes to the later stop.
  std::size_t k = caret_stops.size();
  while (k > 0 && caret_stops[k - 1].x > x) --k;
  if (k == 0) return caret_stops.front().first;
  const CaretStop& before = caret_stops[k - 1];
  if (k == caret_stops.size()) return before.first;
  const CaretStop& after = caret_stops[k];
  return x - before.x < after.x - x ? before.first : after.first;
}

float LinePlacement::line_offset(const Line& line) const {
  switch (alignment) {
    case Alignment::Left:
      break;
    case Alignment::Center:
      return (width - line.width) / 2;
    case Alignment::Right:
      return width - line.width;
  }
  return 0;
}

namespace {

// The line level with y (clamped to the first and the last) and its top.
std::pair<const Line*, float> line_level_with(std::span<const Line> lines, float y) {
  float top = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (y < top + lines[i].height()) return {&lines[i], top};
    top += lines[i].height();
  }
  return {&lines.back(), top};
}

float stacked_height(std::span<const Line> lines) {
  float h = 0;
  for (const auto& line : lines) h += line.height();
  return h;
}

}  // namespace

std::optional<std::size_t> LinePlacement::char_under(std::span<const Line> lines,
                                                     core::Vector2F at) const {
  // Off the lines nothing is under the point, above or below them as well.
  if (lines.empty() || at.y < 0 || at.y > stacked_height(lines)) return std::nullopt;
  const Line& line = *line_level_with(lines, at.y).first;
  const float x = at.x - line_offset(line);
  if (x < 0 || x >= line.width) return std::nullopt;
  std::optional<std::size_t> found;
  for (const auto& run : line.runs) {
    for (const auto& glyph : run.glyphs) {
      if (glyph.x <= x) found = glyph.char_index;
    }
  }
  return found;
}

std::optional<std::size_t> LinePlacement::char_index_at(std::span<const Line> lines,
                                                        core::Vector2F at) const {
  if (lines.empty()) return std::nullopt;
  if (at.y < 0) return lines.front().first_char;
  if (at.y >= stacked_height(lines)) return lines.back().end_char;
  const Line& line = *line_level_with(lines, at.y).first;
  return line.index_for_x(at.x - line_offset(line));
}

float TextFrame::height() const {
  return stacked_height(lines);
}

FontId TextLayout::resolve_char(FontId base, char32_t ch) {
  if (ch == kZeroWidthSpace || ch < 0x20 || store_.glyph_for_char(base, ch)) return base;
  const FallbackKey key{base, ch};
  if (auto it = fallback_index_.find(key); it != fallback_index_.end()) {
    fallback_order_.splice(fallback_order_.begin(), fallback_order_, it->second);
    return it->second->second;
  }
  FontId chosen = base;
  std::vector<FontId> candidates;
  if (fallback_requests_) {
    for (FamilyId family : fallback_requests_->loaded_families()) {
      if (const auto* fonts = store_.family_fonts(family)) {
        candidates.insert(candidates.end(), fonts->begin(), fonts->end());
      }
    }
  }
  bool found = false;
  for (FontId candidate : candidates) {
    if (store_.glyph_for_char(candidate, ch)) {
      chosen = candidate;
      found = true;
      break;
    }
  }
  if (!found) {
    for (FontId candidate : store_.fallback_fonts(base, ch)) {
      if (store_.glyph_for_char(candidate, ch)) {
        chosen = candidate;
        break;
      }
    }
  }
  if (fallback_index_.size() >= fallback_capacity_) {
    fallback_index_.erase(fallback_order_.back().first);
    fallback_order_.pop_back();
  }
  fallback_order_.emplace_front(key, chosen);
  fallback_index_.emplace(key, fallback_order_.begin());
  return chosen;
}

const StyleRun* TextLayout::run_at(std::size_t index, std::span<const StyleRun> runs) {
  for (const auto& run : runs) {
    if (index >= run.start && index < run.end) return &run;
  }
  return nullptr;
}

FontId TextLayout::font_for(const std::u32string& chars, std::size_t index, const LineStyle& style,
                            std::span<const StyleRun> runs) {
  const StyleRun* run = run_at(index, runs);
  const FontId font = run ? store_.select_font(run->family, run->style, run->weight_index)
                          : store_.select_font(style.family, style.font_style, style.weight_index);
  return resolve_char(font, chars[index]);
}

namespace {

// A joiner or a variation selector: it tells the font how to draw its neighbours and is
// no glyph of its own.
bool needs_no_glyph(char32_t c) {
  return c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

bool TextLayout::draws_cluster(FontId font, std::u32string_view cluster) const {
  return std::ranges::all_of(cluster, [&](char32_t c) {
    return needs_no_glyph(c) || c < 0x20 || store_.glyph_for_char(font, c).has_value();
  });
}

// A cluster (an emoji with its skin tone or joined partners, a letter with its marks) is
// shaped in one font, so that the font can join it into one picture and set the marks on
// their letter: split across fonts, a family would show as its members side by side and a
// mark would stand beside its letter. The font is the first character's when it draws the
// whole cluster, else the first fallback for a character it lacks that draws it all; where
// none does, each character keeps its own font.
std::vector<FontId> TextLayout::cluster_fonts(const std::u32string& chars, std::size_t begin,
                                              std::size_t end, const LineStyle& style,
                                              std::span<const StyleRun> runs) {
  std::vector<FontId> fonts(end - begin);
  kelmora_common::GraphemeBreaker breaker;
  for (std::size_t i = begin; i < end;) {
    std::size_t next = i + 1;
    while (next < end && !breaker.breaks(chars[next - 1], chars[next])) ++next;
    const FontId first = font_for(chars, i, style, runs);
    fonts[i - begin] = first;
    if (next - i > 1) {
      const std::u32string_view cluster(chars.data() + i, next - i);
      std::optional<FontId> whole;
      if (draws_cluster(first, cluster)) {
        whole = first;
      } else {
        const auto missing = std::ranges::find_if(cluster, [&](char32_t c) {
          return !needs_no_glyph(c) && c >= 0x20 && !store_.glyph_for_char(first, c);
        });
        if (missing != cluster.end()) {
          const FontId base = resolve_char(first, *missing);
          if (draws_cluster(base, cluster)) whole = base;
          for (FontId candidate : store_.fallback_fonts(first, *missing)) {
            if (whole) break;
            if (draws_cluster(candidate, cluster)) whole = candidate;
          }
        }
      }
      for (std::size_t k = i; k < next; ++k) {
        fonts[k - begin] = whole ? *whole : font_for(chars, k, style, runs);
      }
    }
    i = next;
  }
  return fonts;
}

Line TextLayout::shape_range(const std::u32string& chars, std::size_t begin, std::size_t end,
                             const LineStyle& style, std::span<const StyleRun> runs) {
  Line line;
  line.font_size = style.font_size;
  line.line_height_ratio = style.line_height_ratio;
  line.ascent_ratio = style.ascent_ratio;
  line.first_char = begin;
  line.end_char = end;

  const std::size_t window = begin - std::min(begin, kShapingContext);
  const auto window_end =
      static_cast<std::ptrdiff_t>(std::min(chars.size(), end + kShapingContext));
  std::vector<std::uint32_t> codepoints(chars.begin() + static_cast<std::ptrdiff_t>(window),
                                        chars.begin() + window_end);
  shaped_code_points_ += codepoints.size();
  for (auto& cp : codepoints) {
    if (is_paragraph_separator(cp)) cp = kZeroWidthSpace;
  }
  float pen = 0;
  const std::vector<FontId> fonts = cluster_fonts(chars, begin, end, style, runs);
  std::size_t i = begin;
  while (i < end) {
    // A glyph run ends where the font or the style run changes.
    const FontId font = fonts[i - begin];
    const StyleRun* style_run = run_at(i, runs);
    std::size_t j = i + 1;
    while (j < end && run_at(j, runs) == style_run && fonts[j - begin] == font) {
      ++j;
    }

    fonts::FaceData& face = store_.face(font);
    const float scale = style.font_size / static_cast<float>(face.units_per_em);
    const auto metrics = store_.font_metrics(font);
    line.ascent = std::max(line.ascent, metrics.ascent * scale);
    line.descent = std::max(line.descent, metrics.descent * scale);

    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_codepoints(buffer, codepoints.data(), static_cast<int>(codepoints.size()),
                             static_cast<unsigned>(i - window), static_cast<int>(j - i));
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    // The family the text asked for decides, also where a fallback font draws it.
    const FamilyId family = style_run ? style_run->family : style.family;
    if (store_.ligatures(family)) {
      hb_shape(face.hb, buffer, nullptr, 0);
    } else {
      hb_shape(face.hb, buffer, kNoLigatures, static_cast<unsigned>(std::size(kNoLigatures)));
    }
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);

    GlyphRun run{font, {}, 0, style_run ? style_run->run_style : RunStyle{}};
    const auto cluster_of = [&](unsigned g) { return std::size_t{infos[g].cluster} + window; };
    for (unsigned g = 0; g < count; ++g) {
      const std::size_t cluster = cluster_of(g);
      const float advance = static_cast<float>(positions[g].x_advance) * scale;
      ShapedGlyph glyph{pen + static_cast<float>(positions[g].x_offset) * scale,
                        -static_cast<float>(positions[g].y_offset) * scale, cluster,
                        infos[g].codepoint, advance};
      if (advance > 0) {
        std::size_t cluster_end = j;
        for (unsigned k = g + 1; k < count; ++k) {
          if (cluster_of(k) != cluster) {
            cluster_end = cluster_of(k);
            break;
          }
        }
        line.caret_stops.push_back({cluster, cluster_end - 1, glyph.x});
      }
      if (glyph.glyph_id == 0 && chars[cluster] != kZeroWidthSpace &&
          !is_paragraph_separator(chars[cluster])) {
        line.missing_chars.push_back(chars[cluster]);
      }
      run.glyphs.push_back(glyph);
      run.width += advance;
      pen += advance;
    }
    hb_buffer_destroy(buffer);
    if (!run.glyphs.empty()) line.runs.push_back(std::move(run));
    i = j;
  }
  line.width = pen;
  if (line.runs.empty()) {
    line.ascent = style.ascent_ratio * style.font_size;
    line.descent = (1 - style.ascent_ratio) * style.font_size;
  }
  return line;
}

void TextLayout::request_fallbacks(const Line& line, const std::u32string& chars,
                                   fonts::LayoutInvalidation::Kind kind, const std::string& key) {
  if (!fallback_requests_ || line.missing_chars.empty()) return;
  for (const auto& run : line.runs) {
    for (const auto& glyph : run.glyphs) {
      if (glyph.glyph_id != 0 || glyph.char_index >= chars.size()) continue;
      const char32_t ch = chars[glyph.char_index];
      if (ch == kZeroWidthSpace || is_paragraph_separator(ch)) continue;
      // The choice made for the character without the family, and the layout itself.
      using Kind = fonts::LayoutInvalidation::Kind;
      if (fallback_requests_->request(ch, {Kind::GlyphFallback, run.font, ch, {}})) {
        fallback_requests_->request(ch, {kind, 0, 0, key});
      }
    }
  }
}

void TextLayout::invalidate(const fonts::LayoutInvalidation& invalidation) {
  using Kind = fonts::LayoutInvalidation::Kind;
  switch (invalidation.kind) {
    case Kind::GlyphFallback:
      if (auto it = fallback_index_.find({invalidation.font, invalidation.ch});
          it != fallback_index_.end()) {
        fallback_order_.erase(it->second);
        fallback_index_.erase(it);
      }
      break;
    case Kind::Line:
      line_cache_.evict(invalidation.key);
      break;
    case Kind::WrappedLine:
      frame_cache_.evict(invalidation.key);
      break;
  }
}

namespace {

// The text and runs to lay out: as given, or without a leading byte-order mark (which
// draws nothing but would take a caret stop), with the runs shifted to match.
struct WithoutBom {
  std::string_view text;
  std::span<const StyleRun> runs;
  std::string owned_text;
  std::vector<StyleRun> owned_runs;

  WithoutBom(std::string_view given, std::span<const StyleRun> given_runs)
      : text(given), runs(given_runs) {
    if (!given.starts_with("\xEF\xBB\xBF")) return;
    owned_text.assign(given);
    owned_runs.assign(given_runs.begin(), given_runs.end());
    core::strip_leading_bom(owned_text, owned_runs);
    text = owned_text;
    runs = owned_runs;
  }
};

template <typename T>
void put_bytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace

SharedLine TextLayout::layout_line(std::string_view given, const LineStyle& style,
                                   std::span<const StyleRun> given_runs, LineOptions options) {
  const WithoutBom in(given, given_runs);
  std::string key = cache_key(in.text, style, in.runs, store_);
  put_bytes(key, options.truncation);
  put_bytes(key, options.use_ellipsis);
  return line_cache_.get_or_build(key, [&](const std::string& k) {
    const std::u32string chars = decode_utf8(in.text);
    Line line = shape_range(chars, 0, chars.size(), style, in.runs);
    line.truncation = options.truncation;
    line.use_ellipsis = options.use_ellipsis;
    request_fallbacks(line, chars, fonts::LayoutInvalidation::Kind::Line, k);
    return std::make_shared<const Line>(std::move(line));
  });
}

SharedFrame TextLayout::layout_wrapped(std::string_view given, const LineStyle& style,
                                       std::span<const StyleRun> given_runs, float wrap_width,
                                       float max_height, Alignment alignment) {
  const WithoutBom in(given, given_runs);
  std::string key = cache_key(in.text, style, in.runs, store_);
  put_bytes(key, wrap_width);
  put_bytes(key, max_height);
  put_bytes(key, alignment);
  return frame_cache_.get_or_build(key, [&](const std::string& k) {
    TextFrame frame = wrap(in.text, style, in.runs, wrap_width, max_height);
    frame.alignment = alignment;
    // Decoded once for the whole frame, and only when some line lacks a glyph.
    std::optional<std::u32string> chars;
    // Inner lines end where the wrap put them; only the last can overflow the frame.
    for (Line& line : frame.lines) {
      line.truncation = &line == &frame.lines.back() ? Truncation::AtEnd : Truncation::Never;
      line.use_ellipsis = false;
      if (line.missing_chars.empty()) continue;
      if (!chars) chars = decode_utf8(in.text);
      request_fallbacks(line, *chars, fonts::LayoutInvalidation::Kind::WrappedLine, k);
    }
    return std::make_shared<const TextFrame>(std::move(frame));
  });
}

TextFrame TextLayout::wrap(std::string_view text, const LineStyle& style,
                           std::span<const StyleRun> runs, float wrap_width, float max_height) {
  const std::u32string chars = decode_utf8(text);
  TextFrame frame;
  float height = 0;
  auto add = [&](Line line) {
    height += line.height();
    if (!std::isnan(line.width)) frame.width = std::max(frame.width, line.width);
    if (height > max_height) return false;
    frame.lines.push_back(std::move(line));
    return true;
  };

  std::size_t para = 0;
  while (para <= chars.size()) {
    std::size_t para_end = para;
    while (para_end < chars.size() && !is_paragraph_separator(chars[para_end])) ++para_end;
    std::size_t next = para_end;
    if (next < chars.size()) {
      next += (chars[next] == '\r' && next + 1 < chars.size() && chars[next + 1] == '\n') ? 2 : 1;
    }

    // Greedy breaking over the paragraph shaped once; each chosen line is shaped again
    // on its own so that its glyph positions start at zero.
    const Line whole = shape_range(chars, para, para_end, style, runs);
    std::size_t start = para;
    do {
      const float start_x = whole.x_for_index(start);
      std::size_t fit = start;
      while (fit < para_end && whole.x_for_index(fit + 1) - start_x <= wrap_width) ++fit;
      std::size_t stop = fit;
      if (fit < para_end) {
        std::size_t space = fit;
        while (space > start && chars[space - 1] != ' ') --space;
        stop = space > start ? space : std::max(fit, start + 1);
      }
      if (!add(shape_range(chars, start, stop, style, runs))) return frame;
      start = stop;
    } while (start < para_end);

    if (next == para_end) break;
    para = next;
  }
  if (frame.lines.empty()) frame.lines.push_back(shape_range(chars, 0, 0, style, runs));
  return frame;
}

}  // namespace pembraui_core::text_layout
