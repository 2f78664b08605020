#include "workspace/window/badge.hpp"

#include <array>
#include <utility>

#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;

pe::ElementPtr rich_input_badge(const BadgeLook& look) {
  auto row = pe::Flex::row()
                 .with_spacing(look.label.empty() ? 0 : 4)
                 .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                 .with_child(pe::Icon::of(look.icon, look.icon_color, 12));
  if (!look.label.empty()) {
    row.add_child(
        parts::text(look.label, {look.font, look.global_font_size}, 11, look.label_color));
  }
  return pe::boxed(pe::Container(pe::boxed(std::move(row)))
                       .with_padding({2, 4, 2, 4})
                       .with_decoration(parts::filled(look.background, 4)));
}

std::string provider_display_name(std::string_view provider_id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kProviderNames{{
      {"xai", "xAI (Grok)"},
      {"groq", "Groq"},
      {"openai", "OpenAI"},
      {"google", "Google (Gemini)"},
      {"cerebras", "Cerebras"},
      {"anthropic", "Anthropic"},
      {"openrouter", "OpenRouter"},
  }};
  for (const auto& [id, name] : kProviderNames) {
    if (id == provider_id) return std::string(name);
  }
  return std::string(provider_id);
}

}  // namespace kelmora::workspace::window
