#pragma once

// Opening links that come from rendered text (a Ctrl- or Super-click on a link in agent
// output). Such a target is outside input, so only web links go to the system's URL
// opener; other schemes (file, custom handlers) have their own checked paths.

#include <string>
#include <string_view>

namespace pembraui_core::core {

class AppContext;

// True for an "http://" or "https://" URL with something after the scheme (the scheme
// compared without case).
bool is_web_link(std::string_view url);

// Opens `url` through the application when it is a web link; otherwise logs the
// refusal (the target itself only at debug level) and returns false.
bool open_web_link(AppContext& app, const std::string& url);

}  // namespace pembraui_core::core
