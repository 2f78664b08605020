/*
 * Splits URLs into their parts with libcurl's URL parser and answers questions about them from the
 * result. parse_url() alone owns the parser handle; the functions after it work on the ParsedUrl
 * it returns.
 */
#include "url.hpp"

#include <curl/curl.h>

#include "kelmora_common/curl_library.hpp"

using kelmora_common::curl_api;

namespace kelmora::agent::mcp {
namespace {

// Nullopt when the URL lacks the part. libcurl allocates the text, so it is copied and then
// released with libcurl's own free.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_api().url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string value(out);
  curl_api().free(out);
  return value;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url, std::string* why) {
  CURLU* u = curl_api().url();
  if (!u) {
    if (why) *why = curl_api().url_strerror(CURLUE_OUT_OF_MEMORY);
    return std::nullopt;
  }
  // url_set() needs a terminated string, which a string_view does not promise.
  std::string text(url);
  if (auto code = curl_api().url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    curl_api().url_cleanup(u);
    if (why) *why = curl_api().url_strerror(code);
    return std::nullopt;
  }
  ParsedUrl parsed;
  parsed.scheme = part(u, CURLUPART_SCHEME).value_or("");
  parsed.host = part(u, CURLUPART_HOST).value_or("");
  if (auto port = part(u, CURLUPART_PORT)) {
    long value = std::strtol(port->c_str(), nullptr, 10);
    // A default port is dropped, so https with and without ":443" compare equal, while ":8443" is
    // kept.
    bool is_default =
        (parsed.scheme == "http" && value == 80) || (parsed.scheme == "https" && value == 443);
    if (!is_default) parsed.port = value;
  }
  parsed.path = part(u, CURLUPART_PATH).value_or("");
  parsed.query = part(u, CURLUPART_QUERY);
  curl_api().url_cleanup(u);
  return parsed;
}

std::string url_origin(std::string_view url) {
  auto parsed = parse_url(url);
  // Without a host there is no origin to build, so the text comes back unchanged.
  if (!parsed || parsed->host.empty()) return std::string(url);
  std::string origin = parsed->scheme + "://" + parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

bool is_secure_or_loopback(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->host.empty()) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme != "http") return false;
  const auto& h = parsed->host;
  return h == "localhost" || h == "[::1]" || h.starts_with("127.");
}

}  // namespace kelmora::agent::mcp
