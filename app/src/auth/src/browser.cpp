#include "kelmora/auth/browser.hpp"

#include <string>

#include "kelmora/auth/url.hpp"
#include "spawn.hpp"

namespace kelmora::auth {

kelmora_common::Result<void> open_in_browser(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) {
    return std::unexpected(kelmora_common::Error("open in browser", "not an http(s) URL"));
  }
  if (auto started = spawn_detached({"xdg-open", std::string(url)}); !started) {
    return std::unexpected(started.error().context("open in browser"));
  }
  return {};
}

}  // namespace kelmora::auth
