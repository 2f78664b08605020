#pragma once

// The header row of a command block in the list: where it ran and how it ended, then the
// command itself. It is painted inside the block list's paint, with the list's glyph cache
// already held.

#include <memory>
#include <optional>
#include <string>

#include "kelmora/terminal/render/row_painter.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::render {

struct CommandHeader {
  std::string command;
  std::string cwd;
  enum class State : std::uint8_t { Running, Succeeded, Failed } state = State::Running;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint64_t> duration_ms;
};

// "exit 1 · 1.2s", "0.3s", "running".
std::string header_status_text(const CommandHeader& header);

class CommandHeaderElement final : public pembraui_core::elements::ElementBase {
 public:
  static constexpr float kHeight = 70.0f;

  CommandHeaderElement(CommandHeader header, std::shared_ptr<GlyphLookupCache> cache,
                       std::shared_ptr<pembraui_core::fonts::FontStore> fonts,
                       pembraui_core::fonts::FamilyId family, float font_size,
                       theme::ThemeColors colors)
      : header_(std::move(header)),
        cache_(std::move(cache)),
        fonts_(std::move(fonts)),
        family_(family),
        font_size_(font_size),
        colors_(colors) {}

  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext&,
                                       pembraui_core::core::AppContext&) override;
  void after_layout(pembraui_core::elements::AfterLayoutContext&,
                    pembraui_core::core::AppContext&) override {}
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override;

 private:
  CommandHeader header_;
  std::shared_ptr<GlyphLookupCache> cache_;
  std::shared_ptr<pembraui_core::fonts::FontStore> fonts_;
  pembraui_core::fonts::FamilyId family_;
  float font_size_;
  theme::ThemeColors colors_;
};

}  // namespace kelmora::terminal::render
