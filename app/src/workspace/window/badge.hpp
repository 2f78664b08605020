#pragma once

// Small leaf pieces other areas show: the rounded icon badge of the rich input and the
// display names of model providers.

#include <string>
#include <string_view>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace kelmora::workspace::window {

struct BadgeLook {
  pembraui_core::elements::IconKind icon = pembraui_core::elements::IconKind::Terminal;
  std::string label;  // empty: the icon alone
  pembraui_core::scene::ColorU icon_color;
  pembraui_core::scene::ColorU label_color;
  pembraui_core::scene::ColorU background;
  pembraui_core::fonts::FamilyId font = 0;
  float global_font_size = 0;
};
pembraui_core::elements::ElementPtr rich_input_badge(const BadgeLook& look);

// "openai" -> "OpenAI" and so on, matched exactly; other ids come back unchanged.
std::string provider_display_name(std::string_view provider_id);

}  // namespace kelmora::workspace::window
