#include "url.hpp"

#include <curl/curl.h>

#include "utf8.hpp"

namespace kelmora::agent::mcp {
namespace {

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    curl_url_cleanup(u);
    return std::nullopt;
  }
  ParsedUrl parsed;
  parsed.scheme = part(u, CURLUPART_SCHEME).value_or("");
  parsed.host = part(u, CURLUPART_HOST).value_or("");
  if (auto port = part(u, CURLUPART_PORT)) {
    long value = std::strtol(port->c_str(), nullptr, 10);
    bool is_default =
        (parsed.scheme == "http" && value == 80) || (parsed.scheme == "https" && value == 443);
    if (!is_default) parsed.port = value;
  }
  parsed.path = part(u, CURLUPART_PATH).value_or("");
  parsed.query = part(u, CURLUPART_QUERY);
  curl_url_cleanup(u);
  return parsed;
}

std::string url_origin(std::string_view url) {
  auto parsed = parse_url(url);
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

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string url_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return repair_utf8(bytes);
}

}  // namespace kelmora::agent::mcp
