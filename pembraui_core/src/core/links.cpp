#include "pembraui_core/core/links.hpp"

#include <algorithm>
#include <cctype>

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"

namespace pembraui_core::core {

namespace {
constexpr std::string_view kLinksLog = "pembraui_core::core::links";

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}
}  // namespace

bool is_web_link(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_no_case(url, scheme)) return url.size() > scheme.size();
  }
  return false;
}

bool open_web_link(AppContext& app, const std::string& url) {
  if (!is_web_link(url)) {
    kelmora_common::log_warn(kLinksLog, "not opening a link that is not an http or https URL");
    kelmora_common::log_debug(kLinksLog, "refused link target {}", url);
    return false;
  }
  app.open_url(url);
  return true;
}

}  // namespace pembraui_core::core
