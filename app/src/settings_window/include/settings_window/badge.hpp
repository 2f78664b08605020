#pragma once

// The display names of model providers, which other areas show.

#include <string>
#include <string_view>

namespace kelmora::settings_window {

// "openai" -> "OpenAI" and so on, matched exactly; other ids come back unchanged.
std::string provider_display_name(std::string_view provider_id);

}  // namespace kelmora::settings_window
