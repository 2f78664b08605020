#include "kelmora/auth/browser.hpp"

#include <string>

#include "kelmora/auth/url.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::auth {

kelmora_common::Result<void> open_in_browser(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) {
    return std::unexpected(kelmora_common::Error("open in browser", "not an http(s) URL"));
  }
  kelmora_common::SpawnOptions options;
  options.argv = {"xdg-open", std::string(url)};
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  options.new_session = true;
  auto child = kelmora_common::spawn_process(options);
  if (!child) return std::unexpected(child.error().context("open in browser"));
  // An opener may stay until the browser closes: reaped whenever it ends.
  child->detach();
  return {};
}

}  // namespace kelmora::auth
