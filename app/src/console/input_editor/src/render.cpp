// The editor's element tree for one frame.

#include <algorithm>
#include <cmath>
#include <limits>

#include "chars.hpp"
#include "console/command_intel.hpp"
#include "editor_elements.hpp"
#include "input_editor/input_bar_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "settings/editor_settings.hpp"
#include "visual_rows.hpp"

namespace kelmora::console::input_editor {
namespace {

using detail::EditorLine;
using detail::LineLook;
namespace el = pembraui_core::elements;

constexpr std::string_view kRenderLog = "kelmora::console::input_editor";

// Selection highlights of every editor.
constexpr ColorU kSelectionColor{61, 133, 224, 102};

std::optional<std::pair<std::size_t, std::size_t>> overlap(std::size_t a0, std::size_t a1,
                                                           std::size_t b0, std::size_t b1) {
  const std::size_t from = std::max(a0, b0);
  const std::size_t to = std::min(a1, b1);
  if (from >= to) return std::nullopt;
  return std::pair{from, to};
}

// The character range of a byte range of `text`; none when empty. Offsets inside a
// character count from that character.
std::optional<std::pair<std::size_t, std::size_t>> chars_of_bytes(
    const std::string& text, std::pair<std::size_t, std::size_t> bytes) {
  auto chars_before = [&](std::size_t byte) {
    return decode(std::string_view(text).substr(0, std::min(byte, text.size()))).size();
  };
  const std::size_t from = chars_before(bytes.first);
  const std::size_t to = chars_before(bytes.second);
  if (from >= to) return std::nullopt;
  return std::pair{from, to};
}

// The end of the text's last line, at most `most` bytes and starting on a character.
std::string_view last_line_tail(std::string_view text, std::size_t most) {
  const std::size_t feed = text.rfind('\n');
  std::string_view line = feed == std::string_view::npos ? text : text.substr(feed + 1);
  if (line.size() <= most) return line;
  std::size_t from = line.size() - most;
  while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) ++from;
  return line.substr(from);
}

}  // namespace

void InputEditor::log_drawn() {
  // Once per text and per notice: enough to tell from the log that a paste arrived whole
  // and that keys after it still reach the screen, without a line per frame.
  if (logged_revision_ != revision_) {
    logged_revision_ = revision_;
    kelmora_common::log_debug(kRenderLog, "drew the text of {} bytes ending \"{}\"", text_.size(),
                              masked_ ? std::string_view("*") : last_line_tail(text_, 40));
  }
  if (logged_refusal_ != refusal_) {
    logged_refusal_ = refusal_;
    if (refusal_) kelmora_common::log_debug(kRenderLog, "drew the notice \"{}\"", *refusal_);
  }
}

detail::KeyRouting InputEditor::key_routing(bool focused, App& app) const {
  detail::KeyRouting routing;
  routing.key_gate = key_gate_;
  routing.focused = focused;
  routing.mention_open = mention_start_.has_value();
  routing.terminal_input = std::holds_alternative<kind::TerminalInput>(kind_);
  routing.has_selection = selection().has_value();
  routing.plain = std::holds_alternative<kind::Plain>(kind_);
  routing.multiline = std::holds_alternative<kind::Multiline>(kind_);
  routing.vim_on = vim_enabled_;
  routing.vim_normal = vim_enabled_ && vim_.mode == VimMode::Normal;
  routing.masked = masked_;
  if (is_multiline() && !text_.empty()) {
    detail::VisualRows& rows = this->rows(app);
    routing.cursor_at_end = cursor_ >= rows.char_count();
    routing.cursor_line = rows.row_of(cursor_, measure(app));
    routing.line_count = rows.row_count();
  } else {
    routing.cursor_at_end = cursor_ >= char_count();
  }
  return routing;
}

bool InputEditor::take_key(const pembraui_core::core::Keystroke& key, Cx& cx) {
  auto routed = detail::route_key(key_routing(true, cx.app()), key);
  if (!routed) return false;
  // Keys handed over come inside the window's event dispatch, while the frame that
  // records the editor's width is in use: the width of the last frame stands.
  apply_key(routed->keystroke, cx);
  publish_selection(cx.app());
  return true;
}

pembraui_core::core::ElementBox InputEditor::render(pembraui_core::core::ViewContextBase& base) {
  App& app = base.app();
  const bool focused = app.focused_view(base.window_id()) == base.view_id();
  // While an input method composes, its own caret stands in for the editor's.
  const bool show_cursor = focused && cursor_visible_ && !composition_;
  const auto settings = kelmora::settings::EditorSettings::current();
  const TextMeasure m = measure(app);
  const float pitch = line_pitch(font_size_);
  const auto sel = selection();

  const detail::KeyRouting routing = key_routing(focused, app);

  LineLook base_look;
  base_look.cursor = {settings->terminal.cursor_style, cursor_color_, font_size_};
  base_look.wrap_width = wrap_width_;
  base_look.pitch = pitch;
  base_look.selection_color = kSelectionColor;
  base_look.chip_color = with_alpha(palette_.accent, 30);
  base_look.underline_color = to_color(palette_.normal[1]);
  base_look.marked_color = with_alpha(palette_.accent, 51);
  const auto marked = marked_range_ ? chars_of_bytes(text_, *marked_range_) : std::nullopt;

  std::unique_ptr<el::Element> content;
  const EditorLine* chip_line = nullptr;
  std::optional<Vector2F> menu_anchor;
  // The caret's top-left from the content's origin, where a composition is drawn.
  Vector2F caret_at{0, 0};

  auto line_look = [&](std::size_t start, std::size_t count) {
    LineLook look = base_look;
    look.char_count = count;
    if (sel) {
      if (auto o = overlap(sel->first, sel->second, start, start + count)) {
        look.selection = std::pair{o->first - start, o->second - start};
        look.selection_continues = sel->second > start + count;
      }
    }
    for (const auto& d : decorations_) {
      if (auto o = overlap(d.start, d.end, start, start + count)) {
        look.chips.emplace_back(o->first - start, o->second - start);
      }
    }
    if (marked) {
      if (auto o = overlap(marked->first, marked->second, start, start + count)) {
        look.marked = std::pair{o->first - start, o->second - start};
      }
    }
    return look;
  };

  if (text_.empty()) {
    auto text = std::make_unique<RunText>(placeholder_, font_family_, font_size_);
    text->set_color(placeholder_color_);
    text->set_soft_wrap(false);
    // Wider than the editor (a narrow split pane) it ends in "…" where a character still
    // fits, rather than widening the row around it or being cut through a glyph.
    text->set_ellipsis(true);
    LineLook look = base_look;
    if (show_cursor) look.cursor_column = 0;
    content = std::make_unique<EditorLine>(std::move(text), look, std::nullopt);
  } else if (is_multiline()) {
    detail::VisualRows& rows = this->rows(app);
    const float limit = viewport_height();
    // Only the rows in view, and a few on either side, become elements: a paste of
    // thousands of lines lays out what the viewport shows.
    const auto rows_in_view = static_cast<std::size_t>(std::ceil(limit / pitch)) + 1;
    auto first_in_view = [&] {
      const float content = static_cast<float>(rows.row_count()) * pitch - 4;
      const float top = std::clamp(*scroll_offset_, 0.0f, std::max(content - limit, 0.0f));
      return std::min(static_cast<std::size_t>(top / pitch), rows.row_count() - 1);
    };
    std::size_t top_row = first_in_view();
    const std::size_t margin_above = std::min(top_row, detail::VisualRows::kRowMargin);
    const std::ptrdiff_t grown =
        rows.measure_rows(top_row - margin_above, top_row,
                          top_row + rows_in_view + detail::VisualRows::kRowMargin, m);
    // Lines above the view that took more (or fewer) rows than estimated move the view
    // with them, so what was shown stays in place.
    if (grown != 0) {
      *scroll_offset_ = std::max(0.0f, *scroll_offset_ + static_cast<float>(grown) * pitch);
      top_row = first_in_view();
    }
    const std::size_t first = top_row - std::min(top_row, detail::VisualRows::kRowMargin);
    const std::size_t end = top_row + rows_in_view + detail::VisualRows::kRowMargin;
    // One row past the built ones tells where the last built row ends.
    const auto lines = rows.lines(first, end + 1, m);
    const std::size_t built = std::min(lines.size(), end - first);
    const std::size_t row_count = rows.row_count();
    const std::size_t char_total = rows.char_count();
    const bool coloured = colours_as_command();
    std::vector<kelmora::console::CommandDiagnostic> diagnostics;
    if (coloured) diagnostics = kelmora::console::command_diagnostics(text_);
    const bool ghost_shown = ghost_text_ && cursor_ >= char_total;
    auto column = std::make_unique<detail::RowColumn>(pitch, row_count);
    bool cursor_built = false;
    for (std::size_t i = 0; i < built; ++i) {
      const auto& line = lines[i];
      const std::size_t row = first + i;
      const std::size_t count = decode(line.text).size();
      const bool last = row + 1 == row_count;
      auto text = input_line_text(line.text, palette_, font_family_, font_size_, coloured);
      if (last && ghost_shown) text->push_run(*ghost_text_, ghost_color_);
      text->set_soft_wrap(false);
      LineLook look = line_look(line.start, count);
      if (coloured) {
        // Bytes up to the line's start, for the diagnostics' byte spans.
        look.underlines = kelmora::console::diagnostic_char_ranges(rows.byte_of(line.start),
                                                                   line.text, diagnostics);
      }
      const bool holds_cursor =
          cursor_ >= line.start && (last || i + 1 >= lines.size() || cursor_ < lines[i + 1].start);
      if (holds_cursor && show_cursor) look.cursor_column = cursor_ - line.start;
      if (holds_cursor) {
        caret_at = Vector2F{caret_x(m, line.text, cursor_ - line.start),
                            static_cast<float>(row) * pitch - *scroll_offset_};
        cursor_built = true;
      }
      std::optional<detail::AcceptChipLook> chip;
      if (last && ghost_shown) {
        chip = detail::AcceptChipLook{
            to_color(kelmora::theme::mix(palette_.background, palette_.foreground, 0.16f)),
            text_colour(palette_, 102)};
      }
      auto element = std::make_unique<EditorLine>(std::move(text), look, chip);
      if (chip) chip_line = element.get();
      column->add_row(row, std::move(element));
    }
    if (!cursor_built) {
      // The view was scrolled away from the cursor: an input method still composes there.
      const std::size_t row = rows.row_of(cursor_, m);
      const auto at = rows.lines(row, row + 1, m);
      if (!at.empty()) {
        caret_at = Vector2F{caret_x(m, at.front().text, cursor_ - at.front().start),
                            static_cast<float>(row) * pitch - *scroll_offset_};
      }
    }
    if (mention_start_) {
      const std::size_t row = rows.row_of(*mention_start_, m);
      const auto at = rows.lines(row, row + 1, m);
      if (!at.empty()) {
        menu_anchor = Vector2F{caret_x(m, at.front().text, *mention_start_ - at.front().start),
                               static_cast<float>(row) * pitch - *scroll_offset_};
      }
    }
    content = std::make_unique<detail::ScrollViewport>(
        el::Axis::Vertical, std::move(column), scroll_offset_, visible_extent_, limit, 0.0f);
  } else {
    const std::string shown = displayed_text();
    auto text = std::make_unique<RunText>(shown, font_family_, font_size_);
    text->set_color(text_color_);
    text->set_soft_wrap(false);
    LineLook look = line_look(0, char_count());
    if (show_cursor) look.cursor_column = cursor_;
    caret_at = Vector2F{caret_x(m, shown, cursor_) - *scroll_offset_, 0};
    if (mention_start_) {
      menu_anchor = Vector2F{caret_x(m, shown, *mention_start_) - *scroll_offset_, 0};
    }
    content = std::make_unique<detail::ScrollViewport>(
        el::Axis::Horizontal, std::make_unique<EditorLine>(std::move(text), look, std::nullopt),
        scroll_offset_, visible_extent_, std::numeric_limits<float>::infinity(), 8.0f);
  }

  auto frame = std::make_unique<detail::EditorFrame>(std::move(content), element_id_, routing,
                                                     drag_origin_.has_value());
  frame->set_accept_chip_line(chip_line);
  // A refused paste says so where the hint goes, over the text, until the next edit.
  const std::optional<std::string>& chip_text = refusal() ? refusal() : hint_;
  if (chip_text && (refusal() || !text_.empty())) {
    auto hint = std::make_unique<RunText>(*chip_text, font_family_, font_size_ * 12.0f / 14.0f);
    const auto chip = kelmora::theme::mix(palette_.background, palette_.foreground, 0.10f);
    hint->set_color(to_color(kelmora::theme::readable_text_on(chip, palette_.foreground, 178)));
    hint->set_soft_wrap(false);
    frame->set_hint(std::move(hint), {to_color(chip), with_alpha(palette_.accent, 102)});
  }
  caret_at_ = caret_at;
  if (composition_ && focused) {
    const std::string shown =
        masked_ ? std::string(decode(composition_->text).size(), '*') : composition_->text;
    auto text = std::make_unique<RunText>(shown, font_family_, font_size_);
    text->set_color(text_color_);
    text->set_soft_wrap(false);
    detail::CompositionLook look{to_color(palette_.background), text_color_, composition_->selected,
                                 std::nullopt};
    if (cursor_visible_) look.cursor = base_look.cursor;
    frame->set_composition(std::move(text), caret_at, look);
  }
  if (mention_start_ && !mention_entries_.empty() && menu_anchor) {
    std::vector<detail::MenuRow> rows;
    for (std::size_t i = 0; i < mention_entries_.size(); ++i) {
      rows.push_back(
          {mention_entries_[i].label, mention_entries_[i].is_directory, i == mention_selected_});
    }
    const auto menu = kelmora::theme::mix(palette_.background, palette_.foreground, 0.10f);
    detail::MenuLook look{
        to_color(menu),
        to_color(palette_.accent),
        with_alpha(palette_.accent, 30),
        text_colour(palette_, 153),
        to_color(kelmora::theme::readable_text_on(menu, palette_.foreground, 229)),
        font_family_,
        font_size_ * 12.0f / 14.0f};
    frame->set_menu(std::make_unique<detail::MentionMenu>(std::move(rows), look), *menu_anchor,
                    pitch);
  }
  log_drawn();
  return frame;
}

std::optional<CaretPlace> InputEditor::caret_place(const pembraui_core::core::AppContext& app,
                                                   pembraui_core::core::WindowId window) const {
  auto presenter = app.presenter(window);
  if (!presenter) return std::nullopt;
  auto bounds = presenter->read(
      [&](const pembraui_core::core::Presenter& p) { return p.element_position(element_id_); });
  if (!bounds) return std::nullopt;
  return CaretPlace{{bounds->origin.x + caret_at_.x, bounds->origin.y + caret_at_.y}, font_size_};
}

}  // namespace kelmora::console::input_editor
