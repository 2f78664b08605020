#include "kelmora/auth/browser.hpp"

#include <string>

#include "kelmora/auth/url.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/thread.hpp"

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
  // Reaped on a thread of its own: an opener may stay until the browser closes.
  kelmora_common::spawn_thread("kelmora-xdg-open", [c = std::move(*child)]() mutable {
    (void)c.wait();
  }).detach();
  return {};
}

}  // namespace kelmora::auth
