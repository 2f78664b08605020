#pragma once

// Helpers shared by the files that make up the terminal view.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora/terminal/manager/pty_writer.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/text.hpp"

namespace kelmora::terminal::view::pane_support {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;

constexpr float kInputAreaReserve = 75.0f;
// `child` at the full width and exactly `height` tall; with `clip`, what it draws below
// that is cut off.
inline el::ElementPtr at_height(el::ElementPtr child, float height, bool clip = false) {
  const float h = std::max(height, 0.0f);
  return std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(std::move(child), core::Vector2F{0, h},
                         core::Vector2F{std::numeric_limits<float>::infinity(), h})
          .with_clip(clip));
}

// Blank room of a fixed height in the block list.
inline el::ElementPtr empty_space(float height) {
  return at_height(std::make_unique<el::Flex>(el::Flex::column()), height);
}

// The id a viewport of the pane is saved under ("terminal_output_viewport_" and its
// kin): the prefix and the view's decimal id, the name its bounds are looked up by.
inline std::string viewport_position_id(std::string_view prefix, core::EntityId view) {
  return std::string(prefix) + std::to_string(view);
}

inline float at_least_one(float v) {
  return std::isnan(v) || v < 1.0f ? 1.0f : v;
}

inline model::Rgba to_rgba(theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

inline std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !kelmora_common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

inline std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

inline bool is_clear_word(std::string_view command) {
  const std::string t = trimmed(command);
  return t == "clear" || t == "cls";
}

// Resizes the pane's pseudo-terminal through its writer (nothing while no shell runs).
class WriterResizer final : public model::PtyResizer {
 public:
  explicit WriterResizer(const kelmora_pty::PtyCommandSender* commands) : commands_(commands) {}
  void resize(std::uint16_t rows, std::uint16_t cols) override {
    if (commands_ != nullptr) manager::PtyWriter::resize(*commands_, rows, cols);
  }

 private:
  const kelmora_pty::PtyCommandSender* commands_;
};

template <typename F>
inline void with_session(core::AppContext& app,
                         const core::ModelHandle<TerminalSessionModel>& session, F&& f) {
  app.update_model(session, [&](TerminalSessionModel& model, TerminalSessionModel::Context& mcx) {
    f(model, mcx);
  });
}

inline el::ElementPtr text_line(std::string text, const GridLinesStyle& style, model::Rgba color) {
  pembraui_core::text_layout::LineStyle line;
  line.font_size = style.font_size;
  line.line_height_ratio = style.line_height_ratio;
  line.family = style.font;
  return std::make_unique<el::Text>(std::move(
      el::Text(std::move(text), line, {color.r, color.g, color.b, color.a}).with_soft_wrap(false)));
}

}  // namespace kelmora::terminal::view::pane_support
